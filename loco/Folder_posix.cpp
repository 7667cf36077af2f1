// The folder on POSIX: opened once and read entry by entry through its own
// descriptor.
#include "Attributes_posix.h"
#include "FileServices.h"
#include "FolderState_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace loco::fs {
namespace {

namespace stdfs = std::filesystem;
using posix::Fd;

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `visit` for each entry of the folder but "." and "..".
template <typename Visit>
void ForEachDirent(int dirFd, Visit&& visit)
{
    // The stream gets a descriptor of its own; the two share one offset, so
    // every pass starts from the beginning.
    DIR* stream = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (stream == nullptr)
        return;
    ::rewinddir(stream);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr)
            break;  // the end, or an error: either way the pass is over
        if (!IsDotOrDotDot(entry->d_name))
            visit(*entry);
    }
    ::closedir(stream);
}

class PosixEntry final : public DirEntry {
public:
    PosixEntry(int dirFd, const dirent& entry) : dirFd_(dirFd), entry_(entry) {}

    NativeView Name() const override { return entry_.d_name; }
    bool IsFile() const override
    {
        if (entry_.d_type == DT_DIR || entry_.d_type == DT_REG)
            return entry_.d_type == DT_REG;
        const struct stat* st = Stat();
        return st != nullptr && !S_ISDIR(st->st_mode);
    }
    // Only a plain file is opened to be asked: opening a device can do things.
    bool IsHiddenOrSystem() const override
    {
        if (entry_.d_type != DT_REG && (Stat() == nullptr || !S_ISREG(Stat()->st_mode)))
            return false;
        const Fd fd(::openat(dirFd_, entry_.d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        return fd.Valid() &&
               (posix::DosBits(posix::ReadAttribute(fd.Get(), posix::kDosAttributes)) & posix::kDosHiddenOrSystem) != 0;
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
    const dirent& entry_;
    mutable struct stat stat_ {};
    mutable bool statDone_ = false;
    mutable bool statOk_ = false;
};

// Opens a directory; one component at a time where its path is longer than
// the kernel takes in one call.
Fd OpenDirectory(const std::string& path)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    Fd fd(::open(path.c_str(), kFlags));
    if (fd.Valid() || errno != ENAMETOOLONG)
        return fd;
    fd = Fd(::open(path.front() == '/' ? "/" : ".", kFlags));
    for (std::size_t at = 0; fd.Valid() && at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            fd = Fd(::openat(fd.Get(), path.substr(at, end - at).c_str(), kFlags));
        at = end + 1;
    }
    return fd;
}

}  // namespace

Folder::Folder(const stdfs::path& dir)
{
    if (dir.empty())
        return;
    Fd fd = OpenDirectory(dir.native());
    if (fd.Valid())
        state_ = std::make_unique<State>(State{std::move(fd)});
}

Folder::~Folder() = default;

Folder::Id Folder::Identity() const
{
    struct stat st {};
    if (!state_ || ::fstat(state_->dir.Get(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void Folder::ForEachEntry(const std::function<void(const DirEntry&)>& visit) const
{
    if (!state_)
        return;
    const int dirFd = state_->dir.Get();
    ForEachDirent(dirFd, [&](const dirent& entry) { visit(PosixEntry(dirFd, entry)); });
}

}  // namespace loco::fs
