// The folder on POSIX: opened once and read entry by entry through its own
// descriptor.
#include "AccessOnDisk_posix.h"
#include "Attributes_posix.h"
#include "Folder.h"
#include "FolderState_posix.h"
#include "TestHooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

namespace loco::files {
namespace {

namespace fs = std::filesystem;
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

// An entry is looked up once, by an O_PATH descriptor that opens nothing;
// a link, which the scan lists by what it leads to, is followed by the
// switch's own walk (posix::FollowLinkOnly), so that what a link costs here
// is bounded as there, and a way beyond its bounds leads to no file. The
// type and the attributes are read through the descriptor of what the name
// leads to.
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
    // Only a plain file is asked: reading through /proc opens nothing, and
    // where the file must be opened instead, it is the file looked at. One
    // the folder says is regular is not asked for its type first.
    bool IsHiddenOrSystem() const override
    {
        const struct stat* st = entry_.d_type == DT_REG ? nullptr : Stat();
        if ((entry_.d_type != DT_REG && (st == nullptr || !S_ISREG(st->st_mode))) || !OpenNode() ||
            FailedBefore(testing::Step::kEntryAttributes))
            return false;
        std::optional<std::string> dos;
        if (!posix::ReadAttributeOfNode(node_.Get(), posix::kDosAttributes, dos)) {
            if (errno != ENOENT || (st == nullptr && (st = Stat()) == nullptr))
                return false;
            const Fd fd = posix::Reopen(node_.Get(), *st, Parent(), Leaf(), O_RDONLY);
            if (!fd.Valid() || !posix::ReadAttribute(fd.Get(), posix::kDosAttributes, dos))
                return false;
        }
        return (posix::DosBits(dos) & posix::kDosHiddenOrSystem) != 0;
    }

private:
    // A name the folder says is a regular file is not followed, should it be
    // a link by now.
    bool Follows() const { return entry_.d_type != DT_REG; }

    // The folder that holds what the name leads to, and its name there: the
    // folder itself and the entry's name but where a link led elsewhere.
    int Parent() const { return parent_.Valid() ? parent_.Get() : dirFd_; }
    const char* Leaf() const { return parent_.Valid() ? leaf_.c_str() : entry_.d_name; }

    // The node the entry leads to, looked up once: where it is a link that
    // is followed, what the walk finds at its end, or none.
    bool OpenNode() const
    {
        if (!nodeDone_) {
            nodeDone_ = true;
            node_ = Fd(::openat(dirFd_, entry_.d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
            const struct stat* st = Follows() ? Stat() : nullptr;
            if (st != nullptr && S_ISLNK(st->st_mode)) {
                auto way = posix::FollowLinkOnly(dirFd_, node_.Get());
                node_ = way ? std::move(way->file) : Fd();
                statOk_ = way.has_value();
                if (way) {
                    stat_ = way->st;
                    parent_ = std::move(way->parent);
                    leaf_ = std::move(way->name);
                }
            }
        }
        return node_.Valid();
    }

    // Its status, asked once, where needed.
    const struct stat* Stat() const
    {
        if (OpenNode() && !statDone_) {
            statDone_ = true;
            statOk_ = ::fstat(node_.Get(), &stat_) == 0;
        }
        return statOk_ ? &stat_ : nullptr;
    }

    int dirFd_;
    const dirent& entry_;
    mutable Fd node_;
    mutable Fd parent_;         // where a link led elsewhere
    mutable std::string leaf_;  // the name there
    mutable bool nodeDone_ = false;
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
    for (const std::string& part : posix::Components(path))
        if (fd.Valid())
            fd = Fd(::openat(fd.Get(), part.c_str(), kFlags));
    return fd;
}

}  // namespace

Folder::Folder(const fs::path& dir)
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

}  // namespace loco::files
