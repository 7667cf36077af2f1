// The replace on POSIX: a copy of the source made in a temporary beside the
// target, given the old file's attributes, flushed, and renamed over it.
#include "AccessOnDisk_posix.h"
#include "Attributes_posix.h"
#include "SwitchRun.h"
#include "FolderState_posix.h"
#include "Lease_posix.h"
#include "MountInfo_posix.h"
#include "ReadAccess_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace loco::files {
namespace {

using posix::Fd;
using posix::Retried;

// The part of a replace that takes over the old file's attributes.
struct OldFile {
    bool exists = false;
    struct stat st {};
    std::optional<std::string> dos, acl;
};

// Why the variant could not be opened, by the system's `error`.
FailureReason NotOpened(int error)
{
    return error == ENOENT || error == ENOTDIR ? frVariantMissing : frVariantUnreadable;
}

// Why the folder took no new file, by the system's `error`.
FailureReason NotCreated(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? frFolderReadOnly : frDiskRefused;
}

// Reads what the new file keeps of the old file `name`; false when it rules
// the replace out (a directory, read-only, attributes that cannot be read),
// and `why` then says which.
// Its status and attributes come from one descriptor, held from the first
// look on, so that they are of one file whatever is renamed meanwhile.
bool ReadOldFile(int dirFd, const char* name, OldFile& old, Failure& why)
{
    const Fd node(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.Valid())
        return errno == ENOENT || Fail(why, frOther, errno);  // missing: created anew
    if (::fstat(node.Get(), &old.st) != 0)
        return Fail(why, frAttributesUnreadable, errno);
    // A link is replaced like a missing file: nothing is taken from, or
    // refused for, what it leads to.
    if (S_ISLNK(old.st.st_mode))
        return true;
    old.exists = true;
    // Read-only means no write bit in the mode, tested as such: root passes
    // every permission check, and a rename would pass over the bit anyway.
    if (S_ISDIR(old.st.st_mode))
        return Fail(why, frEngineNotAFile);
    if ((old.st.st_mode & 0222) == 0 || ::faccessat(node.Get(), "", W_OK, AT_EMPTY_PATH) != 0)
        return Fail(why, frEngineReadOnly);
    if (!S_ISREG(old.st.st_mode))
        return true;
    if (FailedBefore(testing::Step::kEngineAttributes))
        return Fail(why, frAttributesUnreadable, errno);
    // Attributes that cannot be read can be neither kept nor honoured: the
    // replace is refused. Through /proc nothing is opened; without it the
    // file is, where it is still the one looked at.
    if (!posix::ReadKeptAttributes(node.Get(), true, old.dos, old.acl)) {
        if (errno != ENOENT)
            return Fail(why, frAttributesUnreadable, errno);
        const Fd opened = posix::Reopen(node.Get(), old.st, dirFd, name, O_RDONLY);
        if (!opened.Valid() || !posix::ReadKeptAttributes(opened.Get(), false, old.dos, old.acl))
            return Fail(why, frAttributesUnreadable, errno);
    }
    return (posix::DosBits(old.dos) & posix::kDosReadOnly) == 0 || Fail(why, frEngineReadOnly);
}

// The file to copy, open for reading.
struct Source {
    Fd fd;
    posix::Lease lease = posix::Lease::kNone;
    // Whether the lease, where one is held, proves that no one wrote the
    // file meanwhile: not where another layer writes past it.
    bool leaseProves = false;
    struct stat st {};  // as it is under the lease, where there is one
    bool linked = false;  // reached through a link, so perhaps in another folder
    posix::Access access;
    // For a source reached through a link: the way to it, and the folder's own.
    posix::Way way;
    std::vector<posix::WayFolder> folderWay;
};

// Opens `name` where it is, or leads through links to, a regular file on a
// file system of real files, and nothing else: each node on the way is held
// by an O_PATH descriptor, which opens nothing, and the file at the end is
// opened for reading through its own descriptor once it is known to be a
// regular file, so a FIFO or a device swapped in meanwhile is never opened,
// and no byte of a pseudo file is read. A file that is no link and lies on
// `realDevice`, the folder's own file system of real files, is not asked
// again. A source that someone has open for writing (a shared mapping too)
// may change under the copy unseen: the lease refuses it, and breaks where
// someone opens it so meanwhile. Taken before the source's status is read,
// it keeps the size read the size the copy ends at. Where it fails, `why`
// says why.
bool OpenSource(int dirFd, const char* name, dev_t realDevice, Source& source, Failure& why)
{
    Fd node(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen {};
    if (!node.Valid() || ::fstat(node.Get(), &seen) != 0)
        return Fail(why, NotOpened(errno), errno);
    source.linked = S_ISLNK(seen.st_mode);
    int parent = dirFd;
    const char* leaf = name;
    if (source.linked) {
        auto folderWay = posix::WayTo(dirFd);
        auto way = folderWay ? posix::FollowLink(dirFd, node.Get(), *folderWay) : std::nullopt;
        if (!way)
            return Fail(why, NotOpened(errno), errno);
        source.folderWay = std::move(*folderWay);
        source.way = std::move(*way);
        node = std::move(source.way.file);
        seen = source.way.st;
        parent = source.way.parent.Get();
        leaf = source.way.name.c_str();
    }
    if (!S_ISREG(seen.st_mode))
        return Fail(why, frVariantNotAFile);
    const posix::FileSystemKind kind = !source.linked && realDevice != 0 && seen.st_dev == realDevice
                                           ? posix::FileSystemKind::kPlain
                                           : posix::KindOf(node.Get());
    if (kind == posix::FileSystemKind::kPseudo)
        return Fail(why, frVariantNotAFile);
    if (FailedBefore(testing::Step::kOpenSource))
        return Fail(why, NotOpened(errno), errno);
    source.fd = posix::Reopen(node.Get(), seen, parent, leaf, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!source.fd.Valid())
        return Fail(why, NotOpened(errno), errno);
    source.lease = posix::TakeReadLease(source.fd.Get());
    source.leaseProves = source.lease == posix::Lease::kHeld && kind == posix::FileSystemKind::kPlain;
    if (source.lease == posix::Lease::kRefused)
        return Fail(why, frVariantChanged, errno);
    if (::fstat(source.fd.Get(), &source.st) != 0 ||
        !S_ISREG(source.st.st_mode) || source.st.st_dev != seen.st_dev || source.st.st_ino != seen.st_ino)
        return Fail(why, frVariantChanged);
    auto access = posix::AccessOf(source.fd.Get(), source.st);
    if (!access)
        return Fail(why, frAttributesUnreadable, errno);
    source.access = std::move(*access);
    return true;
}

// Splits the folders on the source's way into those on the folder's own way
// too and the others, and judges each link followed by its owner's rights:
// a link whose owner could not read what it leads to would have the switch
// act for someone with more rights than the link's.
// Each owner is asked once, of the whole way: at most 41 owners (one a link
// followed) times the entries on the way.
bool JudgeWay(const Source& source, uid_t self, posix::Compared& compared)
{
    std::set<std::pair<dev_t, ino_t>> folderWay;
    for (const posix::WayFolder& f : source.folderWay)
        folderWay.emplace(f.dev, f.ino);
    std::vector<posix::Access> way;
    for (const posix::WayFolder& folder : source.way.folders) {
        way.push_back(folder.access);
        const bool shared = folderWay.contains({folder.dev, folder.ino});
        (shared ? compared.shared : compared.variantOnly).push_back(folder.access);
    }
    std::vector<uid_t> owners = source.way.linkOwners;
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return std::all_of(owners.begin(), owners.end(), [&](uid_t owner) {
        return owner == self || posix::OwnerMayRead(owner, way, compared.variant);
    });
}

// A temporary file in the folder; removed unless renamed into place.
class Temporary {
public:
    explicit Temporary(int dirFd) : dirFd_(dirFd)
    {
        if (FailedBefore(testing::Step::kCreate))
            return;
        // Readable by no one until its attributes are set (written, and
        // read back, through this descriptor only); never through a link
        // another planted under its name.
        for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
            name_ = NewTemporaryName();
            fd_ = Fd(::openat(dirFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0200));
            if (!fd_.Valid() && errno != EEXIST)
                break;
        }
        if (!fd_.Valid())
            name_.clear();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        fd_.Close();
        if (!name_.empty())
            ::unlinkat(dirFd_, name_.c_str(), 0);
    }
    int Get() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }
    // Flushed and closed; a second descriptor of it stays, which tells it
    // from another file afterwards, and keeps its inode from being reused.
    // Where a write fails only at close (NFS, some FUSE file systems), the
    // close says so, and the copy is not renamed into place.
    bool FlushAndClose()
    {
        if (FailedBefore(testing::Step::kFlush) || ::fsync(fd_.Get()) != 0)
            return false;
        held_ = Fd(::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
        return held_.Valid() && !FailedBefore(testing::Step::kClose) && fd_.Close();
    }
    bool RenameTo(const char* target)
    {
        if (FailedBefore(testing::Step::kRename) || ::renameat(dirFd_, name_.c_str(), dirFd_, target) != 0)
            return false;
        name_.clear();
        return true;
    }
    // True where `target` is this file, as the rename was to make it: the
    // rename went by the temporary's name, which the folder's owner may have
    // given another file meanwhile.
    bool IsAt(const char* target) const
    {
        struct stat made {}, placed {};
        return ::fstat(held_.Get(), &made) == 0 && ::fstatat(dirFd_, target, &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
               placed.st_dev == made.st_dev && placed.st_ino == made.st_ino;
    }

private:
    int dirFd_;
    std::string name_;
    Fd fd_, held_;
};

// The answers by which the kernel says it has no copy between these two
// files: then the bytes go through a buffer.
bool NoKernelCopy(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP;
}

// One call of the kernel's copy of at most `wanted` bytes, at the offsets
// given, which it moves on.
ssize_t KernelCopy(int in, off_t& from, int out, off_t& to, std::size_t wanted)
{
    wanted = WriteLetThrough(testing::Transfer::kKernelCopy, wanted);
    return wanted == 0 ? -1 : ::copy_file_range(in, &from, out, &to, wanted, 0);
}

// Writes the `size` bytes of `data` into `out` at `to`, however few a call
// takes; false where one fails.
bool WriteAll(int out, const char* data, std::size_t size, off_t to)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = Retried([&] {
            const std::size_t wanted = WriteLetThrough(testing::Transfer::kWrite, size - done);
            return wanted == 0 ? ssize_t{-1} : ::pwrite(out, data + done, wanted, to + static_cast<off_t>(done));
        });
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies `length` bytes of `in` from its offset `from` into `out` at `to`,
// with the kernel's copy where it has one for these files, else through a
// buffer; neither file's position moves. The bytes copied (fewer where `in`
// ends sooner), or nothing on failure. It stops at `length` instead of
// asking for more until none come, which saves a call a file: a file that is
// longer by then has changed, which the check after the copy sees.
std::optional<std::uint64_t> CopyRange(int in, int out, off_t from, off_t to, std::uint64_t length)
{
    std::uint64_t copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (copied < length) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(testing::kChunkBytes, length - copied));
        off_t inAt = from + static_cast<off_t>(copied), outAt = to + static_cast<off_t>(copied);
        ssize_t n = -1;
        if (kernelCopy) {
            n = Retried([&] { return KernelCopy(in, inAt, out, outAt, chunk); });
            if (n < 0 && NoKernelCopy(errno)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(chunk);
            n = Retried([&] { return ::pread(in, buffer.data(), chunk, inAt); });
            if (n > 0 && !WriteAll(out, buffer.data(), static_cast<std::size_t>(n), outAt))
                return std::nullopt;
        }
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return copied;
        copied += static_cast<std::uint64_t>(n);
        if (FailedAfterChunk(static_cast<std::uint64_t>(from) + copied))
            return std::nullopt;
    }
    return copied;
}

// Copies a sparse `in` (of `size` bytes) into `out` extent by extent, so
// that its holes stay holes: a few KiB of data in a file of many GiB do not
// fill the disk. The bytes accounted for, holes included, or nothing on
// failure.
std::optional<std::uint64_t> CopySparse(int in, int out, off_t size)
{
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // a hole up to the end
        const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return std::nullopt;
        const auto extent = static_cast<std::uint64_t>(hole - data);
        // A copy that comes back short: the file ended before its data did.
        if (CopyRange(in, out, data, data, extent) != extent)
            return std::nullopt;
        at = hole;
    }
    if (::ftruncate(out, size) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the `size` bytes of `copy` are those of `in` read once more.
bool SameContents(int in, int copy, off_t size)
{
    constexpr std::size_t kBlock = 64 << 10;
    std::vector<char> a(kBlock), b(kBlock);
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(kBlock)));
        const ssize_t n = Retried([&] { return ::pread(in, a.data(), want, at); });
        if (n <= 0)
            return false;
        for (ssize_t got = 0; got < n;) {
            const ssize_t m =
                Retried([&] { return ::pread(copy, b.data() + got, static_cast<std::size_t>(n - got), at + got); });
            if (m <= 0)
                return false;
            got += m;
        }
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

// Lets the next read of the `size` bytes of `in` come from its file system
// rather than the kernel's cache of them, which the copy may have read
// through: on FUSE the cache is not told of a write behind the daemon. Clean
// pages alone are dropped, so a write through a mapping still shows. True
// where that is done; an advice the file system does not take (ESPIPE,
// EINVAL) leaves the read as it was.
bool ReadAgainFromItsFileSystem(int in, off_t size)
{
    const int error = ::posix_fadvise(in, 0, size, POSIX_FADV_DONTNEED);
    return error == 0 || error == ESPIPE || error == EINVAL;
}

// Every byte of the source copied, and the source as it was before the
// copy. Under a lease that no one broke, where the lease proves it, no one
// had it open for writing meanwhile. Otherwise its size and change time
// tell of most changes, and a second read of it, compared with the copy, of
// a rewrite that keeps both (through a shared mapping, or on a lower layer
// of an overlay), unless it is undone before that read.
bool CopiedWhole(int in, int copy, const struct stat& before, std::uint64_t copied, const Source& source)
{
    if (copied != static_cast<std::uint64_t>(before.st_size))
        return false;
    if (source.lease == posix::Lease::kHeld && !posix::LeaseKept(in))
        return false;
    if (source.leaseProves)
        return true;
    struct stat after {};
    return ::fstat(in, &after) == 0 && after.st_size == before.st_size && SameTime(after.st_ctim, before.st_ctim) &&
           ReadAgainFromItsFileSystem(in, before.st_size) && SameContents(in, copy, before.st_size) &&
           ::fstat(in, &after) == 0 && SameTime(after.st_ctim, before.st_ctim);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The device of the folder `dirFd` where it is one of real files whose
// leases hold, else 0.
dev_t PlainDeviceOf(int dirFd)
{
    struct stat folder {};
    return ::fstat(dirFd, &folder) == 0 && posix::KindOf(dirFd) == posix::FileSystemKind::kPlain ? folder.st_dev : 0;
}

// The mode the new file ends with: the old file's without setuid and setgid,
// or for a new one what the umask leaves.
mode_t NewMode(const OldFile& old)
{
    return old.exists ? (old.st.st_mode & 01777) : (0666 & ~CurrentUmask());
}

// Gives the temporary `fd` the old file's owner (where we are root) and
// group (where we belong to it); where that is refused, the file stays ours
// and the replace goes on: the contents matter, and no one gains access by
// it that the check after this allows. Who the new file will let in, once in
// place with `mode` and the old file's ACL; nothing where that cannot be told.
std::optional<posix::Access> GiveOwner(int fd, const OldFile& old, uid_t self, mode_t mode)
{
    struct stat made {};
    if (old.exists && !FailedBefore(testing::Step::kOwn) &&
        ::fchown(fd, self == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) == 0) {
        made.st_uid = self == 0 ? old.st.st_uid : self;
        made.st_gid = old.st.st_gid;
    } else if (::fstat(fd, &made) != 0) {
        return std::nullopt;
    }
    auto engine = posix::AccessFrom(made.st_uid, made.st_gid, mode & 0777, old.acl);
    if (engine)
        engine->acl = posix::AsTheModeLeavesIt(std::move(engine->acl), mode);
    return engine;
}

// The new file as readers meet it on a mount whose rights the kernel does
// not check (FUSE without default_permissions, CIFS with noperm, NFS):
// readable by anyone, whatever its mode and ACL say. The folders above it on
// that mount keep no one out either; where one of them is on the variant's
// way too, it keeps no one from the variant, so the engine is all that
// differs.
posix::Access ReadableByAnyone(posix::Access engine)
{
    engine.mode |= 0444;
    engine.acl.clear();
    return engine;
}

// True where the new file, as `engine` tells it, would let in a reader whom
// the source keeps out, or where that cannot be known. A source beside it is
// reached through the same folders; one reached through a link may lie
// behind folders that keep others out.
bool WouldDisclose(posix::Access engine, Source& source, uid_t self)
{
    posix::Compared compared{std::move(engine), std::move(source.access), {}, {}};
    return (source.linked && !JudgeWay(source, self, compared)) || posix::WouldDisclose(compared, self);
}

// Copies the whole source into `out`, keeping its holes, and true where it
// is whole and did not change meanwhile; else `why` says which it was not.
bool CopyWhole(const Source& source, int out, Failure& why)
{
    if (FailedBefore(testing::Step::kCopy))
        return Fail(why, frDiskRefused, errno);
    // A file with fewer blocks than its size has holes, which the copy keeps.
    const bool sparse = source.st.st_blocks * 512 < source.st.st_size;
    const int in = source.fd.Get();
    const off_t size = source.st.st_size;
    const auto copied = sparse ? CopySparse(in, out, size) : CopyRange(in, out, 0, 0, static_cast<std::uint64_t>(size));
    if (!copied)
        return Fail(why, frDiskRefused, errno);
    return CopiedWhole(in, out, source.st, *copied, source) || Fail(why, frVariantChanged);
}

// Gives `fd` the mode `mode`. A file system that keeps no modes (FAT through
// FUSE) refuses the change with ENOSYS, EPERM or EOPNOTSUPP and shows a mode
// of its own: the replace goes on where that lets no one do what `mode`
// keeps them from, and no setuid, setgid or sticky bit is added.
bool GiveMode(int fd, mode_t mode)
{
    if (!FailedBefore(testing::Step::kMode) && ::fchmod(fd, mode) == 0)
        return true;
    struct stat made {};
    return (errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP) && ::fstat(fd, &made) == 0 &&
           (made.st_mode & 07077 & ~mode) == 0;
}

// Gives the temporary `fd` the old file's ACL, then `mode`, then its DOS
// attributes. The access control list before the mode: the mode's group bits
// are the list's mask, and given first they would let the owning group in
// for a moment where the list keeps it out. Until then the file has no bits.
// What the temporary inherited from the folder is read from the temporary
// itself: the folder's default ACL may have changed since the last
// locomotive, and the mode set below would unmask what it hands down.
bool GiveAttributes(int fd, const OldFile& old, mode_t mode)
{
    std::optional<std::string> inherited;
    if (!old.acl && !posix::ReadAttribute(fd, posix::kAccessAcl, inherited))
        return false;
    if ((old.acl || inherited) &&
        (FailedBefore(testing::Step::kAcl) || !posix::KeepAttribute(fd, posix::kAccessAcl, old.acl)))
        return false;
    return GiveMode(fd, mode) && (!old.dos || posix::KeepAttribute(fd, posix::kDosAttributes, old.dos));
}

}  // namespace

bool SwitchRun::ReplaceByCopy(NativeView sourceName, NativeView targetName)
{
    if (!state_)
        return Fail(failure_, frNoFolder);
    const int dirFd = state_->dir.Get();
    const std::string sourceText(sourceName), target(targetName);
    if (!state_->realDevice)
        state_->realDevice = PlainDeviceOf(dirFd);
    if (!state_->rightsChecked)
        state_->rightsChecked = posix::KernelChecksRights(dirFd);

    OldFile old;
    Source source;
    if (!ReadOldFile(dirFd, target.c_str(), old, failure_) ||
        !OpenSource(dirFd, sourceText.c_str(), *state_->realDevice, source, failure_))
        return false;
    Temporary temporary(dirFd);
    if (!temporary.Valid())
        return Fail(failure_, NotCreated(errno), errno);
    const mode_t mode = NewMode(old);
    auto engine = GiveOwner(temporary.Get(), old, state_->self, mode);
    if (!engine)
        return Fail(failure_, frAttributesUnreadable, errno);
    // On a mount whose rights the kernel does not check, a variant that
    // keeps anyone out is refused as a disclosure.
    if (!*state_->rightsChecked)
        engine = ReadableByAnyone(std::move(*engine));
    if (WouldDisclose(std::move(*engine), source, state_->self))
        return Fail(failure_, frWouldDisclose);
    if (!CopyWhole(source, temporary.Get(), failure_))
        return false;
    // Closed, the source's lease ends: a writer waits no longer than the
    // checks and the copy.
    source.fd.Close();
    if (!GiveAttributes(temporary.Get(), old, mode))
        return Fail(failure_, frAttributesNotKept, errno);
    if (!temporary.FlushAndClose() || !temporary.RenameTo(target.c_str()))
        return Fail(failure_, frDiskRefused, errno);
    state_->renamed = true;
    // Switched only where the engine is now the copy made: a file swapped in
    // for the temporary before its rename fails the entry.
    return temporary.IsAt(target.c_str()) || Fail(failure_, frTemporarySwapped);
}

}  // namespace loco::files
