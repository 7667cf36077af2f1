// Faults beneath the switch: a process killed at random moments, and a disk
// that fills up part-way. After either, every engine file is whole (its old
// contents or its variant's, byte for byte), the variants are untouched, and
// what a broken copy leaves behind harms no later scan or switch. And calls
// the system cuts short, interrupts or refuses: writes, mode and owner
// changes on file systems that keep none, a close that fails.
#include "Names.h"
#include "FileServicesTesting.h"
#include "loco/Locos.h"
#include "ChildProcess_posix.h"
#include "HookGuard.h"
#include "Sparse_posix.h"
#include "SwitchFixture_posix.h"
#include "Switching.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace testdir;

// --- Kill ---------------------------------------------------------------------

// A program folder of 200 locomotives of 1 to 8 MiB, set up once. After a
// kill its variants must not even have been linked.
LocoFolder KillFolder(const fs::path& root)
{
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::size_t> size(1 << 20, 8 << 20);
    return LocoFolder(root, "QK_110k", [&](std::size_t, Kind) { return size(random); }, VariantCheck::kUntouched);
}

// Where the kill test keeps its 3 GB: a tmpfs of its own, else /dev/shm, else
// the temp dir (slower: every copy there reaches the disk).
struct KillScratch {
    ScratchDir scratch{"zandrel-tmpfs", "size=4g,mode=0700"};
    fs::path root;
    std::string where;

    KillScratch()
    {
        root = scratch.Path();
        if (scratch.OnTmpfs()) {
            where = "a tmpfs of its own";
        } else if (::access("/dev/shm", W_OK) == 0) {
            root = "/dev/shm/zandrel-kill-" + std::to_string(::getpid());
            fs::create_directory(root);
            where = "/dev/shm (" + scratch.WhyNot() + ")";
        } else {
            where = "the temp dir (" + scratch.WhyNot() + ")";
        }
    }
    ~KillScratch()
    {
        std::error_code ignored;
        if (root != scratch.Path())
            fs::remove_all(root, ignored);  // the other goes with its scratch folder
    }
};

const char* VariantArgument(Kind variant) { return variant == kMsts ? "msts" : "binpatch"; }

TEST(KillTest, SigkillAtRandomMomentsLosesNoEngineFile)
{
    KillScratch scratch;
    const std::uint64_t seed = FromEnvironment("ZANDREL_KILL_SEED", std::random_device{}());
    const int trials = std::max(1, static_cast<int>(FromEnvironment("ZANDREL_KILL_TRIALS", 60)));
    std::cout << "kill test: " << trials << " trials, seed " << seed << " (ZANDREL_KILL_SEED), files in "
              << scratch.where << "\n";
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("files_in", scratch.where);

    const LocoFolder fixture = KillFolder(scratch.root);
    const fs::path out = scratch.root / "helper.out";
    const auto helper = [&](Kind variant) {
        return Spawn({ZANDREL_SWITCH_HELPER, fixture.Dir().string(), VariantArgument(variant)}, out);
    };

    // Runs to the end tell how long a switch takes here; the first, which
    // finds the file system's pages still to be had, takes longer.
    auto fullRun = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const pid_t calibration = helper(kBinPatch);
        ASSERT_GT(calibration, 0);
        ASSERT_EQ(Wait(calibration), 0);
        if (run > 0)
            fullRun = std::min(fullRun, Clock::now() - start);
        fixture.RestoreEngines();
    }

    std::mt19937_64 random(seed);
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(fullRun).count());
    int killedMidRun = 0;
    std::size_t temporaries = 0, fewestSwitched = LocoFolder::kLocos, mostSwitched = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const Kind variant = random() % 2 == 0 ? kMsts : kBinPatch;
        const auto delay = std::chrono::microseconds(moment(random));
        const pid_t pid = helper(variant);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        const int status = Wait(pid);
        killedMidRun += WIFSIGNALED(status) ? 1 : 0;

        std::size_t switched = 0;
        const auto problems = fixture.Problems(variant, switched, temporaries);
        ASSERT_TRUE(problems.empty()) << "trial " << trial << ", killed after " << delay.count() << " µs: "
                                      << testing::PrintToString(problems);
        fewestSwitched = std::min(fewestSwitched, switched);
        mostSwitched = std::max(mostSwitched, switched);
        fixture.RestoreEngines();
    }
    std::cout << "kill test: " << killedMidRun << " of " << trials << " runs killed mid-run (a full run takes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(fullRun).count() << " ms); "
              << fewestSwitched << " to " << mostSwitched << " engines switched at the kill; " << temporaries
              << " temporaries left behind\n";
    EXPECT_GE(killedMidRun, trials / 2) << "too few kills landed inside a run to show anything";
    EXPECT_GT(temporaries, 0u) << "no kill landed inside a copy";

    // The temporaries the kills left are in the way of no later switch. On a
    // slow machine the first of them may be a minute old by now, which a run
    // removes: they are made fresh, so that the count tells whether the last
    // run left one of its own.
    for (const auto& entry : fs::directory_iterator(fixture.Dir()))
        if (loco::files::IsTemporaryName(entry.path().filename().native()))
            ::utimensat(AT_FDCWD, entry.path().c_str(), nullptr, 0);
    const pid_t last = helper(kMsts);
    ASSERT_GT(last, 0);
    EXPECT_EQ(Wait(last), 0);
    std::ifstream result(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(result), {}), "switched 200 failed 0\n");
    std::size_t switched = 0, temporariesAfter = 0;
    EXPECT_TRUE(fixture.Problems(kMsts, switched, temporariesAfter).empty());
    EXPECT_EQ(switched, LocoFolder::kLocos);
    EXPECT_EQ(temporariesAfter, temporaries) << "a run to the end left a temporary";
    EXPECT_TRUE(fixture.AllBytesWhole());
}

// --- Disk full ----------------------------------------------------------------

constexpr std::size_t kSmall = 4096;
constexpr std::size_t kBigEngine = 1 << 20;
constexpr std::size_t kBigVariant = 3 << 20;

// The block of a file of the disk-full fixture, one per locomotive and kind.
std::string DiskFullBlock(char loco, Kind kind)
{
    return Block(static_cast<std::uint64_t>(loco) * 3 + static_cast<std::uint64_t>(kind));
}

// Three locomotives; the middle one's Bin Patch variant is the big one that
// will not fit.
void WriteDiskFullFixture(const fs::path& dir)
{
    for (const char loco : {'a', 'b', 'c'})
        for (const Kind kind : {kEngine, kMsts, kBinPatch}) {
            const bool big = loco == 'b' && kind != kMsts;
            const std::size_t size = big ? (kind == kEngine ? kBigEngine : kBigVariant) : kSmall;
            WritePattern(dir / (std::string("QK_110") + loco + kExtensions[kind]), size, DiskFullBlock(loco, kind));
        }
}

void ExpectOnlyTheBigOneFailed(const fs::path& dir)
{
    const auto names = [&] {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir))
            all.insert(entry.path().filename().string());
        return all;
    };
    const std::set<std::string> before = names();
    const fs::path programDir = dir.string() + "/";
    testdir::Recorder recorder;
    recorder.Run(loco::lvBinPatch, programDir, loco::ScanLocos(programDir));

    // The directory's order is its own.
    std::vector<std::string> expected = ThreeLocoEvents(programDir, false);
    std::sort(recorder.events.begin(), recorder.events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(HasPattern(dir / "QK_110b.ENG", kBigEngine, DiskFullBlock('b', kEngine)));
    EXPECT_TRUE(HasPattern(dir / "QK_110b.QKBP", kBigVariant, DiskFullBlock('b', kBinPatch)));
    EXPECT_TRUE(HasPattern(dir / "QK_110a.ENG", kSmall, DiskFullBlock('a', kBinPatch)));
    EXPECT_TRUE(HasPattern(dir / "QK_110c.ENG", kSmall, DiskFullBlock('c', kBinPatch)));
    EXPECT_EQ(names(), before);  // no temporary left
}

TEST(DiskFullTest, TmpfsThatFillsUpPartWay)
{
    const ScratchDir tmpfs("zandrel-tmpfs", "size=6m,mode=0755");
    if (!tmpfs.OnTmpfs())
        GTEST_SKIP() << tmpfs.WhyNot() << "; InjectedEnospcPartWay stands in";
    std::cout << "disk full: a real 6 MiB tmpfs runs out of space\n";
    RecordProperty("disk_full_by", "tmpfs");
    WriteDiskFullFixture(tmpfs.Path());
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(tmpfs.Path().c_str(), &fs), 0);
    const auto free = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(free, loco::files::testing::kChunkBytes) << "the copy should get part-way";
    ASSERT_LT(free, kBigVariant) << "the big variant should not fit";
    ExpectOnlyTheBigOneFailed(tmpfs.Path());
}

TEST(DiskFullTest, InjectedEnospcPartWay)
{
    std::cout << "disk full: ENOSPC injected after the first chunk of a copy\n";
    RecordProperty("disk_full_by", "injected ENOSPC");
    TempDir dir;
    WriteDiskFullFixture(dir.Path());
    testdir::HookGuard guard([](std::uint64_t copied) { return copied >= loco::files::testing::kChunkBytes ? ENOSPC : 0; });
    ExpectOnlyTheBigOneFailed(dir.Path());
}

// --- Calls the system cuts short, interrupts or refuses -------------------------

namespace fst = loco::files::testing;

const off_t kSparseSize = off_t{8} << 20;
const SparseShape kSparse{kSparseSize,
                          {{0, Numbered(fst::kChunkBytes + 4099)}, {off_t{5} << 20, Numbered(70001, 3)}},
                          kSparseSize / 2};

// How a test answers the calls by which a copy writes into its temporary.
enum class Answer {
    kGoOn,
    kNone,                   // ENOSYS: the kernel has no copy here
    kHalf,                   // cut short to half the bytes asked (at least one)
    kInterruptedEveryOther,  // EINTR, every other call
    kFails,                  // EIO
};

struct TransferCase {
    const char* title;
    Answer kernelCopy, write;
    bool switches;
    friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.title; }
};

long Answered(Answer answer, std::size_t wanted, unsigned call)
{
    switch (answer) {
    case Answer::kGoOn: return 0;
    case Answer::kNone: return -ENOSYS;
    case Answer::kHalf: return static_cast<long>((wanted + 1) / 2);
    case Answer::kInterruptedEveryOther: return call % 2 == 0 ? -EINTR : 0;
    case Answer::kFails: return -EIO;
    }
    return 0;
}

// A call cut short or interrupted is made again for the rest, whether the
// kernel copies or a buffer is written, in a dense copy as in a sparse one:
// the engine is the variant, byte for byte, with its holes. A write that
// fails fails the entry, and leaves the engine as it was.
class TransferTest : public ::testing::TestWithParam<std::tuple<TransferCase, bool>> {};

TEST_P(TransferTest, CopiesWholeOrFailsTheEntry)
{
    const auto& [c, sparse] = GetParam();
    TempDir dir;
    const std::string dense = Numbered(2 * fst::kChunkBytes + 333);
    if (sparse) {
        ASSERT_TRUE(WriteSparse(dir / "v", kSparse));
        if (!KeepsHoles(dir / "v"))
            GTEST_SKIP() << "the temp dir keeps no holes";
    } else {
        dir.Write("v", dense);
    }
    dir.Write("e", "old");
    unsigned calls[2] = {0, 0};
    HookGuard guard(fst::TransferHook([&](fst::Transfer call, std::size_t wanted) {
        const bool kernel = call == fst::Transfer::kKernelCopy;
        return Answered(kernel ? c.kernelCopy : c.write, wanted, calls[kernel ? 0 : 1]++);
    }));
    EXPECT_EQ(ReplaceByCopy(dir, "v", "e"), c.switches);
    if (!c.switches)
        EXPECT_EQ(dir.Read("e"), "old");
    else if (sparse)
        EXPECT_EQ(SparseCopyProblems(dir / "e", kSparse), std::vector<std::string>{});
    else
        EXPECT_EQ(dir.Read("e"), dense);
    EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
    EXPECT_GE(calls[c.kernelCopy == Answer::kNone ? 1 : 0], c.switches ? 3u : 1u) << "the copy took another way";
}

INSTANTIATE_TEST_SUITE_P(Calls, TransferTest, ::testing::Combine(::testing::Values(
    TransferCase{"KernelCopyCutShort", Answer::kHalf, Answer::kGoOn, true},
    TransferCase{"KernelCopyInterrupted", Answer::kInterruptedEveryOther, Answer::kGoOn, true},
    TransferCase{"WriteCutShort", Answer::kNone, Answer::kHalf, true},
    TransferCase{"WriteInterrupted", Answer::kNone, Answer::kInterruptedEveryOther, true},
    TransferCase{"WriteFails", Answer::kNone, Answer::kFails, false}), ::testing::Bool()),
    [](const auto& caseInfo) {
        return std::string(std::get<0>(caseInfo.param).title) + (std::get<1>(caseInfo.param) ? "Sparse" : "Dense");
    });

// The one temporary in `dir` besides the engine and its variant.
fs::path TemporaryIn(const TempDir& dir)
{
    for (const fs::path& name : dir.Names())
        if (loco::files::IsTemporaryName(name.native()))
            return dir / name;
    return {};
}

// A file system that keeps no modes or owners (FAT through FUSE) refuses
// to change them, with one of the codes such file systems answer, and shows
// modes of its own: the entry switches where the mode shown lets no one in
// whom the engine's mode keeps out, and fails where it is more open, or
// where the refusal is an error of another kind.
struct RefusalCase {
    const char* title;
    fst::Step step;
    int error;
    mode_t shown;  // the temporary's mode as the file system shows it
    bool switches;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.title; }
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

constexpr mode_t kEngineMode = 0640;

TEST_P(RefusalTest, SwitchesWhereTheFileKeepsOthersOutNoLess)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    dir.Write("v", "variant");
    dir.Write("e", "old");
    ASSERT_EQ(::chmod((dir / "e").c_str(), kEngineMode), 0);
    ASSERT_EQ(::chmod((dir / "v").c_str(), 0644), 0);
    HookGuard guard([&](fst::Step step) {
        if (step != c.step)
            return 0;
        const fs::path temporary = TemporaryIn(dir);
        return !temporary.empty() && ::chmod(temporary.c_str(), c.shown) == 0 ? c.error : ENOENT;
    });
    EXPECT_EQ(ReplaceByCopy(dir, "v", "e"), c.switches);
    struct stat engine {};
    ASSERT_EQ(::stat((dir / "e").c_str(), &engine), 0);
    EXPECT_EQ(dir.Read("e"), c.switches ? "variant" : "old");
    EXPECT_EQ(engine.st_mode & 07777, c.switches && c.step == fst::Step::kMode ? c.shown : kEngineMode);
    EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystemsWithoutModes, RefusalTest, ::testing::Values(
    RefusalCase{"ModeNotKeptShowsWhatWasAsked", fst::Step::kMode, ENOSYS, kEngineMode, true},
    RefusalCase{"ModeRefusedShowsLessForTheGroup", fst::Step::kMode, EPERM, 0600, true},
    RefusalCase{"ModeUnsupportedShowsLessForTheOwner", fst::Step::kMode, EOPNOTSUPP, 0440, true},
    RefusalCase{"ModeNotKeptShowsMoreForOthers", fst::Step::kMode, ENOSYS, 0644, false},
    RefusalCase{"ModeRefusedShowsWritingForTheGroup", fst::Step::kMode, EPERM, 0660, false},
    RefusalCase{"ModeUnsupportedShowsSetgid", fst::Step::kMode, EOPNOTSUPP, 02640, false},
    RefusalCase{"ModeFailsWithAnotherError", fst::Step::kMode, EIO, kEngineMode, false},
    RefusalCase{"OwnerNotKept", fst::Step::kOwn, ENOSYS, 0200, true},
    RefusalCase{"OwnerRefused", fst::Step::kOwn, EPERM, 0200, true},
    RefusalCase{"OwnerUnsupported", fst::Step::kOwn, EOPNOTSUPP, 0200, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.title); });

// Closes this process's descriptor of `file` behind its holder's back, so
// that the holder's own close answers EBADF; false where none is open.
bool CloseBehindItsBack(const fs::path& file)
{
    struct stat wanted {}, open {};
    if (::stat(file.c_str(), &wanted) != 0)
        return false;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd"))
        if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
            return ::close(std::stoi(fd.path().filename().string())) == 0;
    return false;
}

// A file system that reports a failed write only when the file is closed
// (NFS, some of FUSE): the close's answer fails the entry before the rename,
// whether the step fails as a test says or the close itself fails.
TEST(CloseTest, AFailedCloseKeepsTheEngine)
{
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "the close itself fails" : "the step fails");
        TempDir dir;
        dir.Write("v", "variant");
        dir.Write("e", "old");
        bool closed = false;
        HookGuard guard([&](fst::Step step) {
            if (step != fst::Step::kClose)
                return 0;
            closed = real && CloseBehindItsBack(TemporaryIn(dir));
            return real ? 0 : EIO;
        });
        EXPECT_FALSE(ReplaceByCopy(dir, "v", "e"));
        EXPECT_EQ(closed, real);
        EXPECT_EQ(dir.Read("e"), "old");
        EXPECT_EQ(dir.Names(), (std::set<fs::path>{"e", "v"}));
    }
}

// --- Where the program's own path is hard to tell -----------------------------

// Runs `argv` from the directory `cwdFd` and returns what it printed.
std::string RunFrom(int cwdFd, const std::vector<std::string>& args)
{
    return testdir::RunInChild([&](int out) {
               ::dup2(out, STDOUT_FILENO);
               std::vector<char*> argv = ArgumentVector(args);
               if (::fchdir(cwdFd) == 0)
                   ::execv(argv[0], argv.data());
               return 127;
           })
        .output;
}

// The folder of the program copied `length` characters deep below `root`,
// made one component at a time (no call takes the whole path past
// PATH_MAX); its descriptor, and its path in `deep`.
int DeepFolderWithTheHelper(const fs::path& root, std::size_t length, std::string& deep)
{
    deep = root.string();
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string component(200, 'd');
    while (fd >= 0 && deep.size() <= length) {
        const int next = ::mkdirat(fd, component.c_str(), 0755) == 0
                             ? ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        deep += "/" + component;
    }
    const int in = ::open(ZANDREL_SWITCH_HELPER, O_RDONLY | O_CLOEXEC);
    const int copy = fd < 0 ? -1 : ::openat(fd, "helper", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    struct stat st {};
    bool copied = in >= 0 && copy >= 0 && ::fstat(in, &st) == 0;
    for (off_t done = 0; copied && done < st.st_size;) {
        const ssize_t n = ::copy_file_range(in, nullptr, copy, nullptr, static_cast<std::size_t>(st.st_size - done), 0);
        copied = n > 0;
        done += n;
    }
    for (const int open : {in, copy})
        if (open >= 0)
            ::close(open);
    if (!copied && fd >= 0)
        ::close(std::exchange(fd, -1));
    return fd;
}

// The program's path is longer than the first guess of its length, though
// short enough for /proc to show it; or deeper than the kernel shows in
// /proc/self/exe (one page), where the program finds its folder from the
// name it was started by. Either way it finds its own folder.
struct LongPath {
    std::string title;
    std::size_t length;
    bool byRelativeName;  // else by its whole path
    friend void PrintTo(const LongPath& c, std::ostream* os) { *os << c.title; }
};

class LongProgramPathTest : public ::testing::TestWithParam<LongPath> {};

TEST_P(LongProgramPathTest, FindsItsOwnFolder)
{
    const LongPath& c = GetParam();
    TempDir root;
    std::string deep;
    const int fd = DeepFolderWithTheHelper(root.Path(), c.length, deep);
    ASSERT_GE(fd, 0) << "cannot copy the helper " << c.length << " characters deep: " << std::strerror(errno);
    EXPECT_EQ(RunFrom(fd, {c.byRelativeName ? "./helper" : deep + "/helper", "--program-dir"}), deep + "/");
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongProgramPathTest, ::testing::Values(
    LongPath{"LongerThanTheFirstGuess", 600, false},
    LongPath{"DeeperThanProcShows", 5000, true}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// Without /proc (a container, a chroot) the program finds its folder all
// the same, and never takes the current directory for it.
TEST(ProgramDirOutsideProcTest, WithoutProcFindsItsOwnFolder)
{
    const std::string expected = loco::DetermineProgramDir().string();
    ASSERT_FALSE(expected.empty());
    const testdir::ChildResult child = testdir::RunInChild([](int out) {
        if (UnshareMounts() != 0 || ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/exe", F_OK) == 0)
            return 3;
        ::chdir("/");
        const std::string found = loco::DetermineProgramDir().string();
        (void)!::write(out, found.data(), found.size());
        return 0;
    });
    if (child.ExitedWith(3))
        GTEST_SKIP() << "cannot unmount /proc in a mount namespace of its own here";
    ASSERT_TRUE(child.ExitedWith(0)) << child.status;
    EXPECT_EQ(child.output, expected);
}

}  // namespace
