// Who may read a file on POSIX, as the kernel decides it.
#include "ReadAccess_posix.h"

#include <sys/stat.h>

#include <endian.h>

#include <algorithm>
#include <cstring>

namespace loco::fs::posix {
namespace {

// More groups than this make too many combinations to ask: the check then
// refuses rather than guess.
constexpr std::size_t kMostGroups = 12;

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

// Who may search all of `folders`, and read, or be able to, the file:
// owners may give themselves what they lack.
bool MayReadOrGrant(const Located& file, const Reader& who)
{
    for (const Access& folder : file.folders)
        if (folder.owner != who.uid && !Grants(folder, who, kSearch))
            return false;
    return file.file.owner == who.uid || Grants(file.file, who, kRead);
}

void AddIds(const Access& node, std::vector<uid_t>& uids, std::vector<gid_t>& gids)
{
    uids.push_back(node.owner);
    gids.push_back(node.group);
    for (const AclEntry& e : node.acl) {
        if (e.tag == AclEntry::kUser)
            uids.push_back(e.id);
        else if (e.tag == AclEntry::kGroup)
            gids.push_back(e.id);
    }
}

void AddIds(const Located& file, std::vector<uid_t>& uids, std::vector<gid_t>& gids)
{
    for (const Access& folder : file.folders)
        AddIds(folder, uids, gids);
    AddIds(file.file, uids, gids);
}

template <typename T>
void SortUnique(std::vector<T>& ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

std::optional<std::vector<AclEntry>> ParseAcl(std::string_view value)
{
    std::uint32_t version = 0;
    if (value.size() < 4 || (value.size() - 4) % 8 != 0)
        return std::nullopt;
    std::memcpy(&version, value.data(), 4);
    if (le32toh(version) != 2)
        return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = 4; at < value.size(); at += 8) {
        AclEntry e;
        std::memcpy(&e.tag, value.data() + at, 2);
        std::memcpy(&e.perm, value.data() + at + 2, 2);
        std::memcpy(&e.id, value.data() + at + 4, 4);
        e.tag = le16toh(e.tag), e.perm = le16toh(e.perm), e.id = le32toh(e.id);
        entries.push_back(e);
    }
    return entries;
}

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
        if (!Grants(folder, who, kSearch))
            return false;
    return Grants(file.file, who, kRead);
}

bool WouldDisclose(const Located& engine, const Located& variant, uid_t self)
{
    std::vector<uid_t> uids;
    std::vector<gid_t> gids;
    AddIds(engine, uids, gids);
    AddIds(variant, uids, gids);
    SortUnique(uids);
    SortUnique(gids);
    if (gids.size() > kMostGroups)
        return true;
    // One user whom nothing names.
    uid_t nobodyNamed = static_cast<uid_t>(-2);
    while (std::binary_search(uids.begin(), uids.end(), nobodyNamed) || nobodyNamed == self)
        --nobodyNamed;
    uids.push_back(nobodyNamed);

    Reader who;
    for (const uid_t uid : uids) {
        if (uid == 0 || uid == self)
            continue;
        who.uid = uid;
        for (std::size_t combination = 0; combination < (std::size_t{1} << gids.size()); ++combination) {
            who.groups.clear();
            for (std::size_t g = 0; g < gids.size(); ++g)
                if ((combination >> g) & 1)
                    who.groups.push_back(gids[g]);
            if (MayReadOrGrant(engine, who) && !MayReadOrGrant(variant, who))
                return true;
        }
    }
    return false;
}

}  // namespace loco::fs::posix
