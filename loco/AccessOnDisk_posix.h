#pragma once
// What the kernel checks of a file, as read from disk for ReadAccess_posix:
// its owner, group, mode and ACL, the folders on the way to it, and whether
// it lies on a file system whose files are no files of a disk.

#include "ReadAccess_posix.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace loco::fs::posix {

// True where the open `fd` lies on a pseudo file system (procfs, sysfs,
// devpts, debugfs, cgroups and the like) or where that cannot be told: what
// such a file holds, and who may read it, is not what its mode says.
bool OnPseudoFileSystem(int fd);

// The access of the open file or folder `fd`, whose status is `st`; nothing
// where its ACL cannot be read or makes no sense.
std::optional<Access> AccessOf(int fd, const struct stat& st);

// The access of every folder from "/" down to the one that holds the open
// `fd` (or, where `fd` is a folder, down to that folder itself). Nothing
// where that way cannot be known: no /proc to tell it, a file that has no
// name left on disk or whose name now leads elsewhere (an anonymous or
// deleted file, one reached through a /proc link), or a folder on the way
// that cannot be examined.
std::optional<std::vector<Access>> FoldersOnTheWay(int fd, const struct stat& st);

}  // namespace loco::fs::posix
