// Faults beneath the switch: a process killed at random moments, and a disk
// that fills up part-way. After either, every engine file is whole (its old
// contents or its variant's, byte for byte), the variants are untouched, and
// what a broken copy leaves behind harms no later scan or switch.
#include "FileServices.h"
#include "FileServicesTesting.h"
#include "Locos.h"
#include "ChildProcess_posix.h"
#include "HookGuard.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testdir::TempDir;

// This process's own mount namespace, so that no mount of a test outlives it,
// even when it crashes. 0, or the errno that refused it.
int EnterPrivateMountNamespace()
{
    static const int result = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return errno;
        return 0;
    }();
    return result;
}

// A tmpfs mounted on a fresh directory, where this process may mount one.
class Tmpfs {
public:
    explicit Tmpfs(const std::string& options)
    {
        std::string pattern = (stdfs::temp_directory_path() / "zandrel-tmpfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_ = std::strerror(errno);
            return;
        }
        path_ = pattern;
        int error = EnterPrivateMountNamespace();
        if (error == 0 && ::mount("zandrel-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            error = errno;
        mounted_ = error == 0;
        if (!mounted_)
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(error);
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return why_; }
    const stdfs::path& Path() const { return path_; }

private:
    stdfs::path path_;
    bool mounted_ = false;
    std::string why_;
};

// Runs a program with its output going to `out`; returns its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const stdfs::path& out)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// --- Contents that tell every file apart, checked without keeping a copy ----

// The bytes of a file repeat a block of its own; the block's length is prime,
// so that bytes moved by whole chunks, or another file's bytes, show.
constexpr std::size_t kPeriod = 4093;

std::string Block(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string block(kPeriod, '\0');
    for (char& c : block)
        c = static_cast<char>(random());
    return block;
}

void WritePattern(const stdfs::path& file, std::size_t size, const std::string& block)
{
    std::string chunk;
    while (chunk.size() < (std::size_t{1} << 20))
        chunk += block;  // a whole number of periods, so that chunks join up
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < size; done += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    ASSERT_TRUE(out.good()) << file;
}

bool HasPattern(const stdfs::path& file, std::size_t size, const std::string& block)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(std::size_t{1} << 20);
    std::size_t offset = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got;) {
            const std::size_t phase = (offset + i) % kPeriod;
            const std::size_t n = std::min(kPeriod - phase, got - i);
            if (std::memcmp(chunk.data() + i, block.data() + phase, n) != 0)
                return false;
            i += n;
        }
        offset += got;
    }
    return offset == size;
}

// What marks a file as not touched: no rename replaced it, no write changed
// it (the kernel stamps every change of contents into the times).
struct Identity {
    ino_t inode;
    off_t size;
    timespec modified, changed;
    bool SameContents(const Identity& o) const
    {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
    // Not even linked or renamed.
    bool operator==(const Identity& o) const
    {
        return SameContents(o) && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<Identity> IdentityOf(const stdfs::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// --- Kill ---------------------------------------------------------------------

enum Kind { kEngine, kMsts, kBinPatch };
const char* const kExtensions[] = {".ENG", ".QKTS", ".QKBP"};

struct Loco {
    std::string base;
    std::size_t sizes[3];
    std::string blocks[3];
    stdfs::path File(const stdfs::path& dir, Kind kind) const { return dir / (base + kExtensions[kind]); }
};

std::uint64_t SeedFromEnvironment()
{
    if (const char* text = std::getenv("ZANDREL_KILL_SEED"))
        return std::strtoull(text, nullptr, 10);
    return std::random_device{}();
}

int TrialsFromEnvironment()
{
    const char* text = std::getenv("ZANDREL_KILL_TRIALS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 60;
}

// A program directory of 200 locomotives of 1 to 8 MiB, set up once. Its
// engine files are hard links to pristine copies in a folder beside it: a
// rename over an engine file leaves the pristine one alone, so restoring an
// engine between trials is a new link, not a new copy.
class KillFixture {
public:
    static constexpr std::size_t kLocos = 200;

    explicit KillFixture(const stdfs::path& root) : locos_(root / "locos"), pristine_(root / "pristine")
    {
        stdfs::create_directory(locos_);
        stdfs::create_directory(pristine_);
        std::mt19937_64 random(20240611);
        std::uniform_int_distribution<std::size_t> size(1 << 20, 8 << 20);
        for (std::size_t i = 0; i < kLocos; ++i) {
            Loco loco{"QK_110k" + std::to_string(i), {}, {}};
            for (const Kind kind : {kEngine, kMsts, kBinPatch}) {
                loco.sizes[kind] = size(random);
                loco.blocks[kind] = Block(i * 3 + static_cast<std::uint64_t>(kind) + 1);
                WritePattern(loco.File(kind == kEngine ? pristine_ : locos_, kind), loco.sizes[kind],
                             loco.blocks[kind]);
            }
            stdfs::create_hard_link(loco.File(pristine_, kEngine), loco.File(locos_, kEngine));
            engines_.insert(loco.base + ".ENG");
            pristine_ids_.push_back(*IdentityOf(loco.File(pristine_, kEngine)));
            for (const Kind kind : {kMsts, kBinPatch})
                variants_[loco.File(locos_, kind)] = *IdentityOf(loco.File(locos_, kind));
            locos.push_back(std::move(loco));
        }
    }

    const stdfs::path& Dir() const { return locos_; }

    // Everything wrong with the directory after a run that may have been cut
    // short while switching to `variant`; empty when nothing is. An engine
    // file that is still its pristine inode, never written, holds its old
    // contents; any other is read and compared byte for byte.
    std::vector<std::string> Problems(Kind variant, std::size_t& switched, std::size_t& temporaries) const
    {
        std::vector<std::string> problems;
        switched = temporaries = 0;
        std::set<std::string> expectedNames = engines_;
        for (const auto& [file, identity] : variants_) {
            expectedNames.insert(file.filename().string());
            if (IdentityOf(file) != identity)
                problems.push_back("variant touched: " + file.filename().string());
        }
        for (const auto& entry : stdfs::directory_iterator(locos_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(loco::fs::kTemporaryPrefix))
                ++temporaries;
            else if (!expectedNames.contains(name))
                problems.push_back("stray file: " + name);
        }
        for (std::size_t i = 0; i < kLocos; ++i) {
            const Loco& loco = locos[i];
            const stdfs::path engine = loco.File(locos_, kEngine);
            const auto identity = IdentityOf(engine);
            if (identity && identity->SameContents(pristine_ids_[i]))
                continue;
            if (HasPattern(engine, loco.sizes[variant], loco.blocks[variant]))
                ++switched;
            else if (!HasPattern(engine, loco.sizes[kEngine], loco.blocks[kEngine]))
                problems.push_back("engine neither old nor variant: " + loco.base);
        }
        std::set<std::string> listed;
        for (const stdfs::path& entry : loco::ScanLocos(locos_.string() + "/"))
            listed.insert(entry.string());
        if (listed != engines_)
            problems.push_back("a later scan lists " + std::to_string(listed.size()) + " entries, not the " +
                               std::to_string(engines_.size()) + " locomotives");
        return problems;
    }

    // Every engine file as before the run; temporaries stay where they are.
    void RestoreEngines() const
    {
        for (std::size_t i = 0; i < kLocos; ++i) {
            const stdfs::path engine = locos[i].File(locos_, kEngine);
            const auto identity = IdentityOf(engine);
            if (identity && identity->SameContents(pristine_ids_[i]))
                continue;
            stdfs::remove(engine);
            stdfs::create_hard_link(locos[i].File(pristine_, kEngine), engine);
        }
    }

    // Every file read back whole: the variants, and the pristine engines
    // that the untouched engine files share their bytes with.
    bool AllBytesWhole() const
    {
        return std::all_of(locos.begin(), locos.end(), [this](const Loco& loco) {
            return HasPattern(loco.File(pristine_, kEngine), loco.sizes[kEngine], loco.blocks[kEngine]) &&
                   HasPattern(loco.File(locos_, kMsts), loco.sizes[kMsts], loco.blocks[kMsts]) &&
                   HasPattern(loco.File(locos_, kBinPatch), loco.sizes[kBinPatch], loco.blocks[kBinPatch]);
        });
    }

    std::vector<Loco> locos;

private:
    stdfs::path locos_, pristine_;
    std::set<std::string> engines_;
    std::vector<Identity> pristine_ids_;
    std::map<stdfs::path, Identity> variants_;
};

// Where the kill test keeps its 3 GB: a tmpfs of its own, else /dev/shm, else
// the temp dir (slower: every copy there reaches the disk).
struct KillScratch {
    Tmpfs tmpfs{"size=4g,mode=0700"};
    std::optional<TempDir> fallback;
    stdfs::path root;
    std::string where;

    KillScratch()
    {
        if (tmpfs.Mounted()) {
            root = tmpfs.Path();
            where = "a tmpfs of its own";
            return;
        }
        if (::access("/dev/shm", W_OK) == 0) {
            root = "/dev/shm/zandrel-kill-" + std::to_string(::getpid());
            stdfs::create_directory(root);
            where = "/dev/shm (" + tmpfs.WhyNot() + ")";
            return;
        }
        fallback.emplace();
        root = fallback->Path();
        where = "the temp dir (" + tmpfs.WhyNot() + ")";
    }
    ~KillScratch()
    {
        std::error_code ignored;
        if (!tmpfs.Mounted() && !fallback)
            stdfs::remove_all(root, ignored);  // the others go with their unmount or their TempDir
    }
};

const char* VariantArgument(Kind variant) { return variant == kMsts ? "msts" : "binpatch"; }

TEST(KillTest, SigkillAtRandomMomentsLosesNoEngineFile)
{
    KillScratch scratch;
    const std::uint64_t seed = SeedFromEnvironment();
    const int trials = TrialsFromEnvironment();
    std::cout << "kill test: " << trials << " trials, seed " << seed << " (ZANDREL_KILL_SEED), files in "
              << scratch.where << "\n";
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("files_in", scratch.where);

    const KillFixture fixture(scratch.root);
    const stdfs::path out = scratch.root / "helper.out";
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
    std::size_t temporaries = 0, fewestSwitched = KillFixture::kLocos, mostSwitched = 0;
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
    for (const auto& entry : stdfs::directory_iterator(fixture.Dir()))
        if (loco::fs::IsTemporaryName(entry.path().filename().native()))
            ::utimensat(AT_FDCWD, entry.path().c_str(), nullptr, 0);
    const pid_t last = helper(kMsts);
    ASSERT_GT(last, 0);
    EXPECT_EQ(Wait(last), 0);
    std::ifstream result(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(result), {}), "switched 200 failed 0\n");
    std::size_t switched = 0, temporariesAfter = 0;
    EXPECT_TRUE(fixture.Problems(kMsts, switched, temporariesAfter).empty());
    EXPECT_EQ(switched, KillFixture::kLocos);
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
void WriteDiskFullFixture(const stdfs::path& dir)
{
    for (const char loco : {'a', 'b', 'c'})
        for (const Kind kind : {kEngine, kMsts, kBinPatch}) {
            const bool big = loco == 'b' && kind != kMsts;
            const std::size_t size = big ? (kind == kEngine ? kBigEngine : kBigVariant) : kSmall;
            WritePattern(dir / (std::string("QK_110") + loco + kExtensions[kind]), size, DiskFullBlock(loco, kind));
        }
}

void ExpectOnlyTheBigOneFailed(const stdfs::path& dir)
{
    const auto names = [&] {
        std::set<std::string> all;
        for (const auto& entry : stdfs::directory_iterator(dir))
            all.insert(entry.path().filename().string());
        return all;
    };
    const std::set<std::string> before = names();
    std::vector<std::string> events;
    const stdfs::path programDir = dir.string() + "/";
    loco::SwitchLocos(
        loco::lvBinPatch, programDir, loco::ScanLocos(programDir),
        [&](const stdfs::path& entry) { events.push_back("switched " + entry.string()); },
        [&](const loco::FailureMessage& message) { events.push_back("failed " + message.Text()); });

    std::sort(events.begin(), events.end());  // the directory's order is its own
    EXPECT_EQ(events, (std::vector<std::string>{
        "failed " + programDir.string() + "QK_110b.ENG kann nicht ge\xC3\xA4ndert werden/cannot be changed.",
        "switched QK_110a.ENG", "switched QK_110c.ENG"}));
    EXPECT_TRUE(HasPattern(dir / "QK_110b.ENG", kBigEngine, DiskFullBlock('b', kEngine)));
    EXPECT_TRUE(HasPattern(dir / "QK_110b.QKBP", kBigVariant, DiskFullBlock('b', kBinPatch)));
    EXPECT_TRUE(HasPattern(dir / "QK_110a.ENG", kSmall, DiskFullBlock('a', kBinPatch)));
    EXPECT_TRUE(HasPattern(dir / "QK_110c.ENG", kSmall, DiskFullBlock('c', kBinPatch)));
    EXPECT_EQ(names(), before);  // no temporary left
}

TEST(DiskFullTest, TmpfsThatFillsUpPartWay)
{
    Tmpfs tmpfs("size=6m,mode=0755");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << tmpfs.WhyNot() << "; InjectedEnospcPartWay stands in";
    std::cout << "disk full: a real 6 MiB tmpfs runs out of space\n";
    RecordProperty("disk_full_by", "tmpfs");
    WriteDiskFullFixture(tmpfs.Path());
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(tmpfs.Path().c_str(), &fs), 0);
    const auto free = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(free, loco::fs::testing::kChunkBytes) << "the copy should get part-way";
    ASSERT_LT(free, kBigVariant) << "the big variant should not fit";
    ExpectOnlyTheBigOneFailed(tmpfs.Path());
}

TEST(DiskFullTest, InjectedEnospcPartWay)
{
    std::cout << "disk full: ENOSPC injected after the first chunk of a copy\n";
    RecordProperty("disk_full_by", "injected ENOSPC");
    TempDir dir;
    WriteDiskFullFixture(dir.Path());
    testdir::HookGuard guard([](std::uint64_t copied) { return copied >= loco::fs::testing::kChunkBytes ? ENOSPC : 0; });
    ExpectOnlyTheBigOneFailed(dir.Path());
}

// --- Where the program's own path is hard to tell -----------------------------

// Runs `argv` from the directory `cwdFd` and returns what it printed.
std::string RunFrom(int cwdFd, const std::vector<std::string>& args)
{
    return testdir::RunInChild([&](int out) {
               ::dup2(out, STDOUT_FILENO);
               std::vector<char*> argv;
               for (const std::string& arg : args)
                   argv.push_back(const_cast<char*>(arg.c_str()));
               argv.push_back(nullptr);
               if (::fchdir(cwdFd) == 0)
                   ::execv(argv[0], argv.data());
               return 127;
           })
        .output;
}

// Deeper than the kernel shows in /proc/self/exe (one page): the program
// still finds its own folder, from the name it was started by.
TEST(ProgramDirOutsideProcTest, ExecutableDeeperThanProcShowsFindsItsOwnFolder)
{
    TempDir root;
    std::string deep = root.Path().string();
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string component(200, 'd');
    while (deep.size() <= 5000) {
        ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
        const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        deep += "/" + component;
    }
    // A copy of the helper program down there, started by a relative name.
    const int in = ::open(ZANDREL_SWITCH_HELPER, O_RDONLY | O_CLOEXEC);
    const int copy = ::openat(fd, "helper", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(in, 0);
    ASSERT_GE(copy, 0);
    struct stat st {};
    ::fstat(in, &st);
    for (off_t done = 0; done < st.st_size;) {
        const ssize_t n = ::copy_file_range(in, nullptr, copy, nullptr, static_cast<std::size_t>(st.st_size - done), 0);
        ASSERT_GT(n, 0);
        done += n;
    }
    ::close(in);
    ::close(copy);
    EXPECT_EQ(RunFrom(fd, {"./helper", "--program-dir"}), deep + "/");
    ::close(fd);
}

// Without /proc (a container, a chroot) the program finds its folder all
// the same, and never takes the current directory for it.
TEST(ProgramDirOutsideProcTest, WithoutProcFindsItsOwnFolder)
{
    const std::string expected = loco::DetermineProgramDir().string();
    ASSERT_FALSE(expected.empty());
    const testdir::ChildResult child = testdir::RunInChild([](int out) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/exe", F_OK) == 0)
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
