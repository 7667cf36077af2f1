// What only Windows has: sharing modes, the files' own attributes, UTF-16
// names with letter case beyond ASCII, owners, the POSIX rename, and the
// VirtualStore of virtualized programs.
#include "Attributes_win.h"
#include "FileServices.h"
#include "FileServicesTesting.h"
#include "Locos.h"
#include "LongPath_win.h"
#include "HookGuard.h"
#include "Owner_win.h"
#include "Rename_win.h"
#include "TestDir.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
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

// Wine shows what Windows does in most things, but not all.
bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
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

// The engine gets hidden, system and archive from the old one, nothing else:
// a temporary mark, or one that keeps the indexer away, belongs to the old
// contents. (Wine keeps neither mark on disk, so this is the rule's table.)
TEST(WindowsSwitchTest, EngineKeepsOnlyHiddenSystemAndArchive)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    for (const DWORD old : std::initializer_list<DWORD>{
             FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN,
             FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED,
             FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_REPARSE_POINT}) {
        const DWORD made = fs::win::KeptAttributes(true, old);
        EXPECT_EQ(made & ~(kept | FILE_ATTRIBUTE_NORMAL), 0u) << std::hex << old;
        EXPECT_EQ(made & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
            << std::hex << old;
    }
}

// The variant is shared for reading only while it is copied: a program that
// holds it open for writing, letting others write too, fails that entry.
TEST(WindowsSwitchTest, VariantHeldOpenForWritingFailsThatEntry)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    testdir::WriteLoco(dir, "QK_110b");
    const HANDLE writer = ::CreateFileW((dir / "QK_110a.QKTS").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const auto events = Switch(loco::lvMSTS, dir, {"QK_110a.ENG", "QK_110b.ENG"});
    ::CloseHandle(writer);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"failed", L"switched QK_110b.ENG"}));
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
    EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
}

// A drive's root is a folder like any other: "X:\\" opens, lists and
// switches. A drive is made for a folder of the test (subst's way); Wine's
// drives are links in its prefix that no program makes, so there the
// prefix's own C:\\ serves, with a locomotive of a name of its own.
TEST(WindowsSwitchTest, DriveRootIsTheProgramFolder)
{
    TempDir dir;
    const std::string base = "QK_110root" + std::to_string(::GetCurrentProcessId());
    std::wstring drive;
    if (UnderWine()) {
        drive = L"C:";
    } else {
        const DWORD used = ::GetLogicalDrives();
        for (wchar_t letter = L'Q'; letter <= L'Y' && drive.empty(); ++letter)
            if ((used & (1u << (letter - L'A'))) == 0)
                drive = std::wstring(1, letter) + L":";
        if (drive.empty() || !::DefineDosDeviceW(0, drive.c_str(), dir.Path().c_str()))
            GTEST_SKIP() << "no drive letter to give the folder here";
    }
    const stdfs::path root = drive + L"\\";
    struct Tidy {
        std::wstring drive, target;
        stdfs::path root;
        std::string base;
        ~Tidy()
        {
            std::error_code ignored;
            for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
                stdfs::remove(root / (base + ext), ignored);
            if (!target.empty())
                ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), target.c_str());
        }
    } tidy{drive, UnderWine() ? std::wstring() : dir.Path().native(), root, base};
    for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
        std::ofstream out(root / (base + ext), std::ios::binary);
        out << ext << " of " << base;
        ASSERT_TRUE(out.good()) << "cannot write to " << root.string();
    }
    const loco::LocoList locos = loco::ScanLocos(root);
    EXPECT_NE(std::find(locos.begin(), locos.end(), stdfs::path(base + ".ENG")), locos.end());
    std::vector<std::wstring> events;
    loco::SwitchLocos(
        loco::lvBinPatch, root, {base + ".ENG"}, [&](const stdfs::path& entry) { events.push_back(entry.native()); },
        [&](const loco::FailureMessage& m) { events.push_back(L"failed " + m.enginePath.native()); });
    EXPECT_EQ(events, std::vector<std::wstring>{stdfs::path(base + ".ENG").native()});
    std::ifstream engine(root / (base + ".ENG"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(engine), {}), ".QKBP of " + base);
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

// The fixed names are ASCII: a UTF-16 unit above 0x7F never stands for one
// of their letters, not even one whose low byte is that letter ("\u0151" is
// 0x51, "Q"; "\u012E" is 0x2E, ".").
TEST(WindowsNamesTest, PatternTakesNoUnitAboveAsciiForItsLetters)
{
    EXPECT_TRUE(loco::MatchesPattern(L"QK_110\u0151.QKBP"));  // the free part may be anything
    for (const wchar_t* name : {L"\u0151K_110a.QKBP", L"Q\u014B_110a.QKBP", L"QK_110a\u012EQKBP", L"QK_110a.QKB\u0150",
                                L"\u00D1K_110a.QKBP", L"\uFF31K_110a.QKBP"})
        EXPECT_FALSE(loco::MatchesPattern(name)) << loco::DisplayText(name);
}

TEST(WindowsNamesTest, FoldsCaseAsTheFileSystemDoes)
{
    EXPECT_TRUE(loco::SameNameIgnoringCase(L"k\u00e4se", L"K\u00c4SE"));
    EXPECT_TRUE(loco::SameNameIgnoringCase(L"\u043B\u043E\u043A", L"\u041B\u041E\u041A"));
    // Ohm sign and capital omega look alike, yet are two names on NTFS.
    EXPECT_FALSE(loco::SameNameIgnoringCase(L"\u2126", L"\u03A9"));
    EXPECT_FALSE(loco::SameNameIgnoringCase(L"\u00e4", L"a"));
}

// Which places Windows virtualizes for an old program, and where the copies
// go. The store stands for C:\Users\u\AppData\Local\VirtualStore.
TEST(WindowsVirtualStoreTest, ShadowRuleByTable)
{
    const std::wstring store = L"C:\\Users\\u\\AppData\\Local\\VirtualStore";
    const fs::win::VirtualizedPlaces where{
        {L"C:\\Program Files", L"C:\\Program Files (x86)\\", L"C:\\ProgramData", L"C:\\Windows"}, store};
    struct Case {
        std::wstring folder, shadow;  // an empty shadow: not virtualized
    };
    const Case cases[] = {
        {L"C:\\Program Files (x86)\\Sim\\Trains\\", store + L"\\Program Files (x86)\\Sim\\Trains\\"},
        {L"C:\\Program Files\\Sim\\", store + L"\\Program Files\\Sim\\"},
        // Names compare without regard to case; the copy keeps the folder's spelling.
        {L"c:\\PROGRAM FILES\\Sim\\", store + L"\\PROGRAM FILES\\Sim\\"},
        {L"C:\\Program Files", store + L"\\Program Files"},
        {L"C:\\Program Files\\Sim", store + L"\\Program Files\\Sim"},
        {L"C:\\ProgramData\\Sim\\", store + L"\\ProgramData\\Sim\\"},
        {L"C:\\Windows\\System32\\", store + L"\\Windows\\System32\\"},
        {L"\\\\?\\C:\\Program Files\\Sim\\", store + L"\\Program Files\\Sim\\"},
        // Whole names only.
        {L"C:\\Program Files Extra\\Sim\\", L""},
        {L"C:\\Program\\", L""},
        {L"C:\\WindowsApps\\Sim\\", L""},
        // Elsewhere, another drive, shares.
        {L"C:\\Games\\Sim\\", L""},
        {L"C:\\", L""},
        {L"D:\\Program Files\\Sim\\", L""},
        {L"\\\\server\\share\\Program Files\\Sim\\", L""},
        {L"\\\\?\\UNC\\server\\share\\Program Files\\Sim\\", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::win::VirtualStoreShadow(c.folder, where), c.shadow) << c.folder;
    // Without a store, or without places, nothing is virtualized.
    EXPECT_EQ(fs::win::VirtualStoreShadow(L"C:\\Program Files\\Sim\\", {where.places, L""}), L"");
    EXPECT_EQ(fs::win::VirtualStoreShadow(L"C:\\Program Files\\Sim\\", {{}, store}), L"");
}

// The machine's own places come from the running user's environment.
TEST(WindowsVirtualStoreTest, PlacesOfThisMachineAreTheVirtualizedFolders)
{
    const fs::win::VirtualizedPlaces here = fs::win::VirtualizedPlacesHere();
    wchar_t local[MAX_PATH], windows[MAX_PATH], programs[MAX_PATH];
    ASSERT_GT(::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    ASSERT_GT(::GetEnvironmentVariableW(L"SystemRoot", windows, MAX_PATH), 0u);
    ASSERT_GT(::GetEnvironmentVariableW(L"ProgramFiles", programs, MAX_PATH), 0u);
    EXPECT_EQ(here.store, std::wstring(local) + L"\\VirtualStore");
    for (const std::wstring& place : {std::wstring(windows), std::wstring(programs)})
        EXPECT_EQ(fs::win::VirtualStoreShadow(place + L"\\Sim\\", here), here.store + place.substr(2) + L"\\Sim\\")
            << place;
}

// Points the virtualized places and the store at a test's folders.
struct PlacesGuard {
    explicit PlacesGuard(fs::win::VirtualizedPlaces where) { fs::win::testing::SetVirtualizedPlaces(std::move(where)); }
    ~PlacesGuard() { fs::win::testing::SetVirtualizedPlaces(std::nullopt); }
};

// A program folder under a stand-in for Program Files, and its copy in a
// stand-in for VirtualStore, as a virtualized program left it.
struct VirtualStoreCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> inFolder, inStore;  // name, contents
    bool virtualized;                    // the folder lies in a virtualized place
    const char* readOnlyInStore;         // a file of the store made read-only, or nullptr
    loco::LocoList listed;
    std::vector<std::wstring> events;    // of "-> MSTS" over what was listed
    std::string folderEngine, storeEngine;  // afterwards; "<missing>" where none is
};

TEST(WindowsVirtualStoreTest, SwitchReplacesWhatTheSimulatorReads)
{
    const std::vector<std::pair<const char*, const char*>> loco = {
        {"QK_110a.ENG", "old engine"}, {"QK_110a.QKTS", "msts"}, {"QK_110a.QKBP", "bin patch"}};
    const VirtualStoreCase cases[] = {
        {"an engine copied to the store: both replaced from the folder's variant",
         loco, {{"QK_110a.ENG", "old engine in the store"}}, true, nullptr,
         {"QK_110a.ENG"}, {L"switched QK_110a.ENG"}, "msts", "msts"},
        {"a variant copied to the store too: both replaced from the store's variant",
         loco, {{"QK_110a.ENG", "old engine in the store"}, {"QK_110a.QKTS", "msts in the store"}}, true, nullptr,
         {"QK_110a.ENG"}, {L"switched QK_110a.ENG"}, "msts in the store", "msts in the store"},
        {"a locomotive only in the store: listed, and switched there alone",
         {}, {{"QK_110a.ENG", "old engine in the store"}, {"QK_110a.QKTS", "msts in the store"},
              {"QK_110a.QKBP", "bin patch in the store"}}, true, nullptr,
         {"QK_110a.ENG"}, {L"switched QK_110a.ENG"}, "<missing>", "msts in the store"},
        {"files in both: the simulator's view of them",
         {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKBP", "bin patch"}}, {{"QK_110a.QKTS", "msts in the store"}},
         true, nullptr, {"QK_110a.ENG"}, {L"switched QK_110a.ENG"}, "msts in the store", "<missing>"},
        {"a folder outside the virtualized places: its look-alike in the store is nobody's copy",
         loco, {{"QK_110a.ENG", "old engine in the store"}, {"QK_110b.ENG", "b"}, {"QK_110b.QKTS", "b"},
                {"QK_110b.QKBP", "b"}}, false, nullptr,
         {"QK_110a.ENG"}, {L"switched QK_110a.ENG"}, "msts", "old engine in the store"},
        {"a read-only engine in the store: the entry fails, the store's engine stays",
         loco, {{"QK_110a.ENG", "old engine in the store"}}, true, "QK_110a.ENG",
         {"QK_110a.ENG"}, {L"failed"}, "msts", "old engine in the store"},
    };
    for (const VirtualStoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const stdfs::path places = root / "Program Files";
        const stdfs::path folder = places / "Sim";
        const stdfs::path store = root / "VirtualStore";
        const stdfs::path copy = store.native() + folder.native().substr(2);  // the path without its drive
        stdfs::create_directories(folder);
        stdfs::create_directories(copy);
        for (const auto& [name, contents] : c.inFolder)
            root.Write(folder / name, contents);
        for (const auto& [name, contents] : c.inStore)
            root.Write(copy / name, contents);
        if (c.readOnlyInStore != nullptr) {
            ASSERT_TRUE(testdir::SetReadOnly(copy / c.readOnlyInStore));
        }
        PlacesGuard guard({{c.virtualized ? places.native() : (root / "elsewhere").native()}, store.native()});

        const stdfs::path programDir = folder.native() + L"\\";
        const loco::LocoList listed = loco::ScanLocos(programDir);
        EXPECT_EQ(listed, c.listed);
        std::vector<std::wstring> events;
        loco::SwitchLocos(
            loco::lvMSTS, programDir, listed,
            [&](const stdfs::path& entry) { events.push_back(L"switched " + entry.native()); },
            [&](const loco::FailureMessage&) { events.push_back(L"failed"); });
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(root.Read(folder / "QK_110a.ENG"), c.folderEngine);
        EXPECT_EQ(root.Read(copy / "QK_110a.ENG"), c.storeEngine);
        for (const stdfs::path& dir : {folder, copy})
            for (const auto& entry : stdfs::directory_iterator(dir))
                EXPECT_FALSE(entry.path().filename().native().starts_with(L".zandrel-")) << entry.path();
    }
}

// What killed runs left in the store's copy goes as in the folder.
TEST(WindowsVirtualStoreTest, StaleTemporariesInTheStoreGo)
{
    TempDir root;
    const stdfs::path places = root / "Program Files";
    const stdfs::path folder = places / "Sim";
    const stdfs::path store = root / "VirtualStore";
    const stdfs::path copy = store.native() + folder.native().substr(2);
    stdfs::create_directories(folder);
    stdfs::create_directories(copy);
    for (const auto& [name, contents] : {std::pair{"QK_110a.ENG", "e"}, {"QK_110a.QKTS", "t"}, {"QK_110a.QKBP", "b"}})
        root.Write(folder / name, contents);
    root.Write(copy / "QK_110a.ENG", "e in the store");
    root.Write(copy / ".zandrel-k1ll3d", "half a copy");
    PlacesGuard guard({{places.native()}, store.native()});
    std::vector<std::string> failures;
    loco::SwitchLocos(loco::lvMSTS, folder.native() + L"\\", {"QK_110a.ENG"}, [](const stdfs::path&) {},
                      [&](const loco::FailureMessage& m) { failures.push_back(m.Text()); });
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_FALSE(stdfs::exists(copy / ".zandrel-k1ll3d"));
    EXPECT_EQ(root.Read(copy / "QK_110a.ENG"), "t");
}

// FAT, exFAT and many shares keep no owners, and report Everyone or the
// server's account: their leftovers count as ours, else they stay for ever.
TEST(WindowsOwnerTest, WhichStaleTemporariesCountAsOurs)
{
    using fs::win::OwnerKind;
    struct Case {
        bool volumeKeepsAcls;
        OwnerKind owner;
        bool ownerIsRunningUser;
        bool ours;
    };
    const Case cases[] = {
        {true, OwnerKind::kAccount, true, true},    // NTFS, ours
        {true, OwnerKind::kAccount, false, false},  // NTFS, another user's: kept
        {true, OwnerKind::kNone, false, true},      // no owner at all
        {true, OwnerKind::kEveryone, false, true},  // Everyone owns nothing
        {false, OwnerKind::kEveryone, false, true}, // FAT, exFAT
        {false, OwnerKind::kAccount, false, true},  // a share's made-up owner
        {false, OwnerKind::kNone, false, true},
        {false, OwnerKind::kAccount, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::win::CountsAsOurs(c.volumeKeepsAcls, c.owner, c.ownerIsRunningUser), c.ours)
            << "persistent ACLs " << c.volumeKeepsAcls << ", owner kind " << static_cast<int>(c.owner)
            << ", the running user " << c.ownerIsRunningUser;
}

// Enables a privilege of the process's token, where it has it.
bool EnablePrivilege(const wchar_t* name)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool ok = ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
                    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                    ::GetLastError() == ERROR_SUCCESS;
    ::CloseHandle(token);
    return ok;
}

// A leftover that another user's run left on NTFS is not ours to remove.
TEST(WindowsOwnerTest, StaleTemporaryOfAnotherOwnerIsKept)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine keeps no owner but the user's (setting another succeeds and changes nothing): "
                        "this runs only on real Windows";
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    dir.Write(L".zandrel-0th3r0", "another user's half copy");
    const stdfs::path leftover = dir / L".zandrel-0th3r0";
    // SYSTEM as the other owner; giving a file away takes the restore
    // privilege, which only an administrator holds.
    PSID system = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", &system));
    EnablePrivilege(L"SeRestorePrivilege");
    const DWORD set = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(leftover.c_str()), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool given = set == ERROR_SUCCESS &&
                       ::GetNamedSecurityInfoW(leftover.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                               nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                       owner != nullptr && ::EqualSid(owner, system);
    ::LocalFree(descriptor);
    ::LocalFree(system);
    if (!given)
        GTEST_SKIP() << "cannot give a file to another owner here (run as administrator)";
    EXPECT_EQ(Switch(loco::lvMSTS, dir, {"QK_110a.ENG"}), std::vector<std::wstring>{L"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read(L".zandrel-0th3r0"), "another user's half copy");
}

TEST(WindowsRenameTest, WhichErrorsMeanNoPosixRename)
{
    for (const DWORD error : std::initializer_list<DWORD>{ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION})
        EXPECT_TRUE(fs::win::MeansNoPosixRename(error)) << error;
    // The rename's own refusals are no reason to try another way.
    for (const DWORD error :
         std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_IO_DEVICE})
        EXPECT_FALSE(fs::win::MeansNoPosixRename(error)) << error;
}

// True where this system and volume rename with POSIX semantics: asked with
// the call itself on two scratch files.
bool PosixRenameOffered(const TempDir& dir)
{
    dir.Write("probe-from", "from");
    dir.Write("probe-to", "to");
    const HANDLE from = ::CreateFileW((dir / "probe-from").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::wstring target = fs::win::ExtendedPath(dir / "probe-to");
    struct {
        DWORD flags;
        HANDLE root;
        DWORD length;
        WCHAR name[MAX_PATH];
    } info{0x1 | 0x2, nullptr, static_cast<DWORD>(target.size() * sizeof(wchar_t)), {}};
    std::copy(target.begin(), target.end(), info.name);
    const bool offered = ::SetFileInformationByHandle(from, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), &info,
                                                      sizeof info) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(from);
    EXPECT_TRUE(offered || fs::win::MeansNoPosixRename(error)) << "error " << error;
    stdfs::remove(dir / "probe-from");
    stdfs::remove(dir / "probe-to");
    return offered;
}

// An engine that a program holds open but lets others delete (as newer
// programs open files) is replaced where the POSIX rename exists, and the
// holder goes on reading the old file; elsewhere (Windows before 10 1607,
// FAT, Wine) the plain rename follows, and that entry fails after its
// retries, intact, while the others switch.
TEST(WindowsRenameTest, EngineHeldOpenWithDeleteSharing)
{
    TempDir dir;
    const bool posix = PosixRenameOffered(dir);
    RecordProperty("posix_rename", posix ? "offered" : "not offered: the plain rename ran");
    testdir::WriteLoco(dir, "QK_110a");
    testdir::WriteLoco(dir, "QK_110b");
    const HANDLE held = ::CreateFileW((dir / "QK_110a.ENG").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto events = Switch(loco::lvMSTS, dir, {"QK_110a.ENG", "QK_110b.ENG"});
    char buffer[64] = {};
    DWORD n = 0;
    ::ReadFile(held, buffer, sizeof buffer, &n, nullptr);
    ::CloseHandle(held);
    EXPECT_EQ(std::string(buffer, n), "engine of QK_110a");
    if (posix) {
        EXPECT_EQ(events, (std::vector<std::wstring>{L"switched QK_110a.ENG", L"switched QK_110b.ENG"}));
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    } else {
        EXPECT_EQ(events, (std::vector<std::wstring>{L"failed", L"switched QK_110b.ENG"}));
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
    }
    EXPECT_EQ(dir.Read("QK_110b.ENG"), "msts variant of QK_110b");
    EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
}

}  // namespace
