// What the kernel checks of a file, read from disk.
#include "AccessOnDisk_posix.h"

#include "Attributes_posix.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <string>

namespace loco::fs::posix {
namespace {

// The file's own name on disk, as /proc tells it, where that name still
// leads to the file itself.
std::optional<std::string> RealPath(int fd, const struct stat& st)
{
    std::string path(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/')
        return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        return std::nullopt;
    return path;
}

// What the kernel checks of a node: its owner, group and mode from `st`,
// and the entries of its access ACL `acl`, where it has one. Nothing where
// that ACL cannot be parsed.
std::optional<Access> AccessFrom(const struct stat& st, const std::optional<std::string>& acl)
{
    Access access{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}};
    if (acl) {
        auto entries = ParseAcl(*acl);
        if (!entries)
            return std::nullopt;
        access.acl = std::move(*entries);
    }
    return access;
}

std::optional<Access> AccessAt(const std::string& path)
{
    struct stat st {};
    std::optional<std::string> acl;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ReadAttributeAt(path.c_str(), kAccessAcl, acl))
        return std::nullopt;
    return AccessFrom(st, acl);
}

}  // namespace

bool OnPseudoFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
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
        return true;
    default:
        return false;
    }
}

std::optional<Access> AccessOf(int fd, const struct stat& st)
{
    std::optional<std::string> acl;
    if (!ReadAttribute(fd, kAccessAcl, acl))
        return std::nullopt;
    return AccessFrom(st, acl);
}

std::optional<std::vector<Access>> FoldersOnTheWay(int fd, const struct stat& st)
{
    const std::optional<std::string> path = RealPath(fd, st);
    if (!path)
        return std::nullopt;
    // Down to the file's own folder, or to the folder itself.
    const std::size_t end = S_ISDIR(st.st_mode) ? path->size() : path->rfind('/');
    std::vector<Access> folders;
    for (std::size_t at = 0; at != std::string::npos && at <= end;) {
        const std::string folder = at == 0 ? "/" : path->substr(0, at);
        auto access = AccessAt(folder);
        if (!access)
            return std::nullopt;
        folders.push_back(std::move(*access));
        if (at == end)
            break;
        at = path->find('/', at + 1);
        if (at == std::string::npos || at > end)
            at = end;
    }
    return folders;
}

}  // namespace loco::fs::posix
