// What only Windows has: sharing modes, the files' own attributes, UTF-16
// names with letter case beyond ASCII.
#include "Locos.h"
#include "TestDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using testdir::TempDir;

DWORD Attributes(const stdfs::path& file)
{
    return ::GetFileAttributesW(file.c_str());
}

// The callbacks of one run, as "switched NAME" or "failed".
std::vector<std::wstring> Switch(loco::LocoVariant variant, const TempDir& dir, const loco::LocoList& locos)
{
    std::vector<std::wstring> events;
    loco::SwitchLocos(
        variant, dir.Dir(), locos, [&](const stdfs::path& entry) { events.push_back(L"switched " + entry.native()); },
        [&](const loco::FailureMessage&) { events.push_back(L"failed"); });
    return events;
}

TEST(WindowsSwitchTest, EngineHeldOpenWithoutSharingFailsAndStaysIntact)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    testdir::WriteLoco(dir, "QK_110b");
    const auto names = dir.Names();
    {
        // As the simulator holds an engine file it has loaded.
        const HANDLE held = ::CreateFileW((dir / "QK_110a.ENG").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const auto events = Switch(loco::lvMSTS, dir, {"QK_110a.ENG", "QK_110b.ENG"});
        ::CloseHandle(held);
        EXPECT_EQ(events, (std::vector<std::wstring>{L"failed", L"switched QK_110b.ENG"}));
    }
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
    EXPECT_EQ(dir.Read("QK_110b.ENG"), "msts variant of QK_110b");
    EXPECT_EQ(dir.Names(), names);  // no temporary left behind
}

TEST(WindowsSwitchTest, EngineKeepsItsHiddenAndSystemMarksAndGainsNone)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110plain");
    testdir::WriteLoco(dir, "QK_110marked");
    ASSERT_TRUE(testdir::SetHidden(dir / "QK_110marked.ENG"));
    ASSERT_TRUE(testdir::SetSystem(dir / "QK_110marked.ENG"));
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

    EXPECT_EQ(Switch(loco::lvBinPatch, dir, {"QK_110plain.ENG", "QK_110marked.ENG"}).size(), 2u);

    EXPECT_EQ(dir.Read("QK_110plain.ENG"), "bin patch variant of QK_110plain");
    EXPECT_EQ(dir.Read("QK_110marked.ENG"), "bin patch variant of QK_110marked");
    // Our temporaries' names begin with a dot, which some file systems show
    // as hidden; the engine file must not inherit that.
    EXPECT_EQ(Attributes(dir / "QK_110plain.ENG") & (marks | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(Attributes(dir / "QK_110marked.ENG") & marks, marks);
}

// NTFS folds case beyond ASCII: "ä" and "Ä" are one name there.
TEST(WindowsScanTest, NamesMatchWithoutRegardToCaseBeyondAscii)
{
    TempDir dir;
    dir.Write(L"QK_110K\u00e4se.QKBP", "bin patch");
    dir.Write(L"qk_110K\u00c4SE.qkts", "msts");
    dir.Write(L"QK_110k\u00e4se.eng", "engine");
    const loco::LocoList locos = loco::ScanLocos(dir.Dir());
    ASSERT_EQ(locos, loco::LocoList{L"QK_110K\u00e4se.ENG"});
    const auto names = dir.Names();

    EXPECT_EQ(Switch(loco::lvMSTS, dir, locos), std::vector<std::wstring>{L"switched QK_110K\u00e4se.ENG"});
    EXPECT_EQ(dir.Read(L"QK_110k\u00e4se.eng"), "msts");
    EXPECT_EQ(dir.Names(), names);
}

// Names outside any 8-bit code page travel as UTF-16 from the disk to the copy.
TEST(WindowsScanTest, NamesOutsideTheCodePageAreSwitched)
{
    TempDir dir;
    const std::wstring base = L"QK_110\u041B\u043E\u043A\u2116\U0001F682";  // "Лок№" and a locomotive
    dir.Write(base + L".QKBP", "bin patch");
    dir.Write(base + L".QKTS", "msts");
    dir.Write(base + L".ENG", "engine");
    const loco::LocoList locos = loco::ScanLocos(dir.Dir());
    ASSERT_EQ(locos, loco::LocoList{base + L".ENG"});
    EXPECT_EQ(Switch(loco::lvBinPatch, dir, locos), std::vector<std::wstring>{L"switched " + base + L".ENG"});
    EXPECT_EQ(dir.Read(base + L".ENG"), "bin patch");
}

TEST(WindowsNamesTest, DisplayTextIsUtf8)
{
    EXPECT_EQ(loco::DisplayText(L"C:\\Sim\\QK_110K\u00e4se.ENG"), "C:\\Sim\\QK_110K\xC3\xA4se.ENG");
    EXPECT_EQ(loco::DisplayText(L"\u041B\U0001F682"), "\xD0\x9B\xF0\x9F\x9A\x82");
    // A lone surrogate is a valid name on NTFS but no character.
    EXPECT_EQ(loco::DisplayText(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a\xEF\xBF\xBD" "b");
    const loco::FailureMessage message{L"C:\\Sim\\QK_110K\u00e4se.ENG"};
    EXPECT_EQ(message.Text(), "C:\\Sim\\QK_110K\xC3\xA4se.ENG kann nicht ge\xC3\xA4ndert werden/cannot be changed.");
}

TEST(WindowsNamesTest, FoldsCaseAsTheFileSystemDoes)
{
    EXPECT_TRUE(loco::SameNameIgnoringCase(L"k\u00e4se", L"K\u00c4SE"));
    EXPECT_TRUE(loco::SameNameIgnoringCase(L"\u043B\u043E\u043A", L"\u041B\u041E\u041A"));
    // Ohm sign and capital omega look alike, yet are two names on NTFS.
    EXPECT_FALSE(loco::SameNameIgnoringCase(L"\u2126", L"\u03A9"));
    EXPECT_FALSE(loco::SameNameIgnoringCase(L"\u00e4", L"a"));
}

}  // namespace
