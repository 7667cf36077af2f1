#pragma once
// What the kernel checks of a file, as read from disk for ReadAccess_posix:
// its owner, group, mode and ACL, the folders on the way to it, and what
// kind of file system it lies on. Every node is held by a descriptor from
// the moment it is looked up; no name is looked up twice.

#include "Fd_posix.h"
#include "ReadAccess_posix.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace loco::files::posix {

enum class FileSystemKind {
    kPlain,
    // A pseudo file system (procfs, sysfs, devpts, debugfs, cgroups and the
    // like), or one that cannot be told: what such a file holds, and who may
    // read it, is not what its mode says.
    kPseudo,
    // One whose files another layer can write past the inode this one leases
    // (overlayfs, ecryptfs, aufs), or one whose daemon serves writers the
    // kernel does not see (FUSE: the backing file of a passthrough, the
    // server of sshfs): a lease there proves nothing.
    kLeaseBypassed,
};

// The names between the slashes of `path`, in order; none for "/" or "".
inline std::deque<std::string> Components(const std::string& path)
{
    std::deque<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The kind of file system the node `fd` (an O_PATH descriptor will do) lies on.
FileSystemKind KindOf(int fd);

// A regular file's node `node` (an O_PATH descriptor whose status is `st`),
// opened anew with `flags`: through /proc/self/fd, which reaches that very
// file; where there is no /proc, by `name` in the folder `dirFd` (not
// following a link), kept only where it is the same file. Invalid where
// neither gives it.
Fd Reopen(int node, const struct stat& st, int dirFd, const char* name, int flags);

// What the kernel checks of a node: its owner, group and mode, and the
// entries of its access ACL value `acl`, where it has one. Nothing where
// that value cannot be parsed.
std::optional<Access> AccessFrom(uid_t owner, gid_t group, mode_t mode, const std::optional<std::string>& acl);

// The access of the node `fd` (an O_PATH descriptor will do), whose status
// is `st`; nothing where its ACL cannot be read or makes no sense.
std::optional<Access> AccessOf(int fd, const struct stat& st);

// A folder met on a way, and what tells it from others.
struct WayFolder {
    dev_t dev;
    ino_t ino;
    Access access;
};

// Where a link in the folder `dirFd` leads, followed component by component
// through descriptors (O_PATH, not following links), and each link met on
// the way read through its own descriptor.
struct Way {
    Fd file;                         // an O_PATH descriptor of what it leads to
    struct stat st {};
    Fd parent;                       // the folder that holds it, as found
    std::string name;                // its name there
    std::vector<WayFolder> folders;  // every folder searched, once each, from "/"
    std::vector<uid_t> linkOwners;   // the owner of every link followed
};

// The way from "/" through the link `link` (an O_PATH descriptor of it, not
// followed) in the folder `dirFd`, whose own way is `dirWay`. Nothing where
// it cannot be followed (a loop, more than 40 links or 2,048 components, a
// component missing, or no /proc to read a folder's ACL by, where the
// folder may not be read either).
std::optional<Way> FollowLink(int dirFd, int link, const std::vector<WayFolder>& dirWay);

// Where the link `link` in the folder `dirFd` leads, by the same walk and
// within the same bounds, but with no folder on the way examined: what a
// listing needs to tell a file by. The Way has no folders.
std::optional<Way> FollowLinkOnly(int dirFd, int link);

// The folders from "/" down to the folder `dirFd` itself, each found from
// the one below by "..": the way a reader of the folder is sure to have
// searched. Nothing where one cannot be examined.
std::optional<std::vector<WayFolder>> WayTo(int dirFd);

}  // namespace loco::files::posix
