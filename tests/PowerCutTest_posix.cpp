// Power cuts beneath the switch. A kill leaves the kernel's caches to be
// written out; a power cut does not: whatever was not made durable is gone,
// a rename may be lost if its folder was not flushed, or kept while its
// file's data never reached the disk. The switch runs here in a helper
// process on a lazy file system (lazyfs/) that keeps every change in memory
// until an fsync makes it durable, and the power is cut at random operations
// and right after each step of a replace. After every cut, on what the disk
// holds: every engine file is byte for byte its old contents or its
// variant's, the variants are untouched, nothing but our temporaries lies
// beside them, and a scan lists every locomotive; and a switch on a fresh
// mount switches them all and loses nothing to a cut once it has returned.
#include "ChildProcess_posix.h"
#include "LazyMount_posix.h"
#include "Names.h"
#include "loco/Locos.h"
#include "SwitchFixture_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace testdir;

// --- Processes and mounts ------------------------------------------------------

// A tmpfs of its own for the files, where this process may mount one, else
// the temp dir.
struct Scratch : ScratchDir {
    Scratch() : ScratchDir("zandrel-powercut", "size=4g,mode=0700") {}
    const fs::path& Root() const { return Path(); }
    std::string Where() const { return OnTmpfs() ? "a tmpfs of its own" : "the temp dir"; }
};

// A table's test on a lazy file system of its own: skipped where there is
// no FUSE to use or the system refuses the mount. Its folder `backing`,
// the mount point beside it, on scratch space.
template <class Row>
class OnALazyFileSystem : public testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse to use (" << std::strerror(errno) << "): no power cut can be simulated here";
        fs::create_directory(backing);
        fs::create_directory(mnt);
    }

    // Mounts with `options`; skips the test where the system refuses it.
    void Mount(const std::vector<std::string>& options)
    {
        mount.emplace(ZANDREL_LAZYFS, backing, mnt, scratch.Root(), options);
        if (!mount->Mounted() && mount->RefusedBySystem())
            GTEST_SKIP() << "cannot mount a FUSE file system here: " << mount->WhyNot();
        ASSERT_TRUE(mount->Mounted()) << mount->WhyNot();
    }

    Scratch scratch;
    const fs::path backing = scratch.Root() / "backing", mnt = scratch.Root() / "mnt";
    std::optional<LazyMount> mount;
};

// Keeps this process, and the processes it starts, on the processor it runs
// on now. Every operation on the mount is a round trip from the switch to
// the file system's process and back; on one processor each is a switch of
// tasks, where across processors it waits for the other one to wake up (a
// third of the time per operation here, on a busy machine).
class OneProcessor {
public:
    OneProcessor()
    {
        saved_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(std::max(0, ::sched_getcpu())), &one);
        if (saved_)
            ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor()
    {
        if (saved_)
            ::sched_setaffinity(0, sizeof before_, &before_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t before_ {};
    bool saved_ = false;
};

// The first few of a list of problems, and how many there are.
std::string Summary(const std::vector<std::string>& problems)
{
    std::string text = std::to_string(problems.size()) + " problems:";
    for (std::size_t i = 0; i < problems.size() && i < 5; ++i)
        text += "\n  " + problems[i];
    return text;
}

// --- The folder --------------------------------------------------------------

// A program folder of locomotives from 4 KiB to 1 MiB, every twenty-fifth
// one of 3 MiB, made once, beside the mount point of the lazy file system
// over it. The lazy file system links its variants (and every other file)
// when it mounts: their contents must be as they were.
class Bed : public LocoFolder {
public:
    explicit Bed(const fs::path& root)
        : LocoFolder(root, "QK_110p", Sizes(), VariantCheck::kUnwritten), root_(root), mnt_(root / "mnt")
    {
        fs::create_directory(mnt_);
    }

    std::unique_ptr<LazyMount> Mount(const std::vector<std::string>& options) const
    {
        return std::make_unique<LazyMount>(ZANDREL_LAZYFS, Dir(), mnt_, root_, options);
    }

    // The helper's switch on the mount: its exit status and what it printed.
    std::pair<int, std::string> Switch(Kind variant, bool& hung) const
    {
        const fs::path out = root_ / "helper.out";
        const pid_t pid = Spawn({ZANDREL_SWITCH_HELPER, mnt_.string(), variant == kMsts ? "msts" : "binpatch"}, out,
                                root_ / "helper.err");
        if (pid < 0)
            return {-1, "cannot start the helper"};
        const int status = Reap(pid, std::chrono::seconds(120), hung);
        return {status, ReadAll(out)};
    }

    // The folder as before the first run: engines pristine, no temporaries.
    void Restore() const
    {
        RestoreEngines();
        RemoveTemporaries();
    }

private:
    static LocoFolder::Sizes Sizes()
    {
        // Sizes spread evenly over the powers of two from 4 KiB to 1 MiB.
        return [random = std::mt19937_64(20261221),
                power = std::uniform_real_distribution<double>(12.0, 20.0)](std::size_t i, Kind kind) mutable {
            return i % 25 == 0 ? (std::size_t{3} << 20) + static_cast<std::size_t>(kind)
                               : static_cast<std::size_t>(std::exp2(power(random)));
        };
    }

    fs::path root_, mnt_;
};

// --- The lazy file system itself ---------------------------------------------

// What the disk holds after each kind of cut, for the few steps a replace is
// made of: the rules the power-cut test below relies on.
namespace steps {

int Create(const fs::path& file, const std::string& contents)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 && ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Write(const fs::path& file, const std::string& contents, bool flush)
{
    const int fd = Create(file, contents);
    ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
    if (flush) {
        EXPECT_EQ(::fsync(fd), 0);
    }
    ::close(fd);
}

void FlushFolder(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
}

void Rename(const fs::path& from, const fs::path& to)
{
    EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0) << std::strerror(errno);
}

// Each file created and written, its name made durable, then all flushed
// at once from threads of their own, as a pool of flushes does; the folder
// flushed once more at the end.
void FlushTogether(const fs::path& dir, const std::vector<std::string>& names)
{
    std::vector<int> fds;
    for (const std::string& name : names) {
        fds.push_back(Create(dir / name, "data " + name));
        ASSERT_GE(fds.back(), 0) << name << ": " << std::strerror(errno);
    }
    FlushFolder(dir);
    std::latch start(static_cast<std::ptrdiff_t>(fds.size()));
    std::vector<int> results(fds.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < fds.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = ::fsync(fds[i]);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const int fd : fds)
        ::close(fd);
    EXPECT_EQ(results, std::vector<int>(fds.size(), 0));
    FlushFolder(dir);
}

}  // namespace steps

struct LazyCase {
    const char* name;
    const char* profile;
    const char* keep;  // nothing: no cut, a clean unmount
    void (*run)(const fs::path& mnt);
    std::map<std::string, std::string> disk;  // what the backing folder holds after
    std::vector<std::string> options = {};    // more options of the file system
    unsigned long flights = 0;                // most flushes in flight at once, where not 0
};

void PrintTo(const LazyCase& c, std::ostream* os)
{
    *os << c.name;
}

using LazyFsTest = OnALazyFileSystem<LazyCase>;

// The folder starts with one file "old" that holds "old".
TEST_P(LazyFsTest, DiskHoldsWhatWasMadeDurable)
{
    const LazyCase& c = GetParam();
    std::ofstream(backing / "old") << "old";
    std::vector<std::string> options{"--profile", c.profile};
    if (c.keep != nullptr)
        options.insert(options.end(), {"--keep", c.keep});
    options.insert(options.end(), c.options.begin(), c.options.end());
    Mount(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    c.run(mnt);
    if (c.keep != nullptr) {
        mount->Cut();
        // The cut comes with the next operation, which fails as every later one.
        struct stat st {};
        EXPECT_EQ(::stat((mnt / "old").c_str(), &st), -1);
        EXPECT_EQ(errno, EIO);
    }
    const auto report = mount->Unmount();
    ASSERT_TRUE(report) << "the file system did not end cleanly";
    EXPECT_EQ(report->at("errors"), 0u);
    if (c.flights != 0) {
        EXPECT_EQ(report->at("flights"), c.flights) << "flushes did not overlap";
    }
    std::map<std::string, std::string> disk;
    for (const auto& entry : fs::directory_iterator(backing))
        disk[entry.path().filename().string()] = ReadAll(entry.path());
    EXPECT_EQ(disk, c.disk);
    EXPECT_FALSE(fs::exists(backing.string() + ".lazyfs-store")) << "the store folder was left behind";
}

using steps::FlushFolder;
using steps::FlushTogether;
using steps::Rename;
using steps::Write;

INSTANTIATE_TEST_SUITE_P(
    Cuts, LazyFsTest,
    testing::Values(
        LazyCase{"NameFlushedDataNot", "strict", "none",
                 [](const fs::path& m) { Write(m / "new", "data", false); FlushFolder(m); },
                 {{"old", "old"}, {"new", ""}}},
        LazyCase{"DataFlushedNameNot", "strict", "none", [](const fs::path& m) { Write(m / "new", "data", true); },
                 {{"old", "old"}}},
        LazyCase{"RenameWithoutFolderFlushIsLost", "strict", "none",
                 [](const fs::path& m) { Write(m / "tmp", "data", true); Rename(m / "tmp", m / "old"); },
                 {{"old", "old"}}},
        LazyCase{"RenameKeptDataNot", "strict", "all",
                 [](const fs::path& m) { Write(m / "tmp", "data", false); Rename(m / "tmp", m / "old"); },
                 {{"old", ""}}},
        LazyCase{"OrderedRenameCarriesTheData", "ordered", "all",
                 [](const fs::path& m) { Write(m / "tmp", "data", false); Rename(m / "tmp", m / "old"); },
                 {{"old", "data"}}},
        LazyCase{"OrderedRenameWithoutFolderFlushIsLost", "ordered", "none",
                 [](const fs::path& m) { Write(m / "tmp", "data", false); Rename(m / "tmp", m / "old"); },
                 {{"old", "old"}}},
        LazyCase{"FlushRenameFlushSurvives", "strict", "none",
                 [](const fs::path& m) {
                     Write(m / "tmp", "data", true); Rename(m / "tmp", m / "old"); FlushFolder(m);
                 },
                 {{"old", "data"}}},
        LazyCase{"UnlinkWithoutFolderFlushIsLost", "strict", "none",
                 [](const fs::path& m) { EXPECT_EQ(::unlink((m / "old").c_str()), 0); }, {{"old", "old"}}},
        LazyCase{"CleanUnmountKeepsEverything", "strict", nullptr,
                 [](const fs::path& m) {
                     Write(m / "tmp", "data", false); Rename(m / "tmp", m / "old"); Write(m / "new", "n", false);
                 },
                 {{"old", "data"}, {"new", "n"}}},
        // A slow device's flushes wait side by side, and each makes its file
        // durable before it returns. The file system then serves requests on
        // several threads, where a signal's cut may let one more request by:
        // the cut comes with the last folder flush.
        LazyCase{"SlowFlushesOverlap", "strict", "none",
                 [](const fs::path& m) { FlushTogether(m, {"a", "b", "c"}); },
                 {{"old", "old"}, {"a", "data a"}, {"b", "data b"}, {"c", "data c"}},
                 {"--flush-ms", "300", "--cut-after", "fsyncdir:2"}, 3}),
    [](const testing::TestParamInfo<LazyCase>& param) { return std::string(param.param.name); });

// --- The test ------------------------------------------------------------------

struct Profile {
    const char* name;
    int cuts;  // random cuts per run, unless ZANDREL_POWERCUT_CUTS says otherwise
};

void PrintTo(const Profile& profile, std::ostream* os)
{
    *os << profile.name;
}

class PowerCutTest : public testing::TestWithParam<Profile> {};

// What one cut is: the lazy file system's options, and words for messages.
struct Cut {
    std::vector<std::string> options;
    std::string what;
};

std::string KeepOption(std::mt19937_64& random)
{
    switch (random() % 3) {
    case 0:
        return "none";
    case 1:
        return "all";
    default:
        return "random:" + std::to_string(random());
    }
}

TEST_P(PowerCutTest, SwitchLosesNoEngineFileAtAnyCut)
{
    const Profile profile = GetParam();
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse to use (" << std::strerror(errno) << "): no power cut can be simulated here";
    Scratch scratch;
    const Bed bed(scratch.Root());
    const OneProcessor oneProcessor;
    const std::vector<std::string> base{"--profile", profile.name};
    const std::uint64_t seed = FromEnvironment("ZANDREL_POWERCUT_SEED", std::random_device{}());
    const auto cuts = static_cast<int>(FromEnvironment("ZANDREL_POWERCUT_CUTS", static_cast<std::uint64_t>(profile.cuts)));
    std::mt19937_64 random(seed);
    std::cout << "power cut, " << profile.name << ": " << cuts << " random cuts, seed " << seed
              << " (ZANDREL_POWERCUT_SEED), " << Bed::kLocos << " locomotives, files in " << scratch.Where()
              << "\n";
    RecordProperty("seed", std::to_string(seed));
    const auto start = Clock::now();

    // A switch to the end, then a cut: nothing may be lost. Its counts are
    // the range the random cuts are drawn from.
    std::size_t switched = 0, temporaries = 0;
    const auto fullRun = [&](Kind variant, const std::string& keep, const std::string& after) -> Report {
        std::vector<std::string> options = base;
        options.insert(options.end(), {"--keep", keep});
        auto mount = bed.Mount(options);
        if (!mount->Mounted()) {
            ADD_FAILURE() << after << ": " << mount->WhyNot();
            return {};
        }
        bool hung = false;
        const auto [status, printed] = bed.Switch(variant, hung);
        mount->Cut();
        const auto report = mount->Unmount();
        EXPECT_FALSE(hung) << after << ": the switch hung";
        EXPECT_EQ(status, 0) << after;
        EXPECT_EQ(printed, "switched " + std::to_string(Bed::kLocos) + " failed 0\n") << after;
        EXPECT_TRUE(report && report->at("cut") == 1) << after << ": the file system did not end cleanly";
        std::size_t left = 0;
        const auto problems = bed.Problems(variant, switched, left);
        EXPECT_TRUE(problems.empty()) << after << ", keep " << keep << ": " << Summary(problems);
        EXPECT_EQ(switched, Bed::kLocos) << after << ", keep " << keep
                                         << ": a cut after the switch returned lost engines";
        return report.value_or(Report{});
    };

    {
        auto probe = bed.Mount(base);
        if (!probe->Mounted() && probe->RefusedBySystem())
            GTEST_SKIP() << "cannot mount a FUSE file system here: " << probe->WhyNot();
        ASSERT_TRUE(probe->Mounted()) << probe->WhyNot();
    }
    const Report calibration = fullRun(kBinPatch, "none", "the first switch");
    ASSERT_FALSE(HasFailure());
    const unsigned long runOps = calibration.at("ops");
    ASSERT_EQ(calibration.at("create"), Bed::kLocos);
    ASSERT_GE(calibration.at("fsyncdir"), 1u) << "the switch never flushed its folder";
    bed.Restore();

    // The cuts: right after each kind of step of a replace, keeping none and
    // all of the name changes not yet durable, then at random operations.
    std::vector<Cut> plan;
    const auto nth = [&] { return std::to_string(1 + random() % Bed::kLocos); };
    for (const char* keep : {"none", "all"}) {
        plan.push_back({{"--cut-after", "create:" + nth(), "--keep", keep}, "right after a temporary was created"});
        plan.push_back({{"--cut-before", "fsync:" + nth(), "--keep", keep}, "right after a copy"});
        plan.push_back({{"--cut-after", "fsync:" + nth(), "--keep", keep}, "right after a temporary was flushed"});
        plan.push_back({{"--cut-after", "rename:" + nth(), "--keep", keep}, "right after a rename"});
        plan.push_back({{"--cut-after", "fsyncdir:1", "--keep", keep}, "right after the folder was flushed"});
    }
    const std::size_t stepCuts = plan.size();
    for (int i = 0; i < cuts; ++i) {
        const std::string op = std::to_string(1 + random() % runOps);
        plan.push_back({{"--cut-after", "op:" + op, "--keep", KeepOption(random)}, "after operation " + op});
    }

    int midRun = 0, followedUp = 0;
    std::size_t fewest = Bed::kLocos, most = 0, leftBehind = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const Cut& cut = plan[i];
        const Kind variant = random() % 2 == 0 ? kMsts : kBinPatch;
        std::vector<std::string> options = base;
        options.insert(options.end(), cut.options.begin(), cut.options.end());
        const std::string what = "cut " + std::to_string(i) + " " + cut.what + " (" +
                                 testing::PrintToString(cut.options) + ")";
        auto mount = bed.Mount(options);
        ASSERT_TRUE(mount->Mounted()) << what << ": " << mount->WhyNot();
        bool hung = false;
        bed.Switch(variant, hung);
        mount->Cut();  // a cut that did not come during the run comes now
        const auto report = mount->Unmount();
        ASSERT_FALSE(hung) << what << ": the switch hung after the cut";
        ASSERT_TRUE(report) << what << ": the file system did not end cleanly";
        const bool duringRun = report->at("cut_at") > 0;
        if (i < stepCuts) {
            ASSERT_TRUE(duringRun) << what << ": the step never came";
        }
        midRun += duringRun ? 1 : 0;

        const auto problems = bed.Problems(variant, switched, temporaries);
        ASSERT_TRUE(problems.empty()) << what << ", variant " << kExtensions[variant] << ": " << Summary(problems);
        fewest = std::min(fewest, switched);
        most = std::max(most, switched);
        leftBehind += temporaries;

        // What the cut left is in the way of no later switch. A whole switch
        // costs two random cuts: it follows every step's cut, every fifth
        // random one and the last.
        if (i < stepCuts || (i - stepCuts) % 5 == 0 || i + 1 == plan.size()) {
            fullRun(variant == kMsts ? kBinPatch : kMsts, KeepOption(random),
                    what + ", then a switch on a fresh mount");
            ASSERT_FALSE(HasFailure());
            ++followedUp;
        }
        bed.Restore();
    }
    EXPECT_TRUE(bed.AllBytesWhole());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::cout << "power cut, " << profile.name << ": " << plan.size() << " cuts (" << midRun
              << " during a run; a run is " << runOps << " operations, "
              << bed.TotalBytes(kBinPatch) / 1024 / 1024 << " MiB), " << fewest << " to " << most
              << " engines switched at the cut, " << leftBehind << " temporaries left behind, " << followedUp
              << " followed by a whole switch, in " << seconds << " s\n";
    EXPECT_GE(midRun, static_cast<int>(plan.size()) * 3 / 4) << "too few cuts landed inside a run";
    EXPECT_GT(leftBehind, 0u) << "no cut left a temporary behind: none landed inside a copy with its name";
}

// --- Runs of their own -----------------------------------------------------------

// A run the 200 locomotives above never make: one locomotive alone, or one
// entry of the run failing after the others were renamed. The folder is
// flushed all the same before the run returns, so that a cut right after it,
// keeping nothing that was not made durable, finds every switched engine.
struct SmallRun {
    const char* name;
    std::vector<std::string> locos;  // the last one listed fails where `lastFails`
    bool lastFails;
    // A file system that keeps no extended attributes, as many FUSE and
    // network ones: nothing to keep, so the engines switch.
    bool withoutAttributes = false;
    // A disk that fails the folder's flush: the run says so, and the cut
    // then finds every engine whole, the old one where its rename was lost.
    bool folderFlushFails = false;
};

void PrintTo(const SmallRun& run, std::ostream* os)
{
    *os << run.name;
}

using PowerCutAfterASmallRunTest = OnALazyFileSystem<SmallRun>;

TEST_P(PowerCutAfterASmallRunTest, LosesNoSwitchedEngine)
{
    const SmallRun& run = GetParam();
    for (const std::string& base : run.locos)
        for (const char* ext : kExtensions)
            std::ofstream(backing / (base + ext)) << ext << " of " << base;
    // The lazy file system lists its folder by name: the last base is the
    // last entry of the run. Its variant private over a readable engine.
    if (run.lastFails)
        ::chmod((backing / (run.locos.back() + ".QKTS")).c_str(), 0600);

    std::vector<std::string> options{"--profile", "strict", "--keep", "none"};
    if (run.withoutAttributes)
        options.push_back("--no-xattrs");
    if (run.folderFlushFails)
        options.push_back("--fail-fsyncdir");
    Mount(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    const pid_t pid = Spawn({ZANDREL_SWITCH_HELPER, mnt.string(), "msts"}, scratch.Root() / "helper.out",
                            scratch.Root() / "helper.err");
    ASSERT_GT(pid, 0);
    bool hung = false;
    Reap(pid, std::chrono::seconds(60), hung);
    mount->Cut();
    const auto report = mount->Unmount();
    ASSERT_FALSE(hung);
    ASSERT_TRUE(report) << "the file system did not end cleanly";
    const std::size_t fails = run.lastFails ? 1 : 0;
    EXPECT_EQ(ReadAll(scratch.Root() / "helper.out"),
              "switched " + std::to_string(run.locos.size() - fails) + " failed " + std::to_string(fails) +
                  (run.folderFlushFails ? " not flushed" : "") + "\n");
    for (std::size_t i = 0; i < run.locos.size(); ++i) {
        const std::string& base = run.locos[i];
        const bool switched = !(run.lastFails && i + 1 == run.locos.size()) && !run.folderFlushFails;
        EXPECT_EQ(ReadAll(backing / (base + ".ENG")), std::string(switched ? ".QKTS" : ".ENG") + " of " + base)
            << base << (switched ? ": its rename was lost to the cut" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutAfterASmallRunTest,
                         testing::Values(SmallRun{"OneLocomotive", {"QK_110a"}, false},
                                         SmallRun{"LastOfThreeFailing", {"QK_110a", "QK_110b", "QK_110c"}, true},
                                         SmallRun{"OnAFileSystemWithoutAttributes", {"QK_110a", "QK_110b"}, false, true},
                                         SmallRun{"WhoseFolderFlushTheDiskFails", {"QK_110a", "QK_110b"}, false, false, true}),
                         [](const testing::TestParamInfo<SmallRun>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Profiles, PowerCutTest,
                         testing::Values(Profile{"strict", 100}, Profile{"ordered", 10}),
                         [](const testing::TestParamInfo<Profile>& param) { return std::string(param.param.name); });

}  // namespace
