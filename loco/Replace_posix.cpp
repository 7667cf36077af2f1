// The replace on POSIX: a copy of the source made in a temporary beside the
// target, given the old file's attributes, flushed, and renamed over it.
#include "AccessOnDisk_posix.h"
#include "Attributes_posix.h"
#include "FileServices.h"
#include "FolderState_posix.h"
#include "Lease_posix.h"
#include "ReadAccess_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace loco::fs {
namespace {

using posix::Fd;

// The part of a replace that takes over the old file's attributes.
struct OldFile {
    bool exists = false;
    struct stat st {};
    std::optional<std::string> dos, acl;
};

// Reads what the new file keeps of the old file `name`; false when it rules
// the replace out (a directory, read-only, attributes that cannot be read).
bool ReadOldFile(int dirFd, const char* name, OldFile& old)
{
    if (::fstatat(dirFd, name, &old.st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;  // missing: created anew
    // A link is replaced like a missing file: nothing is taken from, or
    // refused for, what it leads to.
    if (S_ISLNK(old.st.st_mode))
        return true;
    old.exists = true;
    // Read-only means no write bit in the mode, tested as such: root passes
    // every permission check, and a rename would pass over the bit anyway.
    if (S_ISDIR(old.st.st_mode) || (old.st.st_mode & 0222) == 0 || ::faccessat(dirFd, name, W_OK, 0) != 0)
        return false;
    if (!S_ISREG(old.st.st_mode))
        return true;
    // Attributes that cannot be read can be neither kept nor honoured: the
    // replace is refused.
    if (!posix::ReadKeptAttributesAt(dirFd, name, old.dos, old.acl))
        return false;
    return (posix::DosBits(old.dos) & posix::kDosReadOnly) == 0;
}

// The file to copy, open for reading.
struct Source {
    Fd fd;
    posix::Lease lease = posix::Lease::kNone;
    struct stat st {};  // as it is under the lease, where there is one
    bool linked = false;  // reached through a link, so perhaps in another folder
    posix::Access access;
};

// Opens `name` where it is, or leads through links to, a regular file on a
// file system of real files, and nothing else: a FIFO, a device or a
// directory is never opened, and no byte of a pseudo file is read. A file
// that is no link and lies on `realDevice`, the folder's own file system of
// real files, is not asked again. A source that someone has open for
// writing (a shared mapping too) may change under the copy unseen: the
// lease refuses it, and breaks where someone opens it so meanwhile. Taken
// before the source's status is read, it keeps the size read the size the
// copy ends at.
bool OpenSource(int dirFd, const char* name, dev_t realDevice, Source& source)
{
    struct stat seen {};
    if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    source.linked = S_ISLNK(seen.st_mode);
    if ((source.linked && ::fstatat(dirFd, name, &seen, 0) != 0) || !S_ISREG(seen.st_mode) ||
        FailedBefore(testing::Step::kOpenSource))
        return false;
    // O_NONBLOCK and O_NOCTTY: should the name lead elsewhere by now, no
    // open waits or takes a terminal; the file opened must be the one seen.
    source.fd = Fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (source.linked ? 0 : O_NOFOLLOW)));
    if (!source.fd.Valid())
        return false;
    source.lease = posix::TakeReadLease(source.fd.Get());
    if (source.lease == posix::Lease::kRefused || ::fstat(source.fd.Get(), &source.st) != 0 || !S_ISREG(source.st.st_mode) ||
        source.st.st_dev != seen.st_dev || source.st.st_ino != seen.st_ino)
        return false;
    if ((source.linked || realDevice == 0 || source.st.st_dev != realDevice) && posix::OnPseudoFileSystem(source.fd.Get()))
        return false;
    auto access = posix::AccessOf(source.fd.Get(), source.st);
    if (!access)
        return false;
    source.access = std::move(*access);
    return true;
}

// A temporary file in the folder; removed unless renamed into place.
class Temporary {
public:
    explicit Temporary(int dirFd) : dirFd_(dirFd)
    {
        if (FailedBefore(testing::Step::kCreate))
            return;
        // Readable by no one until its attributes are set (written through
        // this descriptor only); never through a link another planted under
        // its name.
        for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
            name_ = NewTemporaryName();
            fd_ = Fd(::openat(dirFd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0200));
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
    bool FlushAndClose()
    {
        if (FailedBefore(testing::Step::kFlush) || ::fsync(fd_.Get()) != 0)
            return false;
        return fd_.Close();
    }
    bool RenameTo(const char* target)
    {
        if (FailedBefore(testing::Step::kRename) || ::renameat(dirFd_, name_.c_str(), dirFd_, target) != 0)
            return false;
        name_.clear();
        return true;
    }

private:
    int dirFd_;
    std::string name_;
    Fd fd_;
};

// Copies the `size` bytes of `in` into `out`, with the kernel's copy where
// it has one; the bytes copied (fewer where the file ends sooner), or
// nothing on failure. It stops at `size` instead of asking for more until
// none come, which saves a call a file: a file that is longer by then has
// changed, which the check after the copy sees.
std::optional<std::uint64_t> CopyContents(int in, int out, off_t size, const CopyProgressFn& progress)
{
    std::uint64_t copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (copied < static_cast<std::uint64_t>(size)) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(testing::kChunkBytes, static_cast<std::uint64_t>(size) - copied));
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 && copied == 0 &&
                (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(chunk);
            n = ::read(in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return std::nullopt;
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return copied;
        copied += static_cast<std::uint64_t>(n);
        if (FailedAfterChunk(copied))
            return std::nullopt;
        if (progress)
            progress();
    }
    return copied;
}

// Copies a sparse `in` (of `size` bytes) into `out` extent by extent, so
// that its holes stay holes: a few KiB of data in a file of many GiB do not
// fill the disk. The bytes accounted for, holes included, or nothing on
// failure.
std::optional<std::uint64_t> CopySparse(int in, int out, off_t size)
{
    std::vector<char> buffer;
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // a hole up to the end
        const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return std::nullopt;
        for (off_t from = data, to = data; from < hole;) {
            const auto chunk = static_cast<std::size_t>(std::min<off_t>(hole - from, testing::kChunkBytes));
            ssize_t n = ::copy_file_range(in, &from, out, &to, chunk, 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                buffer.resize(chunk);
                n = ::pread(in, buffer.data(), chunk, from);
                if (n > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(n), to) != n)
                    return std::nullopt;
                from += n > 0 ? n : 0;
                to += n > 0 ? n : 0;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;  // an error, or the file ended before its data did
            if (FailedAfterChunk(static_cast<std::uint64_t>(from)))
                return std::nullopt;
        }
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

// Every byte of the source copied, and the source as it was before the
// copy. Under a lease that no one broke, no one had it open for writing
// meanwhile; without one, its size and change time tell, which a rewrite
// through a shared mapping keeps.
bool CopiedWhole(int in, const struct stat& before, std::uint64_t copied, posix::Lease lease)
{
    if (copied != static_cast<std::uint64_t>(before.st_size))
        return false;
    if (lease == posix::Lease::kHeld)
        return posix::LeaseKept(in);
    struct stat after {};
    return ::fstat(in, &after) == 0 && after.st_size == before.st_size && SameTime(after.st_ctim, before.st_ctim);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

bool SwitchRun::ReplaceByCopy(NativeView sourceName, NativeView targetName)
{
    if (!state_)
        return false;
    const int dirFd = state_->dir.Get();
    const std::string sourceText(sourceName), target(targetName);
    const uid_t self = state_->self;

    OldFile old;
    if (!ReadOldFile(dirFd, target.c_str(), old))
        return false;
    if (!state_->realDeviceAsked) {
        state_->realDeviceAsked = true;
        struct stat folder {};
        if (::fstat(dirFd, &folder) == 0 && !posix::OnPseudoFileSystem(dirFd))
            state_->realDevice = folder.st_dev;
    }
    Source source;
    if (!OpenSource(dirFd, sourceText.c_str(), state_->realDevice, source))
        return false;

    Temporary temporary(dirFd);
    if (!temporary.Valid())
        return false;
    // The old file's owner (where we are root) and group (where we belong to
    // it) are kept; where that is refused, the file stays ours and the
    // replace goes on: the contents matter, and no one gains access by it
    // that the check below does not allow.
    struct stat made {};
    if (old.exists && !FailedBefore(testing::Step::kOwn) &&
        ::fchown(temporary.Get(), self == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) == 0) {
        made.st_uid = self == 0 ? old.st.st_uid : self;
        made.st_gid = old.st.st_gid;
    } else if (::fstat(temporary.Get(), &made) != 0) {
        return false;
    }
    // Who may read the new file once it is in place, against who may read
    // the source. A source beside it is reached through the same folders;
    // one reached through a link may lie behind folders that keep others out.
    posix::Located engine{{}, {made.st_uid, made.st_gid, old.exists ? (old.st.st_mode & 0777) : (0666 & ~CurrentUmask()), {}}};
    if (old.acl) {
        auto entries = posix::ParseAcl(*old.acl);
        if (!entries)
            return false;
        engine.file.acl = std::move(*entries);
    }
    posix::Located variant{{}, std::move(source.access)};
    if (source.linked) {
        if (!state_->folders) {
            struct stat folder {};
            if (::fstat(dirFd, &folder) != 0)
                return false;
            state_->folders = posix::FoldersOnTheWay(dirFd, folder);
        }
        auto folders = posix::FoldersOnTheWay(source.fd.Get(), source.st);
        if (!*state_->folders || !folders)
            return false;
        engine.folders = **state_->folders;
        variant.folders = std::move(*folders);
    }
    if (posix::WouldDisclose(engine, variant, self))
        return false;

    if (FailedBefore(testing::Step::kCopy))
        return false;
    // A file with fewer blocks than its size has holes, which the copy keeps.
    const bool sparse = source.st.st_blocks * 512 < source.st.st_size;
    const auto copied = sparse ? CopySparse(source.fd.Get(), temporary.Get(), source.st.st_size)
                               : CopyContents(source.fd.Get(), temporary.Get(), source.st.st_size, state_->progress);
    if (!copied || !CopiedWhole(source.fd.Get(), source.st, *copied, source.lease))
        return false;
    // Closed, the source's lease ends: a writer waits no longer than the
    // checks and the copy.
    source.fd.Close();
    // The access control list before the mode: the mode's group bits are the
    // list's mask, and given first they would let the owning group in for a
    // moment where the list keeps it out. Until then the file has no bits.
    if (!state_->inheritsAcl) {
        std::optional<std::string> inherited;
        state_->inheritsAcl = !posix::ReadAttribute(dirFd, posix::kDefaultAcl, inherited) || inherited.has_value();
    }
    if ((old.acl || *state_->inheritsAcl) &&
        (FailedBefore(testing::Step::kAcl) || !posix::KeepAttribute(temporary.Get(), posix::kAccessAcl, old.acl)))
        return false;
    const mode_t mode = old.exists ? (old.st.st_mode & 01777) : (0666 & ~CurrentUmask());
    if (FailedBefore(testing::Step::kMode) || ::fchmod(temporary.Get(), mode) != 0 ||
        (old.dos && !posix::KeepAttribute(temporary.Get(), posix::kDosAttributes, old.dos)))
        return false;
    if (!temporary.FlushAndClose() || !temporary.RenameTo(target.c_str()))
        return false;
    state_->renamed = true;
    return true;
}

}  // namespace loco::fs
