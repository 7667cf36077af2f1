// The kernel's permission check, entry by entry, as fs/posix_acl.c reads it.
#include "KernelRule_posix.h"

#include <sys/stat.h>

#include <algorithm>

namespace testdir {
namespace {

using loco::files::posix::Access;
using loco::files::posix::AclEntry;

bool InGroup(const Reader& who, gid_t gid)
{
    return std::find(who.groups.begin(), who.groups.end(), gid) != who.groups.end();
}

// The access granted by the entry `at`, limited by the mask where the list
// has one after it (the kernel looks for the mask only there).
bool GrantedMasked(const std::vector<AclEntry>& acl, std::size_t at, unsigned want)
{
    for (std::size_t m = at + 1; m < acl.size(); ++m)
        if (acl[m].tag == AclEntry::kMask)
            return (acl[at].perm & acl[m].perm & want) == want;
    return (acl[at].perm & want) == want;
}

// The ACL's verdict.
bool AclGrants(const Access& node, const Reader& who, unsigned want)
{
    const std::vector<AclEntry>& acl = node.acl;
    bool inAGroup = false;
    for (std::size_t i = 0; i < acl.size(); ++i) {
        const AclEntry& e = acl[i];
        switch (e.tag) {
        case AclEntry::kUserObj:
            if (who.uid == node.owner)
                return (e.perm & want) == want;
            break;
        case AclEntry::kUser:
            if (who.uid == e.id)
                return GrantedMasked(acl, i, want);
            break;
        case AclEntry::kGroupObj:
        case AclEntry::kGroup:
            if (InGroup(who, e.tag == AclEntry::kGroupObj ? node.group : e.id)) {
                inAGroup = true;
                if ((e.perm & want) == want)
                    return GrantedMasked(acl, i, want);
            }
            break;
        case AclEntry::kOther:
            return !inAGroup && (e.perm & want) == want;
        case AclEntry::kMask:
            break;
        default:
            return false;  // a tag the kernel does not know: it refuses
        }
    }
    return false;  // no entry for others: the kernel refuses
}

}  // namespace

bool Grants(const Access& node, const Reader& who, unsigned want)
{
    mode_t mode = node.mode;
    if (who.uid == node.owner)
        return ((mode >> 6) & want) == want;
    if (!node.acl.empty() && (mode & S_IRWXG) != 0)
        return AclGrants(node, who, want);
    if (InGroup(who, node.group))
        mode >>= 3;
    return (mode & want) == want;
}

bool MayRead(const Located& file, const Reader& who)
{
    for (const Access& folder : file.folders)
        if (!Grants(folder, who, loco::files::posix::kSearch))
            return false;
    return Grants(file.file, who, loco::files::posix::kRead);
}

}  // namespace testdir
