// File services on POSIX.
//
// Letter case: names are bytes here, so only ASCII letters fold; every other
// byte compares exactly. Hidden and system: the DOS attributes that Wine and
// Samba keep for a file in the extended attribute "user.DOSATTRIB" (a text
// "0x..." of the attribute bits), so that a user who runs the simulator under
// Wine sees the same files from both sides. A file without it is plain.

#include "FileServices.h"
#include "FileServicesTesting.h"
#include "Encoding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace loco::fs {
namespace {

namespace stdfs = std::filesystem;

testing::ChunkHook& ChunkHookSlot()
{
    static testing::ChunkHook hook;
    return hook;
}

// Closes its descriptor, whatever way the scope is left.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    bool Close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file beside the target; removed unless renamed into place.
class Temporary {
public:
    explicit Temporary(const stdfs::path& dir) : path_(PatternIn(dir)), fd_(::mkostemp(path_.data(), O_CLOEXEC))
    {
        if (!fd_.Valid())
            path_.clear();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        fd_.Close();
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    int Descriptor() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }
    bool Close() { return fd_.Close(); }
    bool RenameTo(const stdfs::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    static std::string PatternIn(const stdfs::path& dir)
    {
        std::string pattern = dir.empty() ? std::string(".") : dir.native();
        if (pattern.back() != '/')
            pattern += '/';
        return pattern.append(kTemporaryPrefix).append("XXXXXX");
    }

    std::string path_;
    Fd fd_;
};

class PosixEntry final : public DirEntry {
public:
    PosixEntry(int dirFd, const stdfs::path& dir, const dirent& entry)
        : dirFd_(dirFd), dir_(dir), entry_(entry) {}

    NativeView Name() const override { return entry_.d_name; }
    bool IsDirectory() const override
    {
        if (entry_.d_type == DT_DIR || entry_.d_type == DT_REG)
            return entry_.d_type == DT_DIR;
        const struct stat* st = Stat();
        return st != nullptr && S_ISDIR(st->st_mode);
    }
    bool IsFile() const override
    {
        if (entry_.d_type == DT_DIR || entry_.d_type == DT_REG)
            return entry_.d_type == DT_REG;
        const struct stat* st = Stat();
        return st != nullptr && !S_ISDIR(st->st_mode);
    }
    bool IsHiddenOrSystem() const override
    {
        constexpr unsigned long kHidden = 0x2, kSystem = 0x4, kVolumeLabel = 0x8;
        char value[64] = {};
        const std::string path = (dir_.empty() ? std::string(".") : dir_.native()) + "/" + entry_.d_name;
        const ssize_t size = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
        if (size < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
            return false;
        const unsigned long attributes = std::strtoul(value + 2, nullptr, 16);
        return (attributes & (kHidden | kSystem | kVolumeLabel)) != 0;
    }

private:
    // Links and file systems that do not tell the type are asked once.
    const struct stat* Stat() const
    {
        if (!statDone_) {
            statDone_ = true;
            statOk_ = ::fstatat(dirFd_, entry_.d_name, &stat_, 0) == 0;
        }
        return statOk_ ? &stat_ : nullptr;
    }

    int dirFd_;
    const stdfs::path& dir_;
    const dirent& entry_;
    mutable struct stat stat_ {};
    mutable bool statDone_ = false;
    mutable bool statOk_ = false;
};

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Read-only means no write bit in the mode, tested as such: root passes
// every permission check, and a rename would pass over the bit anyway.
bool IsWritable(const stdfs::path& file, const struct stat& st)
{
    return (st.st_mode & 0222) != 0 && ::access(file.c_str(), W_OK) == 0;
}

// Copies all of `in` into `out`, with the kernel's copy where it has one.
bool CopyContents(int in, int out)
{
    const auto& hook = ChunkHookSlot();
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
                    return false;
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        copied += static_cast<std::uint64_t>(n);
        if (hook && hook(copied) != 0)
            return false;
    }
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
}

stdfs::path ExecutablePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsPathSeparator(stdfs::path::value_type c)
{
    return c == '/';
}

NativeString FoldCase(NativeView name)
{
    NativeString folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

void ForEachEntry(const stdfs::path& dir, const std::function<void(const DirEntry&)>& visit)
{
    DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
    if (stream == nullptr)
        return;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr)
            break;  // the end, or an error: either way the pass is over
        if (!IsDotOrDotDot(entry->d_name))
            visit(PosixEntry(::dirfd(stream), dir, *entry));
    }
    ::closedir(stream);
}

bool ReplaceByCopy(const stdfs::path& source, const stdfs::path& target)
{
    struct stat old {};
    const bool hadTarget = ::stat(target.c_str(), &old) == 0;
    if (!hadTarget && errno != ENOENT)
        return false;
    if (hadTarget && (S_ISDIR(old.st_mode) || !IsWritable(target, old)))
        return false;

    // O_NONBLOCK keeps a FIFO in the variant's place from hanging the open.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat from {};
    if (!in.Valid() || ::fstat(in.Get(), &from) != 0 || !S_ISREG(from.st_mode))
        return false;

    Temporary temporary(target.parent_path());
    if (!temporary.Valid() || !CopyContents(in.Get(), temporary.Descriptor()))
        return false;
    const mode_t mode = hadTarget ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(temporary.Descriptor(), mode) != 0)
        return false;
    static const bool root = ::geteuid() == 0;
    if (hadTarget && root)
        (void)::fchown(temporary.Descriptor(), old.st_uid, old.st_gid);  // keep the owner's file theirs
    if (::fsync(temporary.Descriptor()) != 0 || !temporary.Close())
        return false;
    return temporary.RenameTo(target);
}

std::string DisplayText(NativeView name)
{
    return encoding::IsValidUtf8(name) ? std::string(name) : encoding::Cp1252ToUtf8(name);
}

void SyncDirectory(const stdfs::path& dir)
{
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        (void)::fsync(fd.Get());
}

}  // namespace loco::fs
