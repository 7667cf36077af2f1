// The atomic replace beneath the switch: a copy that breaks off part-way
// leaves the engine file as it was and no temporary behind.
#include "SwitchRun.h"
#include "FileServicesTesting.h"
#include "HookGuard.h"
#include "Switching.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace files = loco::files;
using testdir::HookGuard;
using testdir::ReplaceByCopy;
using testdir::TempDir;

const std::size_t kBig = 3 * files::testing::kChunkBytes + 17;

TEST(ReplaceTest, CopiesLargeFilesWhole)
{
    TempDir dir;
    const std::string variant = testdir::Numbered(kBig);
    dir.Write("v", variant);
    dir.Write("e", "old");
    ASSERT_TRUE(ReplaceByCopy(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), variant);
    EXPECT_EQ(dir.Read("v"), variant);
    EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
}

TEST(ReplaceTest, CreatesAMissingTarget)
{
    TempDir dir;
    dir.Write("v", "variant");
    ASSERT_TRUE(ReplaceByCopy(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), "variant");
}

// A step of the replace that the system refuses, the flush of the temporary
// among them, or a copy that breaks off after so many bytes (in the first
// chunk, part-way, at the very end): the target stays as it was and no
// temporary is left.
struct FailedStep {
    std::string title;
    std::optional<files::testing::Step> step;  // fails with EIO; else the copy, with ENOSPC
    std::uint64_t copiedBytes = 0;          // of the copy, when it breaks off
    friend void PrintTo(const FailedStep& c, std::ostream* os) { *os << c.title; }
};

class FailedStepTest : public ::testing::TestWithParam<FailedStep> {};

TEST_P(FailedStepTest, LeavesTheTargetIntactAndNoTemporary)
{
    TempDir dir;
    const std::string engine = testdir::Numbered(kBig / 2, 7);
    dir.Write("v", testdir::Numbered(kBig));
    dir.Write("e", engine);
    const FailedStep& c = GetParam();
    HookGuard steps([step = c.step](files::testing::Step now) { return now == step ? EIO : 0; });
    HookGuard chunks([&c](std::uint64_t copied) { return !c.step && copied >= c.copiedBytes ? ENOSPC : 0; });
    EXPECT_FALSE(ReplaceByCopy(dir, "v", "e"));
    EXPECT_EQ(dir.Read("e"), engine);
    EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
}

using enum files::testing::Step;
INSTANTIATE_TEST_SUITE_P(Steps, FailedStepTest, ::testing::Values(
    FailedStep{"OpenSource", kOpenSource}, FailedStep{"Create", kCreate}, FailedStep{"Copy", kCopy},
    FailedStep{"Flush", kFlush}, FailedStep{"Rename", kRename},
    FailedStep{"CopyBrokenOffInItsFirstChunk", std::nullopt, 1},
    FailedStep{"CopyBrokenOffPartWay", std::nullopt, files::testing::kChunkBytes * 2},
    FailedStep{"CopyBrokenOffAtItsEnd", std::nullopt, kBig}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// The temporary a replace makes is of the pattern a later run removes once
// it is stale.
TEST(ReplaceTest, ItsTemporaryIsOneALaterRunRecognises)
{
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("e", "old");
    std::vector<fs::path> others;
    HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kRename)
            for (const auto& name : dir.Names())
                if (name != "v" && name != "e")
                    others.push_back(name);
        return 0;
    });
    ASSERT_TRUE(ReplaceByCopy(dir, "v", "e"));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(files::IsTemporaryName(others[0].native())) << others[0];
}

TEST(ReplaceTest, NoFolderReplacesNothing)
{
    TempDir dir;
    dir.Write("v", "variant");
    files::SwitchRun none("");
    EXPECT_FALSE(none.Dir().IsOpen());
    EXPECT_FALSE(none.ReplaceByCopy(fs::path("v").native(), fs::path("e").native()));
    EXPECT_TRUE(none.Commit());
}

TEST(ReplaceTest, SourceThatIsNoFileFails)
{
    TempDir dir;
    dir.MakeDir("v");
    dir.Write("e", "old");
    EXPECT_FALSE(ReplaceByCopy(dir, "v", "e"));
    EXPECT_FALSE(ReplaceByCopy(dir, "missing", "e"));
    EXPECT_EQ(dir.Read("e"), "old");
    EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
}

}  // namespace
