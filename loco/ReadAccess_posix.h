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
// it, by the same rule with the search bit. The tests write that check out
// for one reader at a time; the switch asks it of every reader at once.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace loco::files::posix {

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

// The entries of `acl` as a file's mode `mode` leaves them: the owner's,
// the mask's (or, without a mask, the owning group's) and the others' are
// the mode's bits, whatever the list said before the mode was set.
std::vector<AclEntry> AsTheModeLeavesIt(std::vector<AclEntry> acl, mode_t mode);

inline constexpr unsigned kRead = 4, kSearch = 1;

// What a switch compares: the new engine as it will be, the variant, and
// the folders on the ways to them. Only a folder on both ways (`shared`)
// counts for the engine: one above the program folder alone keeps out no
// one who reaches that folder another way (a held descriptor, a bind
// mount). A folder on the variant's way alone (`variantOnly`) still keeps
// readers out of the variant.
struct Compared {
    Access engine, variant;
    std::vector<Access> shared, variantOnly;
};

// True when someone other than root and the running user `self` might read
// the engine whom the variant keeps out. Owners count as readers of their
// files and searchers of their folders, since they may give themselves
// access. Each user that any node names, and one that none names, is asked
// once, with the groups they might belong to left open: the engine is
// judged as letting in anyone one of its group entries lets in (a group
// entry that denies is taken to match no one), the variant as keeping out
// everyone not let in by name or by group where any entry of it denies (an
// entry that denies could match anyone). That errs towards refusing, and
// costs O(d · E log E), whatever the number of groups, for the E entries on
// the ways (every node's owner and ACL entries) and the d nodes on the
// engine's side (the engine and the program folder's own folders, which
// the folder's writer cannot add to): each node's entries are indexed once,
// by user and by group, and a user is asked only of the nodes that name
// them. A user whom the engine's side names is held, besides, against each
// kind of node on the variant's side, of which there are at most 2^d.
bool WouldDisclose(const Compared& compared, uid_t self);

// True when `owner` may, by their own rights, search `way` and read `file`
// at its end: as its owner, by a named entry, or as anyone at all, since
// which groups they belong to is not known here.
bool OwnerMayRead(uid_t owner, const std::vector<Access>& way, const Access& file);

}  // namespace loco::files::posix
