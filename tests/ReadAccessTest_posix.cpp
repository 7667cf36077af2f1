// Who may read a file, as the kernel decides it: the rule alone, on files
// and folders described, not made; and the way to a linked file, as read
// from disk for it.
#include "ReadAccess_posix.h"
#include "AccessOnDisk_posix.h"
#include "ExtendedAttributes_posix.h"
#include "ChildProcess_posix.h"
#include "KernelRule_posix.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace posix = loco::files::posix;
namespace fs = std::filesystem;
using posix::Access;
using posix::AclEntry;
using testdir::Located;
using testdir::Reader;

using namespace testdir::acl;
using testdir::WithAcl;

// The file of most cases: user 1000's, of group 100.
constexpr uid_t kOwner = 1000;
constexpr gid_t kGroup = 100;

Access File(mode_t mode) { return {kOwner, kGroup, mode, {}}; }
Access Folder(mode_t mode, uid_t owner = 0, gid_t group = 0) { return {owner, group, mode, {}}; }

// Who may read a file on its way, as the kernel decides; or, where the
// reader is the owner of a link to it (whose groups are not known), by that
// owner's own rights.
struct ReadCase {
    std::string title;
    std::vector<Access> folders;
    Access file;
    Reader reader;
    bool reads;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }
};

class MayReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MayReadTest, AsTheKernelDecides)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(testdir::MayRead(Located{c.folders, c.file}, c.reader), c.reads);
}

class OwnerMayReadTest : public MayReadTest {};

TEST_P(OwnerMayReadTest, ByTheirOwnRights)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(posix::OwnerMayRead(c.reader.uid, c.folders, c.file), c.reads);
}

const Reader kOwnerReader{kOwner, {kGroup}};
const Reader kMember{2000, {kGroup}};
const Reader kNamed{2000, {}};
const Reader kStranger{3000, {}};

INSTANTIATE_TEST_SUITE_P(Cases, MayReadTest, ::testing::Values(
    // The mode alone: owner, owning group, others; the first that fits decides.
    ReadCase{"OwnerByOwnerBits", {}, File(0600), kOwnerReader, true},
    ReadCase{"OwnerByTheReadBitAlone", {}, File(0400), kOwnerReader, true},
    ReadCase{"OwnerKeptOutByOwnerBitsThoughOthersMayRead", {}, File(0044), kOwnerReader, false},
    ReadCase{"MemberByGroupBits", {}, File(0640), kMember, true},
    ReadCase{"MemberKeptOutThoughOthersMayRead", {}, File(0604), kMember, false},
    ReadCase{"StrangerByOtherBits", {}, File(0604), kStranger, true},
    ReadCase{"StrangerKeptOut", {}, File(0640), kStranger, false},
    // Access control lists: a named user, then the groups, then others.
    ReadCase{"NamedUserDeniedThoughOthersMayRead", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(2000, 0), GroupObj(4), Mask(4), Other(4)}), kNamed, false},
    ReadCase{"NamedUserGrantedThoughOthersMayNot", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(2000, 4), GroupObj(0), Mask(4), Other(0)}), kNamed, true},
    ReadCase{"NamedUserLimitedByTheMask", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(2000, 6), GroupObj(0), Mask(2), Other(0)}), kNamed, false},
    ReadCase{"NamedUserBeforeTheirGroups", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(2000, 0), GroupObj(4), Mask(4), Other(4)}), kMember, false},
    // With a mask of nothing the kernel does not read the list: the mode's
    // group bits, now clear, keep the group out, and others get other bits.
    ReadCase{"MaskOfNothingLeavesANamedUserToOthers", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(2000, 4), GroupObj(0), Mask(0), Other(4)}), kNamed, true},
    ReadCase{"MaskOfNothingKeepsTheOwningGroupOut", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(5, 4), GroupObj(4), Mask(0), Other(4)}), kMember, false},
    ReadCase{"NamedGroupGrants", {},
             WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(300, 4), Mask(4), Other(0)}), Reader{2000, {300}},
             true},
    ReadCase{"AnyOfTheMatchingGroupsGrants", {},
             WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(300, 4), Mask(4), Other(0)}),
             Reader{2000, {kGroup, 300}}, true},
    ReadCase{"MatchingGroupsThatDenyKeepOutThoughOthersMayRead", {},
             WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(4), Group(300, 0), Mask(4), Other(4)}), Reader{2000, {300}},
             false},
    ReadCase{"GroupEntryLimitedByTheMask", {}, WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(6), Mask(2), Other(0)}),
             kMember, false},
    ReadCase{"OwnerIgnoresTheList", {},
             WithAcl(kOwner, kGroup, {UserObj(6), User(kOwner, 0), GroupObj(0), Mask(4), Other(0)}), kOwnerReader,
             true},
    // The folders on the way: search on every one.
    ReadCase{"FolderWithoutSearchKeepsOut", {Folder(0755), Folder(0700, kOwner)}, File(0644), kStranger, false},
    ReadCase{"FolderOfSearchOnlyLetsThrough", {Folder(0755), Folder(0711, kOwner)}, File(0644), kStranger, true},
    ReadCase{"EveryFolderOnTheWayCounts", {Folder(0755), Folder(0700, kOwner), Folder(0755)}, File(0644), kStranger,
             false},
    ReadCase{"FolderOfTheGroupForAMember", {Folder(0755), Folder(0710, 0, kGroup)}, File(0644), kMember, true},
    ReadCase{"FolderAclLetsANamedUserSearch",
             {Folder(0755), WithAcl(0, 0, {UserObj(7), User(3000, 1), GroupObj(5), Mask(5), Other(0)})}, File(0644),
             kStranger, true},
    ReadCase{"FileOwnerStillNeedsTheFolders", {Folder(0700, 5)}, File(0600), kOwnerReader, false}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// The switch's question: would the new engine let in a reader whom the
// variant keeps out? The running user is user 1000. Folders on both ways
// count for both; folders above the program folder alone count for nothing.
struct DisclosureCase {
    std::string title;
    posix::Compared compared;
    bool discloses;
    friend void PrintTo(const DisclosureCase& c, std::ostream* os) { *os << c.title; }
};

class WouldDiscloseTest : public ::testing::TestWithParam<DisclosureCase> {};

TEST_P(WouldDiscloseTest, ComparesTheReaders)
{
    const DisclosureCase& c = GetParam();
    EXPECT_EQ(posix::WouldDisclose(c.compared, kOwner), c.discloses);
}

posix::Compared Files(Access engine, Access variant, std::vector<Access> shared = {},
                      std::vector<Access> variantOnly = {})
{
    return {std::move(engine), std::move(variant), std::move(shared), std::move(variantOnly)};
}

const std::vector<Access> kOpenFolders{Folder(0755), Folder(0755, kOwner)};
const Access kPrivateHome = Folder(0700, kOwner);

INSTANTIATE_TEST_SUITE_P(Cases, WouldDiscloseTest, ::testing::Values(
    DisclosureCase{"SameModes", Files(File(0644), File(0644)), false},
    DisclosureCase{"PrivateOverPrivate", Files(File(0600), File(0600)), false},
    DisclosureCase{"PrivateVariantOverReadableEngine", Files(File(0644), File(0600)), true},
    DisclosureCase{"PrivateVariantOverAnEngineOthersMayReadButNotItsGroup", Files(File(0604), File(0600)), true},
    DisclosureCase{"GroupOverGroup", Files(File(0640), File(0640)), false},
    DisclosureCase{"GroupVariantOverAnotherGroupsEngine", Files(Access{kOwner, 300, 0640, {}}, File(0640)), true},
    // Root and the running user read the variant anyway.
    DisclosureCase{"RootsVariantForTheRunningUser", Files(File(0600), Access{0, 0, 0600, {}}), false},
    // An owner may give themselves read access.
    DisclosureCase{"EngineOfAnotherOwner", Files(Access{4321, kGroup, 0200, {}}, File(0600)), true},
    DisclosureCase{"VariantDeniesANamedUserOthersMayRead",
                   Files(File(0644), WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 0), GroupObj(4), Mask(4), Other(4)})),
                   true},
    DisclosureCase{"VariantDeniesItsGroupOthersMayRead", Files(Access{0, 4322, 0640, {}}, Access{0, 4322, 0604, {}}),
                   true},
    DisclosureCase{"EngineNamesTheVariantsReader",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 4), GroupObj(0), Mask(4), Other(0)}),
                         WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 4), GroupObj(0), Mask(4), Other(0)})),
                   false},
    DisclosureCase{"EngineNamesAnotherReader",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 4), GroupObj(0), Mask(4), Other(0)}),
                         WithAcl(kOwner, kGroup, {UserObj(6), User(4322, 4), GroupObj(0), Mask(4), Other(0)})),
                   true},
    DisclosureCase{"EngineNamesTheVariantsGroup",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(300, 4), Mask(4), Other(0)}),
                         Access{kOwner, 300, 0640, {}}),
                   false},
    // Only one who belongs to both groups is kept out of the variant: by
    // the one group it names that denies; the engine lets in the other.
    DisclosureCase{"OnlyAMemberOfBothGroupsIsKeptOut",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(300, 4), Mask(4), Other(0)}),
                         WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(4), Group(301, 0), Mask(4), Other(4)})),
                   true},
    // A group entry whose permission the mask stops keeps its member out,
    // though a later group of theirs grants.
    DisclosureCase{"VariantGroupStoppedByTheMask",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(301, 4), Mask(4), Other(0)}),
                         WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(6), Group(301, 4), Mask(4), Other(0)})),
                   false},
    // A group entry that names read grants nothing where the mask (of
    // other bits) leaves it out: the engine lets that group in.
    DisclosureCase{"VariantGroupMaskedOut",
                   Files(Access{kOwner, 300, 0640, {}},
                         WithAcl(kOwner, kGroup, {UserObj(6), GroupObj(0), Group(300, 4), Mask(2), Other(0)})),
                   true},
    // The owning group's entry comes first, whatever its id: the groups a
    // node lets in are compared as a set, not in the list's order.
    DisclosureCase{"VariantGrantsTheEnginesGroupAfterAHigherOwningGroup",
                   Files(Access{kOwner, 50, 0640, {}},
                         WithAcl(kOwner, 4000, {UserObj(6), GroupObj(4), Group(50, 4), Mask(4), Other(0)})),
                   false},
    // A tag the kernel does not know refuses everyone whom no entry before
    // it lets in.
    DisclosureCase{"EngineOfAnUnknownTagLetsInNoOne",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), AclEntry{0x40, 7, 0}, GroupObj(4), Mask(4), Other(4)}),
                         File(0600)),
                   false},
    DisclosureCase{"EngineNamesAUserBeforeAnUnknownTag",
                   Files(WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 4), AclEntry{0x40, 7, 0}, GroupObj(0), Mask(4),
                                                  Other(0)}),
                         File(0600)),
                   true},
    // Folders on the variant's way alone keep its readers out.
    DisclosureCase{"VariantBehindAPrivateFolder", Files(File(0644), File(0644), kOpenFolders, {kPrivateHome}), true},
    DisclosureCase{"VariantBehindAFolderOfSearchOnly",
                   Files(File(0644), File(0644), kOpenFolders, {Folder(0711, kOwner)}), false},
    DisclosureCase{"VariantBehindAFolderOfTheEnginesGroup",
                   Files(File(0640), File(0644), kOpenFolders, {Folder(0710, kOwner, kGroup)}), false},
    DisclosureCase{"VariantBehindAnotherUsersPrivateFolder",
                   Files(File(0644), File(0644), kOpenFolders, {Folder(0700, 4321)}), true},
    // A private home above both the mod folder and the game folder keeps
    // everyone out of both: a mod manager's links work there.
    DisclosureCase{"BothInAPrivateHome",
                   Files(File(0644), File(0600), {Folder(0755), kPrivateHome}, {Folder(0755, kOwner)}), false},
    DisclosureCase{"BothInAPrivateFolderOfAGroup",
                   Files(File(0644), File(0644), {Folder(0755), Folder(0750, kOwner, 300)}, {Folder(0700, kOwner)}),
                   true},
    // A folder whose ACL lets one user search, on both ways.
    DisclosureCase{"SharedFolderLetsOneUserIn",
                   Files(File(0644), File(0640), {Folder(0755),
                         WithAcl(kOwner, kGroup, {UserObj(7), User(4321, 1), GroupObj(0), Mask(1), Other(0)})}),
                   true}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// Against the kernel's check, reader by reader: every user of a small pool,
// in every set of its groups, and one whom nothing names, on random files
// and folders (modes, owners and lists of a few named users and groups, as
// the kernel keeps them). Where some reader would read the engine and not the
// variant, the rule must say so; an owner counts as let in at their own
// nodes. And the rule, erring towards refusing, must still let most cases
// through, or a rule that refuses everything would pass.
class RandomNodes {
public:
    explicit RandomNodes(std::uint64_t seed) : random_(seed) {}

    Access Node()
    {
        const uid_t owner = Pick(kOwners);
        const gid_t group = Pick(kGroups);
        if (Chance(2))
            return {owner, group, static_cast<mode_t>(Below(0777 + 1)), {}};
        std::vector<AclEntry> acl{UserObj(Perm())};
        for (int n = Below(3); n-- > 0;)
            acl.push_back(User(Pick(kUsers), Perm()));
        acl.push_back(GroupObj(Perm()));
        for (int n = Below(3); n-- > 0;)
            acl.push_back(Group(Pick(kGroups), Perm()));
        if (acl.size() > 2 || Chance(2))
            acl.push_back(Mask(Perm()));
        acl.push_back(Other(Perm()));
        return WithAcl(owner, group, std::move(acl));
    }

    std::vector<Access> Folders()
    {
        std::vector<Access> folders;
        for (int n = Below(3); n-- > 0;)
            folders.push_back(Node());
        return folders;
    }

    static constexpr uid_t kOwners[] = {0, kOwner, 4321, 4322};
    static constexpr uid_t kUsers[] = {kOwner, 4321, 4322, 4323};
    static constexpr gid_t kGroups[] = {kGroup, 300, 301};

private:
    int Below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
    bool Chance(int oneIn) { return Below(oneIn) == 0; }
    std::uint16_t Perm() { return static_cast<std::uint16_t>(Chance(3) ? 0 : Below(8)); }
    template <typename T, std::size_t N>
    T Pick(const T (&pool)[N]) { return pool[Below(static_cast<int>(N))]; }

    std::mt19937_64 random_;
};

bool GrantsOrOwns(const Access& node, const Reader& who, unsigned want)
{
    return who.uid == node.owner || testdir::Grants(node, who, want);
}

bool ReadsThrough(const std::vector<Access>& folders, const Access& file, const Reader& who)
{
    return std::all_of(folders.begin(), folders.end(),
                       [&](const Access& f) { return GrantsOrOwns(f, who, posix::kSearch); }) &&
           GrantsOrOwns(file, who, posix::kRead);
}

// The first reader who reads the engine (and the folders on both ways) but
// not the variant (or the folders on its way alone), if any.
std::optional<Reader> DisclosedTo(const posix::Compared& c)
{
    std::vector<uid_t> uids(std::begin(RandomNodes::kUsers), std::end(RandomNodes::kUsers));
    uids.insert(uids.end(), std::begin(RandomNodes::kOwners), std::end(RandomNodes::kOwners));
    uids.push_back(9999);  // named nowhere
    std::vector<gid_t> groups(std::begin(RandomNodes::kGroups), std::end(RandomNodes::kGroups));
    groups.push_back(9999);
    for (const uid_t uid : uids) {
        if (uid == 0 || uid == kOwner)
            continue;
        for (std::size_t combination = 0; combination < (std::size_t{1} << groups.size()); ++combination) {
            Reader who{uid, {}};
            for (std::size_t g = 0; g < groups.size(); ++g)
                if ((combination >> g) & 1)
                    who.groups.push_back(groups[g]);
            if (ReadsThrough(c.shared, c.engine, who) && !ReadsThrough(c.variantOnly, c.variant, who))
                return who;
        }
    }
    return std::nullopt;
}

std::string Describe(const Access& a)
{
    std::ostringstream out;
    out << "{owner " << a.owner << " group " << a.group << " mode " << std::oct << a.mode << std::dec;
    for (const AclEntry& e : a.acl)
        out << " " << e.tag << ":" << e.id << ":" << e.perm;
    return out.str() + "}";
}

TEST(WouldDiscloseTest, MissesNoReaderTheKernelLetsIn)
{
    RandomNodes nodes(20270105);
    int refusedWithoutNeed = 0, cases = 0;
    for (; cases < 10000; ++cases) {
        posix::Compared c{nodes.Node(), nodes.Node(), nodes.Folders(), nodes.Folders()};
        const auto reader = DisclosedTo(c);
        const bool refused = posix::WouldDisclose(c, kOwner);
        if (reader && !refused) {
            std::string way;
            for (const Access& f : c.shared)
                way += " shared " + Describe(f);
            for (const Access& f : c.variantOnly)
                way += " variant's " + Describe(f);
            FAIL() << "user " << reader->uid << " in " << reader->groups.size() << " groups reads engine "
                   << Describe(c.engine) << ", not variant " << Describe(c.variant) << way;
        }
        refusedWithoutNeed += refused && !reader;
    }
    EXPECT_LT(refusedWithoutNeed, cases / 10);
}

// A link's owner must be able to read what it leads to by their own rights.
const Reader kLinkOwner{4321, {}};

INSTANTIATE_TEST_SUITE_P(Cases, OwnerMayReadTest, ::testing::Values(
    ReadCase{"OwnFileInOwnHome", {Folder(0755), kPrivateHome}, File(0600), {kOwner, {}}, true},
    ReadCase{"AnotherUsersPrivateFile", kOpenFolders, File(0600), kLinkOwner, false},
    ReadCase{"AnotherUsersFileInAPrivateHome", {Folder(0755), kPrivateHome}, File(0644), kLinkOwner, false},
    ReadCase{"ReadableByAll", kOpenFolders, File(0644), kLinkOwner, true},
    ReadCase{"NamedInTheFilesAcl", kOpenFolders,
             WithAcl(kOwner, kGroup, {UserObj(6), User(4321, 4), GroupObj(0), Mask(4), Other(0)}), kLinkOwner, true},
    // Their groups are not known: a group's read is not theirs.
    ReadCase{"OnlyByAGroup", kOpenFolders, File(0640), kLinkOwner, false},
    ReadCase{"OthersMayReadButAGroupIsKeptOut", kOpenFolders, File(0604), kLinkOwner, false},
    ReadCase{"Root", {kPrivateHome}, File(0600), {0, {}}, true}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// Six folders on the variant's way and the variant itself, each with an ACL
// of 400 named users and 12 named groups: the check asks each of the 2,800
// users once, where asking each in every combination of the groups would
// take hours. It runs in a child with a CPU limit some thousand times what
// it needs, which ends it where the cost grows with the combinations.
TEST(WouldDiscloseTest, ManyNamedUsersAndGroupsCostLittle)
{
    const auto huge = [](uid_t firstUser, mode_t perm) {
        std::vector<AclEntry> acl{UserObj(7)};
        for (uid_t id = firstUser; id < firstUser + 400; ++id)
            acl.push_back(User(id, static_cast<std::uint16_t>(perm)));
        acl.push_back(GroupObj(static_cast<std::uint16_t>(perm)));
        for (gid_t id = 7000; id < 7012; ++id)
            acl.push_back(Group(id, static_cast<std::uint16_t>(perm)));
        acl.push_back(Mask(7));
        acl.push_back(Other(static_cast<std::uint16_t>(perm)));
        return WithAcl(kOwner, kGroup, std::move(acl));
    };
    posix::Compared open{File(0644), huge(5000, 4), {Folder(0755)}, {}};
    for (uid_t folder = 0; folder < 6; ++folder)
        open.variantOnly.push_back(huge(10000 + 400 * folder, 5));
    posix::Compared keptOut = open;
    keptOut.variant.acl[1].perm = 0;  // the first named user may not read the variant

    const testdir::ChildResult child = testdir::RunInChild([&](int out) {
        const rlimit cpu{10, 10};
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0)
            return 2;
        const char answers[2] = {posix::WouldDisclose(open, kOwner) ? 'y' : 'n',
                                 posix::WouldDisclose(keptOut, kOwner) ? 'y' : 'n'};
        return ::write(out, answers, 2) == 2 ? 0 : 3;
    });
    ASSERT_TRUE(child.ExitedWith(0)) << "status " << child.status;
    EXPECT_EQ(child.output, "ny");
}

// The way through the link `name` in the folder `dir`, and the folder's own.
struct Followed {
    std::optional<std::vector<posix::WayFolder>> dirWay;
    std::optional<posix::Way> way;
};

Followed Follow(const fs::path& dir, const char* name)
{
    Followed f;
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int link = ::openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    f.dirWay = posix::WayTo(fd);
    if (link >= 0 && f.dirWay)
        f.way = posix::FollowLink(fd, link, *f.dirWay);
    ::close(link);
    ::close(fd);
    return f;
}

// The way through links that pass the same folders again and again (up and
// down, and a second link from a folder already passed) holds each folder
// once: the folder's own way and the mod folder, and nothing twice.
TEST(LinkWayTest, ListsEachFolderOnceHoweverOftenItIsPassed)
{
    testdir::TempDir top;
    for (const char* folder : {"game", "mods"})
        top.MakeDir(folder);
    top.Write("mods/x", "variant");
    ASSERT_EQ(::symlink("../game/../mods/../game/../mods/hop", (top / "game" / "v").c_str()), 0);
    ASSERT_EQ(::symlink("../game/../mods/./x", (top / "mods" / "hop").c_str()), 0);
    const auto [dirWay, way] = Follow(top / "game", "v");
    ASSERT_TRUE(dirWay && way);
    EXPECT_EQ(way->linkOwners.size(), 2u);

    using Identity = std::pair<dev_t, ino_t>;
    std::vector<Identity> met;
    for (const posix::WayFolder& f : way->folders)
        met.emplace_back(f.dev, f.ino);
    std::set<Identity> expected;
    for (const posix::WayFolder& f : *dirWay)
        expected.emplace(f.dev, f.ino);
    struct stat mods {};
    ASSERT_EQ(::stat((top / "mods").c_str(), &mods), 0);
    expected.emplace(mods.st_dev, mods.st_ino);
    EXPECT_EQ(std::set<Identity>(met.begin(), met.end()), expected);
    EXPECT_EQ(met.size(), expected.size()) << "a folder is on the way twice";
}

// A way through two links whose texts go down a folder and up again, 2,048
// components in all after the `dots` "." components at the start of the
// second: up to 2,048 components are followed, more are refused.
struct LongWayCase {
    std::string title;
    int dots;
    bool followed;
    friend void PrintTo(const LongWayCase& c, std::ostream* os) { *os << c.title; }
};

class LongWayTest : public ::testing::TestWithParam<LongWayCase> {};

TEST_P(LongWayTest, FollowsAtMost2048Components)
{
    const auto upAndDown = [](int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += "a/../";
        return text;
    };
    testdir::TempDir game;
    game.MakeDir("a");
    game.Write("x", "variant");
    std::string last;
    for (int i = 0; i < GetParam().dots; ++i)
        last += "./";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"v", upAndDown(800) + "h1"},
                                     {"h1", last + upAndDown(223) + "x"}})
        ASSERT_EQ(::symlink(text.c_str(), (game / name).c_str()), 0) << name;
    const auto [dirWay, way] = Follow(game.Path(), "v");
    ASSERT_TRUE(dirWay);
    EXPECT_EQ(way.has_value(), GetParam().followed);
    if (way) {
        EXPECT_EQ(way->name, "x");
        EXPECT_EQ(way->linkOwners.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongWayTest, ::testing::Values(
    LongWayCase{"OfTheMostComponents", 0, true},
    LongWayCase{"OfOneComponentMore", 1, false}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

}  // namespace
