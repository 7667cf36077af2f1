// What the kernel checks of a file, read from disk through descriptors.
#include "AccessOnDisk_posix.h"

#include "Attributes_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace loco::files::posix {

std::optional<Access> AccessFrom(uid_t owner, gid_t group, mode_t mode, const std::optional<std::string>& acl)
{
    Access access{owner, group, static_cast<mode_t>(mode & 07777), {}};
    if (acl) {
        auto entries = ParseAcl(*acl);
        if (!entries)
            return std::nullopt;
        access.acl = std::move(*entries);
    }
    return access;
}

namespace {

// The kernel follows no more links than this in one look-up.
constexpr int kMostLinks = 40;
// Nor do we look up more components in all than one path of the longest
// length (PATH_MAX) holds. The kernel would take more, in up to 40 links
// each of such a length, but a way of mod folders and their links is some
// tens of components long, and each costs calls on disk: a longer one fails
// the locomotive, as a loop does.
constexpr int kMostComponents = 2048;

bool HasNoProc()
{
    return errno == ENOENT;
}

// The access of the node `node`, an O_PATH descriptor whose status is `st`:
// its ACL through /proc; without it, a folder's through its own descriptor
// (which needs read permission on it).
std::optional<Access> AccessOfNode(int node, const struct stat& st)
{
    std::optional<std::string> acl;
    bool read = ReadAttributeOfNode(node, kAccessAcl, acl);
    if (!read && HasNoProc() && S_ISDIR(st.st_mode)) {
        const Fd opened(::openat(node, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        read = opened.Valid() && ReadAttribute(opened.Get(), kAccessAcl, acl);
    }
    if (!read)
        return std::nullopt;
    return AccessFrom(st.st_uid, st.st_gid, st.st_mode, acl);
}

// The folder `folder` (an O_PATH descriptor whose status is `st`) as met on
// a way.
std::optional<WayFolder> FolderAt(int folder, const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    auto access = AccessOfNode(folder, st);
    if (!access)
        return std::nullopt;
    return WayFolder{st.st_dev, st.st_ino, std::move(*access)};
}

// The folders of a way, each once, in the order first met: a set of their
// identities beside the list, so that meeting one again costs a look-up in
// the set, not a search of the way. A relative link's way starts with the
// folder's own, `dirWay`.
class Searched {
public:
    Searched(std::vector<WayFolder>& way, const std::vector<WayFolder>& dirWay) : way_(way), dirWay_(dirWay) {}

    void From(bool relative)
    {
        if (!relative)
            return;
        way_ = dirWay_;
        for (const WayFolder& f : way_)
            seen_.emplace(f.dev, f.ino);
    }

    // Adds the folder `folder` (an O_PATH descriptor), where it is not there
    // yet; only then is its ACL read. The component searched in it is looked
    // up next (a step a test may fail).
    bool Add(int folder)
    {
        struct stat st {};
        return ::fstat(folder, &st) == 0 && Record(folder, st) && !FailedBefore(testing::Step::kWayComponent);
    }

private:
    bool Record(int folder, const struct stat& st)
    {
        if (seen_.contains({st.st_dev, st.st_ino}))
            return true;
        auto met = FolderAt(folder, st);
        if (!met)
            return false;
        seen_.emplace(met->dev, met->ino);
        way_.push_back(std::move(*met));
        return true;
    }

    std::vector<WayFolder>& way_;
    const std::vector<WayFolder>& dirWay_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

// Where a way is only followed, and its folders are not asked.
struct NotSearched {
    void From(bool /*relative*/) {}
    bool Add(int /*folder*/) { return true; }
};

// A duplicate of the descriptor `folder`.
bool Again(int folder, Fd& fd)
{
    fd = Fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    return fd.Valid();
}

// The target of the link `link`, an O_PATH descriptor of it.
std::optional<std::string> LinkText(int link)
{
    std::string text(4096, '\0');
    const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The walk of FollowLink, within its bounds: `search` is told whether the
// way starts at the folder (a relative link) or at "/", and is handed each
// folder before a component is looked up in it; it fails the walk by
// returning false. The Way it gives has no folders: `search` keeps them.
// What the walk costs is bounded whatever the links say: at most 40 links
// and 2,048 components in all (kMostLinks, kMostComponents); for each
// component two calls on descriptors and what `search` costs.
template <typename Search>
std::optional<Way> Walk(int dirFd, int link, Search& search)
{
    struct stat linkSt {};
    auto text = LinkText(link);
    if (!text || ::fstat(link, &linkSt) != 0)
        return std::nullopt;
    Way way;
    way.linkOwners.push_back(linkSt.st_uid);
    const Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A relative link is looked up from the folder, which its readers
    // reached by its own way.
    Fd at;
    if (!root.Valid() || !Again((*text)[0] == '/' ? root.Get() : dirFd, at))
        return std::nullopt;
    search.From((*text)[0] != '/');
    std::deque<std::string> parts = Components(*text);
    for (int links = 1, components = 0; !parts.empty();) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (++components > kMostComponents)
            return std::nullopt;
        if (part == ".")
            continue;
        if (!search.Add(at.Get()))
            return std::nullopt;
        // A folder on the way is opened as one and asked nothing more; what
        // is not one (a link, or the end) is asked what it is.
        constexpr int kNode = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(at.Get(), part.c_str(), kNode | (parts.empty() ? 0 : O_DIRECTORY)));
        if (next.Valid() && !parts.empty()) {
            at = std::move(next);
            continue;
        }
        if (!next.Valid() && errno == ENOTDIR && !parts.empty())
            next = Fd(::openat(at.Get(), part.c_str(), kNode));
        struct stat st {};
        if (!next.Valid() || ::fstat(next.Get(), &st) != 0)
            return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            auto target = LinkText(next.Get());
            if (++links > kMostLinks || !target)
                return std::nullopt;
            way.linkOwners.push_back(st.st_uid);
            std::deque<std::string> more = Components(*target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if ((*target)[0] == '/' && !Again(root.Get(), at))
                return std::nullopt;
            continue;
        }
        if (!parts.empty())
            return std::nullopt;  // neither a folder nor a link, or swapped for a folder meanwhile
        way.file = std::move(next);
        way.st = st;
        way.parent = std::move(at);
        way.name = part;
        return way;
    }
    // A link that ends in a folder (or in "." or ".."): never a file.
    return std::nullopt;
}

}  // namespace

FileSystemKind KindOf(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return FileSystemKind::kPseudo;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // procfs
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0x6165676c:  // pstore
    case 0xde5e81e4:  // efivarfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0x42494e4d:  // binfmt_misc
    case 0xf97cff8c:  // selinuxfs
    case 0x43415d53:  // smackfs
    case 0x6e736673:  // nsfs
    case 0x09041934:  // anonymous inodes
    case 0x50495045:  // pipes
    case 0x534f434b:  // sockets
    case 0x5345434d:  // secret memory
        return FileSystemKind::kPseudo;
    case 0x794c7630:  // overlayfs
    case 0xf15f:      // ecryptfs
    case 0x61756673:  // aufs
    case 0x65735546:  // fuse and fuseblk: the lease is the kernel's, not the daemon's
        return FileSystemKind::kLeaseBypassed;
    default:
        return FileSystemKind::kPlain;
    }
}

Fd Reopen(int node, const struct stat& st, int dirFd, const char* name, int flags)
{
    if (!S_ISREG(st.st_mode))
        return Fd();
    const int fds = ProcFds();
    Fd fd(fds < 0 ? -1 : ::openat(fds, std::to_string(node).c_str(), flags | O_CLOEXEC));
    if (fds < 0)
        errno = ENOENT;
    if (fd.Valid() || !HasNoProc())
        return fd;
    // No /proc: the name, once more. O_NONBLOCK and O_NOCTTY, should it lead
    // to a FIFO or a device by now; kept only where it is the file looked at.
    fd = Fd(::openat(dirFd, name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat opened {};
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return Fd();
    return fd;
}

std::optional<Access> AccessOf(int fd, const struct stat& st)
{
    std::optional<std::string> acl;
    if (!ReadAttribute(fd, kAccessAcl, acl))
        return errno == EBADF ? AccessOfNode(fd, st) : std::nullopt;  // EBADF: an O_PATH descriptor
    return AccessFrom(st.st_uid, st.st_gid, st.st_mode, acl);
}

std::optional<std::vector<WayFolder>> WayTo(int dirFd)
{
    std::vector<WayFolder> way;
    Fd folder(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; folder.Valid() && depth < 4096; ++depth) {
        struct stat st {};
        auto met = ::fstat(folder.Get(), &st) == 0 ? FolderAt(folder.Get(), st) : std::nullopt;
        if (!met)
            return std::nullopt;
        if (!way.empty() && way.back().dev == met->dev && way.back().ino == met->ino) {
            std::reverse(way.begin(), way.end());
            return way;  // "/" is its own parent
        }
        way.push_back(std::move(*met));
        folder = Fd(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return std::nullopt;
}

// Each folder met the first time costs the read of its ACL besides the walk;
// meeting it again, a look-up in a set of those met. The check that follows
// is O(entries on the way).
std::optional<Way> FollowLink(int dirFd, int link, const std::vector<WayFolder>& dirWay)
{
    std::vector<WayFolder> folders;
    Searched searched(folders, dirWay);
    auto way = Walk(dirFd, link, searched);
    if (way)
        way->folders = std::move(folders);
    return way;
}

std::optional<Way> FollowLinkOnly(int dirFd, int link)
{
    NotSearched search;
    return Walk(dirFd, link, search);
}

}  // namespace loco::files::posix
