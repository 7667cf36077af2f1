// The atomic replace beneath the switch: a copy that breaks off part-way
// leaves the engine file as it was and no temporary behind.
#include "FileServices.h"
#include "FileServicesTesting.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

namespace stdfs = std::filesystem;
namespace fs = loco::fs;
using testdir::TempDir;

std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    return bytes;
}

// Clears the hook however a test ends.
struct HookGuard {
    explicit HookGuard(fs::testing::ChunkHook hook) { fs::testing::SetChunkHook(std::move(hook)); }
    ~HookGuard() { fs::testing::SetChunkHook(nullptr); }
};

const std::size_t kBig = 3 * fs::testing::kChunkBytes + 17;

TEST(ReplaceTest, CopiesLargeFilesWhole)
{
    TempDir dir;
    const std::string variant = Pattern(kBig, 'a');
    dir.Write("v", variant);
    dir.Write("e", "old");
    ASSERT_TRUE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_EQ(dir.Read("e"), variant);
    EXPECT_EQ(dir.Read("v"), variant);
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

TEST(ReplaceTest, CreatesAMissingTarget)
{
    TempDir dir;
    dir.Write("v", "variant");
    ASSERT_TRUE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
}

// A fault after so many bytes: in the first chunk, part-way, at the very end.
class FaultTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(FaultTest, LeavesTheTargetIntactAndNoTemporary)
{
    TempDir dir;
    const std::string engine = Pattern(kBig / 2, 'E');
    dir.Write("v", Pattern(kBig, 'a'));
    dir.Write("e", engine);
    const std::uint64_t failAt = GetParam();
    HookGuard guard([failAt](std::uint64_t copied) { return copied >= failAt ? ENOSPC : 0; });
    EXPECT_FALSE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_EQ(dir.Read("e"), engine);
    EXPECT_EQ(dir.Names(), (std::set<stdfs::path>{"e", "v"}));
}

INSTANTIATE_TEST_SUITE_P(Moments, FaultTest, ::testing::Values(1, fs::testing::kChunkBytes * 2, kBig));

TEST(ReplaceTest, SourceThatIsNoFileFails)
{
    TempDir dir;
    dir.MakeDir("v");
    dir.Write("e", "old");
    EXPECT_FALSE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_FALSE(fs::ReplaceByCopy(dir / "missing", dir / "e"));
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
    EXPECT_FALSE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_EQ(dir.Read("e"), "old");
}

TEST(ReplaceTest, LinkAsTargetIsReplacedAndWhatItPointsToKept)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("shared", "shared engine");
    stdfs::create_symlink("shared", dir / "e");
    ASSERT_TRUE(fs::ReplaceByCopy(dir / "v", dir / "e"));
    EXPECT_FALSE(stdfs::is_symlink(dir / "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
    EXPECT_EQ(dir.Read("shared"), "shared engine");
}
#endif

}  // namespace
