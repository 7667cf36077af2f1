// The hostile folders, made through descriptors, one folder below the other.
#include "HostileFolders_posix.h"

#include "Rounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace bench {
namespace {

void Check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteFileAt(int dir, const std::string& name, const std::string& contents)
{
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + name);
    Check(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()), "write " + name);
    ::close(fd);
}

int OpenDir(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open " + dir.string());
    return fd;
}

// A fresh folder `name` in `dir`, opened.
int MakeDirAt(int dir, const char* name)
{
    Check(::mkdirat(dir, name, 0755) == 0 || errno == EEXIST, std::string("mkdir ") + name);
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, std::string("open ") + name);
    return fd;
}

// libstdc++'s std::hash<std::string> on 64 bits (_Hash_bytes): each 8-byte
// block k is mixed in as hash = (hash ^ Mix(k)) * kMul. Mix can be undone,
// so the block that brings any hash to a chosen one can be computed.
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;

std::uint64_t ShiftMix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse

std::uint64_t Inverse(std::uint64_t odd)
{
    std::uint64_t x = odd;
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}

std::uint64_t Load(const char* bytes)
{
    std::uint64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
}

// "qk_110", 10 free bytes, the 8-byte block chosen, ".qkts" (a family's
// name, read into the index, but no candidate whose attributes the scan
// reads): the hash after the third block is `target` for every name, and
// the tail is the same.
std::string CollidingName(std::uint64_t serial, std::uint64_t target)
{
    static const std::uint64_t inverse = Inverse(kMul);
    std::string name = "qk_110";
    for (int i = 0; i < 10; ++i, serial /= 26)
        name += static_cast<char>('a' + serial % 26);
    const std::size_t length = name.size() + 8 + std::strlen(".qkts");
    std::uint64_t hash = kSeed ^ (length * kMul);
    for (std::size_t at = 0; at < 16; at += 8)
        hash = (hash ^ (ShiftMix(Load(name.data() + at) * kMul) * kMul)) * kMul;
    const std::uint64_t block = ShiftMix((hash ^ (target * inverse)) * inverse) * inverse;
    name.append(reinterpret_cast<const char*>(&block), 8);
    return name + ".qkts";
}

// A name of a file, and its own folded form: no "/", no NUL, no capital.
bool Usable(const std::string& name)
{
    for (const char c : name)
        if (c == '/' || c == '\0' || (c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

// The "system.posix_acl_access" value of a folder that `users` users from
// `firstUser` on may search, as the kernel keeps it: version 2, then each
// entry's tag, permission and id, little-endian (as this machine is).
std::string FolderAcl(std::uint32_t firstUser, std::size_t users)
{
    std::string blob;
    const auto put = [&blob](auto value) { blob.append(reinterpret_cast<const char*>(&value), sizeof value); };
    const auto entry = [&put](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        put(tag), put(perm), put(id);
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    put(std::uint32_t{2});
    entry(0x01, 7, kNoId);  // the owner
    for (std::uint32_t id = firstUser; id < firstUser + users; ++id)
        entry(0x02, 5, id);  // a named user
    entry(0x04, 5, kNoId);  // the owning group
    entry(0x10, 5, kNoId);  // the mask
    entry(0x20, 5, kNoId);  // others
    return blob;
}

// Makes the three files of locomotive `i` in `game`, its ".QKTS" a link to
// `target`.
void MakeLinkedLoco(int game, std::size_t i, const std::string& target)
{
    const std::string base = LocoBase(i);
    WriteFileAt(game, base + ".QKBP", "binpatch");
    WriteFileAt(game, base + ".ENG", "engine");
    Check(::symlinkat(target.c_str(), game, (base + ".QKTS").c_str()) == 0, "link " + base);
}

// `depth` nested folders "a" below `dir`, each handed to `each` as made;
// the innermost opened.
int Nest(int dir, std::size_t depth, const std::function<void(int, std::size_t)>& each = [](int, std::size_t) {})
{
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; i < depth; ++i) {
        const int next = MakeDirAt(at, "a");
        ::close(at);
        at = next;
        each(at, i);
    }
    return at;
}

std::string Down(const std::filesystem::path& top, std::size_t depth)
{
    std::string path = top.string();
    for (std::size_t i = 0; i < depth; ++i)
        path += "/a";
    return path;
}

}  // namespace

void MakeNames(const std::filesystem::path& dir, std::size_t count, bool colliding)
{
    const int fd = OpenDir(dir);
    const std::uint64_t target = 0x5a4e4452454cULL;
    std::size_t first = 0;
    for (std::uint64_t serial = 0, made = 0; made < count; ++serial) {
        std::string name = CollidingName(serial, target);
        if (!colliding) {
            // The same length and prefix, the chosen block as plain letters.
            std::uint64_t rest = serial;
            for (std::size_t i = 16; i < 24; ++i, rest /= 26)
                name[i] = static_cast<char>('a' + rest % 26);
        }
        if (!Usable(name))
            continue;
        const std::size_t hash = std::hash<std::string>{}(name);
        if (made == 0)
            first = hash;
        if (colliding && hash != first)
            throw std::runtime_error("the names do not collide: not libstdc++ on 64 bits?");
        WriteFileAt(fd, name, "");
        ++made;
    }
    ::close(fd);
}

void MakeVariantBehindNamedUsers(const std::filesystem::path& root, const std::filesystem::path& game,
                                 std::size_t folders, std::size_t users)
{
    const int top = OpenDir(root);
    const int at = Nest(top, folders, [users](int folder, std::size_t i) {
        const std::string acl = FolderAcl(static_cast<std::uint32_t>(100000 + i * users), users);
        Check(::fsetxattr(folder, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0, "set the ACL");
    });
    WriteFileAt(at, "x", "mod variant");
    ::close(at);
    ::close(top);
    const int gameFd = OpenDir(game);
    MakeLinkedLoco(gameFd, 0, Down(root, folders) + "/x");
    ::close(gameFd);
}

std::size_t Components(const std::filesystem::path& path)
{
    std::size_t n = 0;
    for (const auto& part : path.relative_path())
        n += !part.empty();
    return n;
}

void MakeVariantsBehindLinks(const std::filesystem::path& root, const std::filesystem::path& game,
                             std::size_t locos, std::size_t links, std::size_t depth)
{
    const int top = OpenDir(root);
    const auto tree = [](std::size_t k) {
        std::string name = std::to_string(k);
        return name.insert(0, 1, 't');
    };
    for (std::size_t k = 0; k < links; ++k) {
        const int treeFd = MakeDirAt(top, tree(k).c_str());
        const int bottom = Nest(treeFd, depth);
        const bool last = k + 1 == links;
        if (last)
            WriteFileAt(bottom, "x", "mod variant");
        else
            Check(::symlinkat((Down(root / tree(k + 1), depth) + (k + 2 == links ? "/x" : "/next")).c_str(), bottom,
                              "next") == 0,
                  "link next");
        ::close(bottom);
        ::close(treeFd);
    }
    ::close(top);
    const std::string first = Down(root / tree(0), depth) + (links == 1 ? "/x" : "/next");
    if (first.size() >= 4096)
        throw std::runtime_error("the fixture's folder is too deep for links this long");
    const int gameFd = OpenDir(game);
    for (std::size_t i = 0; i < locos; ++i)
        MakeLinkedLoco(gameFd, i, first);
    ::close(gameFd);
}

}  // namespace bench
