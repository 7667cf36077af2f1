// The atomic replace beneath the switch: a copy that breaks off part-way
// leaves the engine file as it was and no temporary behind.
#include "FileServices.h"
#include "FileServicesTesting.h"
#include "HookGuard.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
namespace fs = loco::fs;
using testdir::HookGuard;
using testdir::TempDir;

std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    return bytes;
}

bool Replace(const TempDir& dir, const stdfs::path& source, const stdfs::path& target)
{
    fs::SwitchRun run(dir.Dir());
    return run.ReplaceByCopy(source.native(), target.native());
}

const std::size_t kBig = 3 * fs::testing::kChunkBytes + 17;

TEST(ReplaceTest, CopiesLargeFilesWhole)
{
    TempDir dir;
    const std::string variant = Pattern(kBig, 'a');
    dir.Write("v", variant);
    dir.Write("e", "old");
    ASSERT_TRUE(Replace(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), variant);
    EXPECT_EQ(dir.Read("v"), variant);
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

TEST(ReplaceTest, CreatesAMissingTarget)
{
    TempDir dir;
    dir.Write("v", "variant");
    ASSERT_TRUE(Replace(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
}

// A fault after so many bytes: in the first chunk, part-way, at the very end.
class ChunkFaultTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChunkFaultTest, LeavesTheTargetIntactAndNoTemporary)
{
    TempDir dir;
    const std::string engine = Pattern(kBig / 2, 'E');
    dir.Write("v", Pattern(kBig, 'a'));
    dir.Write("e", engine);
    const std::uint64_t failAt = GetParam();
    HookGuard guard([failAt](std::uint64_t copied) { return copied >= failAt ? ENOSPC : 0; });
    EXPECT_FALSE(Replace(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), engine);
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

INSTANTIATE_TEST_SUITE_P(Moments, ChunkFaultTest, ::testing::Values(1, fs::testing::kChunkBytes * 2, kBig));

// A step of the replace that the system refuses, the flush of the temporary
// among them: the target stays as it was and no temporary is left.
class FailedStepTest : public ::testing::TestWithParam<fs::testing::Step> {};

TEST_P(FailedStepTest, LeavesTheTargetIntactAndNoTemporary)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("e", "old");
    const fs::testing::Step failing = GetParam();
    HookGuard guard([failing](fs::testing::Step step) { return step == failing ? EIO : 0; });
    EXPECT_FALSE(Replace(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), "old");
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

std::string StepName(const ::testing::TestParamInfo<fs::testing::Step>& info)
{
    return fs::testing::StepName(info.param);
}

using enum fs::testing::Step;
INSTANTIATE_TEST_SUITE_P(Steps, FailedStepTest, ::testing::Values(kOpenSource, kCreate, kCopy, kFlush, kRename),
                         StepName);

// The temporary a replace makes is of the pattern a later run removes once
// it is stale.
TEST(ReplaceTest, ItsTemporaryIsOneALaterRunRecognises)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("e", "old");
    std::vector<stdfs::path> others;
    HookGuard guard([&](fs::testing::Step step) {
        if (step == fs::testing::Step::kRename)
            for (const auto& name : dir.Names())
                if (name != "v" && name != "e")
                    others.push_back(name);
        return 0;
    });
    ASSERT_TRUE(Replace(dir, "v", "e"));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(fs::IsTemporaryName(others[0].native())) << others[0];
}

TEST(ReplaceTest, NoFolderReplacesNothing)
{
    TempDir dir;
    dir.Write("v", "variant");
    fs::SwitchRun none("");
    EXPECT_FALSE(none.Dir().IsOpen());
    EXPECT_FALSE(none.ReplaceByCopy(stdfs::path("v").native(), stdfs::path("e").native()));
    EXPECT_TRUE(none.Commit());
}

TEST(ReplaceTest, SourceThatIsNoFileFails)
{
    TempDir dir;
    dir.MakeDir("v");
    dir.Write("e", "old");
    EXPECT_FALSE(Replace(dir, "v", "e"));
    EXPECT_FALSE(Replace(dir, "missing", "e"));
    EXPECT_EQ(dir.Read("e"), "old");
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

#ifndef _WIN32
// FIFOs and symbolic links are everyday POSIX things.
TEST(ReplaceTest, FifoAsSourceFailsWithoutHanging)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "v").c_str(), 0644), 0);
    dir.Write("e", "old");
    EXPECT_FALSE(Replace(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), "old");
}

TEST(ReplaceTest, LinkAsTargetIsReplacedAndWhatItPointsToKept)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("shared", "shared engine");
    stdfs::create_symlink("shared", dir / "e");
    ASSERT_TRUE(Replace(dir, "v", "e"));
    EXPECT_FALSE(stdfs::is_symlink(dir / "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
    EXPECT_EQ(dir.Read("shared"), "shared engine");
}
#endif

#ifndef _WIN32
// A sparse variant keeps its holes: a few KiB of data in a file of a GiB
// take a few KiB of disk in the engine too, and read the same.
TEST(ReplaceTest, SparseSourceKeepsItsHoles)
{
    TempDir dir;
    constexpr off_t kSize = off_t{1} << 30;
    const stdfs::path source = dir / "sparse";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    if (st.st_blocks * 512 >= st.st_size)
        GTEST_SKIP() << "this file system keeps no holes";
    dir.Write("target", "old");
    ASSERT_TRUE(Replace(dir, "sparse", "target"));

    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(st.st_blocks * 512, off_t{1} << 20) << "the holes were filled";
    const int fd = ::open((dir / "target").c_str(), O_RDONLY);
    char buffer[8] = {};
    EXPECT_EQ(::pread(fd, buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "head");
    EXPECT_EQ(::pread(fd, buffer, 6, kSize / 2), 6);
    EXPECT_EQ(std::string(buffer, 6), "middle");
    EXPECT_EQ(::pread(fd, buffer, 4, 4096), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    ::close(fd);
}
#endif

}  // namespace
