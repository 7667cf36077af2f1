// Hostile and unlucky folders: links to secrets, shared groups, DOS
// attributes and access control lists, file-size limits, variants changed
// while they are copied, failed flushes, a folder swapped mid-run, and what
// killed runs leave behind. Each case spoils the middle one of three
// locomotives; the others must switch whatever happens to it.
#include "Names.h"
#include "FileServicesTesting.h"
#include "loco/Locos.h"
#include "AccessOnDisk_posix.h"
#include "ReadAccess_posix.h"
#include "ExtendedAttributes_posix.h"
#include "ChildProcess_posix.h"
#include "HookGuard.h"
#include "KernelRule_posix.h"
#include "LazyMount_posix.h"
#include "Sparse_posix.h"
#include "Switching.h"
#include "TakenAway.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace files = loco::files;
namespace posix = loco::files::posix;
using namespace testdir::acl;
using testdir::Acl;
using testdir::AclBlob;
using testdir::Attribute;
using testdir::DosAttribute;
using testdir::kAccessAcl;
using testdir::SetAttribute;
using testdir::TempDir;

// Ids that no account on a test machine has.
constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4322;
constexpr gid_t kThirdUser = 4000;

const char* const kEngine = "QK_110b.ENG";
const char* const kVariant = "QK_110b.QKTS";

std::vector<std::string> Switch(const TempDir& dir, loco::LocoVariant variant = loco::lvMSTS)
{
    testdir::Recorder recorder;
    recorder.Run(variant, dir.Dir(), testdir::kThreeLocos);
    return recorder.events;
}

std::vector<std::string> Expected(const TempDir& dir, bool middleSwitches)
{
    return testdir::ThreeLocoEvents(dir.Dir(), middleSwitches);
}

mode_t Mode(const fs::path& file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct stat Stat(const fs::path& file)
{
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st;
}

// Names of what is in the folder that a run must not leave: our temporaries.
std::vector<std::string> Temporaries(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(files::kTemporaryPrefix))
            found.push_back(entry.path().filename().string());
    return found;
}

// Clears the hooks and restores the file-size limit however a test ends.
struct HooksAndLimit : testdir::HookGuard {
    rlimit fileSize {};
    HooksAndLimit() { ::getrlimit(RLIMIT_FSIZE, &fileSize); }
    ~HooksAndLimit() { Restore(); }
    void Restore() const
    {
        Clear();
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    }
};

// True where user `uid`, of no group, may read `file` as the kernel decides.
bool MayReadAs(const fs::path& file, uid_t uid)
{
    return testdir::MayRead(testdir::Located{{}, testdir::AccessOf(file)}, testdir::Reader{uid, {}});
}

// Exchanges two names in one step, as renameat2 does.
void Exchange(const fs::path& a, const fs::path& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        ADD_FAILURE() << "cannot exchange " << a << " and " << b << ": " << std::strerror(errno);
}

// "" where this process may take a read lease on `file`, else why not.
std::string MayLease(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);  // and the lease with it
    return leased ? "" : std::string("no read lease here: ") + std::strerror(error);
}

// --- The table: small set-up steps ---------------------------------------------

// What a case may need that not every run has; the case skips without it.
enum Needs { kAnyone, kRoot, kNotRoot };

// The folders of a case: the program folder, and one elsewhere for the
// case's own files.
struct Folders {
    const TempDir& dir;
    const TempDir& other;
};

// One step of spoiling QK_110b: "", or why it cannot be done here.
using SetUpStep = std::function<std::string(const Folders& f)>;
// A check of the program folder after the switch, or what undoes a step.
using Check = std::function<void(const TempDir& dir)>;

using testdir::Fails;
using testdir::kSwitches;

struct Hostile {
    std::string title;
    Needs needs;
    std::vector<SetUpStep> setUp;
    testdir::Outcome outcome;  // of QK_110b
    // Further checks of QK_110b afterwards.
    std::vector<Check> checks = {};
    // Undoes, right after the switch, what would keep the test from reading
    // QK_110b's engine.
    std::vector<Check> undo = {};
    friend void PrintTo(const Hostile& c, std::ostream* os) { *os << c.title; }
};

// Where the rerun took `feature` away, why the case skips.
SetUpStep Having(testdir::Feature feature)
{
    return [=](const Folders&) { return testdir::TakenAway(feature); };
}

std::string MustWork(bool ok, const char* what)
{
    return ok ? "" : std::string("cannot ") + what + " here: " + std::strerror(errno);
}

SetUpStep Chmod(const char* name, mode_t mode)
{
    return [=](const Folders& f) { return MustWork(::chmod((f.dir / name).c_str(), mode) == 0, "chmod"); };
}

SetUpStep Chown(const char* name, uid_t uid, gid_t gid)
{
    return [=](const Folders& f) { return MustWork(::chown((f.dir / name).c_str(), uid, gid) == 0, "chown"); };
}

SetUpStep WriteVariant(std::string contents)
{
    return [=](const Folders& f) { return f.dir.Write(kVariant, contents), std::string(); };
}

// A file of the case's own, in the other folder.
SetUpStep WriteElsewhere(const char* name, std::string contents, mode_t mode = 0644)
{
    return [=](const Folders& f) {
        f.other.Write(name, contents);
        return MustWork(::chmod((f.other / name).c_str(), mode) == 0, "chmod");
    };
}

SetUpStep GiveAway(const char* name)
{
    return [=](const Folders& f) {
        return MustWork(::chown((f.other / name).c_str(), kOtherUser, kOtherGroup) == 0, "give a file away");
    };
}

std::string MakeLink(const TempDir& dir, const char* link, const fs::path& target)
{
    fs::remove(dir / link);
    return MustWork(::symlink(target.c_str(), (dir / link).c_str()) == 0, "make a link");
}

SetUpStep LinkVariantTo(fs::path target)
{
    return [=](const Folders& f) { return MakeLink(f.dir, kVariant, target); };
}

SetUpStep LinkEngineTo(fs::path target)
{
    return [=](const Folders& f) { return MakeLink(f.dir, kEngine, target); };
}

// The same, to a file in the other folder.
SetUpStep LinkVariantToElsewhere(fs::path name)
{
    return [=](const Folders& f) { return MakeLink(f.dir, kVariant, f.other / name); };
}

SetUpStep LinkEngineToElsewhere(const char* name)
{
    return [=](const Folders& f) { return MakeLink(f.dir, kEngine, f.other / name); };
}

SetUpStep SetDos(std::string value)
{
    return [=](const Folders& f) {
        return MustWork(testdir::SetDosAttribute(f.dir / kEngine, value), "set user.DOSATTRIB");
    };
}

// More attribute names than the first list of them holds.
SetUpStep SetManyUserAttributes()
{
    return [](const Folders& f) {
        for (int i = 0; i < 40; ++i)
            if (!SetAttribute(f.dir / kEngine, ("user.zandrel-test-attribute-" + std::to_string(i)).c_str(), "x"))
                return MustWork(false, "set user attributes");
        return std::string();
    };
}

SetUpStep SetAcl(const char* name, Acl acl)
{
    return [=](const Folders& f) {
        return MustWork(testdir::SetAccessAcl(f.dir / name, acl), "set an access control list");
    };
}

SetUpStep SetFolderDefaultAcl(Acl acl)
{
    return [=](const Folders& f) {
        return MustWork(testdir::SetDefaultAcl(f.dir.Path(), acl), "set a default access control list");
    };
}

SetUpStep LimitFileSize(rlim_t bytes)
{
    return [=](const Folders&) {
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;  // the test restores it after the switch
        return MustWork(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "limit the file size");
    };
}

// Runs `action` just before `step` of QK_110b's replace, the second of the
// switch, and has the step fail with the errno value it returns (0: go on).
SetUpStep AtQK110bStep(files::testing::Step step, std::function<int(const fs::path& dir)> action)
{
    return [=](const Folders& f) {
        files::testing::SetStepHook([step, action, dir = f.dir.Path(), seen = 0](files::testing::Step now) mutable {
            return now == step && ++seen == 2 ? action(dir) : 0;
        });
        return std::string();
    };
}

SetUpStep FailQK110bStep(files::testing::Step step)
{
    return AtQK110bStep(step, [](const fs::path&) { return EIO; });
}

// Every such step fails with `error`, where only QK_110b comes to it.
SetUpStep FailEveryStep(files::testing::Step step, int error = EIO)
{
    return [=](const Folders&) {
        files::testing::SetStepHook([step, error](files::testing::Step now) { return now == step ? error : 0; });
        return std::string();
    };
}

// As on a file system without leases (or a file not ours to lease): the
// copy is judged by the variant's size and change time alone.
SetUpStep WithoutLease()
{
    return FailEveryStep(files::testing::Step::kLease, EINVAL);
}

// A variant modified long before its last change, as an archive unpacks it.
SetUpStep BackdateTheVariant()
{
    return [](const Folders& f) {
        const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
        return MustWork(::utimensat(AT_FDCWD, (f.dir / kVariant).c_str(), times, 0) == 0, "backdate the variant");
    };
}

SetUpStep VariantMayBeLeased()
{
    return [](const Folders& f) { return MayLease(f.dir / kVariant); };
}

SetUpStep NeedsProcSelfFd()
{
    return [](const Folders&) {
        return ::access("/proc/self/fd/0", F_OK) == 0
                   ? std::string()
                   : std::string("no /proc: the engine is opened by its name, where the swap fails it");
    };
}

// The variant's size, so that a chunk hook tells its copy from the others'.
constexpr std::size_t kWatchedSize = 5000;

// Runs `change` on the variant once `copied` bytes of its copy are done.
SetUpStep ChangeVariantWhenCopied(std::uint64_t copied, std::function<void(const fs::path& variant)> change)
{
    return [=](const Folders& f) {
        files::testing::SetChunkHook([variant = f.dir / kVariant, copied, change](std::uint64_t now) {
            if (now == copied)
                change(variant);
            return 0;
        });
        return std::string();
    };
}

// A variant of kWatchedSize bytes, changed by `change` when it is copied.
std::vector<SetUpStep> WatchVariant(std::function<void(const fs::path& variant)> change)
{
    return {WriteVariant(std::string(kWatchedSize, 'v')), ChangeVariantWhenCopied(kWatchedSize, change)};
}

// Waits for the clock that stamps file times to move on, so that a change
// made now shows in the change time even where stamps are coarse.
void NextTimeStamp(const fs::path& file)
{
    const timespec before = Stat(file).st_ctim;
    for (timespec now {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0;) {
        if (now.tv_sec > before.tv_sec || (now.tv_sec == before.tv_sec && now.tv_nsec > before.tv_nsec))
            return;
        ::usleep(1000);
    }
}

void RewriteFirstByte(const fs::path& variant, bool setModificationTimeBack)
{
    const timespec modified = Stat(variant).st_mtim;
    NextTimeStamp(variant);
    const int fd = ::open(variant.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "w", 1, 0), 1);
    if (setModificationTimeBack) {
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
}

// A tmpfs (or a file system of `type`) of the case's own in the other
// folder, where this process may mount one, holding a file of `contents`,
// which the variant links to.
SetUpStep LinkVariantToAnotherFileSystem(std::string contents, const char* type = "tmpfs",
                                         const char* options = "size=8m")
{
    return [=](const Folders& f) {
        const fs::path mount = f.other / type;
        fs::create_directory(mount);
        if (::mount("zandrel-test", mount.c_str(), type, MS_NOSUID | MS_NODEV, options) != 0)
            return MustWork(false, "mount another file system");
        std::ofstream(mount / "file") << contents;
        return MakeLink(f.dir, kVariant, mount / "file");
    };
}

SetUpStep MakeTheVariantSparse(testdir::SparseShape shape)
{
    return [=](const Folders& f) {
        return MustWork(testdir::AddExtents(fs::read_symlink(f.dir / kVariant), shape), "make the variant sparse");
    };
}

// The size of a sparse variant: a few bytes of data, the rest a hole.
constexpr off_t kSparseSize = off_t{16} << 20;

// The sparse variants, copied through a buffer to another file system: a
// few bytes at each end; or an extent longer than a chunk, then a hole,
// then another, each chunk of each extent landing at its own offset.
const testdir::SparseShape kHeadAndTail{kSparseSize, {{0, "head"}, {kSparseSize - 4, "tail"}}, kSparseSize / 2};
const testdir::SparseShape kLongExtents{
    kSparseSize,
    {{0, testdir::Numbered(files::testing::kChunkBytes + 5000)},
     {kSparseSize - off_t(files::testing::kChunkBytes + 3000), testdir::Numbered(files::testing::kChunkBytes + 3000, 7)}},
    kSparseSize / 2};
// Its last extent a single byte, which the plain copy reads alone and must
// go on from.
const testdir::SparseShape kOneByteAtTheEnd{kSparseSize + 1, {{0, "head"}, {kSparseSize, "t"}}, kSparseSize / 2};

std::vector<SetUpStep> SparseVariantOnAnotherFileSystem(const testdir::SparseShape& shape)
{
    return {LinkVariantToAnotherFileSystem(shape.extents.front().bytes), MakeTheVariantSparse(shape)};
}

// A private folder in the other folder: `inner` below `private`, the file
// `secret` in it readable by all.
SetUpStep ReadableFileBelowAPrivateFolder()
{
    return [](const Folders& f) {
        const fs::path inner = f.other / "private" / "inner";
        fs::create_directories(inner);
        std::ofstream(inner / "secret") << "the key";
        std::string why = MustWork(::chmod((inner / "secret").c_str(), 0644) == 0, "chmod");
        why += MustWork(::chmod(inner.c_str(), 0755) == 0, "chmod");
        return why + MustWork(::chmod((f.other / "private").c_str(), 0700) == 0, "chmod");
    };
}

SetUpStep OtherFolderPrivate()
{
    return [](const Folders& f) { return MustWork(::chmod(f.other.Path().c_str(), 0700) == 0, "chmod"); };
}

// A memory file of this process, of mode 0777, that a link reaches through
// /proc; closed when its case is over.
int gMemfd = -1;

SetUpStep LinkVariantToAMemfd()
{
    return [](const Folders& f) {
        gMemfd = ::memfd_create("secret", 0);
        if (gMemfd < 0 || ::write(gMemfd, "the key", 7) != 7 || ::fchmod(gMemfd, 0777) != 0)
            return MustWork(false, "make a memory file");
        return MakeLink(f.dir, kVariant, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(gMemfd));
    };
}

void CloseMemfd(const TempDir&) { ::close(std::exchange(gMemfd, -1)); }

// As root one of another user's (root may lease it), as anyone else one of
// root's, which they may read but not lease.
SetUpStep LinkVariantToAnotherOwnersCopy()
{
    return [](const Folders& f) {
        if (::geteuid() != 0)
            return Stat("/etc/passwd").st_uid == 0 ? MakeLink(f.dir, kVariant, "/etc/passwd")
                                                   : std::string("/etc/passwd is not root's");
        std::string why = WriteElsewhere("theirs", "msts variant of QK_110b")(f) + GiveAway("theirs")(f);
        return why.empty() ? LinkVariantToElsewhere("theirs")(f) : why;
    };
}

// A descriptor of the variant open for writing, held by the test through
// the switch; closed when its case is over.
int gWriter = -1;

SetUpStep HoldVariantOpenForWriting()
{
    return [](const Folders& f) {
        gWriter = ::open((f.dir / kVariant).c_str(), O_WRONLY | O_CLOEXEC);
        return MustWork(gWriter >= 0, "open the variant for writing");
    };
}

void CloseWriter(const TempDir&)
{
    if (gWriter >= 0)
        ::close(std::exchange(gWriter, -1));
}

// A writable shared mapping of the variant, held through the switch, every
// page dirty before the switch looks; rewritten after the first chunk.
std::pair<void*, std::size_t> gMapping{nullptr, 0};

SetUpStep RewriteThroughADirtyMapping()
{
    return [](const Folders& f) {
        const std::size_t size = files::testing::kChunkBytes + 5000;
        f.dir.Write(kVariant, std::string(size, 'v'));
        const int fd = ::open((f.dir / kVariant).c_str(), O_RDWR | O_CLOEXEC);
        void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            ::close(fd);
        if (map == MAP_FAILED)
            return MustWork(false, "map the variant");
        std::memset(map, 'v', size);
        gMapping = {map, size};
        files::testing::SetChunkHook([map, size](std::uint64_t copied) {
            if (copied == files::testing::kChunkBytes)
                std::memset(map, 'w', size);
            return 0;
        });
        return std::string();
    };
}

void Unmap(const TempDir&)
{
    if (gMapping.first != nullptr)
        ::munmap(std::exchange(gMapping.first, nullptr), gMapping.second);
}

// The folder's owner has it hand down an ACL from the first rename on.
SetUpStep FolderDefaultAclAtTheFirstRename(Acl acl)
{
    return [=](const Folders& f) {
        files::testing::SetStepHook([dir = f.dir.Path(), acl, done = false](files::testing::Step step) mutable {
            if (step == files::testing::Step::kRename && !std::exchange(done, true) && !testdir::SetDefaultAcl(dir, acl))
                ADD_FAILURE() << "cannot set a default access control list: " << std::strerror(errno);
            return 0;
        });
        return std::string();
    };
}

// --- Pseudo file systems ---------------------------------------------------------

// Where the README's pseudo file systems are, or may be mounted by root: a
// regular file of each that everyone may read, so that only the file
// system's type refuses it. The mount the case made, unmounted by its check.
fs::path gPseudoMount;

struct PseudoFileSystem {
    const char* title;
    const char* type;     // for mount(2), where it is not mounted already
    unsigned long magic;  // statfs' f_type
    const char* options;  // the mount's, so that everyone may search its root
    std::vector<const char*> places;  // where one may be mounted already
};

// The message queue the mqueue case makes, which is its file there.
std::string gQueue;

void RemoveQueue()
{
    if (!gQueue.empty())
        ::mq_unlink(std::exchange(gQueue, {}).c_str());
}

std::string LinkVariantToAPseudoFile(const Folders& f, const PseudoFileSystem& pseudo)
{
    if (std::string_view(pseudo.type) == "mqueue") {
        gQueue = "/zandrel-test-" + std::to_string(::getpid());
        const mqd_t queue = ::mq_open(gQueue.c_str(), O_CREAT | O_RDONLY, 0644, nullptr);
        if (queue != mqd_t(-1))
            ::mq_close(queue);
    }
    std::vector<fs::path> places(pseudo.places.begin(), pseudo.places.end());
    const fs::path mount = f.other / pseudo.type;
    if (std::string_view(pseudo.type) == "nsfs") {
        // A namespace's file, bound elsewhere as `ip netns` keeps them:
        // reached through no /proc link.
        std::ofstream(mount).put('\0');
        if (::mount("/proc/self/ns/net", mount.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            gPseudoMount = mount;
            places.insert(places.begin(), mount);
        }
    } else {
        fs::create_directory(mount);
        if (::mount("zandrel-test", mount.c_str(), pseudo.type, MS_NOSUID | MS_NODEV | MS_NOEXEC, pseudo.options) == 0) {
            gPseudoMount = mount;
            places.insert(places.begin(), mount);
        }
    }
    std::error_code ignored;
    for (const fs::path& place : places) {
        struct statfs fs {};
        if (::statfs(place.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != pseudo.magic)
            continue;
        if (fs::is_regular_file(place))
            return MakeLink(f.dir, kVariant, place);
        const auto options = fs::directory_options::skip_permission_denied;
        for (fs::recursive_directory_iterator it(place, options, ignored), end; !ignored && it != end;
             it.increment(ignored)) {
            if (it.depth() > 2) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0444 &&
                st.st_uid == 0 && it->path().filename() != "uevent")  // sysfs' uevent answers a read by an event
                return MakeLink(f.dir, kVariant, it->path());
        }
    }
    if (!gPseudoMount.empty())
        ::umount2(std::exchange(gPseudoMount, {}).c_str(), MNT_DETACH);
    RemoveQueue();
    return std::string("no file of ") + pseudo.type + " that everyone may read here";
}

// No temporary was made but for QK_110a and QK_110c: not a byte of QK_110b's
// variant was read.
int gTemporariesMade = 0;

SetUpStep CountTemporaries()
{
    return [](const Folders&) {
        gTemporariesMade = 0;
        files::testing::SetStepHook([](files::testing::Step step) {
            gTemporariesMade += step == files::testing::Step::kCreate ? 1 : 0;
            return 0;
        });
        return std::string();
    };
}

void NoByteOfThePseudoFileRead(const TempDir&)
{
    EXPECT_EQ(gTemporariesMade, 2) << "a temporary was made for the pseudo file";
    if (!gPseudoMount.empty())
        ::umount2(std::exchange(gPseudoMount, {}).c_str(), MNT_DETACH);
    RemoveQueue();
}

// Each pseudo file system that the README names, and those like them.
const PseudoFileSystem kPseudoFileSystems[] = {
    {"Proc", "proc", 0x9fa0, nullptr, {"/proc"}},
    {"Sysfs", "sysfs", 0x62656572, nullptr, {"/sys/kernel", "/sys"}},
    {"Debugfs", "debugfs", 0x64626720, "mode=0755", {"/sys/kernel/debug"}},
    {"Tracefs", "tracefs", 0x74726163, "mode=0755", {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}},
    {"Securityfs", "securityfs", 0x73636673, nullptr, {"/sys/kernel/security"}},
    {"CgroupV1", "cgroup", 0x27e0eb, "none,name=zandrel-test",
     {"/sys/fs/cgroup/pids", "/sys/fs/cgroup/memory", "/sys/fs/cgroup/cpu"}},
    {"Cgroup2", "cgroup2", 0x63677270, nullptr, {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}},
    {"Bpf", "bpf", 0xcafe4a11, "mode=0755", {"/sys/fs/bpf"}},
    {"Configfs", "configfs", 0x62656570, nullptr, {"/sys/kernel/config"}},
    {"Pstore", "pstore", 0x6165676c, nullptr, {"/sys/fs/pstore"}},
    {"Fusectl", "fusectl", 0x65735543, nullptr, {"/sys/fs/fuse/connections"}},
    {"BinfmtMisc", "binfmt_misc", 0x42494e4d, nullptr, {"/proc/sys/fs/binfmt_misc"}},
    {"Mqueue", "mqueue", 0x19800202, nullptr, {"/dev/mqueue"}},
    {"Nsfs", "nsfs", 0x6e736673, nullptr, {"/run/netns"}},
};

// --- The table: checks afterwards --------------------------------------------------

Check EngineIs(std::string contents)
{
    return [=](const TempDir& d) { EXPECT_EQ(d.Read(kEngine), contents); };
}

const Check kEngineIsTheVariant = EngineIs("msts variant of QK_110b");

Check DosIs(std::optional<std::string> value)
{
    return [=](const TempDir& d) { EXPECT_EQ(DosAttribute(d / kEngine), value); };
}

Check AclIs(std::optional<Acl> acl)
{
    return [=](const TempDir& d) {
        EXPECT_EQ(Attribute(d / kEngine, kAccessAcl), acl ? std::optional(AclBlob(*acl)) : std::nullopt);
    };
}

Check HasAnAcl()
{
    return [](const TempDir& d) { EXPECT_NE(Attribute(d / kEngine, kAccessAcl), std::nullopt); };
}

Check ModeIs(mode_t mode)
{
    return [=](const TempDir& d) { EXPECT_EQ(Mode(d / kEngine), mode); };
}

Check OwnerIs(uid_t uid, gid_t gid)
{
    return [=](const TempDir& d) {
        EXPECT_EQ(Stat(d / kEngine).st_uid, uid);
        EXPECT_EQ(Stat(d / kEngine).st_gid, gid);
    };
}

Check NotReadableBy(uid_t uid)
{
    return [=](const TempDir& d) { EXPECT_FALSE(MayReadAs(d / kEngine, uid)); };
}

// What a new engine gets, as a new file of the running user: its owner,
// the mode the umask leaves, no attributes.
void ExpectEngineMadeAnew(const TempDir& dir)
{
    const fs::path engine = dir / kEngine;
    EXPECT_FALSE(fs::is_symlink(engine));
    EXPECT_EQ(dir.Read(kEngine), "msts variant of QK_110b");
    const mode_t umask = ::umask(0);
    ::umask(umask);
    EXPECT_EQ(Mode(engine), 0666 & ~umask);
    EXPECT_EQ(Stat(engine).st_uid, ::geteuid());
    EXPECT_EQ(DosAttribute(engine), std::nullopt);
    EXPECT_EQ(Attribute(engine, kAccessAcl), std::nullopt);
}

void DevNullStaysADevice(const TempDir&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }

void EngineIsWhatTheVariantLinksTo(const TempDir& d)
{
    std::ifstream in(fs::read_symlink(d / kVariant));
    EXPECT_EQ(d.Read(kEngine), std::string(std::istreambuf_iterator<char>(in), {}));
}

Check IsSparseCopyOf(testdir::SparseShape shape)
{
    return [=](const TempDir& d) { EXPECT_EQ(testdir::SparseCopyProblems(d / kEngine, shape), std::vector<std::string>{}); };
}

// Unmounts the tmpfs that the variant links to.
void UnmountTheVariantsFileSystem(const TempDir& dir)
{
    ::umount2(fs::read_symlink(dir / kVariant).parent_path().c_str(), MNT_DETACH);
}

// Gives the engine back the mode the test needs to read it, where the case
// took its reading away; `was` checks the mode the switch left it.
Check MakeTheEngineReadable(std::optional<mode_t> was = std::nullopt)
{
    return [=](const TempDir& d) {
        if (was) {
            EXPECT_EQ(Mode(d / kEngine), *was);
        }
        ::chmod((d / kEngine).c_str(), 0644);
    };
}

// Neither the new engine nor QK_110c has the folder's ACL, nor lets the
// user it names in.
void NoEngineHasTheFoldersAcl(const TempDir& d)
{
    for (const char* engine : {kEngine, "QK_110c.ENG"}) {
        EXPECT_EQ(Attribute(d / engine, kAccessAcl), std::nullopt) << engine;
        EXPECT_EQ(Mode(d / engine), 0644u) << engine;
        EXPECT_FALSE(MayReadAs(d / engine, kOtherUser) && Attribute(d / engine, kAccessAcl)) << engine;
    }
}

// --- The table: the rows ----------------------------------------------------------

const Acl kAclWithAnotherReader{UserObj(6), User(kOtherUser, 4), GroupObj(0), Mask(4), Other(0)};
const Acl kAclKept{UserObj(6), User(kOtherUser, 4), GroupObj(4), Mask(4), Other(4)};
const Acl kAclNamedReader{UserObj(6), User(kOtherUser, 4), GroupObj(4), Mask(4), Other(0)};
const Acl kAclOfTheThirdUserOnly{UserObj(6), User(kThirdUser, 4), GroupObj(0), Mask(4), Other(0)};
const Acl kFolderDefaultAcl{UserObj(7), User(kOtherUser, 4), GroupObj(5), Mask(5), Other(5)};

// Named readers with ids from `first` on, each allowed to read, among the
// entries `before` and `after`.
Acl WithNamed(Acl before, std::uint16_t tag, std::uint32_t first, std::uint32_t count, const Acl& after)
{
    for (std::uint32_t id = first; id < first + count; ++id)
        before.push_back({tag, 4, id});
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

// More named readers than fit the first buffer an attribute is read into.
const Acl kAclLarge = WithNamed({UserObj(6)}, posix::AclEntry::kUser, 5100, 40, {GroupObj(4), Mask(4), Other(4)});
// 400 named users and 12 named groups, each allowed to read.
const Acl kAclHuge = WithNamed(WithNamed({UserObj(6)}, posix::AclEntry::kUser, 6000, 400, {GroupObj(4)}),
                               posix::AclEntry::kGroup, 7000, 12, {Mask(4), Other(4)});

const char* const kSambaHidden = "0x22\0\4\0\4\0\0\0\x22\0\0\0";

// Steps, one list made of several.
std::vector<SetUpStep> Steps(std::vector<std::vector<SetUpStep>> parts)
{
    std::vector<SetUpStep> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Hostile> HostileCases()
{
    using enum files::testing::Step;
    std::vector<Hostile> cases{
        // A downloaded archive's link to what only the user may read.
        {"VariantLinksToASecret", kAnyone, {WriteElsewhere("secret", "the key", 0600), LinkVariantToElsewhere("secret")},
         Fails(loco::frWouldDisclose)},
        {"VariantLinksToProcSelfEnviron", kAnyone, {LinkVariantTo("/proc/self/environ")},
         Fails(loco::frVariantNotAFile)},
        // A mod manager's deployment folder: links to files as readable.
        {"VariantLinksToAFileAsReadable", kAnyone,
         {WriteElsewhere("deployed", "deployed variant"), LinkVariantToElsewhere("deployed")}, kSwitches,
         {EngineIs("deployed variant")}},
        {"PrivateVariantOverPrivateEngine", kAnyone, {Chmod(kVariant, 0600), Chmod(kEngine, 0600)}, kSwitches,
         {kEngineIsTheVariant}},
        {"PrivateVariantOverReadableEngine", kAnyone, {Chmod(kVariant, 0600)}, Fails(loco::frWouldDisclose)},
        {"GroupVariantOverGroupEngine", kAnyone, {Chmod(kVariant, 0640), Chmod(kEngine, 0640)}, kSwitches,
         {kEngineIsTheVariant}},
        // Root keeps the engine's owner, who must not gain the variant's contents.
        {"PrivateVariantOverAnotherUsersEngine", kRoot,
         {Chmod(kVariant, 0600), Chmod(kEngine, 0600), Chown(kEngine, kOtherUser, 0)}, Fails(loco::frWouldDisclose)},
        {"GroupVariantOverAnotherGroupsEngine", kRoot,
         {Chmod(kVariant, 0640), Chmod(kEngine, 0640), Chown(kEngine, 0, kOtherGroup)}, Fails(loco::frWouldDisclose)},
        {"EngineAclLetsAnotherUserRead", kAnyone, {Chmod(kVariant, 0640), SetAcl(kEngine, kAclWithAnotherReader)},
         Fails(loco::frWouldDisclose)},
        {"EngineAclIsKept", kAnyone, {SetAcl(kEngine, kAclKept)}, kSwitches, {AclIs(kAclKept), ModeIs(0644)}},
        // Real values as Wine and Samba write them, hex after "0x": read as
        // decimal, "0x20" (archive) would count as system.
        {"DosArchiveIsKept", kAnyone, {SetDos("0x20")}, kSwitches, {DosIs("0x20")}},
        {"DosHiddenWithSambasBinaryPartIsKept", kAnyone, {SetDos(std::string(kSambaHidden, 16))}, kSwitches,
         {DosIs(std::string(kSambaHidden, 16))}},
        {"EmptyDosAttributeIsKept", kAnyone, {SetDos("")}, kSwitches, {DosIs("")}},
        {"DosArchiveKeptAmongManyAttributes", kAnyone, {SetManyUserAttributes(), SetDos("0x20")}, kSwitches,
         {DosIs("0x20")}},
        {"DosReadOnlyEngine", kAnyone, {SetDos("0x21")}, Fails(loco::frEngineReadOnly)},
        {"DosReadOnlyInUpperCaseHex", kAnyone, {SetDos("0X2B")}, Fails(loco::frEngineReadOnly)},
        // Kept as they were, the bits would make the new contents run with
        // the owner's rights.
        {"SetuidAndSetgidEngine", kAnyone, {Chmod(kEngine, 06755)}, kSwitches, {ModeIs(0755)}},
        // Over a private engine, which nobody else could read from anyway:
        // still no byte of the pseudo file is copied.
        {"VariantLinksToProcSelfStatusOverAPrivateEngine", kAnyone,
         {Chmod(kEngine, 0600), LinkVariantTo("/proc/self/status")}, Fails(loco::frVariantNotAFile)},
        {"FileSizeLimitBelowTheVariant", kAnyone, {WriteVariant(std::string(64 << 10, 'v')), LimitFileSize(16 << 10)},
         Fails(loco::frDiskRefused)},
        {"VariantTruncatedWhileCopied", kAnyone,
         Steps({{WithoutLease()}, WatchVariant([](const fs::path& v) { fs::resize_file(v, 100); })}),
         Fails(loco::frVariantChanged)},
        // Cut short after its first chunk, it ends before its size.
        {"VariantTruncatedAfterItsFirstChunk", kAnyone,
         {WithoutLease(), WriteVariant(std::string(files::testing::kChunkBytes + 5000, 'v')),
          ChangeVariantWhenCopied(files::testing::kChunkBytes, [](const fs::path& v) { fs::resize_file(v, 100); })},
         Fails(loco::frVariantChanged)},
        {"VariantGrownWhileCopied", kAnyone,
         Steps({{WithoutLease()}, WatchVariant([](const fs::path& v) { fs::resize_file(v, 2 * kWatchedSize); })}),
         Fails(loco::frVariantChanged)},
        // Through a link to another folder, judged as closely.
        {"LinkedVariantTruncatedWhileCopied", kAnyone,
         {WithoutLease(), WriteElsewhere("variant", std::string(kWatchedSize, 'v')), LinkVariantToElsewhere("variant"),
          ChangeVariantWhenCopied(kWatchedSize, [](const fs::path& v) { fs::resize_file(v, 100); })},
         Fails(loco::frVariantChanged)},
        // Its modification time long before its change time: the change
        // time, compared with itself, tells that nothing changed.
        {"BackdatedVariantWithoutLease", kAnyone, {WithoutLease(), BackdateTheVariant()}, kSwitches,
         {kEngineIsTheVariant}},
        {"VariantRewrittenWhileCopied", kAnyone,
         Steps({{WithoutLease()}, WatchVariant([](const fs::path& v) { RewriteFirstByte(v, false); })}),
         Fails(loco::frVariantChanged)},
        // Round two. A file the running user may read, but only through a
        // folder that keeps everyone else out.
        {"VariantLinksToAReadableFileInAPrivateFolder", kAnyone,
         {WriteElsewhere("secret", "the key"), OtherFolderPrivate(), LinkVariantToElsewhere("secret")},
         Fails(loco::frWouldDisclose)},
        // And where no lease is had (a file system without leases, a file
        // not ours to lease): the way is judged all the same.
        {"VariantLinksToAReadableFileInAPrivateFolderWithoutLease", kAnyone,
         {WithoutLease(), WriteElsewhere("secret", "the key"), OtherFolderPrivate(), LinkVariantToElsewhere("secret")},
         Fails(loco::frWouldDisclose)},
        // The same, the private folder one above the file's own: every
        // folder on the way counts, not only the first and the last.
        {"VariantLinksToAReadableFileBelowAPrivateFolder", kAnyone,
         {ReadableFileBelowAPrivateFolder(), LinkVariantToElsewhere("private/inner/secret")},
         Fails(loco::frWouldDisclose)},
        // A memory file of mode 0777 held by a process, reached through /proc:
        // no folder on disk tells who may reach it. Followed name by name,
        // the link /proc shows for it leads nowhere.
        {"VariantLinksToAMemoryFileThroughProc", kAnyone, {LinkVariantToAMemfd()},
         Fails(loco::frVariantMissing), {CloseMemfd}},
        // procfs shows regular files whose contents and readers are not what
        // their modes say.
        {"VariantLinksToAFileOfProcfs", kAnyone, {LinkVariantTo("/proc/self/status")}, Fails(loco::frVariantNotAFile)},
        // First match decides: a deny entry for a user is a deny, though
        // others may read.
        {"VariantAclDeniesAUserOthersMayRead", kAnyone,
         {SetAcl(kVariant, {UserObj(6), User(kOtherUser, 0), GroupObj(4), Mask(4), Other(4)})},
         Fails(loco::frWouldDisclose)},
        // The owning group is kept out of the variant, though others may read.
        {"VariantKeepsItsGroupOutTheEngineLetsItIn", kRoot,
         {Chmod(kVariant, 0604), Chown(kVariant, 0, kOtherGroup), Chmod(kEngine, 0640), Chown(kEngine, 0, kOtherGroup)},
         Fails(loco::frWouldDisclose)},
        // An engine whose list keeps its group out and lets one user in,
        // over a variant only that user may read besides its owner: both are
        // kept, and the switch goes ahead.
        {"EngineAclKeepsItsGroupOutForAVariantOfOneReader", kAnyone,
         {SetAcl(kVariant, kAclOfTheThirdUserOnly), SetAcl(kEngine, kAclOfTheThirdUserOnly)}, kSwitches,
         {AclIs(kAclOfTheThirdUserOnly), ModeIs(0640)}},
        // Nothing but a regular file is opened: a terminal's master is not
        // made and let go again.
        {"VariantLinksToPtmx", kAnyone, {LinkVariantTo("/dev/ptmx")}, Fails(loco::frVariantNotAFile)},
        // An engine that cannot be read has attributes that cannot be read:
        // its read-only mark could not be honoured, nor its list kept.
        {"EngineUnreadableWithAttributes", kNotRoot, {SetDos("0x21"), Chmod(kEngine, 0220)},
         Fails(loco::frAttributesUnreadable), {DosIs("0x21")},
         {MakeTheEngineReadable()}},
        // The kernel lets no one but root read a "user." attribute of a file
        // they may not read: a DOS attribute on an engine the user may write
        // but not read can be neither kept nor honoured, though it marks no
        // more than the archive bit. Without one, the engine switches.
        {"EngineUnreadableWithADosArchiveBit", kNotRoot, {SetDos("0x20"), Chmod(kEngine, 0220)},
         Fails(loco::frAttributesUnreadable),
         {DosIs("0x20")}, {MakeTheEngineReadable()}},
        {"EngineUnreadableWithoutAttributes", kNotRoot, {Chmod(kEngine, 0220)}, kSwitches,
         {kEngineIsTheVariant, DosIs(std::nullopt)}, {MakeTheEngineReadable(0220)}},
        // Its ACL, a "system." attribute, is read all the same, and kept.
        {"EngineUnreadableWithAnAcl", kNotRoot,
         {SetAcl(kEngine, {UserObj(2), User(kOtherUser, 0), GroupObj(0), Mask(0), Other(0)})}, kSwitches,
         {kEngineIsTheVariant, HasAnAcl()}, {MakeTheEngineReadable(0200)}},
        // A link as engine is replaced like a missing engine: nothing of
        // what it leads to, and that stays as it was.
        {"EngineLinksToAReadOnlyFile", kAnyone, {WriteElsewhere("read-only", "theirs", 0444), LinkEngineToElsewhere("read-only")},
         kSwitches, {ExpectEngineMadeAnew}},
        {"EngineLinksToDevNull", kAnyone, {LinkEngineTo("/dev/null")}, kSwitches,
         {ExpectEngineMadeAnew, DevNullStaysADevice}},
        {"EngineLinksToAnotherUsersFile", kRoot,
         {WriteElsewhere("theirs", "theirs", 0600), GiveAway("theirs"), LinkEngineToElsewhere("theirs")}, kSwitches,
         {ExpectEngineMadeAnew}},
        {"FlushFailsWithEio", kAnyone, {FailQK110bStep(kFlush)}, Fails(loco::frDiskRefused)},
        // A deployment folder on another file system, where the kernel's copy
        // does not reach: the plain copy must do it.
        {"VariantLinksToAFileOnAnotherFileSystem", kAnyone, {LinkVariantToAnotherFileSystem("deployed variant")},
         kSwitches, {EngineIs("deployed variant"), UnmountTheVariantsFileSystem}},
        // Sparse there, it is copied extent by extent through a buffer (no
        // kernel copy between the two), and keeps its holes.
        {"SparseVariantOnAnotherFileSystem", kAnyone, SparseVariantOnAnotherFileSystem(kHeadAndTail), kSwitches,
         {IsSparseCopyOf(kHeadAndTail), UnmountTheVariantsFileSystem}},
        {"SparseVariantEndingInOneByteOnAnotherFileSystem", kAnyone, SparseVariantOnAnotherFileSystem(kOneByteAtTheEnd),
         kSwitches, {IsSparseCopyOf(kOneByteAtTheEnd), UnmountTheVariantsFileSystem}},
        // On a file system without extended attributes (ramfs), which has
        // no ACL to read: none, and the variant is copied.
        {"VariantLinksToAFileOnAFileSystemWithoutAttributes", kAnyone,
         {LinkVariantToAnotherFileSystem("variant without attributes", "ramfs", "mode=0755")}, kSwitches,
         {EngineIs("variant without attributes"), UnmountTheVariantsFileSystem}},
        {"FileSizeLimitInThePlainCopy", kAnyone,
         {LinkVariantToAnotherFileSystem(std::string(64 << 10, 'v')), LimitFileSize(16 << 10)},
         Fails(loco::frDiskRefused),
         {UnmountTheVariantsFileSystem}},
        // An ACL that names someone without letting anyone but the owner read.
        {"PrivateVariantOverEngineAclOfNoReaders", kAnyone,
         {Chmod(kVariant, 0600), SetAcl(kEngine, {UserObj(6), User(kOtherUser, 0), GroupObj(0), Mask(0), Other(0)})},
         kSwitches, {kEngineIsTheVariant}},
        // The engine's ACL names the variant's group, which may read it.
        // (A group of no user's number: as a user, the owner or root would read.)
        {"EngineAclNamesTheVariantsGroup", kRoot,
         {Chmod(kVariant, 0640), Chown(kVariant, 0, kOtherGroup),
          SetAcl(kEngine, {UserObj(6), GroupObj(0), Group(kOtherGroup, 4), Mask(4), Other(0)})},
         kSwitches, {kEngineIsTheVariant}},
        // The mask lets in the named reader, not the engine's group: its
        // group entry says no, whatever the mode's group bits (the mask) say.
        {"EngineAclKeepsItsGroupOutThoughTheMaskLetsIn", kRoot,
         {Chown(kVariant, 0, kOtherGroup), SetAcl(kVariant, kAclWithAnotherReader), SetAcl(kEngine, kAclWithAnotherReader)},
         kSwitches, {kEngineIsTheVariant}},
        // Root reads everything anyway: naming it in the engine's ACL lets no
        // one in (seen as an ordinary user; as root it is the user itself).
        {"EngineAclNamesRoot", kAnyone,
         {Chmod(kVariant, 0600), SetAcl(kEngine, {UserObj(6), User(0, 4), GroupObj(0), Mask(4), Other(0)})}, kSwitches,
         {kEngineIsTheVariant}},
        // An ACL that cannot be given to the new engine fails it, rather than
        // letting it lose the ACL.
        {"AclThatCannotBeKeptFailsTheEntry", kAnyone, {FailEveryStep(kAcl), SetAcl(kEngine, kAclKept)},
         Fails(loco::frAttributesNotKept)},
        {"ModeThatCannotBeSetFailsTheEntry", kAnyone, {FailQK110bStep(kMode)}, Fails(loco::frAttributesNotKept)},
        // The engine's ACL lets its group read, which the variant does not.
        {"EngineAclLetsItsGroupRead", kAnyone,
         {Chmod(kVariant, 0600), SetAcl(kEngine, {UserObj(6), User(kOtherUser, 0), GroupObj(4), Mask(4), Other(0)})},
         Fails(loco::frWouldDisclose)},
        // The variant's mask keeps its named reader out, whom the engine's
        // same entry lets in.
        {"VariantAclMasksItsNamedReaderOut", kAnyone,
         {SetAcl(kVariant, {UserObj(6), User(kOtherUser, 4), GroupObj(0), Mask(0), Other(0)}),
          SetAcl(kEngine, kAclWithAnotherReader)},
         Fails(loco::frWouldDisclose)},
        {"NamedReaderTheVariantLetsInToo", kAnyone, {SetAcl(kVariant, kAclNamedReader), SetAcl(kEngine, kAclNamedReader)},
         kSwitches, {kEngineIsTheVariant, AclIs(kAclNamedReader), ModeIs(0640)}},
        // Set after the files were made, the folder's default ACL would reach
        // every file made now; the new engine keeps the old one's none.
        {"FolderDefaultAclDoesNotReachTheEngine", kAnyone, {SetFolderDefaultAcl(kFolderDefaultAcl)}, kSwitches,
         {kEngineIsTheVariant, AclIs(std::nullopt), ModeIs(0644)}},
        // Round three. Swapped for a decoy between its status and its
        // attributes, the engine would lend the check its mode and the decoy
        // its ACL, whose mask of nothing hides the reader it names; the mode
        // set last would open that mask. Read through one descriptor, both
        // are the engine's.
        {"EngineSwappedForADecoyBetweenItsStatusAndItsAttributes", kAnyone,
         {NeedsProcSelfFd(), [](const Folders& f) { return f.dir.Write("decoy", "decoy"), std::string(); },
          Chmod(kVariant, 0640), Chmod(kEngine, 0640),
          SetAcl("decoy", {UserObj(6), User(kOtherUser, 4), GroupObj(0), Mask(0), Other(0)}),
          AtQK110bStep(kEngineAttributes,
                       [](const fs::path& dir) { return Exchange(dir / kEngine, dir / "decoy"), 0; })},
         kSwitches, {kEngineIsTheVariant, AclIs(std::nullopt), NotReadableBy(kOtherUser)}},
        // The folder's owner has it hand down an ACL from the first rename
        // on: each later temporary inherits it, which the mode set last would
        // unmask. Read from each temporary, it is taken off each.
        {"FolderDefaultAclAddedAtTheFirstRename", kAnyone,
         {Having(testdir::Feature::kAttributes), FolderDefaultAclAtTheFirstRename(kFolderDefaultAcl)},
         kSwitches, {NoEngineHasTheFoldersAcl}},
        // 400 named readers and 12 named groups, on both: the check asks each
        // user once, not each user in every combination of the groups.
        {"AclOf400UsersAnd12GroupsOnBoth", kAnyone, {SetAcl(kVariant, kAclHuge), SetAcl(kEngine, kAclHuge)}, kSwitches,
         {kEngineIsTheVariant, AclIs(kAclHuge)}},
        {"LargeEngineAclIsKept", kAnyone, {SetAcl(kEngine, kAclLarge)}, kSwitches, {AclIs(kAclLarge)}},
        // The variant lets in a named reader, but not the one the engine names.
        {"VariantLetsInAnotherNamedReader", kAnyone,
         {SetAcl(kVariant, {UserObj(6), User(kOtherUser + 1, 4), GroupObj(0), Mask(4), Other(0)}),
          SetAcl(kEngine, kAclWithAnotherReader)},
         Fails(loco::frWouldDisclose)},
        // A group of the same number as the engine's named user is not that user.
        {"VariantLetsInAGroupOfTheReadersNumber", kAnyone,
         {SetAcl(kVariant, {UserObj(6), GroupObj(0), Group(kOtherUser, 4), Mask(4), Other(0)}),
          SetAcl(kEngine, kAclWithAnotherReader)},
         Fails(loco::frWouldDisclose)},
        // Root gives the new engine the old one's owner and group.
        {"AnotherUsersEngineKeepsItsOwner", kRoot, {Chown(kEngine, kOtherUser, kOtherGroup)}, kSwitches,
         {kEngineIsTheVariant, OwnerIs(kOtherUser, kOtherGroup)}},
        // Leased for its copy, the variant is refused while someone has it
        // open for writing, and fails where someone opens it so meanwhile
        // (here without writing a byte, which nothing else would see).
        {"VariantOpenForWritingWhenCopied", kAnyone, {VariantMayBeLeased(), HoldVariantOpenForWriting()},
         Fails(loco::frVariantChanged), {},
         {CloseWriter}},
        {"VariantOpenedForWritingWhileCopied", kAnyone,
         Steps({{VariantMayBeLeased()}, WatchVariant([](const fs::path& v) {
                    // Another process would wait here until the copy ends;
                    // this one must not.
                    const int fd = ::open(v.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                })}),
         Fails(loco::frVariantChanged)},
        // Renamed over between the look at its type and its open: the file
        // looked at is the one opened and copied, through its descriptor,
        // never the one swapped in. The engine is private, so that no other
        // check would refuse what the swapped-in file lets others read.
        {"VariantSwappedBetweenItsLookAndItsOpen", kAnyone,
         {Having(testdir::Feature::kProc), [](const Folders& f) { return f.dir.Write("swapped-in", "swapped in"), std::string(); }, Chmod(kEngine, 0600),
          AtQK110bStep(kOpenSource,
                       [](const fs::path& dir) { return fs::rename(dir / "swapped-in", dir / kVariant), 0; })},
         kSwitches, {kEngineIsTheVariant}},
        // A writer that is gone by the time the lease is taken leaves the
        // variant longer than it was when opened: the copy is of the file as
        // it is under the lease, to its end.
        {"VariantGrownJustBeforeItsLease", kAnyone,
         {VariantMayBeLeased(), AtQK110bStep(kLease,
                                             [](const fs::path& dir) {
                                                 std::ofstream(dir / kVariant, std::ios::app) << ", grown";
                                                 return 0;
                                             })},
         kSwitches, {EngineIs("msts variant of QK_110b, grown")}},
        // A variant no one writes switches, leased or not: as root one of
        // another user's (root may lease it), as anyone else one of root's,
        // which they may read but not lease.
        {"UnwrittenVariantOfAnotherOwner", kAnyone, {LinkVariantToAnotherOwnersCopy()}, kSwitches,
         {EngineIsWhatTheVariantLinksTo}},
        // Without a lease, a rewrite through a mapping whose pages are dirty
        // already changes neither the size nor the change time: the copy
        // holds the old first chunk and the new rest. A second read of the
        // variant, compared with the copy, tells.
        {"VariantRewrittenThroughAMappingWithoutALease", kAnyone, {WithoutLease(), RewriteThroughADirtyMapping()},
         Fails(loco::frVariantChanged),
         {}, {Unmap}},
        {"UnwrittenVariantWithoutALease", kAnyone, {WithoutLease()}, kSwitches, {kEngineIsTheVariant}},
        // A rewrite that sets the modification time back (as `touch -d`
        // does) still moves the change time, which no one can set.
        {"VariantRewrittenWithItsModificationTimeSetBack", kAnyone,
         Steps({{WithoutLease()}, WatchVariant([](const fs::path& v) { RewriteFirstByte(v, true); })}),
         Fails(loco::frVariantChanged)},
        {"SparseVariantOfLongExtentsOnAnotherFileSystem", kAnyone, SparseVariantOnAnotherFileSystem(kLongExtents),
         kSwitches, {IsSparseCopyOf(kLongExtents), UnmountTheVariantsFileSystem}},
    };
    // A file everyone may read on each pseudo file system, refused before a
    // temporary is made for it.
    for (const PseudoFileSystem& pseudo : kPseudoFileSystems)
        cases.push_back({std::string("VariantLinksToAPseudoFileOf") + pseudo.title, kAnyone,
                         {CountTemporaries(), [pseudo](const Folders& f) { return LinkVariantToAPseudoFile(f, pseudo); }},
                         Fails(loco::frVariantNotAFile), {NoByteOfThePseudoFileRead}});
    return cases;
}

// "", or why the first step that cannot be done here cannot.
std::string SpoilTheMiddleOne(const Hostile& c, const Folders& folders)
{
    for (const SetUpStep& step : c.setUp)
        if (std::string why = step(folders); !why.empty())
            return why;
    return "";
}

class HostileTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileTest, SwitchesOrFailsThatEntryOnly)
{
    const Hostile& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.needs == kRoot && !root)
        GTEST_SKIP() << "needs root, to give files to other users";
    if (c.needs == kNotRoot && root)
        GTEST_SKIP() << "root may read every file: runs as an ordinary user";
    TempDir dir, other;
    testdir::WriteThreeLocos(dir);
    HooksAndLimit hooks;
    const std::string whyNot = SpoilTheMiddleOne(c, {dir, other});
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
    const struct stat engineBefore = Stat(dir / kEngine);
    const auto dosBefore = DosAttribute(dir / kEngine);
    const bool dosSeen = dosBefore || errno == ENODATA || errno == ENOTSUP;  // not kept from us

    testdir::Recorder run;
    run.Run(loco::lvMSTS, dir.Dir(), testdir::kThreeLocos);
    hooks.Restore();

    const bool switches = c.outcome.switches;
    EXPECT_EQ(run.events, Expected(dir, switches));
    EXPECT_EQ(run.Reasons(), testdir::ReasonsOf(c.outcome));
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(dir.Read("QK_110c.ENG"), "msts variant of QK_110c");
    EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
    const struct stat engineAfter = Stat(dir / kEngine);
    for (const Check& undo : c.undo)
        undo(dir);
    if (!switches) {
        EXPECT_EQ(dir.Read(kEngine), "engine of QK_110b");
        EXPECT_EQ(engineAfter.st_ino, engineBefore.st_ino);
        EXPECT_EQ(engineAfter.st_mode, engineBefore.st_mode);
        if (dosSeen) {
            EXPECT_EQ(DosAttribute(dir / kEngine), dosBefore);
        }
    }
    for (const Check& check : c.checks)
        check(dir);
}

// Runs as root and once more as an ordinary user (scripts/test.sh).
INSTANTIATE_TEST_SUITE_P(EveryUser, HostileTest, ::testing::ValuesIn(HostileCases()),
                         [](const auto& caseInfo) { return caseInfo.param.title; });

// Runs `body` in a child whose mount namespace has no /proc at all, as in a
// container or a chroot; 3 where /proc cannot be hidden here.
testdir::ChildResult WithoutProc(const std::function<int()>& body)
{
    return testdir::RunInChild([&](int) {
        if (testdir::UnshareMounts() != 0 || ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0)
            return 3;
        return body();
    });
}

// Without /proc the engine is opened by its name to read its attributes,
// and keeps them.
TEST(WithoutProcTest, EngineKeepsItsDosAttributes)
{
    if (const std::string why = testdir::TakenAway(testdir::Feature::kAttributes); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    testdir::WriteThreeLocos(dir);
    ASSERT_TRUE(testdir::SetDosAttribute(dir / kEngine, "0x20"));
    const testdir::ChildResult child = WithoutProc([&] { return Switch(dir) == Expected(dir, true) ? 0 : 1; });
    if (child.ExitedWith(3))
        GTEST_SKIP() << "cannot unmount /proc in a mount namespace of its own here";
    EXPECT_TRUE(child.ExitedWith(0)) << "not every locomotive switched";
    EXPECT_EQ(dir.Read(kEngine), "msts variant of QK_110b");
    EXPECT_EQ(DosAttribute(dir / kEngine), "0x20");
}

// And the scan opens a regular entry by its name to read its DOS
// attributes, a link's target by its name in the folder the link led to:
// a hidden one is not listed.
TEST(WithoutProcTest, ScanSkipsAHiddenEntry)
{
    if (const std::string why = testdir::TakenAway(testdir::Feature::kAttributes); !why.empty())
        GTEST_SKIP() << why;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a hidden file in another folder" : "a hidden file");
        TempDir dir, other;
        testdir::WriteLoco(dir, "QK_110a");
        if (linked) {
            fs::rename(dir / "QK_110a.QKBP", other / "elsewhere");
            ASSERT_EQ(MakeLink(dir, "QK_110a.QKBP", other / "elsewhere"), "");
        }
        ASSERT_TRUE(testdir::SetDosAttribute(linked ? other / "elsewhere" : dir / "QK_110a.QKBP", "0x2"));
        const testdir::ChildResult child =
            WithoutProc([&] { return static_cast<int>(loco::ScanLocos(dir.Dir()).size()); });
        if (child.ExitedWith(3))
            GTEST_SKIP() << "cannot unmount /proc in a mount namespace of its own here";
        EXPECT_TRUE(child.ExitedWith(0)) << "the hidden entry was listed";
    }
}

std::size_t OpenDescriptors()
{
    const fs::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(fds, fs::directory_iterator()));
}

// Each folder on the way to a linked variant is held by a descriptor of its
// own, one after the other: all are closed once the switch is done, or a
// window kept open for many runs would run out of them.
TEST(DescriptorTest, SwitchThroughALinkLeavesNoDescriptorOpen)
{
    TempDir dir, other;
    testdir::WriteThreeLocos(dir);
    const fs::path deep = other / "mods" / "QK_110b";
    fs::create_directories(deep);
    std::ofstream(deep / "variant") << "linked variant";
    ASSERT_EQ(MakeLink(dir, kVariant, deep / "variant"), "");
    Switch(dir);  // the first opens what the process keeps for good
    const std::size_t before = OpenDescriptors();
    EXPECT_EQ(Switch(dir), Expected(dir, true));
    EXPECT_EQ(OpenDescriptors(), before);
}

// --- A variant written through a shared mapping -----------------------------

// A program keeps flipping the variant between all A and all B through a
// writable shared mapping, which changes neither its size nor, while its
// pages stay dirty, its change time. The mapping holds the file open for
// writing, so the lease is refused: every switch fails that entry, and none
// leaves an engine of both.
TEST(SharedMappingTest, RefusesAVariantFlippedThroughAWritableMapping)
{
    constexpr std::size_t kSize = 4 << 20;
    TempDir dir;
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
        testdir::WriteLoco(dir, base);
    const fs::path variant = dir / "QK_110b.QKTS";
    dir.Write("QK_110b.QKTS", std::string(kSize, 'A'));
    const std::string whyNot = MayLease(variant);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot << "; the README says what is not seen then";
    testdir::BackgroundChild flipper([&](int ready) {
        const int fd = ::open(variant.c_str(), O_RDWR);
        void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            ::_exit(1);
        ::close(fd);  // the mapping alone keeps the file open for writing
        (void)!::write(ready, "r", 1);
        for (char c = 'B';; c = c == 'A' ? 'B' : 'A')
            std::memset(map, c, kSize);
    });
    const bool flipping = flipper.Read(1) == "r";

    std::vector<testdir::Recorder> runs(flipping ? 20 : 0);
    std::size_t mixed = 0;
    for (testdir::Recorder& run : runs) {
        run.Run(loco::lvMSTS, dir.Dir(), testdir::kThreeLocos);
        const std::string engine = dir.Read("QK_110b.ENG");
        mixed += engine.find('A') != std::string::npos && engine.find('B') != std::string::npos;
    }
    flipper.Stop();

    ASSERT_TRUE(flipping) << "the flipper never mapped the variant";
    EXPECT_EQ(mixed, 0u);
    for (const testdir::Recorder& run : runs) {
        EXPECT_EQ(run.events, Expected(dir, false));
        EXPECT_EQ(run.Reasons(), std::vector{loco::frVariantChanged});
    }
    EXPECT_EQ(dir.Read("QK_110b.ENG"), "engine of QK_110b");
    EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
}

// --- Only regular files are opened --------------------------------------------

// The syscall `pid` is blocked in, as /proc tells it; -1 where it cannot tell.
long BlockedIn(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return file >> number ? number : -1;
}

// A writer that opens a FIFO waits until someone opens it for reading. A
// FIFO in the variant's place is never opened, so the writer waits on.
TEST(OnlyRegularFilesTest, FifoWithAWriterBlockedInOpenStaysBlocked)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const fs::path fifo = dir / "QK_110a.QKTS";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    testdir::BackgroundChild writer([&](int said) {
        if (::open(fifo.c_str(), O_WRONLY) >= 0)
            (void)!::write(said, "opened", 6);
        ::_exit(0);
    });
    const auto waiting = [&] { return BlockedIn(writer.Pid()) == SYS_openat || BlockedIn(writer.Pid()) == SYS_open; };
    for (int wait = 0; wait < 500 && !waiting(); ++wait)
        ::usleep(10000);
    ASSERT_TRUE(waiting()) << "the writer never came to wait";

    testdir::Recorder run;
    run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    // A writer let go runs on at once; give it the time to say so.
    ::usleep(200000);
    const long blockedIn = BlockedIn(writer.Pid());
    const std::string said = writer.Stop();

    EXPECT_EQ(run.events, std::vector<std::string>{testdir::FailedEvent(dir.Dir(), "QK_110a.ENG")});
    EXPECT_EQ(run.Reasons(), std::vector{loco::frVariantNotAFile});
    EXPECT_EQ(said, "") << "the writer's open came back: the FIFO was opened";
    EXPECT_TRUE(blockedIn == SYS_openat || blockedIn == SYS_open) << blockedIn;
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
}

// --- The temporary is never more readable than the engine it becomes --------

struct WindowCase {
    std::string title;
    // Sets up QK_110a in `dir`; returns why it cannot here, or "".
    std::function<std::string(const TempDir& dir)> setUp;
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.title; }
};

class TemporaryWindowTest : public ::testing::TestWithParam<WindowCase> {};

// Between its steps the temporary is looked at as another user would: each
// reader it lets in, the finished engine lets in too.
TEST_P(TemporaryWindowTest, NeverMoreReadableThanTheNewEngine)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const std::string whyNot = GetParam().setUp(dir);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
    std::vector<std::pair<files::testing::Step, posix::Access>> seen;
    testdir::HookGuard hooks([&](files::testing::Step step) {
        for (const std::string& name : Temporaries(dir.Path()))
            seen.emplace_back(step, testdir::AccessOf(dir / name));
        return 0;
    });
    testdir::Recorder run;
    run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    hooks.Clear();
    ASSERT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
    const posix::Access engine = testdir::AccessOf(dir / "QK_110a.ENG");

    std::vector<gid_t> groups{engine.group, kOtherGroup};
    for (const auto& [step, access] : seen)
        groups.push_back(access.group);
    for (const uid_t uid : {::geteuid(), kOtherUser, kThirdUser, uid_t{4323}})
        for (std::size_t combination = 0; combination < (std::size_t{1} << groups.size()); ++combination) {
            testdir::Reader reader{uid, {}};
            for (std::size_t g = 0; g < groups.size(); ++g)
                if ((combination >> g) & 1)
                    reader.groups.push_back(groups[g]);
            for (const auto& [step, access] : seen)
                if (testdir::MayRead({{}, access}, reader)) {
                    EXPECT_TRUE(testdir::MayRead({{}, engine}, reader))
                        << "before " << files::testing::StepName(step) << " user " << uid << " of " << reader.groups.size()
                        << " groups reads the temporary, not the engine";
                }
        }
    EXPECT_GE(seen.size(), 4u) << "the temporary was seen at too few steps";
}

INSTANTIATE_TEST_SUITE_P(EveryUser, TemporaryWindowTest, ::testing::Values(
    // The engine's list keeps its group out and lets one user in; given its
    // mode first, the temporary would let the group in.
    WindowCase{"EngineAclKeepsItsGroupOut", [](const TempDir& d) {
        const Folders f{d, d};
        std::string why = SetAcl("QK_110a.QKTS", kAclOfTheThirdUserOnly)(f) + SetAcl("QK_110a.ENG", kAclOfTheThirdUserOnly)(f);
        if (why.empty() && ::geteuid() == 0)
            why = Chown("QK_110a.ENG", 0, kOtherGroup)(f);
        return why;
    }},
    // The folder's default list names another user: made with it, the
    // temporary would let that user in once its mode opens the mask.
    WindowCase{"FolderDefaultAclNamesAnotherUser", [](const TempDir& d) {
        const Folders f{d, d};
        return SetFolderDefaultAcl({UserObj(7), User(kOtherUser, 4), GroupObj(5), Mask(5), Other(0)})(f) +
               Chmod("QK_110a.QKTS", 0640)(f) + Chmod("QK_110a.ENG", 0640)(f);
    }}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// --- A folder swapped for a link mid-run --------------------------------------

// Someone who may write the folder's parent moves the folder away and puts a
// link to a folder of their own in its place, between two steps of a
// replace. Every step before and after goes on in the folder that was opened:
// the other folder's files stay untouched and no temporary is left anywhere.
class SwappedFolderTest : public ::testing::TestWithParam<files::testing::Step> {};

TEST_P(SwappedFolderTest, LeavesTheOtherFolderAlone)
{
    TempDir parent, theirs;
    const fs::path ours = parent / "locos", moved = parent / "moved";
    fs::create_directory(ours);
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
            std::ofstream(ours / (std::string(base) + ext)) << ext << " of " << base;
            theirs.Write(std::string(base) + ext, "theirs");
        }
    const fs::path programDir = ours.string() + "/";
    const loco::LocoList locos = loco::ScanLocos(programDir);
    ASSERT_EQ(locos.size(), 3u);

    const files::testing::Step swapAt = GetParam();
    testdir::HookGuard hooks([&, done = false](files::testing::Step step) mutable {
        if (step == swapAt && !std::exchange(done, true)) {
            fs::rename(ours, moved);
            fs::create_directory_symlink(theirs.Path(), ours);
        }
        return 0;
    });
    testdir::Recorder run;
    run.Run(loco::lvMSTS, programDir, locos);
    hooks.Clear();

    EXPECT_EQ(run.Switched(), locos);
    ASSERT_TRUE(fs::is_symlink(ours)) << "the swap did not happen";
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"}) {
        std::ifstream engine(moved / (std::string(base) + ".ENG"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(engine), {}), std::string(".QKTS of ") + base);
    }
    for (const auto& name : theirs.Names())
        EXPECT_EQ(theirs.Read(name), "theirs") << name;
    EXPECT_EQ(theirs.Names().size(), 9u);
    EXPECT_EQ(Temporaries(moved), std::vector<std::string>{});
}

std::string SwapStepName(const ::testing::TestParamInfo<files::testing::Step>& info)
{
    return std::string("Before") + files::testing::StepName(info.param);
}

using enum files::testing::Step;
INSTANTIATE_TEST_SUITE_P(EveryUser, SwappedFolderTest,
                         ::testing::Values(kOpenSource, kCreate, kCopy, kFlush, kRename), SwapStepName);

// Between the scan and the click, someone who may write the folder's parent
// moves the folder away and puts a link to a folder of theirs in its place.
// The switch works on the folder that was scanned or on none: every entry
// fails, and neither folder changes.
TEST(SwappedFolderTest, SwappedSinceTheScanFailsEveryEntry)
{
    TempDir parent, theirs;
    const fs::path ours = parent / "trains", moved = parent / "moved";
    fs::create_directory(ours);
    for (const char* base : {"QK_110a", "QK_110b"})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
            std::ofstream(ours / (std::string(base) + ext)) << ext << " of " << base;
            theirs.Write(std::string(base) + ext, "theirs");
        }
    const fs::path programDir = ours.string() + "/";
    loco::ScannedFolder scanned;
    const loco::LocoList locos = loco::ScanLocos(programDir, &scanned);
    ASSERT_EQ(locos.size(), 2u);
    fs::rename(ours, moved);
    fs::create_directory_symlink(theirs.Path(), ours);

    testdir::Recorder run;
    run.Run(loco::lvMSTS, programDir, locos, {.scanned = scanned});

    std::vector<std::string> expected;
    for (const fs::path& entry : locos)
        expected.push_back(testdir::FailedEvent(programDir, entry.string()));
    EXPECT_EQ(run.events, expected);
    EXPECT_EQ(run.Reasons(), std::vector(locos.size(), loco::frFolderSwapped));
    for (const auto& name : theirs.Names())
        EXPECT_EQ(theirs.Read(name), "theirs") << name;
    std::ifstream engine(moved / "QK_110a.ENG");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(engine), {}), ".ENG of QK_110a");
}

// The same, where the folder swapped in has the scanned one's inode number
// on another file system: two tmpfs' roots. Only the device tells them apart.
TEST(SwappedFolderTest, SwappedForTheSameInodeOnAnotherFileSystemFailsEveryEntry)
{
    TempDir parent;
    const fs::path ours = parent / "ours", theirs = parent / "theirs", link = parent / "trains";
    struct Unmount {
        std::vector<fs::path> roots;
        ~Unmount()
        {
            for (const fs::path& root : roots)
                ::umount2(root.c_str(), MNT_DETACH);
        }
    } unmount;
    for (const fs::path& root : {ours, theirs}) {
        fs::create_directory(root);
        if (::mount("zandrel-test", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        unmount.roots.push_back(root);
    }
    ASSERT_EQ(Stat(ours).st_ino, Stat(theirs).st_ino);
    ASSERT_NE(Stat(ours).st_dev, Stat(theirs).st_dev);
    for (const fs::path& root : {ours, theirs})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
            std::ofstream(root / (std::string("QK_110a") + ext)) << ext << (root == ours ? " ours" : " theirs");
    fs::create_directory_symlink(ours, link);
    const fs::path programDir = link.string() + "/";
    loco::ScannedFolder scanned;
    const loco::LocoList locos = loco::ScanLocos(programDir, &scanned);
    ASSERT_EQ(locos, loco::LocoList{"QK_110a.ENG"});
    fs::remove(link);
    fs::create_directory_symlink(theirs, link);

    testdir::Recorder run;
    run.Run(loco::lvMSTS, programDir, locos, {.scanned = scanned});

    EXPECT_EQ(run.events, std::vector<std::string>{testdir::FailedEvent(programDir, "QK_110a.ENG")});
    EXPECT_EQ(run.Reasons(), std::vector{loco::frFolderSwapped});
    std::ifstream engine(theirs / "QK_110a.ENG");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(engine), {}), ".ENG theirs");
}

// --- What killed runs left behind ---------------------------------------------

struct Leftover {
    std::string name;
    enum Kind { kFile, kDirectory, kLink } kind = kFile;
    bool old = true;      // last changed two minutes ago
    bool ours = true;     // owned by the running user
    bool removed = false;
    bool readLongAgo = false;  // last read two minutes ago, but written just now
    bool inOurGroup = false;   // another user's, where not ours, but in the running user's group
    friend void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }
};

TEST(StaleTemporaryTest, ASwitchRemovesOnlyOurOwnOldOnes)
{
    const bool root = ::geteuid() == 0;
    const std::vector<Leftover> leftovers{
        {".zandrel-k1ll3d", Leftover::kFile, true, true, true},
        {".zandrel-Z9aB0c", Leftover::kFile, true, true, true},
        {".zandrel-A0zZ9a", Leftover::kFile, true, true, true},  // the ends of each range
        {".zandrel-n0w000", Leftover::kFile, false},           // perhaps another run's, still copying
        {".zandrel-d1rect", Leftover::kDirectory},
        {".zandrel-l1nk00", Leftover::kLink},
        {".zandrel-abc", Leftover::kFile},                      // not our pattern
        {".zandrel-k1ll3d.bak", Leftover::kFile},
        {".zandrel-k1ll-d", Leftover::kFile},
        {"zandrel-k1ll3d", Leftover::kFile},
        {".zandrel-0th3rs", Leftover::kFile, true, false},     // another user's
        {".zandrel-0urgr0", Leftover::kFile, true, false, false, false, true},  // another user's, in our group
        {".zandrel-r3ad00", Leftover::kFile, false, true, false, true},  // its run still writes
        {".zandrel-k1ll3d7", Leftover::kFile},                  // one character too many
        {"_zandrel-k1ll3d", Leftover::kFile},                   // the right length, but not our prefix
        {".zandrel_k1ll3d", Leftover::kFile},                   // the prefix's last character differs
        {",zandrel-k1ll3d", Leftover::kFile},                   // its first
    };
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const timespec twoMinutesAgo{std::time(nullptr) - 120, 0};
    const timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
    for (const Leftover& l : leftovers) {
        if (!l.ours && !root)
            continue;
        const fs::path path = dir / l.name;
        if (l.kind == Leftover::kDirectory)
            fs::create_directory(path);
        else if (l.kind == Leftover::kLink)
            fs::create_symlink("QK_110a.ENG", path);
        else
            dir.Write(l.name, "half a copy");
        if (!l.ours) {
            ASSERT_EQ(::lchown(path.c_str(), kOtherUser, l.inOurGroup ? ::getegid() : kOtherGroup), 0);
        }
        if (l.old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        if (l.readLongAgo) {
            const timespec readThen[2] = {twoMinutesAgo, {0, UTIME_OMIT}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), readThen, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    testdir::Recorder run;
    run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    EXPECT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
    for (const Leftover& l : leftovers) {
        if (l.ours || root) {
            EXPECT_EQ(fs::exists(fs::symlink_status(dir / l.name)), !l.removed) << l.name;
        }
    }
}

// Someone who may write the folder swaps a fresh file of the user's in under
// a stale temporary's name once it is judged: the file judged is the one
// removed, if any, and the fresh one stays whole under its name.
TEST(StaleTemporaryTest, AFileSwappedInAfterTheLookStays)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const char* const stale = ".zandrel-k1ll3d";
    dir.Write(stale, "half a copy");
    dir.Write("fresh", "the user's fresh work");
    const timespec twoMinutesAgo[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / stale).c_str(), twoMinutesAgo, AT_SYMLINK_NOFOLLOW), 0);
    bool swapped = false;
    testdir::HookGuard hooks([&](files::testing::Step step) {
        if (step == files::testing::Step::kRemoveStale && !std::exchange(swapped, true))
            Exchange(dir / stale, dir / "fresh");
        return 0;
    });
    testdir::Recorder run;
    run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    hooks.Clear();

    ASSERT_TRUE(swapped) << "the stale temporary was never judged";
    EXPECT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read(stale), "the user's fresh work");
    EXPECT_EQ(dir.Read("fresh"), "half a copy");
    EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{stale}) << "a name of the removal's own was left";
}

// Each run reads the clock anew: one kept from an earlier run would judge
// a temporary killed since then as still being written.
TEST(StaleTemporaryTest, EachRunJudgesByItsOwnClock)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const std::time_t first = std::time(nullptr);
    const auto leaveTemporary = [&](const char* name, std::time_t written) {
        dir.Write(name, "half a copy");
        const timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const auto switchAt = [&](std::time_t now) {
        testdir::HookGuard clock(files::testing::ClockHook([now] { return now; }));
        testdir::Recorder run;
        run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
        EXPECT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
    };
    leaveTemporary(".zandrel-fr35h0", first);
    switchAt(first);
    EXPECT_TRUE(fs::exists(dir / ".zandrel-fr35h0")) << "a temporary written just now was removed";
    // An hour on, a run killed two minutes before this one left its own.
    const std::time_t later = first + 3600;
    leaveTemporary(".zandrel-k1ll3d", later - 120);
    switchAt(later);
    EXPECT_FALSE(fs::exists(dir / ".zandrel-k1ll3d")) << "judged by an earlier run's clock";
    EXPECT_FALSE(fs::exists(dir / ".zandrel-fr35h0"));
}

// --- DOS attributes as the scan reads them -----------------------------------

struct DosValue {
    std::string title, value;
    bool listed;
    friend void PrintTo(const DosValue& d, std::ostream* os) { *os << d.title; }
};

class DosAttributeTest : public ::testing::TestWithParam<DosValue> {};

// Values as Wine and Samba write them: hex after "0x". Read as decimal,
// archive alone ("0x20") would count as system.
TEST_P(DosAttributeTest, HidesOnlyHiddenSystemAndVolumeLabel)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    if (!testdir::SetDosAttribute(dir / "QK_110a.QKBP", GetParam().value))
        GTEST_SKIP() << "this file system keeps no user.DOSATTRIB";
    EXPECT_EQ(loco::ScanLocos(dir.Dir()).size(), GetParam().listed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, DosAttributeTest, ::testing::Values(
    DosValue{"Archive", "0x20", true},
    DosValue{"ReadOnlyArchive", "0x21", true},  // listed, though its switch fails
    DosValue{"Normal", "0x80", true},
    DosValue{"CompressedArchive", "0x820", true},
    DosValue{"NotContentIndexedArchive", "0x2020", true},
    DosValue{"NoHexPrefix", "20", true},  // not a value Samba writes
    DosValue{"Hidden", "0x2", false},
    DosValue{"HiddenArchive", "0x22", false},
    DosValue{"System", "0x4", false},
    DosValue{"HiddenSystemArchive", "0x26", false},
    DosValue{"VolumeLabel", "0x8", false},
    DosValue{"HiddenVolumeLabel", "0xA", false},
    DosValue{"HiddenVolumeLabelInUpperCase", "0X2A", false},
    DosValue{"HiddenArchiveWithSambasBinaryPart", std::string("0x22\0\4\0\4\0\0\0\x22\0\0\0", 16), false}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// --- As an ordinary user ------------------------------------------------------

// Runs a switch of `dir` in a child process that is user `uid` with the
// groups `gids` (the first its primary); returns its one event, as
// "switched ENTRY" or "failed REASON". Root only.
std::vector<std::string> SwitchAs(uid_t uid, const std::vector<gid_t>& gids, const TempDir& dir,
                                  loco::LocoVariant variant)
{
    const testdir::ChildResult child = testdir::RunInChild([&](int out) {
        if (::setgroups(gids.size(), gids.data()) != 0 || ::setresgid(gids[0], gids[0], gids[0]) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return 2;
        testdir::Recorder run;
        run.Run(variant, dir.Dir(), {"QK_110a.ENG"});
        std::string events;
        for (const testdir::Recorder::Call& call : run.calls)
            events += call.switched ? "switched " + call.path.string()
                                    : std::string("failed ") + loco::NameOf(call.failure.reason);
        (void)!::write(out, events.data(), events.size());
        return 0;
    });
    if (!child.ExitedWith(0))
        return {"child ended with status " + std::to_string(child.status)};
    return {child.output};
}

constexpr gid_t kShared = 5001;

// A folder shared by a group, as a family or a club keeps its trainset: the
// folder 0775 and the files 0664, all of group kShared.
class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to become users of several groups";
        testdir::WriteLoco(dir, "QK_110a");
        ASSERT_EQ(::chown(dir.Path().c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0775), 0);
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"}) {
            const fs::path file = dir / (std::string("QK_110a") + ext);
            ASSERT_EQ(::chown(file.c_str(), 0, kShared), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        }
    }

    TempDir dir;
};

// Each member may switch after the other: the engine stays the group's. Its
// owner becomes the member who switched it: only root may give a file away.
TEST_F(SharedFolderTest, EngineStaysTheGroupsForTheNextMember)
{
    const bool dos = testdir::SetDosAttribute(dir / "QK_110a.ENG", "0x22");
    EXPECT_EQ(SwitchAs(5000, {5000, kShared}, dir, loco::lvMSTS), std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_gid, kShared);
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_uid, 5000u);
    EXPECT_EQ(Mode(dir / "QK_110a.ENG"), 0664u);
    if (dos) {
        EXPECT_EQ(DosAttribute(dir / "QK_110a.ENG"), "0x22");
    }

    EXPECT_EQ(SwitchAs(5002, {5002, kShared}, dir, loco::lvBinPatch),
              std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "bin patch variant of QK_110a");
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_gid, kShared);
}

TEST_F(SharedFolderTest, NonMemberMayNotWriteTheEngine)
{
    EXPECT_EQ(SwitchAs(5003, {5003}, dir, loco::lvMSTS), std::vector<std::string>{"failed EngineReadOnly"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
}

// Where the user may write the engine but not give it the group, the switch
// still happens and the engine becomes the user's group's: the contents are
// what was asked for, and the group's mode bits now open it to no one who
// could not read the variant.
TEST_F(SharedFolderTest, GroupThatCannotBeKeptStillSwitches)
{
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "QK_110a.ENG").c_str(), 0666), 0);
    EXPECT_EQ(SwitchAs(5003, {5003}, dir, loco::lvMSTS), std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_gid, 5003u);
    EXPECT_EQ(Mode(dir / "QK_110a.ENG"), 0666u);
}

// The bits go for an ordinary owner as for root (the table's
// SetuidAndSetgidEngine is the same as root).
TEST_F(SharedFolderTest, SetuidAndSetgidGoForAnOrdinaryOwnerToo)
{
    ASSERT_EQ(::chown((dir / "QK_110a.ENG").c_str(), 5000, kShared), 0);
    ASSERT_EQ(::chmod((dir / "QK_110a.ENG").c_str(), 06775), 0);
    EXPECT_EQ(SwitchAs(5000, {5000, kShared}, dir, loco::lvMSTS), std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(Mode(dir / "QK_110a.ENG"), 0775u);
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_gid, kShared);
}

// The folder lets anyone make and rename files, but the engine is another
// user's, who alone may write it: a rename would pass over that.
TEST_F(SharedFolderTest, EngineTheUserMayNotWriteStaysInAFolderTheyMay)
{
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chown((dir / "QK_110a.ENG").c_str(), 5000, 5000), 0);
    ASSERT_EQ(::chmod((dir / "QK_110a.ENG").c_str(), 0644), 0);
    EXPECT_EQ(SwitchAs(5003, {5003}, dir, loco::lvMSTS), std::vector<std::string>{"failed EngineReadOnly"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_uid, 5000u);
}

// Where the group cannot be kept, who may read is judged by the group the
// new engine really gets: the user's own, which may read the variant.
TEST_F(SharedFolderTest, GroupThatCannotBeKeptIsJudgedAsTheUsersOwn)
{
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chown((dir / "QK_110a.QKTS").c_str(), 5003, 5003), 0);
    ASSERT_EQ(::chmod((dir / "QK_110a.QKTS").c_str(), 0640), 0);
    ASSERT_EQ(::chown((dir / "QK_110a.ENG").c_str(), 5003, kShared), 0);
    ASSERT_EQ(::chmod((dir / "QK_110a.ENG").c_str(), 0640), 0);
    EXPECT_EQ(SwitchAs(5003, {5003}, dir, loco::lvMSTS), std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(Stat(dir / "QK_110a.ENG").st_gid, 5003u);
}

// --- Nothing but a regular file is opened, whatever is swapped in -----------

struct SwapIn {
    std::string title;
    bool device;  // else a FIFO
    bool scan;    // swapped in for a link's target while the scan reads it; else for the variant while it is opened
    friend void PrintTo(const SwapIn& c, std::ostream* os) { *os << c.title; }
};

class SwappedInTest : public ::testing::TestWithParam<SwapIn> {};

// A FIFO or a device put in the place of a file between the look at its
// type and the read of it is never opened: inotify reports every open of
// the node, and none comes. (A writer waiting on the FIFO would be let go
// by one; a device may act on one.) What is read is the file looked at.
TEST_P(SwappedInTest, IsNeverOpened)
{
    const SwapIn& c = GetParam();
    if (c.device && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a device node";
    // Without /proc the name is opened once more: the one moment a node
    // swapped in is opened.
    if (const std::string why = testdir::TakenAway(testdir::Feature::kProc); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir, other;
    testdir::WriteLoco(dir, "QK_110a");
    const fs::path node = other / "node";
    ASSERT_EQ(c.device ? ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) : ::mkfifo(node.c_str(), 0666), 0)
        << std::strerror(errno);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);

    if (c.scan) {
        // The ".QKBP" file, the one the scan asks for its attributes, leads
        // to a target that the node replaces once it has been looked at.
        other.Write("target", "bin patch variant of QK_110a");
        fs::remove(dir / "QK_110a.QKBP");
        fs::create_symlink(other / "target", dir / "QK_110a.QKBP");
        testdir::HookGuard hooks([&, done = false](files::testing::Step step) mutable {
            if (step == files::testing::Step::kEntryAttributes && !std::exchange(done, true))
                fs::rename(node, other / "target");
            return 0;
        });
        EXPECT_EQ(loco::ScanLocos(dir.Dir()).size(), 1u);
        EXPECT_TRUE(fs::exists(fs::symlink_status(other / "target"))) << "the swap did not happen";
    } else {
        testdir::HookGuard hooks([&](files::testing::Step step) {
            if (step == files::testing::Step::kOpenSource)
                fs::rename(node, dir / "QK_110a.QKTS");
            return 0;
        });
        testdir::Recorder run;
        run.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
        EXPECT_EQ(run.events, std::vector<std::string>{"switched QK_110a.ENG"});
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
        EXPECT_FALSE(fs::is_regular_file(dir / "QK_110a.QKTS")) << "the swap did not happen";
    }
    char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    EXPECT_LT(n, 0) << "the node was opened";
}

INSTANTIATE_TEST_SUITE_P(EveryUser, SwappedInTest, ::testing::Values(
    SwapIn{"FifoForTheVariant", false, false},
    SwapIn{"DeviceForTheVariant", true, false},
    SwapIn{"FifoForALinksTargetInTheScan", false, true},
    SwapIn{"DeviceForALinksTargetInTheScan", true, true}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// --- Linked variants: the way to them, and who made the link ------------------

// A home holding the program folder "game" and a mod folder "mods" with the
// variant "x", and a folder "away" beside the home with another "x"; the
// variant in the game folder is a link, made by `linkOwner`.
struct LinkedCase {
    std::string title;
    Needs needs;
    mode_t home, away;
    bool homeIsAnotherUsers;  // the home, mods and its x given to kOtherUser
    std::string target;       // the link's text, "HOME" and "TOP" standing for those folders' paths
    bool linkOfAnotherUser;   // else the running user's
    testdir::Outcome outcome;
    friend void PrintTo(const LinkedCase& c, std::ostream* os) { *os << c.title; }
};

class LinkedVariantTest : public ::testing::TestWithParam<LinkedCase> {};

TEST_P(LinkedVariantTest, SwitchesWhereNoOneGainsAReader)
{
    const LinkedCase& c = GetParam();
    if (c.needs == kRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to other users";
    TempDir top;
    const fs::path home = top / "home", game = home / "game", mods = home / "mods", away = top / "away";
    for (const fs::path& folder : {home, game, mods, away, home / "store"})
        fs::create_directory(folder);
    fs::create_directory_symlink("store", home / "storelink");
    for (const char* base : {"QK_110a", "QK_110b"})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
            std::ofstream(game / (std::string(base) + ext)) << ext << " of " << base;
    std::ofstream(mods / "x") << "mod variant";
    std::ofstream(home / "store" / "x") << "mod variant";
    std::ofstream(away / "x") << "mod variant";
    std::string target = c.target;
    if (target.starts_with("HOME") || target.starts_with("TOP"))
        target = (target[0] == 'H' ? home : top.Path()).string() + target.substr(target[0] == 'H' ? 4 : 3);
    const fs::path link = game / "QK_110b.QKTS";
    fs::remove(link);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    if (c.linkOfAnotherUser) {
        ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
    }
    if (c.homeIsAnotherUsers) {
        for (const fs::path& p : {home, mods, mods / "x"})
            ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherGroup), 0);
    }
    ASSERT_EQ(::chmod(home.c_str(), c.home), 0);
    ASSERT_EQ(::chmod(away.c_str(), c.away), 0);

    const fs::path programDir = game.string() + "/";
    testdir::Recorder run;
    run.Run(loco::lvMSTS, programDir, {"QK_110a.ENG", "QK_110b.ENG"});
    ::chmod(home.c_str(), 0755);
    ::chmod(away.c_str(), 0755);

    const bool switches = c.outcome.switches;
    const std::string middle = switches ? "switched QK_110b.ENG" : testdir::FailedEvent(programDir, "QK_110b.ENG");
    EXPECT_EQ(run.events, (std::vector<std::string>{"switched QK_110a.ENG", middle}));
    EXPECT_EQ(run.Reasons(), testdir::ReasonsOf(c.outcome));
    std::ifstream engine(game / "QK_110b.ENG");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(engine), {}), switches ? "mod variant" : ".ENG of QK_110b");
}

INSTANTIATE_TEST_SUITE_P(EveryUser, LinkedVariantTest, ::testing::Values(
    // A mod manager's links into the user's own mod folder, in a home that
    // keeps everyone out of both folders.
    LinkedCase{"IntoTheModFolderOfAPrivateHome", kAnyone, 0700, 0755, false, "HOME/mods/x", false, kSwitches},
    LinkedCase{"RelativeIntoTheModFolderOfAPrivateHome", kAnyone, 0700, 0755, false, "../mods/x", false, kSwitches},
    LinkedCase{"ThroughALinkedModFolder", kAnyone, 0700, 0755, false, "HOME/storelink/x", false, kSwitches},
    // As root, for the user whose home it is and who made the link.
    LinkedCase{"TheirOwnLinkInTheirPrivateHome", kRoot, 0700, 0755, true, "HOME/mods/x", true, kSwitches},
    // Another's link to a file they may not reach: the home keeps them out,
    // but not from the game folder they reach another way.
    LinkedCase{"AnothersLinkIntoAHomeThatKeepsThemOut", kRoot, 0700, 0755, false, "HOME/mods/x", true,
               Fails(loco::frWouldDisclose)},
    LinkedCase{"AnothersLinkToAFileTheyMayRead", kRoot, 0755, 0755, false, "HOME/mods/x", true, kSwitches},
    // Each link's owner counts, not only the first: root's own link on the
    // way does not stand for the other user's.
    LinkedCase{"AnothersLinkThroughRootsLinkIntoAHomeThatKeepsThemOut", kRoot, 0700, 0755, false, "HOME/storelink/x",
               true, Fails(loco::frWouldDisclose)},
    // A private folder above the program folder alone protects nothing:
    // the variant's own private folder keeps out readers the engine lets in.
    LinkedCase{"VariantInAPrivateFolderTheEngineInAnother", kAnyone, 0700, 0700, false, "TOP/away/x", false,
               Fails(loco::frWouldDisclose)},
    LinkedCase{"VariantInAnOpenFolderBesideAPrivateHome", kAnyone, 0700, 0755, false, "TOP/away/x", false, kSwitches}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// Who may pass a folder on the way is its access ACL's answer, never that of
// the default ACL it hands down to what is made in it.
TEST(FolderWayTest, EachFolderIsJudgedByItsAccessAcl)
{
    if (const std::string why = testdir::TakenAway(testdir::Feature::kAttributes); !why.empty())
        GTEST_SKIP() << why;
    TempDir top;
    const fs::path shared = top / "shared", handsDown = shared / "handsdown";
    fs::create_directories(handsDown);
    ASSERT_TRUE(testdir::SetAccessAcl(shared, {UserObj(7), User(kOtherUser, 5), GroupObj(5), Mask(5), Other(0)}));
    ASSERT_TRUE(testdir::SetDefaultAcl(handsDown, {UserObj(7), User(kThirdUser, 7), GroupObj(0), Mask(7), Other(0)}));
    const int dir = ::open(handsDown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const auto way = posix::WayTo(dir);
    ::close(dir);
    ASSERT_TRUE(way && way->size() >= 2);
    const auto namedUsers = [](const posix::WayFolder& folder) {
        std::vector<std::uint32_t> ids;
        for (const posix::AclEntry& e : folder.access.acl)
            if (e.tag == posix::AclEntry::kUser)
                ids.push_back(e.id);
        return ids;
    };
    EXPECT_EQ(namedUsers(way->back()), std::vector<std::uint32_t>{}) << "the default ACL was read";
    EXPECT_EQ(namedUsers((*way)[way->size() - 2]), std::vector<std::uint32_t>{kOtherUser});
}

// --- A way swapped while it is followed -------------------------------------

class SwappedWayTest : public ::testing::TestWithParam<int> {};

// The variant links to "a/b/x". "a" starts as an open tree whose x anyone
// may read; an exchange puts a tree in its place whose "b" is private and
// whose x is a secret, at the N-th component looked up. Whatever the
// moment, the file copied is the file the way was judged for: the engine
// becomes the open x, or the entry fails; never the secret.
TEST_P(SwappedWayTest, CopiesTheFileTheWayWasJudgedFor)
{
    TempDir dir, other;
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
        testdir::WriteLoco(dir, base);
    for (const char* tree : {"a", "real"}) {
        fs::create_directories(other / tree / "b");
        std::ofstream(other / tree / "b" / "x") << (tree == std::string("a") ? "open variant" : "the key");
    }
    ASSERT_EQ(::chmod((other / "real" / "b").c_str(), 0700), 0);
    ASSERT_EQ(MakeLink(dir, kVariant, other / "a" / "b" / "x"), "");
    HooksAndLimit hooks;
    const int swapAt = GetParam();
    // Only QK_110b's variant is a link, and so has a way.
    files::testing::SetStepHook([&, seen = 0](files::testing::Step step) mutable {
        if (step == files::testing::Step::kWayComponent && ++seen == swapAt)
            Exchange(other / "a", other / "real");
        return 0;
    });
    const auto events = Switch(dir);
    hooks.Restore();
    std::ifstream swapped(other / "real" / "b" / "x");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(swapped), {}), "open variant") << "the swap did not happen";
    EXPECT_NE(dir.Read("QK_110b.ENG"), "the key");
    EXPECT_TRUE(events == Expected(dir, true) || events == Expected(dir, false));
    if (events == Expected(dir, true)) {
        EXPECT_EQ(dir.Read("QK_110b.ENG"), "open variant");
    }
}

// The link's components after "/": the temp dir, the case's folder, "a", "b", "x".
INSTANTIATE_TEST_SUITE_P(EveryUser, SwappedWayTest, ::testing::Range(1, 6),
                         [](const auto& caseInfo) { return "AtComponent" + std::to_string(caseInfo.param); });

// --- The temporary swapped before its rename -------------------------------------

// The folder's owner renames a file of their own over QK_110b's temporary
// between its copy and its rename, which goes by the temporary's name: what
// is put in place is not the variant, and the entry fails (refused by the
// check of the engine after the rename), though the owner's file is in place.
TEST(SwappedTemporaryTest, FileRenamedOverTheTemporaryBeforeItsRenameFailsThatEntry)
{
    TempDir dir;
    testdir::WriteThreeLocos(dir);
    dir.Write("theirs", "the owner's own");
    bool swapped = false;
    testdir::HookGuard hooks([&, seen = 0](files::testing::Step step) mutable {
        if (step == files::testing::Step::kRename && ++seen == 2) {
            const auto temporaries = Temporaries(dir.Path());
            swapped = temporaries.size() == 1 && ::rename((dir / "theirs").c_str(), (dir / temporaries[0]).c_str()) == 0;
        }
        return 0;
    });
    const auto events = Switch(dir);
    hooks.Clear();

    ASSERT_TRUE(swapped) << "the temporary was not swapped";
    EXPECT_EQ(events, Expected(dir, false));
    EXPECT_EQ(dir.Read(kEngine), "the owner's own");
    EXPECT_EQ(dir.Read("QK_110c.ENG"), "msts variant of QK_110c");
    EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
}

// --- An overlay, whose lower layer is written past the lease ------------------

// On overlayfs the lease is taken on the overlay's file, and a writer on
// the lower layer's file neither is refused it nor breaks it: the lease
// proves nothing there, and a copy torn by such a write must fail.
TEST(OverlayTest, WriterOnTheLowerLayerFailsThatEntry)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount an overlay";
    TempDir base;
    const fs::path lower = base / "lower", upper = base / "upper", work = base / "work", merged = base / "merged";
    for (const fs::path& folder : {lower, upper, work, merged})
        fs::create_directory(folder);
    for (const char* name : {"QK_110a", "QK_110b", "QK_110c"})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
            std::ofstream(lower / (std::string(name) + ext)) << ext << " of " << name;
    const std::string variant(files::testing::kChunkBytes + 5000, 'v');
    std::ofstream(lower / "QK_110b.QKTS") << variant;
    const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
    if (::mount("zandrel-test", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    HooksAndLimit hooks;
    files::testing::SetChunkHook([&](std::uint64_t copied) {
        if (copied == files::testing::kChunkBytes) {
            // Past the overlay: its first byte, copied already, and its last, not yet.
            const int fd = ::open((lower / "QK_110b.QKTS").c_str(), O_WRONLY);
            EXPECT_EQ(::pwrite(fd, "w", 1, 0), 1);
            EXPECT_EQ(::pwrite(fd, "w", 1, static_cast<off_t>(variant.size() - 1)), 1);
            ::close(fd);
        }
        return 0;
    });
    testdir::Recorder recorder;
    recorder.Run(loco::lvMSTS, merged.string() + "/", testdir::kThreeLocos);
    hooks.Restore();
    std::ifstream engine(merged / "QK_110b.ENG");
    const std::string after(std::istreambuf_iterator<char>(engine), {});
    engine.close();
    ::umount2(merged.c_str(), MNT_DETACH);

    EXPECT_EQ(recorder.events, testdir::ThreeLocoEvents(merged.string() + "/", false));
    EXPECT_EQ(recorder.Reasons(), std::vector{loco::frVariantChanged});
    EXPECT_EQ(after, ".ENG of QK_110b");
}

// --- Mounts where the kernel does not check, and leases that prove nothing ----

#ifndef ZANDREL_LAZYFS
#define ZANDREL_LAZYFS ""  // built without FUSE: the cases skip
#endif

// One case of the three locomotives in a folder on a lazy file system
// (tests/lazyfs), mounted with `options`, QK_110b's engine and variant of
// `engineMode` and `variantMode`, both root's.
struct MountCase {
    std::string title;
    std::vector<std::string> options;
    mode_t engineMode, variantMode;
    testdir::Outcome outcome;
    // Where set, another user may read the old engine through the mount (as
    // the kernel decides it, or the daemon alone), or may not.
    std::optional<bool> othersReadTheEngine = std::nullopt;
    // Every byte of the variant changed behind the daemon during its copy.
    bool writtenBehind = false;
    // Switched where no /proc is mounted, so that the mount's options
    // cannot be read.
    bool withoutProc = false;
    // The mount point's name, which mountinfo shows as a field of its own.
    std::string mountPoint = "mnt";
    friend void PrintTo(const MountCase& c, std::ostream* os) { *os << c.title; }
};

// True where user kOtherUser may open `file` for reading, as tried by a
// child of theirs.
bool OtherUserOpens(const fs::path& file)
{
    const testdir::ChildResult child = testdir::RunInChild([&](int) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)
            return 3;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 ? 0 : 1;
    });
    EXPECT_FALSE(child.ExitedWith(3)) << "cannot become another user";
    return child.ExitedWith(0);
}

class MountTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountTest, SwitchesOrFailsThatEntryOnly)
{
    const MountCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a FUSE file system for other users and to own the files";
    if (std::string_view(ZANDREL_LAZYFS).empty() || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no lazy file system or no /dev/fuse here";
    TempDir base;
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);  // other users reach the mount
    const fs::path backing = base / "backing", mnt = base / c.mountPoint;
    fs::create_directory(backing);
    fs::create_directory(mnt);
    const std::string variant(kWatchedSize, 'v');
    for (const char* name : {"QK_110a", "QK_110b", "QK_110c"})
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
            std::ofstream(backing / (std::string(name) + ext)) << ext << " of " << name;
    std::ofstream(backing / kVariant) << variant;
    std::vector<std::string> options = c.options;
    if (c.writtenBehind)
        options.insert(options.end(), {"--write-behind", std::string("/") + kVariant});
    testdir::LazyMount mount(ZANDREL_LAZYFS, backing, mnt, base.Path(), options);
    if (!mount.Mounted() && mount.RefusedBySystem())
        GTEST_SKIP() << "cannot mount a FUSE file system here: " << mount.WhyNot();
    ASSERT_TRUE(mount.Mounted()) << mount.WhyNot();
    ASSERT_EQ(::chmod(mnt.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((mnt / kEngine).c_str(), c.engineMode), 0);
    ASSERT_EQ(::chmod((mnt / kVariant).c_str(), c.variantMode), 0);
    if (c.othersReadTheEngine) {
        EXPECT_EQ(OtherUserOpens(mnt / kEngine), *c.othersReadTheEngine) << "the case is not what it says";
    }

    const bool switches = c.outcome.switches;
    const auto expected = testdir::ThreeLocoEvents(mnt.string() + "/", switches);
    const auto run = [&] {
        testdir::Recorder recorder;
        recorder.Run(loco::lvMSTS, mnt.string() + "/", testdir::kThreeLocos);
        return recorder;
    };
    if (c.withoutProc) {
        const testdir::ChildResult child = WithoutProc([&] { const testdir::Recorder recorder = run();
            return recorder.events == expected && recorder.Reasons() == testdir::ReasonsOf(c.outcome) ? 0 : 1; });
        if (child.ExitedWith(3))
            GTEST_SKIP() << "cannot unmount /proc in a mount namespace of its own here";
        EXPECT_TRUE(child.ExitedWith(0)) << "the run without /proc reported otherwise";
    } else {
        const testdir::Recorder recorder = run();
        EXPECT_EQ(recorder.events, expected);
        EXPECT_EQ(recorder.Reasons(), testdir::ReasonsOf(c.outcome));
    }
    const std::string engine = testdir::ReadAll(mnt / kEngine), after = testdir::ReadAll(mnt / kVariant);
    const bool unmounted = mount.Unmount().has_value();

    if (switches) {
        EXPECT_TRUE(engine == variant) << "the engine is not the variant";
    } else {
        EXPECT_EQ(engine, ".ENG of QK_110b");
    }
    if (c.writtenBehind) {
        EXPECT_TRUE(after == std::string(kWatchedSize, 'w')) << "the variant was not written behind the daemon";
    }
    EXPECT_TRUE(unmounted) << "the lazy file system did not end cleanly";
}

// Readers of a FUSE mount: with default_permissions the kernel checks each
// by the mode; without it, it asks the daemon, which serves every caller let
// in with its own rights, so the engine there is judged readable by anyone.
const std::vector<std::string> kDefaultPermissions{"--allow-other"};
const std::vector<std::string> kNoDefaultPermissions{"--no-default-permissions", "--allow-other"};

INSTANTIATE_TEST_SUITE_P(EveryUser, MountTest, ::testing::Values(
    // Root's private variant over root's private engine: without
    // default_permissions another user reads the new engine, which the
    // variant keeps them out of (refused as a disclosure, the engine being
    // on a mount whose rights the kernel does not check).
    MountCase{"NoDefaultPermissionsPrivateVariantOverPrivateEngine", kNoDefaultPermissions, 0600, 0600, Fails(loco::frWouldDisclose), true},
    MountCase{"DefaultPermissionsPrivateVariantOverPrivateEngine", kDefaultPermissions, 0600, 0600, kSwitches, false},
    // Over an engine the mode lets others read, refused either way.
    MountCase{"DefaultPermissionsPrivateVariantOverReadableEngine", kDefaultPermissions, 0644, 0600, Fails(loco::frWouldDisclose)},
    MountCase{"NoDefaultPermissionsPrivateVariantOverReadableEngine", kNoDefaultPermissions, 0644, 0600, Fails(loco::frWouldDisclose)},
    // A variant that keeps no one out discloses nothing, wherever it goes.
    MountCase{"NoDefaultPermissionsReadableVariantOverPrivateEngine", kNoDefaultPermissions, 0600, 0644, kSwitches},
    // A mount point named like the rest of a line that lets the kernel
    // check, a newline in it: the kernel escapes both in mountinfo, and the
    // name stays one field of one line.
    MountCase{"NoDefaultPermissionsUnderAMountPointNamedLikeTheOption", kNoDefaultPermissions, 0600, 0600, Fails(loco::frWouldDisclose),
              true, false, false, "mnt - fuse.lazyfs x rw,default_permissions\nmnt"},
    // Where the mount's options cannot be read (no /proc), FUSE counts as
    // unchecked: refused as a disclosure all the same.
    MountCase{"WithoutProcPrivateVariantOverPrivateEngine", kDefaultPermissions, 0600, 0600, Fails(loco::frWouldDisclose), false, false, true},
    // Without allow_other only the user who mounted it gets in at all.
    MountCase{"NoDefaultPermissionsNoOtherUsersPrivateVariantOverPrivateEngine", {"--no-default-permissions"}, 0600,
              0600, kSwitches, false},
    // A lease on a FUSE file is the kernel's: a writer behind the daemon
    // neither is refused it nor breaks it, and the size and times the
    // kernel shows stay. The second read of the variant, compared with the
    // copy, tells.
    MountCase{"VariantWrittenBehindTheDaemonWhileCopied", kDefaultPermissions, 0644, 0644, Fails(loco::frVariantChanged), std::nullopt, true},
    // Where the daemon has no copy of its own, the copy reads through the
    // kernel's cache of the variant, which the write behind the daemon does
    // not reach: the second read must not be served from it too.
    MountCase{"VariantWrittenBehindTheDaemonWhileCopiedThroughTheCache", {"--allow-other", "--no-copy-range"}, 0644,
              0644, Fails(loco::frVariantChanged), std::nullopt, true},
    MountCase{"UnwrittenVariant", kDefaultPermissions, 0644, 0644, kSwitches}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

}  // namespace
