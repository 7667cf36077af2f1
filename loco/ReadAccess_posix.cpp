// Who may read a file on POSIX, as the kernel decides it.
#include "ReadAccess_posix.h"

#include <sys/stat.h>

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace loco::files::posix {
namespace {

// For each entry of `acl`, the permission of the first mask after it, where
// there is one (the kernel looks for the mask only there): -1 where none.
std::vector<int> MaskAfterEach(const std::vector<AclEntry>& acl)
{
    std::vector<int> after(acl.size(), -1);
    int mask = -1;
    for (std::size_t i = acl.size(); i-- > 0;) {
        after[i] = mask;
        if (acl[i].tag == AclEntry::kMask)
            mask = acl[i].perm;
    }
    return after;
}

// The access granted by the entry `e`, limited by `mask` (-1 for none).
bool GrantedMasked(const AclEntry& e, int mask, unsigned want)
{
    const unsigned perm = mask < 0 ? e.perm : (e.perm & static_cast<unsigned>(mask));
    return (perm & want) == want;
}

// True where the kernel reads the node's ACL: it has one, and a mask (its
// mode's group bits) of something.
bool AclDecides(const Access& node)
{
    return !node.acl.empty() && (node.mode & S_IRWXG) != 0;
}

bool KnownTag(std::uint16_t tag)
{
    switch (tag) {
    case AclEntry::kUserObj: case AclEntry::kUser: case AclEntry::kGroupObj:
    case AclEntry::kGroup: case AclEntry::kMask: case AclEntry::kOther:
        return true;
    default:
        return false;
    }
}

// What a node answers a reader of some uid, for each set of groups they
// might belong to: either fixed by the uid alone (the owner, who may give
// themselves access; a named user), or a grant to members of `granting`
// and, through the entry for others, to those that no group entry matches.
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

// What `node` answers everyone it does not name (neither its owner nor a
// named user of its ACL): one pass over its entries.
Answer UnnamedAnswer(const Access& node, unsigned want)
{
    Answer a;
    if (!AclDecides(node)) {
        if (((node.mode >> 3) & want) == want)
            a.granting = a.grantingSurely = {node.group};
        else
            a.denies = true;
        a.others = (node.mode & want) == want;
        return a;
    }
    const std::vector<int> mask = MaskAfterEach(node.acl);
    bool stopped = false;
    for (std::size_t i = 0; i < node.acl.size(); ++i) {
        const AclEntry& e = node.acl[i];
        switch (e.tag) {
        case AclEntry::kGroupObj:
        case AclEntry::kGroup: {
            const gid_t gid = e.tag == AclEntry::kGroupObj ? node.group : e.id;
            if ((e.perm & want) == want && GrantedMasked(e, mask[i], want)) {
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
        default:
            if (!KnownTag(e.tag)) {  // the kernel refuses everyone
                a.fixed = true;
                a.value = false;
                return a;
            }
            break;
        }
    }
    for (auto* groups : {&a.granting, &a.grantingSurely}) {
        std::sort(groups->begin(), groups->end());
        groups->erase(std::unique(groups->begin(), groups->end()), groups->end());
    }
    return a;
}

// Each user that `node` names, with what it answers them, fixed by the uid
// alone: its owner is let in; a named user by their entry, limited by the
// mask, unless a tag the kernel does not know comes first. Sorted by uid,
// one each (the owner, else the first entry, is the one the kernel reads).
std::vector<std::pair<uid_t, bool>> NamedAnswers(const Access& node, unsigned want)
{
    std::vector<std::pair<uid_t, bool>> named{{node.owner, true}};
    if (AclDecides(node)) {
        const std::vector<int> mask = MaskAfterEach(node.acl);
        bool unknownBefore = false;
        for (std::size_t i = 0; i < node.acl.size(); ++i) {
            const AclEntry& e = node.acl[i];
            if (e.tag == AclEntry::kUser)
                named.emplace_back(e.id, !unknownBefore && GrantedMasked(e, mask[i], want));
            unknownBefore = unknownBefore || !KnownTag(e.tag);
        }
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto sameUser = [](const auto& a, const auto& b) { return a.first == b.first; };
    named.erase(std::unique(named.begin(), named.end(), sameUser), named.end());
    return named;
}

// True when `node` lets the uid asked in, in whatever groups they are.
bool LetsInSurely(const Answer& a)
{
    return a.fixed ? a.value : a.others && !a.denies;
}

// What `node` answers the uid.
Answer AnswerFor(const Access& node, uid_t uid, unsigned want)
{
    const auto named = NamedAnswers(node, want);
    const auto found = std::lower_bound(named.begin(), named.end(), uid,
                                        [](const auto& entry, uid_t id) { return entry.first < id; });
    if (found == named.end() || found->first != uid)
        return UnnamedAnswer(node, want);
    Answer a;
    a.fixed = true;
    a.value = found->second;
    return a;
}

// True when some group of `groups` is not one of `sorted` (both sorted, each
// group once): more groups than `sorted` holds cannot all be in it.
bool AnyOutside(const std::vector<gid_t>& groups, const std::vector<gid_t>& sorted)
{
    return groups.size() > sorted.size() ||
           std::any_of(groups.begin(), groups.end(),
                       [&](gid_t g) { return !std::binary_search(sorted.begin(), sorted.end(), g); });
}

struct Node {
    const Access* access;
    unsigned want;
};

// The nodes on one side, each indexed once: what it answers those it does
// not name, and every (user, node) pair that a node names, sorted by user.
struct Side {
    struct Named {
        uid_t uid;
        std::size_t node;
        bool value;
    };
    std::vector<Answer> unnamed;
    std::vector<Named> named;
};

Side IndexSide(const std::vector<Node>& nodes)
{
    Side side;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        side.unnamed.push_back(UnnamedAnswer(*nodes[i].access, nodes[i].want));
        for (const auto& [uid, value] : NamedAnswers(*nodes[i].access, nodes[i].want))
            side.named.push_back({uid, i, value});
    }
    std::sort(side.named.begin(), side.named.end(),
              [](const Side::Named& a, const Side::Named& b) {
                  return a.uid < b.uid || (a.uid == b.uid && a.node < b.node);
              });
    return side;
}

// The entries of `named` for `uid`: a sorted range.
std::span<const Side::Named> NamedFor(const Side& side, uid_t uid)
{
    const auto less = [](const Side::Named& e, uid_t id) { return e.uid < id; };
    const auto begin = std::lower_bound(side.named.begin(), side.named.end(), uid, less);
    auto end = begin;
    while (end != side.named.end() && end->uid == uid)
        ++end;
    return {begin, end};
}

// Whether the engine lets in someone whom a node of the variant's side keeps
// out, asked of every reader at once. An engine node that names the reader
// lets them in or not by that alone; one that does not name them answers
// as it answers anyone it does not name. So what a variant node that keeps
// a reader out asks of the engine's side is fixed by the nodes there that
// do not name the reader: each must let in someone outside the groups the
// variant node surely lets in (`Passes`). The engine's nodes that fail
// that for a variant node are its `blockers`; the reader is let into the
// engine and kept out of the variant where every blocker names them.
class Disclosure {
public:
    Disclosure(const std::vector<Node>& engineSide, const std::vector<Node>& variantSide)
        : engine_(IndexSide(engineSide)), variant_(IndexSide(variantSide)),
          isNamed_(engineSide.size(), false)
    {
        for (const Answer& e : engine_.unnamed)
            fixedUnnamed_ += e.fixed;
        blockersOfNamed_ = Blockers({});
        // The variant's nodes that keep out those they do not name, by
        // their blockers: nodes with the same blockers are one kind.
        std::vector<std::pair<std::vector<std::size_t>, std::size_t>> keeping;
        for (std::size_t j = 0; j < variant_.unnamed.size(); ++j) {
            const Answer& v = variant_.unnamed[j];
            if (!LetsInSurely(v))
                keeping.emplace_back(Blockers(v.fixed ? std::vector<gid_t>{} : v.grantingSurely), j);
        }
        std::sort(keeping.begin(), keeping.end());
        kindOf_.assign(variant_.unnamed.size(), kNone);
        for (std::size_t k = 0; k < keeping.size(); ++k) {
            if (k == 0 || keeping[k].first != keeping[k - 1].first)
                kinds_.push_back({std::move(keeping[k].first), 0, 0});
            ++kinds_.back().nodes;
            kindOf_[keeping[k].second] = kinds_.size() - 1;
        }
    }

    // True where the user of `uid`, in some set of groups, might read the
    // engine but not the variant. The user of `nobody` stands for everyone
    // whom no node names.
    bool For(uid_t uid, bool nobody)
    {
        const auto namedByEngine = nobody ? std::span<const Side::Named>{} : NamedFor(engine_, uid);
        const auto namedByVariant = nobody ? std::span<const Side::Named>{} : NamedFor(variant_, uid);
        std::size_t fixedNaming = 0;
        for (const Side::Named& e : namedByEngine) {
            if (!e.value)
                return false;
            fixedNaming += engine_.unnamed[e.node].fixed;
        }
        if (fixedNaming != fixedUnnamed_)
            return false;  // an engine node that refuses everyone it does not name
        for (const Side::Named& e : namedByEngine)
            isNamed_[e.node] = true;
        const bool discloses = KeptOutByANodeNamingThem(namedByVariant) ||
                               KeptOutByANodeNotNamingThem(namedByEngine.size(), namedByVariant);
        for (const Side::Named& e : namedByEngine)
            isNamed_[e.node] = false;
        return discloses;
    }

    // Every user some node names, sorted, once each.
    std::vector<uid_t> Users() const
    {
        std::vector<uid_t> uids;
        for (const Side* side : {&engine_, &variant_})
            for (const Side::Named& e : side->named)
                uids.push_back(e.uid);
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        return uids;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Kind {
        std::vector<std::size_t> blockers;  // sorted
        std::size_t nodes;                  // how many variant nodes are of the kind
        std::size_t naming;                 // how many of them name the user asked
    };

    // The engine's nodes whose answer to those they do not name lets in no
    // one outside `keptOutOf` (sorted): each must name a reader for the
    // engine to let them in while a variant node keeps out their groups.
    std::vector<std::size_t> Blockers(const std::vector<gid_t>& keptOutOf) const
    {
        std::vector<std::size_t> blockers;
        for (std::size_t i = 0; i < engine_.unnamed.size(); ++i) {
            const Answer& e = engine_.unnamed[i];
            if (!e.fixed && !e.others && !AnyOutside(e.granting, keptOutOf))
                blockers.push_back(i);
        }
        return blockers;
    }

    bool AllNamed(const std::vector<std::size_t>& blockers) const
    {
        return std::all_of(blockers.begin(), blockers.end(), [this](std::size_t i) { return bool(isNamed_[i]); });
    }

    // A variant node that names the user and keeps them out keeps out
    // every group of theirs.
    bool KeptOutByANodeNamingThem(std::span<const Side::Named> namedByVariant) const
    {
        const auto keptOut = [](const Side::Named& v) { return !v.value; };
        return std::any_of(namedByVariant.begin(), namedByVariant.end(), keptOut) && AllNamed(blockersOfNamed_);
    }

    // A variant node that does not name the user, of a kind whose blockers
    // all name them. Where the engine names them nowhere, only the kind
    // without blockers (the first, in sorted order) can be that.
    bool KeptOutByANodeNotNamingThem(std::size_t namedByEngine, std::span<const Side::Named> namedByVariant)
    {
        for (const Side::Named& v : namedByVariant)
            if (kindOf_[v.node] != kNone)
                ++kinds_[kindOf_[v.node]].naming;
        bool found = false;
        const std::size_t candidates = namedByEngine == 0 ? std::min<std::size_t>(kinds_.size(), 1) : kinds_.size();
        for (std::size_t k = 0; k < candidates && !found; ++k)
            found = kinds_[k].blockers.size() <= namedByEngine && kinds_[k].naming < kinds_[k].nodes &&
                    AllNamed(kinds_[k].blockers);
        for (const Side::Named& v : namedByVariant)
            if (kindOf_[v.node] != kNone)
                kinds_[kindOf_[v.node]].naming = 0;
        return found;
    }

    Side engine_, variant_;
    std::size_t fixedUnnamed_ = 0;  // engine nodes that refuse everyone they do not name
    std::vector<std::size_t> blockersOfNamed_;
    std::vector<Kind> kinds_;
    std::vector<std::size_t> kindOf_;  // for each variant node, its kind, or kNone where it lets in surely
    std::vector<char> isNamed_;  // engine nodes naming the user asked, while asked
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

bool WouldDisclose(const Compared& compared, uid_t self)
{
    std::vector<Node> engineSide, variantSide;
    for (const Access& folder : compared.shared)
        engineSide.push_back({&folder, kSearch});
    engineSide.push_back({&compared.engine, kRead});
    for (const Access& folder : compared.variantOnly)
        variantSide.push_back({&folder, kSearch});
    variantSide.push_back({&compared.variant, kRead});
    Disclosure disclosure(engineSide, variantSide);

    // Each user that some node names, once, and one whom none names, for
    // everyone else. Root and the running user read the variant anyway.
    const std::vector<uid_t> uids = disclosure.Users();
    return disclosure.For(0, true) || std::any_of(uids.begin(), uids.end(), [&](uid_t uid) {
               return uid != 0 && uid != self && disclosure.For(uid, false);
           });
}

bool OwnerMayRead(uid_t owner, const std::vector<Access>& way, const Access& file)
{
    if (owner == 0)
        return true;
    return std::all_of(way.begin(), way.end(),
                       [owner](const Access& folder) { return LetsInSurely(AnswerFor(folder, owner, kSearch)); }) &&
           LetsInSurely(AnswerFor(file, owner, kRead));
}

}  // namespace loco::files::posix
