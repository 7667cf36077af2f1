// What only Windows has: sharing modes, the files' own attributes, UTF-16
// names with letter case beyond ASCII.
#include "FileServices.h"
#include "FileServicesTesting.h"
#include "Locos.h"
#include "LongPath_win.h"
#include "HookGuard.h"
#include "TestDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
namespace fs = loco::fs;
using testdir::HookGuard;
using testdir::TempDir;

std::vector<std::wstring> Temporaries(const TempDir& dir)
{
    std::vector<std::wstring> found;
    for (const auto& name : dir.Names())
        if (name.native().starts_with(L".zandrel-"))
            found.push_back(name.native());
    return found;
}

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

// The indexer or a virus scanner holds the engine for a moment: the rename
// is tried again, and once the holder lets go the entry switches.
TEST(WindowsSwitchTest, EngineHeldForAMomentStillSwitches)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    HANDLE held = ::CreateFileW((dir / "QK_110a.ENG").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int retries = 0;
    HookGuard guard([&](fs::testing::Step step) {
        if (step == fs::testing::Step::kRenameRetry && ++retries == 2) {
            ::CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        return 0;
    });
    const auto events = Switch(loco::lvMSTS, dir, {"QK_110a.ENG"});
    if (held != INVALID_HANDLE_VALUE)
        ::CloseHandle(held);
    EXPECT_EQ(events, std::vector<std::wstring>{L"switched QK_110a.ENG"});
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
}

// Read-only is a refusal for good: no retry, the entry fails at once.
TEST(WindowsSwitchTest, EngineMadeReadOnlyBeforeTheRenameFailsWithoutRetry)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    int retries = 0;
    HookGuard guard([&](fs::testing::Step step) {
        if (step == fs::testing::Step::kRename)
            testdir::SetReadOnly(dir / "QK_110a.ENG");
        retries += step == fs::testing::Step::kRenameRetry;
        return 0;
    });
    const auto events = Switch(loco::lvMSTS, dir, {"QK_110a.ENG"});
    ::SetFileAttributesW((dir / "QK_110a.ENG").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(retries, 0);
    if (events == std::vector<std::wstring>{L"switched QK_110a.ENG"})
        GTEST_SKIP() << "this system renames over a read-only file (Wine does; Windows refuses)";
    EXPECT_EQ(events, std::vector<std::wstring>{L"failed"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
    EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
}

// Users see files with a leading dot on Windows: the temporary is hidden
// while it lasts, and the engine gets its own attributes back.
TEST(WindowsSwitchTest, TemporaryIsHiddenWhileItLasts)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    std::vector<DWORD> seen;
    HookGuard guard([&](fs::testing::Step step) {
        if (step == fs::testing::Step::kCopy)
            for (const auto& name : Temporaries(dir))
                seen.push_back(Attributes(dir / name));
        return 0;
    });
    EXPECT_EQ(Switch(loco::lvMSTS, dir, {"QK_110a.ENG"}), std::vector<std::wstring>{L"switched QK_110a.ENG"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0] & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Attributes(dir / "QK_110a.ENG") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The folder is held open without delete sharing for the whole run: no one
// renames it away and puts another in its place meanwhile.
TEST(WindowsSwitchTest, FolderCannotBeRenamedDuringTheRun)
{
    TempDir parent;
    const stdfs::path folder = parent / "locos";
    stdfs::create_directory(folder);
    for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
        parent.Write(stdfs::path("locos") / (std::string("QK_110a") + ext), ext);
    BOOL moved = TRUE;
    HookGuard guard([&](fs::testing::Step step) {
        if (step == fs::testing::Step::kCopy)
            moved = ::MoveFileExW(folder.c_str(), (parent / "moved").c_str(), 0);
        return 0;
    });
    std::vector<std::wstring> events;
    loco::SwitchLocos(
        loco::lvMSTS, folder.native() + L"\\", {"QK_110a.ENG"},
        [&](const stdfs::path& entry) { events.push_back(entry.native()); },
        [&](const loco::FailureMessage&) { events.push_back(L"failed"); });
    EXPECT_FALSE(moved);
    EXPECT_EQ(events, std::vector<std::wstring>{L"QK_110a.ENG"});
    EXPECT_EQ(parent.Read(stdfs::path("locos") / "QK_110a.ENG"), ".QKTS");
}

// What a killed run left is removed; a temporary that a running instance
// holds, and anything not of our exact pattern, stays.
TEST(WindowsSwitchTest, StaleTemporariesGoOthersStay)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    for (const wchar_t* name : {L".zandrel-k1ll3d", L".zandrel-h3ld00", L".zandrel-abc", L".zandrel-k1ll3d.bak"})
        dir.Write(name, "half a copy");
    dir.MakeDir(L".zandrel-d1rect");
    const HANDLE held = ::CreateFileW((dir / L".zandrel-h3ld00").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Switch(loco::lvMSTS, dir, {"QK_110a.ENG"}), std::vector<std::wstring>{L"switched QK_110a.ENG"});
    ::CloseHandle(held);
    EXPECT_EQ(Temporaries(dir), (std::vector<std::wstring>{L".zandrel-abc", L".zandrel-d1rect", L".zandrel-h3ld00",
                                                            L".zandrel-k1ll3d.bak"}));
}

// A step a test fails reports the Win32 error that matches the errno value
// asked for, as the system's own failure of that cause would.
TEST(WindowsSwitchTest, FailedStepReportsTheErrorAskedFor)
{
    const std::pair<int, DWORD> cases[] = {
        {ENOSPC, ERROR_DISK_FULL}, {EACCES, ERROR_ACCESS_DENIED}, {EBUSY, ERROR_SHARING_VIOLATION},
        {EFBIG, ERROR_FILE_TOO_LARGE}, {EIO, ERROR_IO_DEVICE}};
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const fs::Folder folder(dir.Dir(), fs::Folder::kSwitch);
    for (const auto& [error, expected] : cases) {
        HookGuard guard([error](fs::testing::Step step) { return step == fs::testing::Step::kOpenSource ? error : 0; });
        ::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(folder.ReplaceByCopy(L"QK_110a.QKTS", L"QK_110a.ENG"));
        EXPECT_EQ(::GetLastError(), expected) << "errno " << error;
    }
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
}

// Long paths work on every Windows only with the prefix; Wine accepts them
// without, so the conversion itself is what is tested.
struct PathCase {
    std::wstring plain, extended, shown;
};

TEST(WindowsPathTest, FullPathsGetThePrefixAndShowWithout)
{
    const PathCase cases[] = {
        {L"C:\\Sim\\Trains\\", L"\\\\?\\C:\\Sim\\Trains\\", L"C:\\Sim\\Trains\\"},
        {L"C:\\", L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\server\\share\\Sim\\", L"\\\\?\\UNC\\server\\share\\Sim\\", L"\\\\server\\share\\Sim\\"},
        {L"\\\\?\\C:\\Sim\\", L"\\\\?\\C:\\Sim\\", L"C:\\Sim\\"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\", L"\\\\server\\share\\"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(fs::win::WithExtendedPrefix(c.plain), c.extended);
        EXPECT_EQ(fs::win::WithoutExtendedPrefix(c.extended), c.shown);
    }
}

TEST(WindowsPathTest, RelativeAndOddPathsAreMadeFullFirst)
{
    wchar_t cwd[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    std::wstring base = cwd;
    if (base.back() != L'\\')
        base += L'\\';
    EXPECT_EQ(fs::win::ExtendedPath(L"sub\\..\\QK_110a.ENG"), fs::win::WithExtendedPrefix(base + L"QK_110a.ENG"));
    EXPECT_EQ(fs::win::ExtendedPath(L"C:/Sim/./Trains"), L"\\\\?\\C:\\Sim\\Trains");
    EXPECT_EQ(fs::win::ExtendedPath(L""), L"");
}

TEST(WindowsSwitchTest, FolderPathLongerThan260CharactersWorks)
{
    TempDir root;
    // Made and removed with prefixed paths of the test's own: the standard
    // library's calls carry no prefix.
    std::vector<std::wstring> folders;
    std::wstring deep = fs::win::ExtendedPath(root.Path());
    while (deep.size() < 400) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
        folders.push_back(deep);
    }
    std::vector<std::wstring> files;
    for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
        files.push_back(deep + L"\\QK_110a" + stdfs::path(ext).native());
        const HANDLE file = ::CreateFileW(files.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, ext, 4, &written, nullptr);
        ::CloseHandle(file);
    }
    const stdfs::path programDir = fs::win::WithoutExtendedPrefix(deep) + L"\\";
    const loco::LocoList locos = loco::ScanLocos(programDir);
    std::vector<std::string> failures;
    loco::SwitchLocos(loco::lvBinPatch, programDir, locos, [](const stdfs::path&) {},
                      [&](const loco::FailureMessage& m) { failures.push_back(m.Text()); });
    EXPECT_EQ(locos, loco::LocoList{L"QK_110a.ENG"});
    EXPECT_EQ(failures, std::vector<std::string>{});
    for (const std::wstring& file : files)
        ::DeleteFileW(file.c_str());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        ::RemoveDirectoryW(folder->c_str());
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
