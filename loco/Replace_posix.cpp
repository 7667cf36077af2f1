// The replace on POSIX: a copy of the source made in a temporary beside the
// target, given the old file's attributes, flushed, and renamed over it.
#include "Attributes_posix.h"
#include "FileServices.h"
#include "FolderState_posix.h"
#include "ReadAccess_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace loco::fs {
namespace {

using posix::Fd;
using posix::Readers;

// The part of a replace that takes over the old file's attributes.
struct OldFile {
    bool exists = false;
    struct stat st {};
    std::optional<std::string> dos, acl;
};

// Reads what the new file keeps of the file that `name` leads to; false when
// it rules the replace out (a directory, read-only).
bool ReadOldFile(int dirFd, const char* name, OldFile& old)
{
    if (::fstatat(dirFd, name, &old.st, 0) != 0)
        return errno == ENOENT;  // missing (or a dangling link): created anew
    old.exists = true;
    // Read-only means no write bit in the mode, tested as such: root passes
    // every permission check, and a rename would pass over the bit anyway.
    if (S_ISDIR(old.st.st_mode) || (old.st.st_mode & 0222) == 0 || ::faccessat(dirFd, name, W_OK, 0) != 0)
        return false;
    if (!S_ISREG(old.st.st_mode))
        return true;
    // O_NONBLOCK: nothing waits on a file opened only to read its attributes.
    // Where it cannot be opened, it has no attributes we could keep. Most
    // files have none: one list of names then saves asking for each.
    const Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    char names[512];
    const ssize_t listed = fd.Valid() ? ::flistxattr(fd.Get(), names, sizeof names) : 0;
    if (listed != 0) {
        old.dos = posix::ReadAttribute(fd.Get(), posix::kDosAttributes);
        old.acl = posix::ReadAttribute(fd.Get(), posix::kAccessAcl);
    }
    return (posix::DosBits(old.dos) & posix::kDosReadOnly) == 0;
}

// A temporary file in the folder; removed unless renamed into place.
class Temporary {
public:
    explicit Temporary(int dirFd) : dirFd_(dirFd)
    {
        if (FailedBefore(testing::Step::kCreate))
            return;
        // Readable by the owner only until its attributes are set; never
        // through a link another planted under its name.
        for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
            name_ = NewTemporaryName();
            fd_ = Fd(::openat(dirFd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// Copies all of `in` into `out`, with the kernel's copy where it has one;
// the bytes copied, or nothing on failure.
std::optional<std::uint64_t> CopyContents(int in, int out)
{
    std::uint64_t copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, testing::kChunkBytes, 0);
            if (n < 0 && copied == 0 &&
                (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(testing::kChunkBytes);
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
    }
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The source as it was before the copy, and every byte of it copied.
bool CopiedWhole(int in, const struct stat& before, std::uint64_t copied)
{
    struct stat after {};
    return ::fstat(in, &after) == 0 && after.st_size == before.st_size && SameTime(after.st_ctim, before.st_ctim) &&
           copied == static_cast<std::uint64_t>(before.st_size);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

bool Folder::ReplaceByCopy(NativeView sourceName, NativeView targetName) const
{
    if (!state_)
        return false;
    const int dirFd = state_->dir.Get();
    const std::string source(sourceName), target(targetName);
    const uid_t self = ::geteuid();

    OldFile old;
    if (!ReadOldFile(dirFd, target.c_str(), old))
        return false;

    // O_NONBLOCK keeps a FIFO in the source's place from hanging the open.
    if (FailedBefore(testing::Step::kOpenSource))
        return false;
    const Fd in(::openat(dirFd, source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat from {};
    if (!in.Valid() || ::fstat(in.Get(), &from) != 0 || !S_ISREG(from.st_mode))
        return false;

    Temporary temporary(dirFd);
    if (!temporary.Valid())
        return false;
    // The old file's owner (where we are root) and group (where we belong to
    // it) are kept; where that is refused, the file stays ours and the
    // replace goes on: the contents matter, and no one gains access by it
    // that the check below does not allow.
    struct stat made {};
    if (old.exists &&
        ::fchown(temporary.Get(), self == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) == 0) {
        made.st_uid = self == 0 ? old.st.st_uid : self;
        made.st_gid = old.st.st_gid;
    } else if (::fstat(temporary.Get(), &made) != 0) {
        return false;
    }
    made.st_mode = old.exists ? (old.st.st_mode & 01777) : (0666 & ~CurrentUmask());
    // A source that everyone may read can disclose nothing: its ACL is not asked.
    const Readers sourceReaders(from,
                                from.st_mode & S_IROTH ? std::nullopt : posix::ReadAttribute(in.Get(), posix::kAccessAcl));
    if (posix::WouldDisclose(Readers(made, old.acl), sourceReaders, self))
        return false;

    if (FailedBefore(testing::Step::kCopy))
        return false;
    const auto copied = CopyContents(in.Get(), temporary.Get());
    if (!copied || !CopiedWhole(in.Get(), from, *copied))
        return false;
    if (!state_->inheritsAcl)
        state_->inheritsAcl = posix::ReadAttribute(dirFd, posix::kDefaultAcl).has_value();
    if (::fchmod(temporary.Get(), made.st_mode) != 0 ||
        ((old.acl || *state_->inheritsAcl) && !posix::KeepAttribute(temporary.Get(), posix::kAccessAcl, old.acl)) ||
        (old.dos && !posix::KeepAttribute(temporary.Get(), posix::kDosAttributes, old.dos)))
        return false;
    if (!temporary.FlushAndClose() || !temporary.RenameTo(target.c_str()))
        return false;
    state_->renamed = true;
    return true;
}

}  // namespace loco::fs
