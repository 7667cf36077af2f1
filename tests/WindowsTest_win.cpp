// What only Windows has: sharing modes, the files' own attributes, UTF-16
// names with letter case beyond ASCII, owners, the POSIX rename, and the
// VirtualStore of virtualized programs.
#include "Attributes_win.h"
#include "SwitchRun.h"
#include "FolderState_win.h"
#include "FileServicesTesting.h"
#include "loco/Locos.h"
#include "LongPath_win.h"
#include "HookGuard.h"
#include "../app/LibrarySearch.h"
#include "Owner_win.h"
#include "Rename_win.h"
#include "Switching.h"
#include "TestDir.h"
#include "TestDir_win.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace files = loco::files;
using testdir::HookGuard;
using testdir::TempDir;

// The names of our temporaries' pattern in `dir`, sorted; none where it is
// not there.
std::vector<std::wstring> TemporariesIn(const fs::path& dir)
{
    std::vector<std::wstring> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().filename().native().starts_with(L".zandrel-"))
            found.push_back(entry.path().filename().native());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::wstring> Temporaries(const TempDir& dir)
{
    return TemporariesIn(dir.Path());
}

using testdir::DosAttributes;
using testdir::SetDosAttributes;

// Wine shows what Windows does in most things, but not all.
bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What a failed entry is recorded as, from the engine's path its box names.
using FailedEvent = std::function<std::wstring(const fs::path& engine)>;

std::wstring FailedAlone(const fs::path&)
{
    return L"failed";
}

std::wstring FailedAt(const fs::path& engine)
{
    return L"failed " + engine.native();
}

// The callbacks of a run, as "switched NAME" or what `failed` records.
std::vector<std::wstring> EventsOf(const testdir::Recorder& run, const FailedEvent& failed)
{
    std::vector<std::wstring> events;
    for (const testdir::Recorder::Call& call : run.calls)
        events.push_back(call.switched ? L"switched " + call.path.native() : failed(call.path));
    return events;
}

// One run in `programDir`, every callback recorded.
testdir::Recorder RunIn(loco::LocoVariant variant, const fs::path& programDir, const loco::LocoList& locos)
{
    testdir::Recorder run;
    run.Run(variant, programDir, locos);
    return run;
}

// The callbacks of one run in `programDir`, as "switched NAME" or what
// `failed` records.
std::vector<std::wstring> SwitchIn(loco::LocoVariant variant, const fs::path& programDir,
                                   const loco::LocoList& locos, const FailedEvent& failed)
{
    return EventsOf(RunIn(variant, programDir, locos), failed);
}

// The callbacks of one run, as "switched NAME" or "failed".
std::vector<std::wstring> Switch(loco::LocoVariant variant, const TempDir& dir, const loco::LocoList& locos)
{
    return SwitchIn(variant, dir.Dir(), locos, FailedAlone);
}

// "-> MSTS" of QK_110a in `programDir`, as "switched NAME" or "failed PATH".
std::vector<std::wstring> SwitchToMstsAt(const fs::path& programDir)
{
    return SwitchIn(loco::lvMSTS, programDir, {"QK_110a.ENG"}, FailedAt);
}

// A known folder of the running user; empty where Windows has none.
std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    ::CoTaskMemFree(path);
    return result;
}

// A file held open as the replace cannot share it fails that entry alone,
// which stays intact, without a temporary left behind: the engine as the
// simulator holds one it has loaded (shared with no one), and the variant
// held for writing by a program that lets others write too (the copy shares
// it for reading only, so that no one changes it meanwhile).
TEST(WindowsSwitchTest, FileHeldAgainstTheReplaceFailsThatEntryAlone)
{
    struct Case {
        const char* held;
        DWORD access, sharing;
        // The held engine's rename is refused as a sharing violation, or
        // under Wine as access denied: the reason alone is the same.
        loco::FailureReason reason;
    };
    const Case cases[] = {
        {"QK_110a.ENG", GENERIC_READ, 0, loco::frEngineInUse},
        {"QK_110a.QKTS", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, loco::frVariantChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        testdir::WriteLoco(dir, "QK_110b");
        const auto names = dir.Names();
        const HANDLE held = ::CreateFileW((dir / c.held).c_str(), c.access, c.sharing, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const testdir::Recorder run = RunIn(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG", "QK_110b.ENG"});
        ::CloseHandle(held);
        EXPECT_EQ(EventsOf(run, FailedAlone), (std::vector<std::wstring>{L"failed", L"switched QK_110b.ENG"}));
        EXPECT_EQ(run.Reasons(), std::vector{c.reason});
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
        EXPECT_EQ(dir.Read("QK_110b.ENG"), "msts variant of QK_110b");
        EXPECT_EQ(dir.Names(), names);  // no temporary left behind
    }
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
    HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kRenameRetry && ++retries == 2) {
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
    HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kRename)
            testdir::SetReadOnly(dir / "QK_110a.ENG");
        retries += step == files::testing::Step::kRenameRetry;
        return 0;
    });
    const testdir::Recorder run = RunIn(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    const auto events = EventsOf(run, FailedAlone);
    SetDosAttributes(dir / "QK_110a.ENG", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(retries, 0);
    if (events == std::vector<std::wstring>{L"switched QK_110a.ENG"})
        GTEST_SKIP() << "this system renames over a read-only file (Wine does; Windows refuses)";
    EXPECT_EQ(events, std::vector<std::wstring>{L"failed"});
    EXPECT_EQ(run.Failures(), (std::vector<loco::Failure>{{loco::frEngineReadOnly, ERROR_ACCESS_DENIED}}));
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
    HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kCopy)
            for (const auto& name : Temporaries(dir))
                seen.push_back(DosAttributes(dir / name));
        return 0;
    });
    EXPECT_EQ(Switch(loco::lvMSTS, dir, {"QK_110a.ENG"}), std::vector<std::wstring>{L"switched QK_110a.ENG"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0] & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(DosAttributes(dir / "QK_110a.ENG") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The folder is held open without delete sharing for the whole run: no one
// renames it away and puts another in its place meanwhile.
TEST(WindowsSwitchTest, FolderCannotBeRenamedDuringTheRun)
{
    TempDir parent;
    const fs::path folder = parent / "locos";
    fs::create_directory(folder);
    for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
        parent.Write(fs::path("locos") / (std::string("QK_110a") + ext), ext);
    BOOL moved = TRUE;
    HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kCopy)
            moved = ::MoveFileExW(folder.c_str(), (parent / "moved").c_str(), 0);
        return 0;
    });
    const auto events = SwitchToMstsAt(folder.native() + L"\\");
    EXPECT_FALSE(moved);
    EXPECT_EQ(events, std::vector<std::wstring>{L"switched QK_110a.ENG"});
    EXPECT_EQ(parent.Read(fs::path("locos") / "QK_110a.ENG"), ".QKTS");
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
    files::SwitchRun folder(dir.Dir());
    for (const auto& [error, expected] : cases) {
        HookGuard guard([error](files::testing::Step step) { return step == files::testing::Step::kOpenSource ? error : 0; });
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
        EXPECT_EQ(files::win::WithExtendedPrefix(c.plain), c.extended);
        EXPECT_EQ(files::win::WithoutExtendedPrefix(c.extended), c.shown);
    }
}

TEST(WindowsPathTest, RelativeAndOddPathsAreMadeFullFirst)
{
    wchar_t cwd[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    std::wstring base = cwd;
    if (base.back() != L'\\')
        base += L'\\';
    EXPECT_EQ(files::win::ExtendedPath(L"sub\\..\\QK_110a.ENG"), files::win::WithExtendedPrefix(base + L"QK_110a.ENG"));
    EXPECT_EQ(files::win::ExtendedPath(L"C:/Sim/./Trains"), L"\\\\?\\C:\\Sim\\Trains");
    EXPECT_EQ(files::win::ExtendedPath(L""), L"");
}

TEST(WindowsSwitchTest, FolderPathLongerThan260CharactersWorks)
{
    TempDir root;
    // Made and removed with prefixed paths of the test's own: the standard
    // library's calls carry no prefix.
    std::vector<std::wstring> folders;
    std::wstring deep = files::win::ExtendedPath(root.Path());
    while (deep.size() < 400) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
        folders.push_back(deep);
    }
    std::vector<std::wstring> files;
    for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
        files.push_back(deep + L"\\QK_110a" + fs::path(ext).native());
        const HANDLE file = ::CreateFileW(files.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, ext, 4, &written, nullptr);
        ::CloseHandle(file);
    }
    const fs::path programDir = files::win::WithoutExtendedPrefix(deep) + L"\\";
    const loco::LocoList locos = loco::ScanLocos(programDir);
    const testdir::Recorder run = RunIn(loco::lvBinPatch, programDir, locos);
    EXPECT_EQ(locos, loco::LocoList{L"QK_110a.ENG"});
    EXPECT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
    for (const std::wstring& file : files)
        ::DeleteFileW(file.c_str());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        ::RemoveDirectoryW(folder->c_str());
}

// A new engine is a changed file: backups that go by the archive mark must
// take it, whether or not the old one still carried the mark.
TEST(WindowsSwitchTest, EngineKeepsItsHiddenAndSystemMarksAndIsMarkedForArchive)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110plain");
    testdir::WriteLoco(dir, "QK_110marked");
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // As a backup leaves them: the archive mark cleared.
    ASSERT_TRUE(SetDosAttributes(dir / "QK_110plain.ENG", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetDosAttributes(dir / "QK_110marked.ENG", marks));
    // Wine reports every plain file as marked for archive, whatever was set.
    const bool archiveClears = (DosAttributes(dir / "QK_110plain.ENG") & FILE_ATTRIBUTE_ARCHIVE) == 0;

    EXPECT_EQ(Switch(loco::lvBinPatch, dir, {"QK_110plain.ENG", "QK_110marked.ENG"}).size(), 2u);

    EXPECT_EQ(dir.Read("QK_110plain.ENG"), "bin patch variant of QK_110plain");
    EXPECT_EQ(dir.Read("QK_110marked.ENG"), "bin patch variant of QK_110marked");
    // Our temporaries' names begin with a dot, which some file systems show
    // as hidden; the engine file must not inherit that.
    EXPECT_EQ(DosAttributes(dir / "QK_110plain.ENG") & (marks | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(DosAttributes(dir / "QK_110marked.ENG") & marks, marks);
    for (const char* engine : {"QK_110plain.ENG", "QK_110marked.ENG"})
        EXPECT_NE(DosAttributes(dir / engine) & FILE_ATTRIBUTE_ARCHIVE, 0u) << engine;
    if (!archiveClears)
        RecordProperty("archive", "this system marks every file for archive: the rule's table below shows it");
}

// The marks a new engine gets, from those of the old one: hidden and system
// kept, archive always, nothing else (read-only, say, or the old temporary's
// hidden mark where the old engine had none).
TEST(WindowsSwitchTest, AttributesOfTheNewEngineByTable)
{
    constexpr DWORD hidden = FILE_ATTRIBUTE_HIDDEN, system = FILE_ATTRIBUTE_SYSTEM, archive = FILE_ATTRIBUTE_ARCHIVE;
    struct Case {
        bool hadOld;
        DWORD old, kept;
    };
    const Case cases[] = {
        {false, 0, archive},
        {false, hidden | system, archive},  // no old engine: nothing of the junk in `old`
        {true, FILE_ATTRIBUTE_NORMAL, archive},
        {true, archive, archive},
        {true, hidden, hidden | archive},
        {true, hidden | system, hidden | system | archive},
        {true, system | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, system | archive},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files::win::KeptAttributes(c.hadOld, c.old), c.kept) << "had old " << c.hadOld << ", old " << c.old;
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
        const DWORD made = files::win::KeptAttributes(true, old);
        EXPECT_EQ(made & ~(kept | FILE_ATTRIBUTE_NORMAL), 0u) << std::hex << old;
        EXPECT_EQ(made & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
            << std::hex << old;
    }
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
    const fs::path root = drive + L"\\";
    struct Tidy {
        std::wstring drive, target;
        fs::path root;
        std::string base;
        ~Tidy()
        {
            std::error_code ignored;
            for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
                fs::remove(root / (base + ext), ignored);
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
    EXPECT_NE(std::find(locos.begin(), locos.end(), fs::path(base + ".ENG")), locos.end());
    EXPECT_EQ(SwitchIn(loco::lvBinPatch, root, {base + ".ENG"}, FailedAt),
              std::vector<std::wstring>{L"switched " + fs::path(base + ".ENG").native()});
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

// Changes the listing's find data as a test says, for a scope.
struct ListingGuard {
    explicit ListingGuard(files::win::testing::ListingHook hook) { files::win::testing::SetListingHook(std::move(hook)); }
    ~ListingGuard() { files::win::testing::SetListingHook({}); }
};

// Hidden and system are the entry's own marks: a link marked hidden hides
// the locomotive whatever it leads to, and a plain link to a hidden file
// does not. Wine lists no link as Windows does, so the listing shows the
// bin patch as a link with marks of its own, whose target is the file
// itself, with the marks set on disk.
TEST(WindowsScanTest, HiddenAndSystemAreTheLinksOwnNotItsTargets)
{
    struct Case {
        const char* what;
        DWORD linkMarks, targetMarks;
        bool listed;
    };
    const Case cases[] = {
        {"a hidden link to a plain file", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL, false},
        {"a system link to a plain file", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_NORMAL, false},
        {"a plain link to a hidden file", 0, FILE_ATTRIBUTE_HIDDEN, true},
        {"a plain link to a system file", 0, FILE_ATTRIBUTE_SYSTEM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        ASSERT_TRUE(SetDosAttributes(dir / "QK_110a.QKBP", c.targetMarks));
        const ListingGuard listing([&](WIN32_FIND_DATAW& data) {
            if (std::wstring_view(data.cFileName) == L"QK_110a.QKBP")
                data.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE | c.linkMarks;
        });
        EXPECT_EQ(loco::ScanLocos(dir.Dir()), c.listed ? loco::LocoList{L"QK_110a.ENG"} : loco::LocoList{});
    }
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
    const files::win::VirtualizedPlaces where{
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
        EXPECT_EQ(files::win::VirtualStoreShadow(c.folder, where), c.shadow) << c.folder;
    // Without a store, or without places, nothing is virtualized.
    EXPECT_EQ(files::win::VirtualStoreShadow(L"C:\\Program Files\\Sim\\", {where.places, L""}), L"");
    EXPECT_EQ(files::win::VirtualStoreShadow(L"C:\\Program Files\\Sim\\", {{}, store}), L"");
}

// The shadow of a folder by the path it was started from and by its
// handle's normalized final path: Windows virtualizes the file it reaches,
// whatever name led there. The signed-in user's store may be another user's
// than the running one's, or not known.
TEST(WindowsVirtualStoreTest, ShadowByStartedAndFinalPathByTable)
{
    const std::wstring mine = L"C:\\Users\\admin\\AppData\\Local\\VirtualStore";
    const std::wstring theirs = L"C:\\Users\\u\\AppData\\Local\\VirtualStore";
    const std::vector<std::wstring> places = {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData",
                                              L"C:\\Windows"};
    struct Case {
        const wchar_t* what;
        std::wstring started, final, store;
        bool virtualized, finalVirtualized;
        std::wstring shadow;
    };
    const Case cases[] = {
        {L"the running user's store", L"C:\\Program Files (x86)\\Sim\\", L"C:\\Program Files (x86)\\Sim", mine, true,
         true, mine + L"\\Program Files (x86)\\Sim"},
        {L"another user signed in: their store", L"C:\\Program Files (x86)\\Sim\\", L"C:\\Program Files (x86)\\Sim",
         theirs, true, true, theirs + L"\\Program Files (x86)\\Sim"},
        {L"the signed-in user not found: virtualized, without a store", L"C:\\Program Files (x86)\\Sim\\",
         L"C:\\Program Files (x86)\\Sim", L"", true, true, L""},
        {L"the signed-in user not found, elsewhere", L"C:\\Games\\Sim\\", L"C:\\Games\\Sim", L"", false, false, L""},
        {L"a short name", L"C:\\PROGRA~2\\Sim\\", L"C:\\Program Files (x86)\\Sim", theirs, true, true,
         theirs + L"\\Program Files (x86)\\Sim"},
        {L"a short name, prefixed as the system gives it", L"\\\\?\\C:\\PROGRA~1\\MICROS~1\\",
         L"\\\\?\\C:\\Program Files\\Microsoft Games", theirs, true, true,
         theirs + L"\\Program Files\\Microsoft Games"},
        {L"a subst drive", L"S:\\", L"C:\\Program Files\\Sim", theirs, true, true, theirs + L"\\Program Files\\Sim"},
        {L"a subst drive of a folder elsewhere", L"S:\\Sim\\", L"D:\\Games\\Sim", theirs, false, false, L""},
        {L"a junction into Program Files", L"C:\\Games\\Sim\\", L"C:\\Program Files\\Sim", theirs, true, true,
         theirs + L"\\Program Files\\Sim"},
        {L"a junction out of Program Files: the path as started finds the copies, a new one is not made",
         L"C:\\ProgramData\\Sim\\", L"D:\\Sim", theirs, true, false, theirs + L"\\ProgramData\\Sim\\"},
        {L"a folder link to a share", L"C:\\Program Files\\Sim\\", L"\\\\server\\share\\Sim", theirs, true, false,
         theirs + L"\\Program Files\\Sim\\"},
        {L"a share", L"\\\\server\\share\\Sim\\", L"\\\\server\\share\\Sim", theirs, false, false, L""},
        {L"no final path to be had", L"C:\\Program Files\\Sim\\", L"", theirs, true, false,
         theirs + L"\\Program Files\\Sim\\"},
    };
    for (const Case& c : cases) {
        const files::win::ShadowRule rule = files::win::DecideShadow(c.started, c.final, {places, c.store});
        EXPECT_EQ(rule.virtualized, c.virtualized) << c.what;
        EXPECT_EQ(rule.finalVirtualized, c.finalVirtualized) << c.what;
        EXPECT_EQ(rule.shadow, c.shadow) << c.what;
    }
}

// The machine's own places come from the known folders, and the store from
// the signed-in user's LocalAppData (here the running user's own): never
// from environment variables, which a launcher may have changed.
TEST(WindowsVirtualStoreTest, PlacesOfThisMachineAreTheKnownFolders)
{
    const std::wstring local = KnownFolder(FOLDERID_LocalAppData), windows = KnownFolder(FOLDERID_Windows),
                       programs = KnownFolder(FOLDERID_ProgramFiles), data = KnownFolder(FOLDERID_ProgramData);
    ASSERT_FALSE(local.empty() || windows.empty() || programs.empty() || data.empty());
    std::vector<std::wstring> places = {windows, programs, data};
    // The 64-bit Program Files, which a 32-bit process finds named only in
    // ProgramW6432 (its known folder is refused there); none on 32-bit Windows.
    wchar_t programs64[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramW6432", programs64, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        places.emplace_back(programs64);
    struct Variable {
        const wchar_t* name;
        std::optional<std::wstring> before;
    };
    std::vector<Variable> launcher;
    for (const wchar_t* name : {L"LOCALAPPDATA", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432",
                                L"ProgramData", L"SystemRoot"}) {
        wchar_t value[MAX_PATH];
        const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
        launcher.push_back({name, n > 0 && n < MAX_PATH ? std::optional<std::wstring>(value) : std::nullopt});
        ::SetEnvironmentVariableW(name, L"C:\\Launcher");
    }
    const files::win::VirtualizedPlaces here = files::win::VirtualizedPlacesHere();
    for (const Variable& v : launcher)
        ::SetEnvironmentVariableW(v.name, v.before ? v.before->c_str() : nullptr);

    EXPECT_EQ(here.store, local + L"\\VirtualStore");
    for (const std::wstring& place : places)
        EXPECT_EQ(files::win::VirtualStoreShadow(place + L"\\Sim\\", here), here.store + place.substr(2) + L"\\Sim\\")
            << place;
    EXPECT_EQ(files::win::VirtualStoreShadow(L"C:\\Launcher\\Sim\\", here), L"");
}

// The signed-in user is found by the shell's token, or else by the
// session's user and that user's profile. Wine has one account only: taking
// the running user for SYSTEM makes that account "another user", found each
// way, and its store must then be the one its own LocalAppData holds.
TEST(WindowsVirtualStoreTest, SignedInUsersStoreIsFoundEachWay)
{
    const std::wstring local = KnownFolder(FOLDERID_LocalAppData);
    ASSERT_FALSE(local.empty());
    const std::wstring store = local + L"\\VirtualStore";
    using Lookup = files::win::testing::SignedInUserLookup;
    struct Case {
        const char* what;
        Lookup lookup;
        std::wstring store;
    };
    const Case cases[] = {
        {"as shipped", {}, store},
        {"the running user, by the shell alone", {.withoutSession = true}, store},
        {"the running user, by the session alone", {.withoutShell = true}, store},
        {"another user, by the shell's token alone", {.withoutSession = true, .runningAsAnother = true}, store},
        {"another user, by the session and the profile alone", {.withoutShell = true, .runningAsAnother = true},
         store},
        {"no shell and no session's user: not found", {.withoutShell = true, .withoutSession = true}, L""},
    };
    // Wine has a shell window only where its desktop runs (on an X display).
    const bool shell = ::GetShellWindow() != nullptr;
    if (!shell)
        RecordProperty("shell", "no shell window: the rows by the shell alone were not run");
    for (const Case& c : cases) {
        if (!shell && !c.lookup.withoutShell && c.lookup.withoutSession)
            continue;
        files::win::testing::SetSignedInUserLookup(c.lookup);
        const files::win::VirtualizedPlaces here = files::win::VirtualizedPlacesHere();
        files::win::testing::SetSignedInUserLookup({});
        EXPECT_EQ(here.store, c.store) << c.what;
    }
}

// Points the virtualized places and the store at a test's folders.
struct PlacesGuard {
    explicit PlacesGuard(files::win::VirtualizedPlaces where) { files::win::testing::SetVirtualizedPlaces(std::move(where)); }
    ~PlacesGuard() { files::win::testing::SetVirtualizedPlaces(std::nullopt); }
};

// Makes IsElevated answer as a test says, for a scope.
struct ElevatedGuard {
    explicit ElevatedGuard(std::optional<bool> elevated) { files::win::testing::SetElevated(elevated); }
    ~ElevatedGuard() { files::win::testing::SetElevated(std::nullopt); }
};

// Makes VirtualizationAllowed answer as a test says, for a scope.
struct VirtualizationGuard {
    explicit VirtualizationGuard(std::optional<bool> allowed) { files::win::testing::SetVirtualizationAllowed(allowed); }
    ~VirtualizationGuard() { files::win::testing::SetVirtualizationAllowed(std::nullopt); }
};

using Files = std::vector<std::pair<const char*, const char*>>;  // name, contents

const Files kLoco = {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKTS", "msts"}, {"QK_110a.QKBP", "bin patch"}};

// A stand-in for Program Files with a program folder in it, and one for the
// signed-in user's VirtualStore, beneath a fresh directory. The copy is the
// folder's path without its drive, below the store; neither exists yet.
struct StandInPlaces {
    TempDir root;
    const fs::path places = root / "Program Files";
    const fs::path folder = places / "Sim";
    const fs::path store = root / "VirtualStore";
    const fs::path copy = store.native() + folder.native().substr(2);

    StandInPlaces() { fs::create_directories(folder); }
    // The folder as a program directory, with its separator.
    fs::path ProgramDir() const { return folder.native() + L"\\"; }
    files::win::VirtualizedPlaces Where() const { return {{places.native()}, store.native()}; }
};

// `files` in `dir`, which is made where it is not there yet.
void WriteFiles(const TempDir& scratch, const fs::path& dir, const Files& files)
{
    fs::create_directories(dir);
    for (const auto& [name, contents] : files)
        scratch.Write(dir / name, contents);
}

// The locomotive in `folder`, and its engine in `copy`, as a virtualized
// program's write left it there.
void WriteLocoWithEngineCopy(const TempDir& scratch, const fs::path& folder, const fs::path& copy)
{
    WriteFiles(scratch, folder, kLoco);
    WriteFiles(scratch, copy, {{"QK_110a.ENG", "old engine in the store"}});
}

// The entry switched, and both engines replaced from the folder's variant.
void ExpectSwitchedInBoth(const std::vector<std::wstring>& events, const TempDir& scratch, const fs::path& folder,
                          const fs::path& copy)
{
    EXPECT_EQ(events, std::vector<std::wstring>{L"switched QK_110a.ENG"});
    EXPECT_EQ(scratch.Read(folder / "QK_110a.ENG"), "msts");
    EXPECT_EQ(scratch.Read(copy / "QK_110a.ENG"), "msts");
}

// A program folder under a stand-in for Program Files, and its copy in a
// stand-in for VirtualStore, as a virtualized program left it.
struct VirtualStoreCase {
    const char* what;
    Files inFolder = {}, inStore = {};  // no copy at all where the store holds nothing
    bool virtualized = true;        // the folder lies in a virtualized place
    bool storeKnown = true;         // the signed-in user's store was found
    bool readOnlyInFolder = false;  // the engine of the folder, or of the copy, made read-only
    bool readOnlyInStore = false;
    const char* hiddenInStore = nullptr;  // a file of the copy made hidden, or none
    bool elevated = true;
    bool virtualizationAllowed = true;  // the token lets Windows virtualize (UAC on)
    int folderRefuses = 0;  // an errno value with which the folder refuses the engine's temporary, or 0
    loco::LocoList listed = {"QK_110a.ENG"};
    // Of "-> MSTS" over what was listed: "switched NAME", or "failed in the
    // folder" or "failed in the store" by the path its box names.
    std::vector<std::wstring> events = {L"switched QK_110a.ENG"};
    std::string folderEngine = {}, storeEngine = {};  // afterwards; "<missing>" where none is
};

void RunVirtualStoreCase(const VirtualStoreCase& c)
{
    const StandInPlaces at;
    const TempDir& root = at.root;
    const fs::path& folder = at.folder;
    const fs::path& copy = at.copy;
    WriteFiles(root, folder, c.inFolder);
    if (!c.inStore.empty())
        WriteFiles(root, copy, c.inStore);
    if (c.readOnlyInFolder) {
        ASSERT_TRUE(testdir::SetReadOnly(folder / "QK_110a.ENG"));
    }
    if (c.readOnlyInStore) {
        ASSERT_TRUE(testdir::SetReadOnly(copy / "QK_110a.ENG"));
    }
    if (c.hiddenInStore != nullptr) {
        ASSERT_TRUE(testdir::SetHidden(copy / c.hiddenInStore));
    }
    PlacesGuard guard({{c.virtualized ? at.places.native() : (root / "elsewhere").native()},
                       c.storeKnown ? at.store.native() : L""});
    const ElevatedGuard elevated(c.elevated);
    const VirtualizationGuard allowed(c.virtualizationAllowed);
    // The folder refuses what is written there, and the store does not: the
    // copy into a temporary of the folder fails, as its making would.
    HookGuard hooks([&](files::testing::Step step) {
        return step == files::testing::Step::kCopy && !TemporariesIn(folder).empty() ? c.folderRefuses : 0;
    });

    const loco::LocoList listed = loco::ScanLocos(at.ProgramDir());
    EXPECT_EQ(listed, c.listed);
    const auto events = SwitchIn(loco::lvMSTS, at.ProgramDir(), listed, [&](const fs::path& shown) {
        return shown == folder / "QK_110a.ENG" ? L"failed in the folder"
               : shown == copy / "QK_110a.ENG" ? L"failed in the store"
                                               : L"failed at " + shown.native();
    });
    EXPECT_EQ(events, c.events);
    for (const fs::path& file : {folder / "QK_110a.ENG", copy / "QK_110a.ENG"})
        SetDosAttributes(file, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(root.Read(folder / "QK_110a.ENG"), c.folderEngine);
    EXPECT_EQ(root.Read(copy / "QK_110a.ENG"), c.storeEngine);
    for (const fs::path& dir : {folder, copy})
        EXPECT_EQ(TemporariesIn(dir), std::vector<std::wstring>{}) << dir;
}

// Each reader gets its own variant: an elevated simulator, which Windows
// does not virtualize, reads the folder; a virtualized one reads the copy
// first.
TEST(WindowsVirtualStoreTest, SwitchReplacesWhatEachReaderReads)
{
    const VirtualStoreCase cases[] = {
        {.what = "an engine copied to the store: both replaced from the folder's variant",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}},
         .folderEngine = "msts", .storeEngine = "msts"},
        {.what = "a variant copied to the store too: the folder's engine from the folder's, the store's from the "
                 "store's",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}, {"QK_110a.QKTS", "msts in the store"}},
         .folderEngine = "msts", .storeEngine = "msts in the store"},
        {.what = "a locomotive only in the store: listed, and switched there alone",
         .inStore = {{"QK_110a.ENG", "old engine in the store"}, {"QK_110a.QKTS", "msts in the store"},
                     {"QK_110a.QKBP", "bin patch in the store"}},
         .folderEngine = "<missing>", .storeEngine = "msts in the store"},
        {.what = "not elevated, a variant in each place, the engine only in the folder: the folder's from the "
                 "folder's, and the virtualized reader's own engine made in the store from the store's",
         .inFolder = kLoco, .inStore = {{"QK_110a.QKTS", "msts in the store"}}, .elevated = false,
         .folderEngine = "msts", .storeEngine = "msts in the store"},
        {.what = "the folder's variant only in the store: the folder's engine has none of its own, and fails",
         .inFolder = {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKBP", "bin patch"}},
         .inStore = {{"QK_110a.QKTS", "msts in the store"}},
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "a folder outside the virtualized places: its look-alike in the store is nobody's copy",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}, {"QK_110b.ENG", "b"},
                                        {"QK_110b.QKTS", "b"}, {"QK_110b.QKBP", "b"}},
         .virtualized = false, .folderEngine = "msts", .storeEngine = "old engine in the store"},
        {.what = "a read-only engine in the store: the entry fails, its box names the store's engine, which stays",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}}, .readOnlyInStore = true,
         .events = {L"failed in the store"}, .folderEngine = "msts", .storeEngine = "old engine in the store"},
        {.what = "the signed-in user's store not found: what it may hold is never reported switched",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}}, .storeKnown = false,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "old engine in the store"},
        {.what = "no store found, outside the virtualized places: no copy to miss",
         .inFolder = kLoco, .virtualized = false, .storeKnown = false,
         .folderEngine = "msts", .storeEngine = "<missing>"},
        {.what = "a locomotive in each place: the store's listed first, as a virtualized program lists them",
         .inFolder = kLoco, .inStore = {{"QK_110b.ENG", "b"}, {"QK_110b.QKTS", "b msts"}, {"QK_110b.QKBP", "b bin"}},
         .listed = {"QK_110b.ENG", "QK_110a.ENG"}, .events = {L"switched QK_110b.ENG", L"switched QK_110a.ENG"},
         .folderEngine = "msts", .storeEngine = "<missing>"},
        {.what = "a bin patch hidden in the store alone: hidden for a virtualized program, so not listed",
         .inFolder = kLoco, .inStore = {{"QK_110a.QKBP", "bin patch in the store"}}, .hiddenInStore = "QK_110a.QKBP",
         .listed = {}, .events = {}, .folderEngine = "old engine", .storeEngine = "<missing>"},
    };
    for (const VirtualStoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunVirtualStoreCase(c);
    }
}

// Which engine a switch replaces, and from which variant, for every place
// the engine and the variant may lie, elevated or not, the folder refusing
// the real engine or not; and for UAC turned off and a junction out of a
// virtualized place, where no new copy may be made.
TEST(WindowsVirtualStoreTest, EnginesToReplaceByTable)
{
    using files::win::From;
    using files::win::Lies;
    constexpr Lies F = Lies::kInFolder, S = Lies::kInStore, B = Lies::kInBoth;
    constexpr From left = From::kLeft, folder = From::kFolder, store = From::kStore;
    struct Case {
        Lies engine, variant;
        bool elevated, refuses;
        From folderEngine, storeEngine;  // ignored where the entry fails
        bool fails = false;
        bool allowed = true, finalVirtualized = true;
    };
    const Case cases[] = {
        // Elevated: the folder's variant for the real engine, the store's
        // engine from the variant a virtualized reader reads; a refusal is
        // the answer.
        {F, F, true, false, folder, left},
        {F, F, true, true, left, left, true},
        {F, S, true, false, left, left, true},  // no variant beside the engine its reader reads
        {F, S, true, true, left, left, true},
        {F, B, true, false, folder, left},      // an elevated run makes no copy
        {F, B, true, true, left, left, true},
        {S, F, true, false, left, folder},      // the store holds the engine but no variant
        {S, F, true, true, left, folder},
        {S, S, true, false, left, store},
        {S, S, true, true, left, store},
        {S, B, true, false, left, store},
        {S, B, true, true, left, store},
        {B, F, true, false, folder, folder},    // the store holds an engine but no variant: both from the folder's
        {B, F, true, true, left, left, true},
        {B, S, true, false, left, left, true},
        {B, S, true, true, left, left, true},
        {B, B, true, false, folder, store},
        {B, B, true, true, left, left, true},
        // Not elevated, where Windows virtualizes: a refused real engine
        // goes to the store, from the store's variant where there is one.
        {F, F, false, false, folder, left},
        {F, F, false, true, left, folder},
        {F, S, false, false, store, left},      // its reader: the virtualized one, with the store's variant
        {F, S, false, true, left, store},
        {F, B, false, false, folder, store},    // each reader its own: the virtualized one's engine made
        {F, B, false, true, left, store},
        {S, F, false, false, left, folder},
        {S, F, false, true, left, folder},
        {S, S, false, false, left, store},
        {S, S, false, true, left, store},
        {S, B, false, false, left, store},
        {S, B, false, true, left, store},
        {B, F, false, false, folder, folder},
        {B, F, false, true, left, folder},
        {B, S, false, false, left, store},      // the real engine is read only with no variant: it stays
        {B, S, false, true, left, store},
        {B, B, false, false, folder, store},
        {B, B, false, true, left, store},
        // UAC turned off: no program is virtualized, the refusal stands,
        // and no copy is made; copies there are still replaced.
        {F, F, false, true, left, left, true, false},
        {F, S, false, true, left, left, true, false},
        {B, B, false, true, left, left, true, false},
        {F, B, false, false, folder, left, false, false},
        {S, S, false, false, left, store, false, false},
        // A junction out of a virtualized place (the final path lies
        // elsewhere): the copies found by the path as started are replaced,
        // a refused engine is not written there.
        {F, F, false, true, left, left, true, true, false},
        {B, F, false, true, left, left, true, true, false},
        {F, B, false, false, folder, left, false, true, false},
        {B, F, false, false, folder, folder, false, true, false},
        {S, S, false, false, left, store, false, true, false},
    };
    const char* const places[] = {"folder", "store", "both"};
    const char* const froms[] = {"left", "folder", "store"};
    for (const Case& c : cases) {
        const files::win::EnginePlan plan = files::win::PlanEngines({.engine = c.engine, .variant = c.variant,
                                                                .elevated = c.elevated, .folderRefuses = c.refuses,
                                                                .virtualizationAllowed = c.allowed,
                                                                .finalVirtualized = c.finalVirtualized});
        SCOPED_TRACE(::testing::Message() << "engine in " << places[static_cast<int>(c.engine)] << ", variant in "
                                          << places[static_cast<int>(c.variant)] << ", elevated " << c.elevated
                                          << ", refuses " << c.refuses << ", allowed " << c.allowed
                                          << ", final path virtualized " << c.finalVirtualized);
        EXPECT_EQ(plan.fails, c.fails);
        if (!c.fails) {
            EXPECT_STREQ(froms[static_cast<int>(plan.folderEngine)], froms[static_cast<int>(c.folderEngine)]);
            EXPECT_STREQ(froms[static_cast<int>(plan.storeEngine)], froms[static_cast<int>(c.storeEngine)]);
        }
    }
}

// The same rule through the switch: the folder refuses the engine's
// temporary as Program Files refuses a standard user.
TEST(WindowsVirtualStoreTest, RefusedUnelevatedSwitchWritesTheStore)
{
    const VirtualStoreCase cases[] = {
        {.what = "not elevated, access denied, no copy yet: the copy's folders are made, the engine goes there",
         .inFolder = kLoco, .elevated = false, .folderRefuses = EACCES,
         .folderEngine = "old engine", .storeEngine = "msts"},
        {.what = "not elevated, access denied, a copy with a variant of its own: the store's engine from it",
         .inFolder = kLoco, .inStore = {{"QK_110a.QKTS", "msts in the store"}}, .elevated = false,
         .folderRefuses = EACCES, .folderEngine = "old engine", .storeEngine = "msts in the store"},
        {.what = "not elevated, access denied, an engine copy already there: replaced, the folder's stays",
         .inFolder = kLoco, .inStore = {{"QK_110a.ENG", "old engine in the store"}}, .elevated = false,
         .folderRefuses = EACCES, .folderEngine = "old engine", .storeEngine = "msts"},
        {.what = "elevated: the folder's refusal fails the entry",
         .inFolder = kLoco, .folderRefuses = EACCES,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "not elevated, outside the virtualized places: fails",
         .inFolder = kLoco, .virtualized = false, .elevated = false, .folderRefuses = EACCES,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "not elevated, another error: fails",
         .inFolder = kLoco, .elevated = false, .folderRefuses = ENOSPC,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "not elevated, a read-only engine: fails, in the folder and not in the store",
         .inFolder = kLoco, .readOnlyInFolder = true, .elevated = false,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "not elevated, nothing refused: the folder's engine, as anywhere",
         .inFolder = kLoco, .elevated = false, .folderEngine = "msts", .storeEngine = "<missing>"},
        {.what = "not elevated, access denied, the engine in both places, the variant only in the store: the "
                 "store's engine from it",
         .inFolder = {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKBP", "bin patch"}},
         .inStore = {{"QK_110a.ENG", "old engine in the store"}, {"QK_110a.QKTS", "msts in the store"}},
         .elevated = false, .folderRefuses = EACCES, .folderEngine = "old engine",
         .storeEngine = "msts in the store"},
        {.what = "not elevated, access denied, the engine only in the folder, the variant only in the store: the "
                 "store's engine made from it",
         .inFolder = {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKBP", "bin patch"}},
         .inStore = {{"QK_110a.QKTS", "msts in the store"}}, .elevated = false, .folderRefuses = EACCES,
         .folderEngine = "old engine", .storeEngine = "msts in the store"},
        {.what = "UAC turned off, access denied: nobody reads the store, the entry fails",
         .inFolder = kLoco, .elevated = false, .virtualizationAllowed = false, .folderRefuses = EACCES,
         .events = {L"failed in the folder"}, .folderEngine = "old engine", .storeEngine = "<missing>"},
        {.what = "UAC turned off, access denied, the variant only in the store: fails, nothing written",
         .inFolder = {{"QK_110a.ENG", "old engine"}, {"QK_110a.QKBP", "bin patch"}},
         .inStore = {{"QK_110a.QKTS", "msts in the store"}}, .elevated = false, .virtualizationAllowed = false,
         .folderRefuses = EACCES, .events = {L"failed in the folder"}, .folderEngine = "old engine",
         .storeEngine = "<missing>"},
    };
    for (const VirtualStoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunVirtualStoreCase(c);
    }
}

// Makes `link` (a new, empty folder) a junction to `target`, as mklink /J
// does; false where the volume or the system has no junctions.
bool MakeJunction(const fs::path& link, const fs::path& target)
{
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target.native(), print = target.native();
    const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER with its MountPointReparseBuffer, laid out by hand:
    // tag, data length, reserved, then four offsets and lengths and the names,
    // each with its terminator.
    std::vector<char> buffer(std::size_t{16} + substituteBytes + 2u + printBytes + 2u);
    const auto put16 = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, static_cast<WORD>(buffer.size() - 8));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, static_cast<WORD>(substituteBytes + 2));
    put16(14, printBytes);
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, print.data(), printBytes);
    const HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = dir != INVALID_HANDLE_VALUE &&
                      ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr);
    if (dir != INVALID_HANDLE_VALUE)
        ::CloseHandle(dir);
    if (!made)
        ::RemoveDirectoryW(link.c_str());
    return made;
}

// Started through a junction that leads into a virtualized place, the
// folder is virtualized by where it is: the store's copy is switched too.
TEST(WindowsVirtualStoreTest, FolderReachedThroughAJunctionHasItsCopySwitched)
{
    const StandInPlaces at;
    WriteLocoWithEngineCopy(at.root, at.folder, at.copy);
    const fs::path link = at.root / "Games";
    if (!MakeJunction(link, at.folder) || at.root.Read(link / "QK_110a.QKTS") != "msts")
        GTEST_SKIP() << "no junctions here (Wine 8 answers ERROR_NOT_SUPPORTED): this runs only on real Windows; "
                        "the rule's table shows the junction's rows";
    const PlacesGuard guard(at.Where());
    const auto events = SwitchToMstsAt(link.native() + L"\\");
    ::RemoveDirectoryW(link.c_str());  // the junction alone, not what it leads to
    ExpectSwitchedInBoth(events, at.root, at.folder, at.copy);
}

// A simulator moved out of Program Files with a junction: started through
// the junction, the folder's final path lies elsewhere, where Windows does
// not virtualize, so an engine the folder refuses fails with its box
// instead of going to a store that no simulator reads there.
TEST(WindowsVirtualStoreTest, RefusedEngineBehindAJunctionOutOfAVirtualizedPlaceFails)
{
    const StandInPlaces at;
    const fs::path moved = at.root / "D" / "Sim";
    WriteFiles(at.root, moved, kLoco);
    const fs::path link = at.places / "Moved";
    if (!MakeJunction(link, moved) || at.root.Read(link / "QK_110a.QKTS") != "msts")
        GTEST_SKIP() << "no junctions here (Wine 8 answers ERROR_NOT_SUPPORTED): this runs only on real Windows; "
                        "the rule's table shows the junction's rows";
    const fs::path copy = at.store.native() + link.native().substr(2);
    const PlacesGuard guard(at.Where());
    const ElevatedGuard elevated(false);
    const VirtualizationGuard allowed(true);
    HookGuard hooks([&](files::testing::Step step) {
        return step == files::testing::Step::kCopy && !TemporariesIn(moved).empty() ? EACCES : 0;
    });
    const auto events = SwitchIn(loco::lvMSTS, link.native() + L"\\", {"QK_110a.ENG"}, FailedAlone);
    ::RemoveDirectoryW(link.c_str());  // the junction alone, not what it leads to
    EXPECT_EQ(events, std::vector<std::wstring>{L"failed"});
    EXPECT_EQ(at.root.Read(moved / "QK_110a.ENG"), "old engine");
    EXPECT_EQ(at.root.Read(copy / "QK_110a.ENG"), "<missing>");
}

// Started from a subst drive of a folder in a virtualized place, the folder
// is virtualized by where it is: the store's copy is switched too.
TEST(WindowsVirtualStoreTest, FolderReachedThroughASubstDriveHasItsCopySwitched)
{
    const StandInPlaces at;
    WriteLocoWithEngineCopy(at.root, at.folder, at.copy);
    // The last free letter, as subst users pick.
    const DWORD used = ::GetLogicalDrives();
    wchar_t letter = 0;
    for (wchar_t l = L'Y'; l > L'D' && letter == 0; --l)
        if ((used & (1u << (l - L'A'))) == 0)
            letter = l;
    ASSERT_NE(letter, 0);
    const std::wstring drive = {letter, L':'};
    if (!::DefineDosDeviceW(0, drive.c_str(), at.folder.c_str()))
        GTEST_SKIP() << "no subst drives here";
    if (at.root.Read(drive + L"\\QK_110a.QKTS") != "msts") {
        ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), at.folder.c_str());
        GTEST_SKIP() << "the subst drive leads nowhere (Wine 8 defines it, and opens nothing through it): this "
                        "runs only on real Windows; the rule's table shows the subst drive's rows";
    }
    const PlacesGuard guard(at.Where());
    const auto events = SwitchToMstsAt(drive + L"\\");
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), at.folder.c_str());
    ExpectSwitchedInBoth(events, at.root, at.folder, at.copy);
}

// This machine's own places and store, as the shipped program finds them:
// a folder in Program Files has its copy in the signed-in user's
// VirtualStore switched too.
TEST(WindowsVirtualStoreTest, FolderInThisMachinesProgramFilesHasItsCopySwitched)
{
    const fs::path folder =
        KnownFolder(FOLDERID_ProgramFiles) + L"\\Zandrel test " + std::to_wstring(::GetCurrentProcessId());
    const fs::path copy = KnownFolder(FOLDERID_LocalAppData) + L"\\VirtualStore" + folder.native().substr(2);
    if (!::CreateDirectoryW(folder.c_str(), nullptr))
        GTEST_SKIP() << "cannot make a folder in Program Files here (not elevated)";
    struct Cleanup {
        fs::path folder, copy;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            fs::remove_all(copy, ignored);
            // The store's folders above it, where the test made them: only
            // an empty folder goes.
            fs::remove(copy.parent_path(), ignored);
            fs::remove(copy.parent_path().parent_path(), ignored);
        }
    } cleanup{folder, copy};
    const TempDir files;  // for its Write and Read, which take full paths too
    WriteLocoWithEngineCopy(files, folder, copy);
    ExpectSwitchedInBoth(SwitchToMstsAt(folder.native() + L"\\"), files, folder, copy);
}

// The commit flushes each place where a rename was made, once: the store's
// copy may lie on a volume of its own (a profile moved to another drive),
// whose renames a flush in the folder does not make durable. The flush's
// own temporary tells where each flush is made.
TEST(WindowsVirtualStoreTest, CommitFlushesWhereTheRenamesWere)
{
    struct Case {
        const char* what;
        Files inFolder, inStore;
        std::vector<std::wstring> flushed;
    };
    const Case cases[] = {
        {"an engine in both: the folder, then the store", kLoco, {{"QK_110a.ENG", "old engine in the store"}},
         {L"folder", L"store"}},
        {"a locomotive only in the store: the store alone", {}, kLoco, {L"store"}},
        {"no copy: the folder alone", kLoco, {}, {L"folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StandInPlaces at;
        WriteFiles(at.root, at.folder, c.inFolder);
        if (!c.inStore.empty())
            WriteFiles(at.root, at.copy, c.inStore);
        const PlacesGuard guard(at.Where());
        std::vector<std::wstring> flushed;
        HookGuard hooks([&](files::testing::Step step) {
            if (step == files::testing::Step::kCommit)
                flushed.push_back(std::wstring(TemporariesIn(at.folder).empty() ? L"" : L"folder") +
                                  (TemporariesIn(at.copy).empty() ? L"" : L"store"));
            return 0;
        });
        EXPECT_EQ(SwitchToMstsAt(at.ProgramDir()), std::vector<std::wstring>{L"switched QK_110a.ENG"});
        EXPECT_EQ(flushed, c.flushed);
    }
}

// A pass lists the copy that was opened with the folder, held in place as
// the folder is: a copy that appears afterwards (a virtualized program's
// first write meanwhile) is not held, and the pass does not list it.
TEST(WindowsVirtualStoreTest, CopyMadeAfterTheFolderWasOpenedIsNotListed)
{
    const StandInPlaces at;
    WriteFiles(at.root, at.folder, kLoco);
    const PlacesGuard guard(at.Where());
    const files::Folder folder(at.ProgramDir());
    ASSERT_TRUE(folder.IsOpen());
    WriteFiles(at.root, at.copy, {{"QK_110b.ENG", "b"}, {"QK_110a.QKTS", "msts in the store"}});
    std::vector<std::wstring> listed;
    folder.ForEachEntry([&](const files::DirEntry& entry) { listed.emplace_back(entry.Name()); });
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"QK_110a.ENG", L"QK_110a.QKBP", L"QK_110a.QKTS"}));
}

// A SID given as text, as bytes.
std::vector<char> Sid(const wchar_t* text)
{
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(text, &sid))
        return {};
    const auto* bytes = static_cast<const char*>(sid);
    std::vector<char> result(bytes, bytes + ::GetLengthSid(sid));
    ::LocalFree(sid);
    return result;
}

// The owner of `file` as bytes; empty where it has none or it cannot be read.
std::vector<char> OwnerOf(const fs::path& file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<char> result;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr) {
        const auto* bytes = static_cast<const char*>(owner);
        result.assign(bytes, bytes + ::GetLengthSid(owner));
    }
    ::LocalFree(descriptor);
    return result;
}

// The Guests group: never the owner of a file this process makes.
const wchar_t* const kAnotherOwner = L"S-1-5-32-546";

// Makes the token, and a fresh temporary in each folder, answer as a test
// says, for a scope.
struct OwnersGuard {
    OwnersGuard(std::optional<files::win::testing::TokenSids> token, files::win::testing::FreshOwnerFn fresh)
    {
        files::win::testing::PretendToken(std::move(token));
        files::win::testing::PretendFreshOwner(std::move(fresh));
    }
    ~OwnersGuard()
    {
        files::win::testing::PretendToken(std::nullopt);
        files::win::testing::PretendFreshOwner({});
    }
};

// What killed runs left in the store's copy goes as in the folder, each
// judged by the owners of its own place: on a share a fresh temporary gets
// the server's account, which need not be the same for the folder and the
// store. Where a row says so, the process is another user, so that only a
// fresh temporary's owner makes a leftover ours.
TEST(WindowsVirtualStoreTest, StaleTemporariesInTheStoreGoByTheStoresOwners)
{
    struct Case {
        const char* what;
        bool anotherUser;
        bool freshOursInFolder, freshOursInStore;
        bool folderLeftoverGoes, storeLeftoverGoes;
    };
    const Case cases[] = {
        {"made by the running user: both go", false, true, true, true, true},
        {"a fresh temporary's owner is the leftovers' in the store alone", true, false, true, false, true},
        {"a fresh temporary's owner is the leftovers' in the folder alone", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StandInPlaces at;
        WriteLocoWithEngineCopy(at.root, at.folder, at.copy);
        const fs::path inFolder = at.folder / L".zandrel-f0ld3r", inStore = at.copy / L".zandrel-st0r3d";
        at.root.Write(inFolder, "half a copy");
        at.root.Write(inStore, "half a copy");
        const std::vector<char> ours = OwnerOf(inFolder), another = Sid(kAnotherOwner);
        ASSERT_FALSE(ours.empty());
        const auto fresh = [&](const std::wstring& folder) -> std::optional<std::vector<char>> {
            const bool inTheStore = folder.find(L"\\VirtualStore\\") != std::wstring::npos;
            return (inTheStore ? c.freshOursInStore : c.freshOursInFolder) ? ours : another;
        };
        const OwnersGuard owners(c.anotherUser ? std::optional(files::win::testing::TokenSids{another, another})
                                               : std::nullopt,
                                 c.anotherUser ? files::win::testing::FreshOwnerFn(fresh) : nullptr);
        const PlacesGuard guard(at.Where());
        ExpectSwitchedInBoth(SwitchToMstsAt(at.ProgramDir()), at.root, at.folder, at.copy);
        EXPECT_EQ(!fs::exists(inFolder), c.folderLeftoverGoes);
        EXPECT_EQ(!fs::exists(inStore), c.storeLeftoverGoes);
    }
}

// FAT, exFAT and many shares keep no owners, and report Everyone or the
// server's account: their leftovers count as ours, else they stay for ever.
TEST(WindowsOwnerTest, WhichStaleTemporariesCountAsOurs)
{
    using files::win::OwnerKind;
    struct Case {
        bool volumeKeepsAcls;
        OwnerKind owner;
        bool ownerIsOurs;  // the running user, its files' owner, or a fresh temporary's owner there
        bool ours;
    };
    const Case cases[] = {
        {true, OwnerKind::kAccount, true, true},    // NTFS, or a share that keeps ACLs: ours
        {true, OwnerKind::kAccount, false, false},  // NTFS, another user's: kept
        {true, OwnerKind::kNone, false, true},      // no owner at all
        {true, OwnerKind::kEveryone, false, true},  // Everyone owns nothing
        {false, OwnerKind::kEveryone, false, true}, // FAT, exFAT
        {false, OwnerKind::kAccount, false, true},  // a share's made-up owner
        {false, OwnerKind::kNone, false, true},
        {false, OwnerKind::kAccount, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files::win::CountsAsOurs(c.volumeKeepsAcls, c.owner, c.ownerIsOurs), c.ours)
            << "persistent ACLs " << c.volumeKeepsAcls << ", owner kind " << static_cast<int>(c.owner)
            << ", one of ours " << c.ownerIsOurs;
}

// On a share that keeps ACLs the server records its own account as the
// owner, never the client's user: stale temporaries whose owner is the one
// this run's own fresh temporary gets there are ours. Here the process
// pretends to be SYSTEM, so that the files it makes have an owner that is
// not the running user's, as on such a share.
TEST(WindowsOwnerTest, StaleTemporaryOwnedAsOurFreshOneIsRemoved)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    dir.Write(L".zandrel-k1ll3d", "half a copy");
    const std::vector<char> system = Sid(L"S-1-5-18");
    const auto events = [&] {
        const OwnersGuard owners(files::win::testing::TokenSids{system, system}, nullptr);
        return Switch(loco::lvMSTS, dir, {"QK_110a.ENG"});
    }();
    EXPECT_EQ(events, std::vector<std::wstring>{L"switched QK_110a.ENG"});
    // Gone, and the temporary that told the owner is gone too.
    EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
}

// A leftover is ours where its owner is the token's user, or the owner the
// token gives the files it makes (for an administrator often the
// Administrators group, not the user), or the one a fresh temporary gets
// there; any other owner's leftover stays. Wine gives every file the user
// as its owner: the token and the fresh temporary answer another owner
// where a row says so.
TEST(WindowsOwnerTest, StaleTemporaryIsOursByEachOfOurOwners)
{
    struct Case {
        const char* what;
        bool userIsOwner, tokensOwnerIsOwner, freshOwnerIsOwner, removed;
    };
    const Case cases[] = {
        {"the token's user", true, false, false, true},
        {"the owner the token gives its files", false, true, false, true},
        {"a fresh temporary's owner", false, false, true, true},
        {"none of them", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        dir.Write(L".zandrel-k1ll3d", "half a copy");
        const std::vector<char> owner = OwnerOf(dir / L".zandrel-k1ll3d"), another = Sid(kAnotherOwner);
        ASSERT_FALSE(owner.empty());
        const auto events = [&] {
            const OwnersGuard owners(
                files::win::testing::TokenSids{c.userIsOwner ? owner : another, c.tokensOwnerIsOwner ? owner : another},
                [&](const std::wstring&) { return c.freshOwnerIsOwner ? owner : another; });
            return Switch(loco::lvMSTS, dir, {"QK_110a.ENG"});
        }();
        EXPECT_EQ(events, std::vector<std::wstring>{L"switched QK_110a.ENG"});
        EXPECT_EQ(Temporaries(dir), c.removed ? std::vector<std::wstring>{} : std::vector<std::wstring>{L".zandrel-k1ll3d"});
    }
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
    const fs::path leftover = dir / L".zandrel-0th3r0";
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

// Refuses every POSIX rename with one error for a scope.
struct PosixRefusalGuard {
    explicit PosixRefusalGuard(DWORD error) { files::win::testing::SetPosixRenameRefusal(error); }
    ~PosixRefusalGuard() { files::win::testing::SetPosixRenameRefusal(std::nullopt); }
};

// However the POSIX rename fails, the plain one is tried in the same
// attempt, and its answer decides whether to try again: a volume that
// answers the unknown rename with access denied, or with anything else,
// still gets its engines; a busy engine is retried for the plain rename's
// sharing violation, not for the POSIX one's error.
TEST(WindowsRenameTest, PlainRenameAnswersAfterAnyPosixRefusal)
{
    struct Case {
        DWORD posixError;
        bool engineHeld;  // open without sharing, for the whole run
        std::vector<std::wstring> events;
        int retries;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, false, {L"switched QK_110a.ENG"}, 0},
        {ERROR_SHARING_VIOLATION, false, {L"switched QK_110a.ENG"}, 0},
        {ERROR_INVALID_PARAMETER, false, {L"switched QK_110a.ENG"}, 0},
        {ERROR_IO_DEVICE, false, {L"switched QK_110a.ENG"}, 0},
        {ERROR_INVALID_PARAMETER, true, {L"failed"}, 7},
        {ERROR_ACCESS_DENIED, true, {L"failed"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "POSIX rename refused with " << c.posixError << ", engine held "
                                        << c.engineHeld);
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        const HANDLE held = c.engineHeld ? ::CreateFileW((dir / "QK_110a.ENG").c_str(), GENERIC_READ, 0, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                         : INVALID_HANDLE_VALUE;
        ASSERT_EQ(held != INVALID_HANDLE_VALUE, c.engineHeld);
        int retries = 0;
        HookGuard hooks([&](files::testing::Step step) {
            retries += step == files::testing::Step::kRenameRetry;
            return 0;
        });
        const PosixRefusalGuard refusal(c.posixError);
        EXPECT_EQ(Switch(loco::lvMSTS, dir, {"QK_110a.ENG"}), c.events);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        EXPECT_EQ(retries, c.retries);
        EXPECT_EQ(dir.Read("QK_110a.ENG"), c.engineHeld ? "engine of QK_110a" : "msts variant of QK_110a");
        EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
    }
}

// Refuses the next renames with one error, for a scope.
struct RenameRefusalGuard {
    RenameRefusalGuard(DWORD error, int times) { files::win::testing::RefuseRenames(error, times); }
    ~RenameRefusalGuard() { files::win::testing::RefuseRenames(ERROR_SUCCESS, 0); }
};

// A rename that meets a reader holding the engine (sharing violation, or
// access denied while an open for DELETE finds the engine held) is tried
// again, seven times at most; access denied to an engine that nobody holds
// is a refusal for good (a folder that grants Write but not Modify), and it
// fails the entry at once, as any other answer does. The rename answers as
// a test says, since how long a holder keeps a file cannot be arranged; the
// holder lets go at the last refusal's retry.
TEST(WindowsRenameTest, RenameIsRetriedOnlyWhileTheEngineIsBusy)
{
    struct Case {
        DWORD error;
        int refusals;
        bool held;  // the engine held open without delete sharing
        std::vector<std::wstring> events;
        int retries;
        std::vector<loco::Failure> failures = {};  // why each failed, with Windows' error
    };
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION, 3, false, {L"switched QK_110a.ENG"}, 3},
        {ERROR_SHARING_VIOLATION, 7, false, {L"switched QK_110a.ENG"}, 7},
        {ERROR_SHARING_VIOLATION, 8, false, {L"failed"}, 7, {{loco::frEngineInUse, ERROR_SHARING_VIOLATION}}},
        {ERROR_ACCESS_DENIED, 2, true, {L"switched QK_110a.ENG"}, 2},
        {ERROR_ACCESS_DENIED, 1, false, {L"failed"}, 0, {{loco::frEngineReadOnly, ERROR_ACCESS_DENIED}}},
        {ERROR_ACCESS_DENIED, 100, false, {L"failed"}, 0, {{loco::frEngineReadOnly, ERROR_ACCESS_DENIED}}},
        {ERROR_LOCK_VIOLATION, 1, false, {L"failed"}, 0, {{loco::frEngineInUse, ERROR_LOCK_VIOLATION}}},
        {ERROR_DISK_FULL, 1, false, {L"failed"}, 0, {{loco::frDiskRefused, ERROR_DISK_FULL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rename refused " << c.refusals << " times with " << c.error
                                        << ", engine held " << c.held);
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        HANDLE held = c.held ? ::CreateFileW((dir / "QK_110a.ENG").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)
                             : INVALID_HANDLE_VALUE;
        ASSERT_EQ(held != INVALID_HANDLE_VALUE, c.held);
        const auto letGo = [&] {
            if (held != INVALID_HANDLE_VALUE)
                ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
        };
        int retries = 0;
        HookGuard hooks([&](files::testing::Step step) {
            if (step == files::testing::Step::kRenameRetry && ++retries == c.refusals)
                letGo();
            return 0;
        });
        const RenameRefusalGuard refusal(c.error, c.refusals);
        const testdir::Recorder run = RunIn(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
        letGo();
        EXPECT_EQ(EventsOf(run, FailedAlone), c.events);
        EXPECT_EQ(run.Failures(), c.failures);
        EXPECT_EQ(retries, c.retries);
        const bool switched = c.events.front() != L"failed";
        EXPECT_EQ(dir.Read("QK_110a.ENG"), switched ? "msts variant of QK_110a" : "engine of QK_110a");
        EXPECT_EQ(Temporaries(dir), std::vector<std::wstring>{});
    }
}

// True where this system and volume rename with POSIX semantics: asked with
// the call itself on two scratch files.
bool PosixRenameOffered(const TempDir& dir)
{
    dir.Write("probe-from", "from");
    dir.Write("probe-to", "to");
    const HANDLE from = ::CreateFileW((dir / "probe-from").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::wstring target = files::win::ExtendedPath(dir / "probe-to");
    struct {
        DWORD flags;
        HANDLE root;
        DWORD length;
        WCHAR name[MAX_PATH];
    } info{0x1 | 0x2, nullptr, static_cast<DWORD>(target.size() * sizeof(wchar_t)), {}};
    std::copy(target.begin(), target.end(), info.name);
    const bool offered = ::SetFileInformationByHandle(from, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), &info,
                                                      sizeof info) != 0;
    ::CloseHandle(from);
    fs::remove(dir / "probe-from");
    fs::remove(dir / "probe-to");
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

// Once the program entry has set the DLL search, a DLL asked for by its
// name alone is no longer taken from the exe's folder, where a download may
// lie beside it. The planted DLL is a copy of a system DLL under a name that
// System32 does not hold; before the call, the same name finds it there.
// The search stays so for the rest of this process, as in the program.
TEST(WindowsLibrarySearchTest, NoDllFromTheExesFolderOnceTheEntrySetTheSearch)
{
    wchar_t system[MAX_PATH], exe[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    const DWORD m = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH && m > 0 && m < MAX_PATH);
    const std::wstring name = L"zandrel-planted-" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
    const fs::path planted = fs::path(exe).parent_path() / name;
    ASSERT_TRUE(::CopyFileW((std::wstring(system, n) + L"\\wtsapi32.dll").c_str(), planted.c_str(), TRUE));
    struct Cleanup {
        fs::path planted;
        ~Cleanup() { ::DeleteFileW(planted.c_str()); }
    } cleanup{planted};

    const HMODULE before = ::LoadLibraryW(name.c_str());
    ASSERT_NE(before, nullptr) << "the exe's folder is not searched here: the test would show nothing";
    ::FreeLibrary(before);
    SearchSystemLibrariesOnly();
    const HMODULE after = ::LoadLibraryW(name.c_str());
    EXPECT_EQ(after, nullptr);
    if (after != nullptr)
        ::FreeLibrary(after);
}

}  // namespace
