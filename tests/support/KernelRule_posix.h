#pragma once
// The kernel's permission check (generic_permission), written out plainly
// for the tests: who may read a file, by the file's mode and ACL and the
// folders on the way. The switch decides by its own rule, which asks each
// user named once; the tests hold that rule against this one.
//
// For anyone but root: the owner gets the owner's bits, whatever the ACL
// says. Otherwise, where the file has an access control list and its mode's
// group bits (the ACL's mask) are not all clear, the ACL decides: a named
// user's entry, limited by the mask; else, where the reader belongs to the
// owning group or to a named group, the reader is let in when one of those
// entries, limited by the mask, grants the access, and kept out otherwise;
// else the entry for others. Without an ACL, or with a mask of nothing (then
// the kernel does not read the ACL at all), the mode alone decides: owner,
// owning group, others. And a file is read only by one who may search every
// folder from "/" down to it, by the same rule with the search bit.
#include "ReadAccess_posix.h"

#include <sys/types.h>

#include <vector>

namespace testdir {

// One who may try to read: a user, and the groups they belong to.
struct Reader {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// True when the kernel grants `who` (anyone but root) the access `want` to
// `node`.
bool Grants(const loco::files::posix::Access& node, const Reader& who, unsigned want);

// A file with the folders on the way to it, from "/" down to its own.
struct Located {
    std::vector<loco::files::posix::Access> folders;
    loco::files::posix::Access file;
};

// True when `who` may search every folder on the way and read the file.
bool MayRead(const Located& file, const Reader& who);

}  // namespace testdir
