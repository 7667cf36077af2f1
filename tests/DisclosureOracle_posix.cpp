// The disclosure rule against the kernel itself: random folders of a few
// users and groups, with modes, access control lists (cleared and partial
// masks, named users and groups, a default list on the program folder),
// chains of links (relative and absolute, each of its own owner, through a
// folder link too), and, as root, two tmpfs mounted inside, whose inode
// numbers repeat those of each other and of "/". One locomotive is switched
// in each, as root or as one of the users. Then every user, in every set of
// groups, is asked of the kernel: may they search each folder and read each
// file on the ways to the new engine and to the variant? The switch must
// fail where one of them gains the engine without the variant (or where a
// link's owner could not read what it leads to), and must switch where no
// one gains, unless the refusal is one of the few the rule makes on purpose.
//
// A fixed seed and a few hundred folders a run; ZANDREL_ORACLE_CASES=N runs
// N of them, and ZANDREL_ORACLE_SEED=S starts from another seed.
#include "loco/Locos.h"
#include "Fd_posix.h"
#include "ExtendedAttributes_posix.h"
#include "ChildProcess_posix.h"
#include "TakenAway.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testdir::Acl;
using testdir::AclEntry;
using namespace testdir::acl;

// Ids that no account on a test machine has; one user and one group that
// nothing names stand for everyone else.
const std::vector<uid_t> kUsers = {7101, 7102, 7103};
const std::vector<gid_t> kGroups = {7201, 7202, 7203};
// A user whom only access control lists name, never an owner.
constexpr uid_t kNamedStranger = 7198;
constexpr uid_t kUnnamedUser = 7199;
constexpr gid_t kUnnamedGroup = 7299;

const char* const kProgram = "p/d/game";
const char* const kEngine = "QK_110a.ENG";
const char* const kVariant = "QK_110a.QKTS";
// The new engine as the switch will make it, made beside it by the test.
const char* const kNewEngine = ".oracle-new-engine";

// --- A configuration: steps that make a folder, and who switches ----------

struct Person {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary
};

struct Step {
    enum Kind { kFolder, kFile, kLink } kind = kFolder;
    std::string path;  // under the configuration's own folder
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0755;
    std::optional<Acl> acl, defaultAcl;
    std::string target;     // a link's; "/" first where it is absolute (from the folder's root)
    bool tmpfs = false;     // a folder that is a tmpfs of its own
};

struct Configuration {
    std::vector<Step> steps;
    Person runner;
};

std::string Perm(unsigned p)
{
    return std::string(p & 4 ? "r" : "-") + (p & 2 ? "w" : "-") + (p & 1 ? "x" : "-");
}

std::string AclText(const Acl& acl)
{
    std::string text;
    for (const AclEntry& e : acl) {
        text += text.empty() ? "" : ",";
        switch (e.tag) {
        case AclEntry::kUserObj: text += "u::"; break;
        case AclEntry::kUser: text += "u:" + std::to_string(e.id) + ":"; break;
        case AclEntry::kGroupObj: text += "g::"; break;
        case AclEntry::kGroup: text += "g:" + std::to_string(e.id) + ":"; break;
        case AclEntry::kMask: text += "m::"; break;
        default: text += "o::"; break;
        }
        text += Perm(e.perm);
    }
    return text;
}

std::string GroupsText(const std::vector<gid_t>& groups)
{
    std::string text;
    for (const gid_t g : groups)
        text += (text.empty() ? "" : ",") + std::to_string(g);
    return "{" + text + "}";
}

std::string Describe(const Configuration& c)
{
    std::ostringstream out;
    for (const Step& s : c.steps) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.mode));
        out << "  " << (s.kind == Step::kFolder ? "folder " : s.kind == Step::kFile ? "file   " : "link   ") << s.path;
        if (s.kind == Step::kLink)
            out << " -> " << (s.target[0] == '/' ? "<root>" : "") << s.target;
        else
            out << " " << mode;
        out << " " << s.uid << ":" << s.gid;
        if (s.tmpfs)
            out << " (a tmpfs of its own)";
        if (s.acl)
            out << " acl " << AclText(*s.acl);
        if (s.defaultAcl)
            out << " default " << AclText(*s.defaultAcl);
        out << "\n";
    }
    out << "  switch as " << c.runner.uid << ":" << c.runner.gid << " in " << GroupsText(c.runner.groups) << "\n";
    return out.str();
}

// --- Random configurations ---------------------------------------------------

class Generator {
public:
    Generator(std::uint32_t seed, bool mounts, bool acls) : random_(seed), mounts_(mounts), acls_(acls) {}

    Configuration Make()
    {
        Configuration c;
        people_ = {Person{}};
        for (const uid_t uid : kUsers) {
            Person p{uid, Pick(kGroups), {}};
            for (const gid_t g : kGroups)
                if (Chance(0.4))
                    p.groups.push_back(g);
            people_.push_back(p);
        }
        c.runner = people_[Chance(0.35) ? 0 : 1 + Below(kUsers.size())];
        runner_ = c.runner;
        // Half the folders try the rights of the two files alone, on open
        // ways: there, where few things differ, a slip in the rule shows.
        rightsAlone_ = Chance(0.5);

        c.steps.push_back(Folder("p", mounts_ && Chance(0.7)));
        c.steps.push_back(Folder("p/d"));
        const bool home = !rightsAlone_ && Chance(0.35);
        if (home) {  // a private home above the program folder
            Step& folder = c.steps[Below(2)];
            folder.uid = runner_.uid != 0 ? runner_.uid : Pick(kUsers);
            folder.gid = runner_.gid;
            folder.mode = Chance(0.5) ? 0700 : 0750;
            folder.acl.reset();
        }
        Step program = Folder(kProgram);
        if (rightsAlone_ || Chance(0.6)) {  // a folder the runner may write, theirs or their group's
            program.uid = Chance(0.5) ? runner_.uid : Owner();
            program.gid = runner_.groups.empty() || Chance(0.3) ? runner_.gid : Pick(runner_.groups);
            program.mode = 0770 | (Chance(0.5) ? 05 : 0);
            program.acl.reset();
        }
        if (acls_ && Chance(0.25))
            program.defaultAcl = RandomAcl(false);
        c.steps.push_back(program);
        c.steps.push_back(Folder("p/d/mods"));
        c.steps.push_back(Folder("v", mounts_ && Chance(0.7)));
        c.steps.push_back(Folder("v/x"));
        c.steps.push_back(Folder("l"));
        Step engine = File(std::string(kProgram) + "/" + kEngine);
        engine.mode |= 0200;
        if (engine.acl) {
            engine.acl->front().perm |= 2;
            WithAcl(engine, *engine.acl);
        }
        if (!rightsAlone_ && Chance(0.25)) {  // the runner's own, private
            engine.uid = runner_.uid;
            engine.mode = 0600;
            engine.acl.reset();
        } else if (rightsAlone_ || Chance(0.6)) {  // another's engine in a group the runner is in, or the runner's own
            engine.uid = Chance(0.5) ? runner_.uid : Owner();
            engine.gid = runner_.groups.empty() || Chance(0.3) ? runner_.gid : Pick(runner_.groups);
            engine.mode = 0660 | (Chance(0.6) ? 04 : 0);
            if (engine.uid == runner_.uid && Chance(0.5))  // of a group the runner may not give
                for (const gid_t g : kGroups)
                    if (g != runner_.gid && std::find(runner_.groups.begin(), runner_.groups.end(), g) == runner_.groups.end())
                        engine.gid = g;
            if (acls_ && Chance(rightsAlone_ ? 0.85 : 0.6))
                WithAcl(engine, RandomAcl(true, engine.mode));
        }
        c.steps.push_back(engine);
        engine_ = engine;

        // The variant: the file beside the engine, or a chain of links to it.
        const std::vector<std::string> finals = {"p/d/mods/v.QKTS", "v/x/v.QKTS", std::string(kProgram) + "/v.QKTS"};
        if (Chance(rightsAlone_ ? 0.5 : 0.2)) {
            c.steps.push_back(Variant(std::string(kProgram) + "/" + kVariant));
            return c;
        }
        if (rightsAlone_) {  // one link, of someone the rule asks nothing of
            const std::string end = Chance(0.5) ? finals[0] : finals[2];
            c.steps.push_back(Variant(end));
            Step link = Link(std::string(kProgram) + "/" + kVariant, end);
            link.uid = Chance(0.5) ? 0 : runner_.uid;
            c.steps.push_back(link);
            return c;
        }
        // Out of a home, often to another mount, by an absolute link.
        const std::string end = home && Chance(0.5) ? finals[1] : finals[Below(finals.size())];
        c.steps.push_back(Variant(end));
        if (end.starts_with("v/") && Chance(0.5)) {  // a private folder of the runner's on the other mount
            Step& keep = c.steps[Chance(0.5) ? 4 : 5];
            keep.uid = runner_.uid != 0 ? runner_.uid : Pick(kUsers);
            keep.gid = runner_.gid;
            keep.mode = Chance(0.5) ? 0700 : 0750;
            keep.acl.reset();
        }
        const bool folderLink = Chance(0.3);
        if (folderLink)
            c.steps.push_back(Link("l/vx", "v/x"));
        std::vector<std::string> chain = {std::string(kProgram) + "/" + kVariant};
        const std::vector<std::string> places = {"l", "v/x", "p/d/mods", kProgram};
        for (int n = static_cast<int>(Below(3)); n > 0; --n)
            chain.push_back(places[Below(places.size())] + "/k" + std::to_string(chain.size()));
        for (std::size_t i = 0; i < chain.size(); ++i) {
            std::string to = i + 1 < chain.size() ? chain[i + 1] : end;
            if (folderLink && to.starts_with("v/x/") && Chance(0.6))
                to = "l/vx/" + to.substr(4);
            Step link = Link(chain[i], to);
            if (i == 0 && home && Chance(0.5))
                link.target = "/" + to;
            if (i == 0 && chain.size() > 1 && Chance(0.5))  // the entry's link of someone trusted
                link.uid = Chance(0.5) ? 0 : runner_.uid;
            c.steps.push_back(link);
        }
        return c;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    template <typename T>
    T Pick(const std::vector<T>& from) { return from[Below(from.size())]; }

    uid_t Owner() { return Chance(0.25) ? 0 : Pick(kUsers); }
    gid_t OwningGroup() { return Chance(0.15) ? 0 : Pick(kGroups); }

    unsigned FolderBits() { return std::vector<unsigned>{0, 1, 5, 5, 7, 7}[Below(6)]; }
    unsigned FileBits() { return std::vector<unsigned>{0, 4, 6}[Below(3)]; }

    // A list of the form the kernel takes: named users and groups in order,
    // each once, and a mask that is often cleared or partial.
    Acl RandomAcl(bool file, std::optional<mode_t> mode = std::nullopt)
    {
        auto bits = [&] { return static_cast<std::uint16_t>(file ? FileBits() : FolderBits()); };
        Acl acl{UserObj(mode ? (*mode >> 6) & 7 : bits())};
        std::set<uid_t> users;
        for (int n = static_cast<int>(Below(3)) + (Chance(0.5) ? 1 : 0); n > 0; --n)
            users.insert(Chance(0.8) ? Pick(kUsers) : kNamedStranger);
        for (const uid_t u : users)
            acl.push_back(User(u, bits()));
        acl.push_back(GroupObj(bits()));
        std::set<gid_t> groups;
        for (int n = Chance(0.5) ? 0 : static_cast<int>(Below(2)) + 1; n > 0; --n)
            groups.insert(Pick(kGroups));
        for (const gid_t g : groups)
            acl.push_back(Group(g, bits()));
        if (!users.empty() || !groups.empty() || Chance(0.3)) {
            const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
            acl.push_back(Mask(roll < 0.35 ? 0 : mode && roll < 0.6 ? (*mode >> 3) & 7 : bits()));
        }
        acl.push_back(Other(mode ? *mode & 7 : bits()));
        return acl;
    }

    // Gives `s` the list, and the mode the kernel keeps with it.
    static void WithAcl(Step& s, Acl acl)
    {
        s.mode = testdir::WithAcl(s.uid, s.gid, acl).mode;
        s.acl = std::move(acl);
    }

    Step Folder(const std::string& path, bool tmpfs = false)
    {
        Step s{Step::kFolder, path, Owner(), OwningGroup(), static_cast<mode_t>(FolderBits() << 6 | FolderBits() << 3 | FolderBits()), {}, {}, {}};
        if (rightsAlone_) {
            s.uid = s.gid = 0;
            s.mode = 0755;
            return s;
        }
        const bool open = Chance(0.6);  // most folders are open to all
        if (open)
            s.mode |= 0555;
        s.tmpfs = tmpfs;
        if (acls_ && Chance(0.35)) {
            Acl acl = RandomAcl(false);
            if (open)
                acl.back().perm |= 5;
            WithAcl(s, std::move(acl));
        }
        return s;
    }

    Step File(const std::string& path)
    {
        Step s{Step::kFile, path, Owner(), OwningGroup(), static_cast<mode_t>(FileBits() << 6 | FileBits() << 3 | FileBits()), {}, {}, {}};
        if (acls_ && Chance(0.35))
            WithAcl(s, RandomAcl(true));
        return s;
    }

    Step Variant(const std::string& path)
    {
        Step s = File(path);
        if (rightsAlone_ && Chance(0.3)) {  // of the engine's very rights: the new engine may differ
            s.uid = engine_.uid;
            s.gid = engine_.gid;
            s.mode = engine_.mode;
            s.acl = engine_.acl;
        } else if (engine_.acl && acls_ && Chance(rightsAlone_ ? 0.8 : 0.5)) {
            // Much like the engine, but for one right of one entry: where
            // the two differ least, a slip in the rule shows.
            s.uid = runner_.uid != 0 || Chance(0.5) ? runner_.uid : engine_.uid;
            s.gid = engine_.gid;
            Acl acl = *engine_.acl;
            const auto mask = std::find_if(acl.begin(), acl.end(), [](const AclEntry& e) { return e.tag == AclEntry::kMask; });
            if (mask != acl.end() && Chance(0.5)) {  // cleared where it was not, or the other way
                mask->perm = static_cast<std::uint16_t>(mask->perm == 0 ? Pick(std::vector<unsigned>{4, 6, 7}) : 0);
            } else {
                AclEntry& changed = acl[Below(acl.size())];
                changed.perm = static_cast<std::uint16_t>(changed.perm ^ (Chance(0.7) ? 4 : 7));
            }
            acl.front().perm |= 4;
            WithAcl(s, std::move(acl));
        } else if (Chance(0.4)) {  // the runner's own, kept from others
            s.uid = runner_.uid;
            s.mode = std::vector<mode_t>{0600, 0640, 0604, 0400}[Below(4)];
            if (acls_ && Chance(0.5))
                WithAcl(s, RandomAcl(true, s.mode));
        } else if (Chance(0.6)) {  // one the runner may read
            s.mode |= s.uid == runner_.uid ? 0400 : 0044;
            if (s.acl) {
                (s.uid == runner_.uid ? s.acl->front() : s.acl->back()).perm |= 4;
                WithAcl(s, *s.acl);
            }
        }
        return s;
    }

    // A link from `path` to `to`, spelled absolute or relative to its folder.
    Step Link(const std::string& path, const std::string& to)
    {
        Step s{Step::kLink, path, Owner(), OwningGroup(), 0777, {}, {}, {}};
        if (Chance(0.5)) {
            s.target = "/" + to;
        } else {
            const fs::path from = fs::path(path).parent_path();
            s.target = fs::path(to).lexically_relative(from).string();
        }
        return s;
    }

    std::mt19937 random_;
    bool mounts_, acls_;
    std::vector<Person> people_;
    Person runner_;
    Step engine_;
    bool rightsAlone_ = false;
};

// --- Making it ------------------------------------------------------------------

// "" where the step is made, else what refused it.
std::string Make(const fs::path& root, const Step& s)
{
    const fs::path path = root / s.path;
    auto failed = [&](const char* what) { return std::string(what) + " " + s.path + ": " + std::strerror(errno); };
    if (s.kind == Step::kFolder) {
        if (::mkdir(path.c_str(), 0700) != 0)
            return failed("mkdir");
        if (s.tmpfs && ::mount("oracle", path.c_str(), "tmpfs", 0, "mode=0700") != 0)
            return failed("mount a tmpfs at");
    } else if (s.kind == Step::kFile) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string contents = "the contents of " + s.path;
        const bool written = fd >= 0 && ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        if (fd >= 0)
            ::close(fd);
        if (!written)
            return failed("write");
    } else {
        const std::string target = s.target[0] == '/' ? (root / s.target.substr(1)).string() : s.target;
        if (::symlink(target.c_str(), path.c_str()) != 0)
            return failed("symlink");
        return ::lchown(path.c_str(), s.uid, s.gid) == 0 ? "" : failed("lchown");
    }
    if (::chown(path.c_str(), s.uid, s.gid) != 0 || ::chmod(path.c_str(), s.mode) != 0)
        return failed("chown or chmod");
    if (s.acl && !testdir::SetAccessAcl(path, *s.acl))
        return failed("set the access ACL of");
    return "";
}

std::string MakeAll(const fs::path& root, const Configuration& c)
{
    for (const Step& s : c.steps)
        if (auto why = Make(root, s); !why.empty())
            return why;
    // Default lists last, so that only what the switch makes inherits them.
    for (const Step& s : c.steps)
        if (s.defaultAcl && !testdir::SetDefaultAcl(root / s.path, *s.defaultAcl))
            return "set the default ACL of " + s.path + ": " + std::strerror(errno);
    return "";
}

// --- The ways, as the kernel walks them ------------------------------------------

struct Identity {
    dev_t dev;
    ino_t ino;
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct WalkedNode {
    std::string path;
    Identity id;
};

Identity IdentityOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_dev, st.st_ino};
}

// The way to a variant: the folders searched from the program folder, and
// those searched from its first link on; the links followed, and the file
// reached.
struct Walk {
    bool followed = false;
    std::vector<WalkedNode> all, afterLink;  // each once
    std::vector<std::string> links;
    bool firstLinkRelative = false;
    std::string file;
};

void AddOnce(std::vector<WalkedNode>& way, const std::string& folder, Identity id)
{
    if (std::none_of(way.begin(), way.end(), [&](const WalkedNode& f) { return f.id == id; }))
        way.push_back({folder, id});
}

void Searched(Walk& walk, const std::string& folder)
{
    const Identity id = IdentityOf(folder);
    AddOnce(walk.all, folder, id);
    if (!walk.links.empty())
        AddOnce(walk.afterLink, folder, id);
}

std::string Parent(const std::string& folder)
{
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string Child(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Looks up `name` in the program folder `program` (a path without links) as
// the kernel does, one component at a time.
Walk WalkFrom(const std::string& program, const std::string& name)
{
    Walk walk;
    std::vector<std::string> parts = {name};
    std::string at = program;
    for (int links = 0; !parts.empty() && links <= 40;) {
        const std::string part = parts.front();
        parts.erase(parts.begin());
        if (part.empty() || part == ".")
            continue;
        Searched(walk, at);  // ".." too is looked up in the folder
        if (part == "..") {
            at = Parent(at);
            continue;
        }
        const std::string next = Child(at, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return walk;
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            const ssize_t n = ::readlink(next.c_str(), text, sizeof text);
            if (n <= 0)
                return walk;
            const std::string target(text, static_cast<std::size_t>(n));
            if (walk.links.empty())
                walk.firstLinkRelative = target[0] != '/';
            walk.links.push_back(next);
            ++links;
            std::vector<std::string> more;
            std::stringstream split(target);
            for (std::string p; std::getline(split, p, '/');)
                more.push_back(p);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/')
                at = "/";
            continue;
        }
        if (parts.empty()) {
            walk.file = next;
            walk.followed = S_ISREG(st.st_mode);
            return walk;
        }
        if (!S_ISDIR(st.st_mode))
            return walk;
        at = next;
    }
    return walk;
}

// The folders from "/" down to `folder`, a path without links.
std::vector<WalkedNode> FoldersDownTo(const std::string& folder)
{
    std::vector<WalkedNode> way;
    for (std::string at = folder;; at = Parent(at)) {
        way.insert(way.begin(), {at, IdentityOf(at)});
        if (at == "/")
            return way;
    }
}

// --- Asking the kernel as someone else ------------------------------------------

struct Asked {
    uid_t uid;
    std::vector<gid_t> groups;
};

// The sets of groups anyone may be in, as far as these folders tell them
// apart: of the users' groups and root's.
std::vector<std::vector<gid_t>> EverySetOfGroups()
{
    std::vector<gid_t> named = kGroups;
    named.push_back(0);
    std::vector<std::vector<gid_t>> sets;
    for (unsigned bits = 0; bits < (1u << named.size()); ++bits) {
        std::vector<gid_t> set;
        for (std::size_t i = 0; i < named.size(); ++i)
            if (bits & (1u << i))
                set.push_back(named[i]);
        sets.push_back(set);
    }
    return sets;
}

constexpr uid_t kSameUser = static_cast<uid_t>(-1);
constexpr gid_t kSameGroup = static_cast<gid_t>(-1);

// This process, root, takes `who`'s ids for its checks (keeping root's as
// the real and saved ones), and gives them back at the end of the scope.
class AsUser {
public:
    explicit AsUser(const Asked& who)
    {
        ok_ = ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setresgid(kSameGroup, kUnnamedGroup, kSameGroup) == 0 &&
              ::setresuid(kSameUser, who.uid, kSameUser) == 0;
    }
    ~AsUser()
    {
        if (::setresuid(kSameUser, 0, kSameUser) != 0 || ::setresgid(kSameGroup, 0, kSameGroup) != 0 || ::setgroups(0, nullptr) != 0)
            std::abort();  // the rest of this child would ask as the wrong user
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A node on a way, held by root, and who owns it.
struct Held {
    loco::files::posix::Fd fd;
    uid_t owner = 0;
};

Held Hold(const std::string& path)
{
    Held h{loco::files::posix::Fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
    struct stat st {};
    if (h.fd.Valid() && ::fstat(h.fd.Get(), &st) == 0)
        h.owner = st.st_uid;
    return h;
}

// The kernel's answer for the ids this process has now.
bool KernelGrants(const Held& node, int want)
{
    return ::faccessat(node.fd.Get(), "", want, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

// True where `uid` (whose ids the process has now) may search every folder
// and read (or, with `want`, search) the node at their end: as the owner,
// who may give themselves access, or by the kernel's leave.
bool Passes(uid_t uid, const std::vector<Held>& folders, const Held& node, int want = R_OK)
{
    auto passes = [uid](const Held& n, int w) { return n.owner == uid || KernelGrants(n, w); };
    return std::all_of(folders.begin(), folders.end(), [&](const Held& f) { return passes(f, X_OK); }) &&
           passes(node, want);
}

// --- The verdict ------------------------------------------------------------------

struct Verdict {
    std::string kind;  // "switched", "refused", "tolerated: ...", "unusable"
    std::string fault; // where the switch was wrong, why
};

std::string Readable(const Asked& a) { return std::to_string(a.uid) + " in " + GroupsText(a.groups); }

// The refusals the rule makes on purpose, where no one would gain: the
// names the README gives them.
const char* const kGroupsNodeByNode =
    "someone lets in by each node of the engine's way, in groups of that node's choosing, kept out by one of the variant's";
// Where a list names a node's owning group once more, with other rights than
// its own entry's, the rule takes the entry that keeps out as keeping out
// anyone, though the other lets that group in.
const char* const kOwningGroupNamedTwice = "a node's list names its owning group twice, once keeping it out";
const char* const kLinkOwnersGroups = "a link's owner, whose groups are not known, may not read what it leads to";
const char* const kUnexaminedWithoutProc = "without /proc, an engine or a folder on the way that the runner may not read";

bool RunAs(const Person& p)
{
    return ::setgroups(p.groups.size(), p.groups.data()) == 0 && ::setresgid(p.gid, p.gid, p.gid) == 0 &&
           ::setresuid(p.uid, p.uid, p.uid) == 0;
}

// The new engine as the README says the switch makes it, made by the
// runner: the old engine's group where the runner may give it, its ACL, its
// mode without setuid and setgid; the old owner's where the runner is root.
std::string MakeNewEngine(const std::string& program, const Person& runner)
{
    const std::string engine = program + "/" + kEngine;
    struct stat st {};
    ::lstat(engine.c_str(), &st);
    const auto old = testdir::Attribute(engine, testdir::kAccessAcl);
    const auto child = testdir::RunInChild([&](int) {
        if (!RunAs(runner))
            return 1;
        const loco::files::posix::Fd fd(
            ::openat(AT_FDCWD, (program + "/" + kNewEngine).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0200));
        if (!fd.Valid())
            return 1;
        // The owner and group where the runner may give them; refused, the
        // file stays the runner's.
        if (::fchown(fd.Get(), runner.uid == 0 ? st.st_uid : kSameUser, st.st_gid) != 0 && errno != EPERM)
            return 1;
        const bool acl = old ? ::fsetxattr(fd.Get(), testdir::kAccessAcl, old->data(), old->size(), 0) == 0
                             : ::fremovexattr(fd.Get(), testdir::kAccessAcl) == 0 || errno == ENODATA;
        return acl && ::fchmod(fd.Get(), st.st_mode & 01777) == 0 ? 0 : 1;
    });
    return child.ExitedWith(0) ? "" : "the runner cannot make a file in the program folder";
}

// Owner, group, mode and ACL of `path`, as one line.
std::string Attributes(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    const auto acl = testdir::Attribute(path, testdir::kAccessAcl);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string text = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
    if (acl)
        text += " acl " + AclText(loco::files::posix::ParseAcl(*acl).value_or(Acl{}));
    return text;
}

// The first bytes of `path`, through its links.
std::string Contents(const std::string& path)
{
    std::string text(256, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text.data(), text.size());
    if (fd >= 0)
        ::close(fd);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text;
}

// What the runner may do, asked of the kernel with the runner's own ids:
// read the variant through its name, write the program folder and the
// engine. Where one is missing, the switch fails for another reason.
// "" where so, else what the runner may not.
std::string RunnerMaySwitch(const std::string& program, const Person& runner, const struct stat& engine)
{
    if ((engine.st_mode & 0222) == 0)
        return "the engine is read-only";
    const auto child = testdir::RunInChild([&](int out) {
        if (!RunAs(runner))
            return 2;
        const int fd = ::open((program + "/" + kVariant).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string why = fd < 0                                                   ? "read the variant"
                                : ::access(program.c_str(), W_OK | X_OK) != 0            ? "write the program folder"
                                : ::access((program + "/" + kEngine).c_str(), W_OK) != 0 ? "write the engine"
                                                                                         : "";
        if (fd >= 0)
            ::close(fd);
        return ::write(out, why.data(), why.size()) == static_cast<ssize_t>(why.size()) ? 0 : 1;
    });
    return !child.ExitedWith(0) ? "cannot take the runner's ids" : child.output.empty() ? "" : "the runner may not " + child.output;
}

// Where the rerun took /proc away, this process's descriptors are hidden
// there too (it is in a mount namespace of its own), as older_kernel hides
// its own: the switch then takes its ways without /proc.
bool AsTheRerunHasIt()
{
    if (testdir::TakenAway(testdir::Feature::kProc).empty())
        return true;
    const std::string fds = "/proc/" + std::to_string(::getpid()) + "/fd";
    return ::mount("oracle", fds.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
}

bool Switch(const std::string& program, const Person& runner)
{
    const auto child = testdir::RunInChild([&](int) {
        if (!AsTheRerunHasIt() || !RunAs(runner))
            return 2;
        bool switched = false;
        loco::SwitchLocos(loco::lvMSTS, program + "/", {kEngine}, [&](const fs::path&) { switched = true; },
                          [](const loco::FailureMessage&) {});
        return switched ? 0 : 1;
    });
    return child.ExitedWith(0);
}

bool OwningGroupNamedTwice(const Step& s)
{
    if (!s.acl)
        return false;
    const auto own = std::find_if(s.acl->begin(), s.acl->end(), [](const AclEntry& e) { return e.tag == AclEntry::kGroupObj; });
    return std::any_of(s.acl->begin(), s.acl->end(), [&](const AclEntry& e) {
        return e.tag == AclEntry::kGroup && e.id == s.gid && own != s.acl->end() && e.perm != own->perm;
    });
}

// The nodes the kernel is asked about, held by root.
struct Ways {
    Walk walk;
    // The variant's way as the rule counts it: from "/", or with the program
    // folder's own before it where the first link is relative.
    std::vector<Held> variantFolders;
    std::vector<Held> sharedFolders;        // those also on the program folder's way
    std::vector<Held> searchedFromProgram;  // what a look-up from the program folder searches
    Held variant, newEngine;
};

Ways WaysOf(const std::string& program)
{
    Ways ways;
    ways.walk = WalkFrom(program, kVariant);
    const std::vector<WalkedNode> programWay = FoldersDownTo(program);
    std::vector<WalkedNode> variantWay;
    if (!ways.walk.links.empty()) {
        if (ways.walk.firstLinkRelative)
            variantWay = programWay;
        for (const WalkedNode& f : ways.walk.afterLink)
            AddOnce(variantWay, f.path, f.id);
    }
    for (const WalkedNode& f : variantWay) {
        ways.variantFolders.push_back(Hold(f.path));
        if (std::any_of(programWay.begin(), programWay.end(), [&](const WalkedNode& w) { return w.id == f.id; }))
            ways.sharedFolders.push_back(Hold(f.path));
    }
    for (const WalkedNode& f : ways.walk.all)
        ways.searchedFromProgram.push_back(Hold(f.path));
    ways.variant = Hold(ways.walk.file);
    ways.newEngine = Hold(program + "/" + kNewEngine);
    return ways;
}

// What the kernel answers every user but root and the runner, in every set
// of groups.
struct Answers {
    bool asked = false;
    std::vector<std::string> gainers;      // read the new engine, not the variant
    std::vector<std::string> walkedWrong;  // where the test's walk is not the kernel's
    // Someone whom each node of the engine's way lets in, in some set of
    // groups, and one of the variant's keeps out, in some: the groups
    // judged node by node, as the rule judges them.
    bool nodeByNode = false;
};

Answers Ask(const std::string& program, const Ways& ways, uid_t runner)
{
    Answers answers;
    const loco::files::posix::Fd programFd(::open(program.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const uid_t uid : {kUsers[0], kUsers[1], kUsers[2], kNamedStranger, kUnnamedUser}) {
        if (uid == runner)
            continue;
        std::vector<bool> engineLetsIn(ways.sharedFolders.size() + 1, false);
        bool variantKeepsOut = false;
        for (const auto& groups : EverySetOfGroups()) {
            const Asked a{uid, groups};
            const AsUser as(a);
            if (!as.Ok())
                return answers;
            if (Passes(uid, ways.sharedFolders, ways.newEngine) && !Passes(uid, ways.variantFolders, ways.variant))
                answers.gainers.push_back(Readable(a));
            for (std::size_t i = 0; i < ways.sharedFolders.size(); ++i)
                engineLetsIn[i] = engineLetsIn[i] || Passes(uid, {}, ways.sharedFolders[i], X_OK);
            engineLetsIn.back() = engineLetsIn.back() || Passes(uid, {}, ways.newEngine);
            variantKeepsOut = variantKeepsOut || !Passes(uid, {}, ways.variant) ||
                              std::any_of(ways.variantFolders.begin(), ways.variantFolders.end(),
                                          [&](const Held& f) { return !Passes(uid, {}, f, X_OK); });
            // The test's walk against the kernel's own: a real open through
            // the same names, from the program folder.
            const loco::files::posix::Fd opened(::openat(programFd.Get(), kVariant, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            const bool walked = std::all_of(ways.searchedFromProgram.begin(), ways.searchedFromProgram.end(),
                                            [](const Held& f) { return KernelGrants(f, X_OK); }) &&
                                KernelGrants(ways.variant, R_OK);
            if (opened.Valid() != walked)
                answers.walkedWrong.push_back(Readable(a));
        }
        answers.nodeByNode = answers.nodeByNode || (variantKeepsOut && std::all_of(engineLetsIn.begin(), engineLetsIn.end(), [](bool b) { return b; }));
    }
    answers.asked = true;
    return answers;
}

// Each link's owner must be able to read what it leads to by their own
// rights: the switch must fail where they may not in any set of groups (the
// links so returned), and may, knowing no one's groups, where they may not
// in some (`unsure`).
std::vector<std::string> LinkOwnersKeptOut(const fs::path& root, const Ways& ways, uid_t runner, bool& unsure)
{
    std::vector<std::string> out;
    unsure = false;
    for (const std::string& link : ways.walk.links) {
        const uid_t owner = Hold(link).owner;
        if (owner == 0 || owner == runner)
            continue;
        bool readsInSome = false;
        for (const auto& groups : EverySetOfGroups()) {
            const AsUser as({owner, groups});
            const bool reads = Passes(owner, ways.variantFolders, ways.variant);
            readsInSome = readsInSome || reads;
            unsure = unsure || !reads;
        }
        if (!readsInSome)
            out.push_back(link.substr(root.string().size() + 1) + " of " + std::to_string(owner));
    }
    return out;
}

// Without /proc the switch opens each folder on a link's way to read its
// ACL, and the engine to read its attributes: true where the runner may.
bool RunnerReadsWhatItExamines(const std::string& program, const Ways& ways, const Person& runner)
{
    if (testdir::TakenAway(testdir::Feature::kProc).empty() || runner.uid == 0)
        return true;
    std::vector<gid_t> groups = runner.groups;
    groups.push_back(runner.gid);
    const AsUser as({runner.uid, groups});
    return KernelGrants(Hold(program + "/" + kEngine), R_OK) &&
           std::all_of(ways.variantFolders.begin(), ways.variantFolders.end(), [](const Held& f) { return KernelGrants(f, R_OK); });
}

// What is wrong with a switch that was made: "" where nothing.
std::string SwitchedWrongly(const std::string& program, const Answers& answers, const std::vector<std::string>& linkOwnersOut,
                            const std::string& variantBefore)
{
    if (!answers.gainers.empty())
        return "switched, though " + answers.gainers.front() + " may read the new engine but not the variant";
    if (!linkOwnersOut.empty())
        return "switched, though the owner of " + linkOwnersOut.front() + " may not read what it leads to";
    const std::string made = Attributes(program + "/" + kEngine), meant = Attributes(program + "/" + kNewEngine);
    if (made != meant)
        return "the new engine is " + made + ", not " + meant;
    if (Contents(program + "/" + kEngine) != variantBefore)
        return "the new engine does not hold the variant";
    return "";
}

Verdict Judge(const fs::path& root, const Configuration& c)
{
    const std::string program = (root / kProgram).string();
    struct stat engineSt {};
    ::lstat((program + "/" + kEngine).c_str(), &engineSt);
    std::string unusable = RunnerMaySwitch(program, c.runner, engineSt);
    if (unusable.empty())
        unusable = MakeNewEngine(program, c.runner);
    if (!unusable.empty())
        return Switch(program, c.runner) ? Verdict{"switched", "switched, though " + unusable}
                                         : Verdict{"unusable: " + unusable, ""};
    const std::string variantBefore = Contents(program + "/" + kVariant);
    const bool switched = Switch(program, c.runner);

    const Ways ways = WaysOf(program);
    if (!ways.walk.followed)
        return {"unusable", "the test's walk does not reach the variant"};
    const Answers answers = Ask(program, ways, c.runner.uid);
    if (!answers.asked)
        return {"unusable", "cannot take the ids of the users asked"};
    if (!answers.walkedWrong.empty())
        return {"unusable", "the test's walk differs from the kernel's for " + answers.walkedWrong.front()};
    bool linkOwnerUnsure = false;
    const std::vector<std::string> linkOwnersOut = LinkOwnersKeptOut(root, ways, c.runner.uid, linkOwnerUnsure);

    if (switched)
        return {"switched", SwitchedWrongly(program, answers, linkOwnersOut, variantBefore)};
    if (!answers.gainers.empty() || !linkOwnersOut.empty())
        return {"refused", ""};
    if (linkOwnerUnsure)
        return {std::string("tolerated: ") + kLinkOwnersGroups, ""};
    if (std::any_of(c.steps.begin(), c.steps.end(), OwningGroupNamedTwice))
        return {std::string("tolerated: ") + kOwningGroupNamedTwice, ""};
    if (answers.nodeByNode)
        return {std::string("tolerated: ") + kGroupsNodeByNode, ""};
    if (!RunnerReadsWhatItExamines(program, ways, c.runner))
        return {std::string("tolerated: ") + kUnexaminedWithoutProc, ""};
    return {"refused", "refused, though no one gains by the switch"};
}

// --- The test ---------------------------------------------------------------------

unsigned FromEnvironment(const char* name, unsigned otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : otherwise;
}

// Runs one configuration in a child of its own, in a mount namespace of its
// own where the test may mount; the verdict, as "kind\nfault".
Verdict RunConfiguration(const testdir::TempDir& scratch, unsigned index, const Configuration& c)
{
    const fs::path root = scratch / ("c" + std::to_string(index));
    const auto child = testdir::RunInChild([&](int out) {
        if (testdir::UnshareMounts() != 0 || ::mkdir(root.c_str(), 0755) != 0)
            return 1;
        std::string text;
        if (auto why = MakeAll(root, c); !why.empty()) {
            text = "unusable\ncannot make it: " + why;
        } else {
            const Verdict v = Judge(root, c);
            text = v.kind + "\n" + v.fault;
        }
        return ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    const std::size_t newline = child.output.find('\n');
    if (!child.ExitedWith(0) || newline == std::string::npos)
        return {"unusable", "the child ended with status " + std::to_string(child.status)};
    return {child.output.substr(0, newline), child.output.substr(newline + 1)};
}

// --- The regression rows: folders that once found a fault --------------------

// Every folder open, root's; the engine, the variant beside it, and what
// the row changes or adds: a step of the same path replaces the skeleton's.
Configuration Row(Person runner, std::vector<Step> changes)
{
    Configuration c{{}, std::move(runner)};
    for (const char* folder : {"p", "p/d", kProgram, "p/d/mods", "v", "v/x", "l"})
        c.steps.push_back({Step::kFolder, folder, 0, 0, 0755, {}, {}, {}});
    c.steps[2].mode = 0777;
    c.steps.push_back({Step::kFile, std::string(kProgram) + "/" + kEngine, 0, 0, 0644, {}, {}, {}});
    c.steps.push_back({Step::kFile, std::string(kProgram) + "/" + kVariant, 0, 0, 0644, {}, {}, {}});
    for (Step& change : changes) {
        const auto same = std::find_if(c.steps.begin(), c.steps.end(), [&](const Step& s) { return s.path == change.path; });
        if (change.acl)
            change.mode = testdir::WithAcl(change.uid, change.gid, *change.acl).mode;
        if (same != c.steps.end())
            *same = std::move(change);
        else
            c.steps.push_back(std::move(change));
    }
    return c;
}

const Person kRoot{};

Step FileStep(const std::string& path, uid_t uid, gid_t gid, mode_t mode, std::optional<Acl> acl = std::nullopt)
{
    return {Step::kFile, path, uid, gid, mode, std::move(acl), {}, {}};
}

Step FolderStep(const std::string& path, uid_t uid, mode_t mode, bool tmpfs = false)
{
    return {Step::kFolder, path, uid, 0, mode, {}, {}, {}, tmpfs};
}

Step LinkStep(const std::string& path, const std::string& target, uid_t uid = 0)
{
    return {Step::kLink, path, uid, 0, 0777, {}, {}, target};
}

const std::string kEnginePath = std::string(kProgram) + "/" + kEngine;
const std::string kVariantPath = std::string(kProgram) + "/" + kVariant;

struct Regression {
    std::string title;
    Configuration configuration;
    friend void PrintTo(const Regression& r, std::ostream* os) { *os << r.title; }
};

// The rows, and the random folders beside them.
class DisclosureOracle : public ::testing::TestWithParam<Regression> {};

TEST_P(DisclosureOracle, RowAsTheKernelAnswers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "asks the kernel as other users and mounts, which needs root";
    const Configuration& c = GetParam().configuration;
    if (!testdir::TakenAway(testdir::Feature::kAttributes).empty() &&
        std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.acl || s.defaultAcl; }))
        GTEST_SKIP() << testdir::TakenAway(testdir::Feature::kAttributes);
    testdir::TempDir scratch;
    const Verdict v = RunConfiguration(scratch, 0, c);
    EXPECT_TRUE(v.fault.empty()) << v.fault << "\n" << Describe(c);
    EXPECT_FALSE(v.kind.starts_with("unusable")) << v.kind << "\n" << Describe(c);
}

INSTANTIATE_TEST_SUITE_P(Rows, DisclosureOracle, ::testing::Values(
    // The engine's list names a user, but its mask is cleared: the kernel
    // reads the mode alone, and that user reads it as anyone.
    Regression{"EngineMaskClearedNamedUserReadsAsOthers", Row(kRoot, {
        FileStep(kEnginePath, 7102, 7201, 0, Acl{UserObj(6), User(7101, 0), GroupObj(6), Mask(0), Other(4)}),
        FileStep(kVariantPath, 7102, 7201, 0, Acl{UserObj(6), User(7101, 0), GroupObj(6), Mask(6), Other(4)})})},
    // The runner's engine of a group they are not in: the new one is of
    // the runner's own group, whose members the variant keeps out.
    Regression{"EngineOfAGroupTheRunnerIsNotIn", Row(Person{7102, 7203, {}}, {
        FileStep(kEnginePath, 7102, 7201, 0640),
        FileStep(kVariantPath, 7102, 7201, 0640)})},
    // The variant's folder on a tmpfs of its own, whose root has the inode
    // number of the program folder's tmpfs root: another folder all the same.
    Regression{"VariantsPrivateFolderSharesAnInodeNumberOnAnotherTmpfs", Row(kRoot, {
        FolderStep("p", 0, 0755, true), FolderStep("v", 7103, 0700, true),
        FileStep("v/x/v.QKTS", 0, 0, 0644), LinkStep(kVariantPath, "/v/x/v.QKTS")})},
    // A link further along, of a user who may not read what it leads to.
    Regression{"LaterLinkOfAUserWhoMayNotReadTheVariant", Row(kRoot, {
        FileStep(kEnginePath, 0, 0, 0600), FileStep("p/d/mods/v.QKTS", 0, 0, 0600),
        LinkStep(kVariantPath, "/l/k1"), LinkStep("l/k1", "/p/d/mods/v.QKTS", 7101)})},
    // An absolute link from a program folder in a private home: the home is
    // not on the variant's way, and guards the engine alone.
    Regression{"AbsoluteLinkOutOfAPrivateHome", Row(Person{7102, 7203, {}}, {
        FolderStep("p/d", 7102, 0700), FileStep(kEnginePath, 7102, 7203, 0644),
        FileStep("v/x/v.QKTS", 7102, 7203, 0600), LinkStep(kVariantPath, "/v/x/v.QKTS", 7102)})},
    // A later absolute link is followed from "/", not from its own folder.
    Regression{"LaterAbsoluteLinkFromTheRoot", Row(kRoot, {
        FileStep(std::string(kProgram) + "/v.QKTS", 0, 0, 0644), LinkStep(kVariantPath, "/p/d/mods/k1"),
        LinkStep("p/d/mods/k1", "/p/d/game/v.QKTS")})},
    // Another user's link to a variant they may read, with a private engine.
    Regression{"LinkOfAUserWhoMayReadTheVariantNotTheEngine", Row(kRoot, {
        FileStep(kEnginePath, 0, 0, 0600), FileStep(std::string(kProgram) + "/v.QKTS", 0, 0, 0644),
        LinkStep(kVariantPath, "v.QKTS", 7101)})}),
    [](const ::testing::TestParamInfo<Regression>& row) { return row.param.title; });

constexpr std::uint32_t kSeed = 20270105;
constexpr unsigned kCases = 450;

TEST_F(DisclosureOracle, NoOneGainsTheEngineWithoutTheVariant)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "asks the kernel as other users and mounts, which needs root";
    const bool acls = testdir::TakenAway(testdir::Feature::kAttributes).empty();
    const std::uint32_t seed = FromEnvironment("ZANDREL_ORACLE_SEED", kSeed);
    const unsigned cases = FromEnvironment("ZANDREL_ORACLE_CASES", kCases);
    testdir::TempDir scratch;
    std::map<std::string, unsigned> kinds;
    unsigned faults = 0;
    for (unsigned i = 0; i < cases; ++i) {
        const Configuration c = Generator(seed + i, true, acls).Make();
        const Verdict v = RunConfiguration(scratch, i, c);
        ++kinds[v.kind];
        // An unusable folder with a fault is the test's own: its walk or its
        // child went wrong.
        if (!v.fault.empty() && ++faults <= 5)
            ADD_FAILURE() << "configuration " << seed + i << ": " << v.fault << "\n" << Describe(c);
        if (!v.fault.empty())
            ++kinds[v.kind + " (" + v.fault.substr(0, v.fault.find(',')) + ")"];
    }
    std::string tally;
    for (const auto& [kind, n] : kinds)
        tally += "\n  " + std::to_string(n) + " " + kind;
    std::printf("%u configurations from seed %u:%s\n", cases, seed, tally.c_str());
    // Most configurations must reach the decision, or the test shows little.
    EXPECT_GE(kinds["switched"] + kinds["refused"], cases / 3) << tally;
}

}  // namespace
