#pragma once
// Whether the kernel itself checks who may read the files of a mount (Linux,
// /proc/self/mountinfo). Where it does not, the mode and the ACL of a file
// there say nothing of its readers: FUSE without default_permissions (but
// with allow_other) serves every caller with its daemon's rights, CIFS with
// noperm lets the server alone decide, and an NFS server decides by rules of
// its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace loco::files::posix {

// True where the kernel checks the mode and the ACL of the files on the
// mount of `fd` (an O_PATH descriptor will do), as on a local disk; false
// where it does not, or where that cannot be told of a file system that
// may not.
bool KernelChecksRights(int fd);

// What one line of /proc/self/mountinfo tells of its mount.
struct MountLine {
    std::uint64_t id = 0;
    std::string_view type;          // "ext4", "fuse.sshfs", "cifs"
    std::string_view superOptions;  // the file system's own, comma-separated
};

// The line's mount id, type and super options; nothing where it is not of
// the form "ID PARENT MAJ:MIN ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE
// SUPER-OPTIONS". The views point into `line`.
std::optional<MountLine> ParseMountLine(std::string_view line);

// The line of the mount `id` among the lines of a mountinfo file `text`.
std::optional<MountLine> FindMount(std::string_view text, std::uint64_t id);

// True where a mount of `type` with `superOptions` has the kernel check the
// rights of its files; `type` is the one that mountinfo shows.
bool ChecksRights(std::string_view type, std::string_view superOptions);

// The same of a file system of statfs' type `magic`, whose mount has the
// line `line` (nothing where it cannot be found), which must be of the same
// file system.
bool ChecksRights(unsigned long magic, const std::optional<MountLine>& line);

}  // namespace loco::files::posix
