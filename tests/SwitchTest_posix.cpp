// The switch and the replace beneath it over what only POSIX file systems
// have: names differing in case only, permission bits, the umask, FIFOs and
// symbolic links, sparse files, paths longer than the kernel takes, and a
// process started with its standard input closed.
#include "ChildProcess_posix.h"
#include "loco/Locos.h"
#include "Sparse_posix.h"
#include "Switching.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>  // PATH_MAX, the kernel's limit on a path
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testdir::Recorder;
using testdir::ReplaceByCopy;
using testdir::TempDir;

// Names differing only in case coexist only on a case-sensitive file system.
TEST(SwitchTest, OfNamesDifferingInCaseTheSmallestServes)
{
    TempDir dir;
    dir.Write("QK_110a.qkbp", "lower");
    dir.Write("QK_110a.QKBP", "upper");
    dir.Write("QK_110a.QKTS", "msts");
    dir.Write("QK_110a.eng", "engine lower");
    dir.Write("QK_110a.ENG", "engine upper");
    Recorder recorder;
    recorder.Run(loco::lvBinPatch, dir.Dir(), loco::ScanLocos(dir.Dir()));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "upper");
    EXPECT_EQ(dir.Read("QK_110a.eng"), "engine lower");
}

// Permission bits are POSIX's; Windows keeps only the read-only attribute.
TEST(SwitchTest, EngineKeepsItsPermissions)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dir / "QK_110a.ENG", mode);
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(fs::status(dir / "QK_110a.ENG").permissions(), mode);
}

// An engine made anew (it went after the scan) is made as the user's other
// files are: under their umask, not open to all.
TEST(SwitchTest, EngineMadeAnewTakesTheUmask)
{
    for (const auto& [umask, mode] : {std::pair<mode_t, unsigned>{027, 0640}, {002, 0664}}) {
        TempDir dir;
        testdir::WriteLoco(dir, "QK_110a");
        fs::remove(dir / "QK_110a.ENG");
        const mode_t previous = ::umask(umask);
        Recorder recorder;
        recorder.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
        ::umask(previous);
        EXPECT_EQ(recorder.events, std::vector<std::string>{"switched QK_110a.ENG"});
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
        EXPECT_EQ(fs::status(dir / "QK_110a.ENG").permissions(), static_cast<fs::perms>(mode)) << umask;
    }
}

// Started with its standard input closed, as some launchers do, the program
// gets descriptor 0 for the first file it opens: as good as any other...
TEST(SwitchTest, WorksWithStandardInputClosed)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const testdir::ChildResult child = testdir::RunInChild([&](int) {
        ::close(0);
        bool ok = loco::ScanLocos(dir.Dir()) == loco::LocoList{"QK_110a.ENG"};
        Recorder recorder;
        recorder.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
        ok = ok && recorder.events == std::vector<std::string>{"switched QK_110a.ENG"};
        // ... and closes it again, as every other.
        ok = ok && ::fcntl(0, F_GETFD) == -1;
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status;
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
}

// The kernel takes no path longer than PATH_MAX in one call, below the
// switch's own limit; the folder is then opened one component at a time, and
// its names are taken relative to it, so that it works like any other.
TEST(SwitchTest, ProgramDirLongerThanThePlatformTakesWorksAlike)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    fs::path longDir = dir.Dir();
    while (longDir.native().size() <= PATH_MAX)
        longDir += "./";
    ASSERT_LT(longDir.native().size() + std::string("QK_110a.QKBP").size(), loco::kMaxPathChars);

    EXPECT_EQ(loco::ScanLocos(longDir), loco::LocoList{"QK_110a.ENG"});
    Recorder recorder;
    recorder.Run(loco::lvMSTS, longDir, {"QK_110a.ENG"});
    EXPECT_EQ(recorder.events, std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
}

TEST(ReplaceTest, FifoAsSourceFailsWithoutHanging)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "v").c_str(), 0644), 0);
    dir.Write("e", "old");
    loco::Failure failure;
    EXPECT_FALSE(ReplaceByCopy(dir, "v", "e", &failure));
    EXPECT_EQ(failure, loco::Failure{loco::frVariantNotAFile});
    EXPECT_EQ(dir.Read("e"), "old");
}

TEST(ReplaceTest, LinkAsTargetIsReplacedAndWhatItPointsToKept)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("shared", "shared engine");
    fs::create_symlink("shared", dir / "e");
    ASSERT_TRUE(ReplaceByCopy(dir, "v", "e"));
    EXPECT_FALSE(fs::is_symlink(dir / "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
    EXPECT_EQ(dir.Read("shared"), "shared engine");
}

// A sparse variant keeps its holes: a few bytes of data in a file of a GiB
// take a few KiB of disk in the engine too, and read the same. (Copies to
// another file system, through a buffer: HostileTest's Sparse rows.)
TEST(ReplaceTest, SparseSourceKeepsItsHoles)
{
    TempDir dir;
    constexpr off_t kSize = off_t{1} << 30;
    const testdir::SparseShape sparse{kSize, {{0, "head"}, {kSize / 2, "middle"}}, off_t{1} << 20};
    ASSERT_TRUE(testdir::WriteSparse(dir / "sparse", sparse));
    if (!testdir::KeepsHoles(dir / "sparse"))
        GTEST_SKIP() << "this file system keeps no holes";
    dir.Write("target", "old");
    ASSERT_TRUE(ReplaceByCopy(dir, "sparse", "target"));
    EXPECT_EQ(testdir::SparseCopyProblems(dir / "target", sparse), std::vector<std::string>{});
}

}  // namespace
