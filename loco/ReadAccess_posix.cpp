// Who may read a file on POSIX, as the kernel decides it.
#include "ReadAccess_posix.h"

#include <sys/stat.h>

#include <endian.h>

#include <algorithm>
#include <cstring>

namespace loco::fs::posix {
namespace {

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

// What a node answers a reader of the uid asked, for each set of groups
// they might belong to: either fixed by the uid alone (the owner, who may
// give themselves access; a named user), or a grant to members of
// `granting` and, through the entry for others, to those that no group
// entry matches.
struct Answer {
    bool fixed = false;
    bool value = false;            // where fixed
    std::vector<gid_t> granting;   // every group entry that grants, sorted
    // Those that grant whatever other groups their reader is in: before the
    // first entry that would grant but the mask stops, which the kernel
    // stops at for a member.
    std::vector<gid_t> grantingSurely;
    bool others = false;           // the entry for others grants
    bool denies = false;           // some group entry matches and keeps out
};

Answer AnswerFor(const Access& node, uid_t uid, unsigned want)
{
    Answer a;
    if (uid == node.owner) {
        a.fixed = a.value = true;
        return a;
    }
    if (node.acl.empty() || (node.mode & S_IRWXG) == 0) {
        if (((node.mode >> 3) & want) == want)
            a.granting = a.grantingSurely = {node.group};
        else
            a.denies = true;
        a.others = (node.mode & want) == want;
        return a;
    }
    bool stopped = false;
    for (std::size_t i = 0; i < node.acl.size(); ++i) {
        const AclEntry& e = node.acl[i];
        switch (e.tag) {
        case AclEntry::kUser:
            if (e.id == uid) {
                a.fixed = true;
                a.value = GrantedMasked(node.acl, i, want);
                return a;
            }
            break;
        case AclEntry::kGroupObj:
        case AclEntry::kGroup: {
            const gid_t gid = e.tag == AclEntry::kGroupObj ? node.group : e.id;
            if ((e.perm & want) == want && GrantedMasked(node.acl, i, want)) {
                a.granting.push_back(gid);
                if (!stopped)
                    a.grantingSurely.push_back(gid);
            } else {
                stopped = stopped || (e.perm & want) == want;
                a.denies = true;
            }
            break;
        }
        case AclEntry::kOther:
            a.others = (e.perm & want) == want;
            break;
        case AclEntry::kUserObj:
        case AclEntry::kMask:
            break;
        default:  // a tag the kernel does not know: it refuses everyone
            a.fixed = true;
            a.value = false;
            return a;
        }
    }
    for (auto* groups : {&a.granting, &a.grantingSurely}) {
        std::sort(groups->begin(), groups->end());
        groups->erase(std::unique(groups->begin(), groups->end()), groups->end());
    }
    return a;
}

bool NamesUser(const Access& node, uid_t uid)
{
    return node.owner == uid || std::any_of(node.acl.begin(), node.acl.end(), [uid](const AclEntry& e) {
               return e.tag == AclEntry::kUser && e.id == uid;
           });
}

// True when `node` lets the uid asked in, in whatever groups they are.
bool LetsInSurely(const Answer& a)
{
    return a.fixed ? a.value : a.others && !a.denies;
}

// True when some group of `groups` is not one of `sorted`.
bool AnyOutside(const std::vector<gid_t>& groups, const std::vector<gid_t>& sorted)
{
    return std::any_of(groups.begin(), groups.end(),
                       [&](gid_t g) { return !std::binary_search(sorted.begin(), sorted.end(), g); });
}

struct Node {
    const Access* access;
    unsigned want;
};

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

std::vector<AclEntry> AsTheModeLeavesIt(std::vector<AclEntry> acl, mode_t mode)
{
    const bool masked = std::any_of(acl.begin(), acl.end(), [](const AclEntry& e) { return e.tag == AclEntry::kMask; });
    for (AclEntry& e : acl) {
        if (e.tag == AclEntry::kUserObj)
            e.perm = static_cast<std::uint16_t>((mode >> 6) & 7);
        else if (e.tag == AclEntry::kMask || (e.tag == AclEntry::kGroupObj && !masked))
            e.perm = static_cast<std::uint16_t>((mode >> 3) & 7);
        else if (e.tag == AclEntry::kOther)
            e.perm = static_cast<std::uint16_t>(mode & 7);
    }
    return acl;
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

bool WouldDisclose(const Compared& compared, uid_t self)
{
    std::vector<Node> engineSide, variantSide;
    for (const Access& folder : compared.shared)
        engineSide.push_back({&folder, kSearch});
    engineSide.push_back({&compared.engine, kRead});
    for (const Access& folder : compared.variantOnly)
        variantSide.push_back({&folder, kSearch});
    variantSide.push_back({&compared.variant, kRead});

    std::vector<uid_t> uids;
    for (const auto* side : {&engineSide, &variantSide})
        for (const Node& node : *side) {
            uids.push_back(node.access->owner);
            for (const AclEntry& e : node.access->acl)
                if (e.tag == AclEntry::kUser)
                    uids.push_back(e.id);
        }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // And one user whom nothing names, for everyone else.
    uid_t unnamed = static_cast<uid_t>(-2);
    while (std::binary_search(uids.begin(), uids.end(), unnamed) || unnamed == self)
        --unnamed;
    std::vector<Answer> engineAsUnnamed, variantAsUnnamed;
    for (const Node& node : engineSide)
        engineAsUnnamed.push_back(AnswerFor(*node.access, unnamed, node.want));
    for (const Node& node : variantSide)
        variantAsUnnamed.push_back(AnswerFor(*node.access, unnamed, node.want));
    uids.push_back(unnamed);

    std::vector<Answer> engine(engineSide.size());
    for (const uid_t uid : uids) {
        if (uid == 0 || uid == self)
            continue;
        bool engineMayLetIn = true;
        for (std::size_t i = 0; i < engineSide.size() && engineMayLetIn; ++i) {
            const Access& node = *engineSide[i].access;
            engine[i] = NamesUser(node, uid) ? AnswerFor(node, uid, engineSide[i].want) : engineAsUnnamed[i];
            engineMayLetIn = !engine[i].fixed || engine[i].value;
        }
        if (!engineMayLetIn)
            continue;
        // Kept out of the variant by one node, in groups that the node
        // surely lets in none of: the engine lets them in where each of its
        // nodes does, for someone in every other group.
        for (std::size_t j = 0; j < variantSide.size(); ++j) {
            const Access& node = *variantSide[j].access;
            const Answer variant = NamesUser(node, uid) ? AnswerFor(node, uid, variantSide[j].want) : variantAsUnnamed[j];
            if (LetsInSurely(variant))
                continue;
            static const std::vector<gid_t> kNoGroups;
            const std::vector<gid_t>& keptOutOf = variant.fixed ? kNoGroups : variant.grantingSurely;
            if (std::all_of(engine.begin(), engine.end(), [&](const Answer& e) {
                    return e.fixed || e.others || AnyOutside(e.granting, keptOutOf);
                }))
                return true;
        }
    }
    return false;
}

bool OwnerMayRead(uid_t owner, const std::vector<Access>& way, const Access& file)
{
    if (owner == 0)
        return true;
    return std::all_of(way.begin(), way.end(),
                       [owner](const Access& folder) { return LetsInSurely(AnswerFor(folder, owner, kSearch)); }) &&
           LetsInSurely(AnswerFor(file, owner, kRead));
}

}  // namespace loco::fs::posix
