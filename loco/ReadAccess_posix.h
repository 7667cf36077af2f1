#pragma once
// Who may read a file on POSIX, as the kernel decides it, and whether a new
// file would let in someone whom the file it copies keeps out.
//
// The kernel's rule (generic_permission), for anyone but root: the owner
// gets the owner's bits, whatever the ACL says. Otherwise, where the file has
// an access control list and its mode's group bits (the ACL's mask) are not
// all clear, the ACL decides: a named user's entry, limited by the mask;
// else, where the reader belongs to the owning group or to a named group,
// the reader is let in when one of those entries, limited by the mask,
// grants the access, and kept out otherwise; else the entry for others.
// Without an ACL, or with a mask of nothing (then the kernel does not read
// the ACL at all), the mode alone decides: owner, owning group, others. And
// a file is read only by one who may search every folder from "/" down to
// it, by the same rule with the search bit.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace loco::fs::posix {

// One entry of an access control list, as the kernel keeps it.
struct AclEntry {
    enum Tag : std::uint16_t {
        kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20,
    };
    std::uint16_t tag = 0;
    std::uint16_t perm = 0;  // 4 read, 2 write, 1 search or execute
    std::uint32_t id = 0xFFFFFFFF;  // the named user's or group's; none for the others
};

// What the kernel checks of a file or folder.
struct Access {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;            // the permission bits count, nothing else
    std::vector<AclEntry> acl;  // its access ACL; empty where it has none
};

// The entries of a "system.posix_acl_access" value: a 4-byte version 2,
// then entries of a 2-byte tag, a 2-byte permission and a 4-byte id, all
// little-endian. Nothing where the value is not of that form.
std::optional<std::vector<AclEntry>> ParseAcl(std::string_view value);

// One who may try to read: a user, and the groups they belong to.
struct Reader {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

inline constexpr unsigned kRead = 4, kSearch = 1;

// True when the kernel grants `who` (anyone but root) the access `want` to
// `node`.
bool Grants(const Access& node, const Reader& who, unsigned want);

// A file with the folders on the way to it, from "/" down to its own.
struct Located {
    std::vector<Access> folders;
    Access file;
};

// True when `who` may search every folder on the way and read the file.
bool MayRead(const Located& file, const Reader& who);

// True when someone may read `engine` whom `variant` keeps out. Root reads
// everything anyway, and so does the running user `self`, who has opened
// the variant. The owner of a file or folder may give themselves any
// access, so owners count as readers of their files and searchers of their
// folders. The readers asked are every user that any of the files or
// folders names, and one that none names, each with every combination of
// the groups they name; where those are too many to ask, true.
bool WouldDisclose(const Located& engine, const Located& variant, uid_t self);

}  // namespace loco::fs::posix
