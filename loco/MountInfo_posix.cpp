// Whether the kernel checks the rights of a mount's files, read from
// /proc/self/mountinfo. Every byte of that file but the kernel's own numbers
// may be a user's: a mount point is a folder's name, and a FUSE daemon names
// its source and its type. Each field is taken whole, as the kernel escapes
// spaces in them, and the file is read to a bound.
#include "MountInfo_posix.h"

#include "Fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace loco::files::posix {
namespace {

// Far more than the mounts of any system: beyond it the answer is not known.
constexpr std::size_t kMostMountInfoBytes = std::size_t{16} << 20;
constexpr unsigned long kProcMagic = 0x9fa0;

// The file systems that may leave the check to someone else.
enum class Family { kLocal, kFuse, kCifs, kNfs };

Family FamilyOfMagic(unsigned long magic)
{
    switch (magic) {
    case 0x65735546:  // fuse and fuseblk
        return Family::kFuse;
    case 0xff534d42:  // cifs
    case 0xfe534d42:  // smb2 and smb3
        return Family::kCifs;
    case 0x6969:  // nfs, every version
        return Family::kNfs;
    default:
        return Family::kLocal;
    }
}

Family FamilyOfType(std::string_view type)
{
    const std::string_view base = type.substr(0, type.find('.'));
    if (base == "fuse" || base == "fuseblk")
        return Family::kFuse;
    if (type == "cifs" || type == "smb3")
        return Family::kCifs;
    if (type == "nfs" || type == "nfs4")
        return Family::kNfs;
    return Family::kLocal;
}

// True where the comma-separated `options` hold `name` itself, not merely
// an option that begins with it.
bool HasOption(std::string_view options, std::string_view name)
{
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// The next field of `rest`, up to a space, which it consumes.
std::string_view NextField(std::string_view& rest)
{
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

std::optional<std::uint64_t> Number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The mount id of `fd`: from its status where the kernel tells it (5.8 on),
// else from /proc/self/fdinfo.
std::optional<std::uint64_t> MountIdOf(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) == 0 &&
        (st.stx_mask & STATX_MNT_ID) != 0)
        return st.stx_mnt_id;
    const Fd info(::open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t n = info.Valid() ? ::read(info.Get(), text, sizeof text) : -1;
    if (n <= 0)
        return std::nullopt;
    const std::string lines = "\n" + std::string(text, static_cast<std::size_t>(n));
    const std::size_t at = lines.find("\nmnt_id:");
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view value = std::string_view(lines).substr(at + 8);
    value = value.substr(0, value.find('\n'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return Number(value);
}

// The whole of /proc/self/mountinfo, where it is procfs' and within bounds.
std::optional<std::string> ReadMountInfo()
{
    const Fd file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct statfs fs {};
    if (!file.Valid() || ::fstatfs(file.Get(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kProcMagic)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    while (text.size() <= kMostMountInfoBytes) {
        const ssize_t n = Retried([&] { return ::read(file.Get(), buffer, sizeof buffer); });
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

std::optional<MountLine> ParseMountLine(std::string_view line)
{
    if (line.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line;
    const auto id = Number(NextField(rest));
    // The parent's id, the device, the root, the mount point and the mount's
    // options, each one field; then optional fields up to a lone "-".
    for (int field = 0; field < 5; ++field)
        if (rest.empty() || NextField(rest).empty())
            return std::nullopt;
    while (!rest.empty() && NextField(rest) != "-") {
    }
    if (!id || rest.empty())
        return std::nullopt;
    MountLine parsed;
    parsed.id = *id;
    parsed.type = NextField(rest);
    if (parsed.type.empty() || rest.empty())
        return std::nullopt;
    NextField(rest);  // the source, which may be empty
    // The super options, never empty: "rw" or "ro" at least.
    if (rest.empty() || rest.find(' ') != std::string_view::npos)
        return std::nullopt;
    parsed.superOptions = rest;
    return parsed;
}

std::optional<MountLine> FindMount(std::string_view text, std::uint64_t id)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const auto line = ParseMountLine(text.substr(0, end));
        if (line && line->id == id)
            return line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool ChecksRights(std::string_view type, std::string_view superOptions)
{
    switch (FamilyOfType(type)) {
    case Family::kFuse:
        // Without it the kernel asks the daemon alone, which serves every
        // caller it lets in with its own rights. Without allow_other it
        // lets in no one but the user who mounted it (not even root), who
        // is then the one who runs the switch.
        return HasOption(superOptions, "default_permissions") || !HasOption(superOptions, "allow_other");
    case Family::kCifs:
        return !HasOption(superOptions, "noperm");
    case Family::kNfs:
        // The server decides, by its own mapping of users (root squashed,
        // every user squashed, other machines' users) and by NFSv4 ACLs
        // that are no POSIX ACL here.
        return false;
    case Family::kLocal:
        break;
    }
    return true;
}

bool ChecksRights(unsigned long magic, const std::optional<MountLine>& line)
{
    const Family family = FamilyOfMagic(magic);
    if (family == Family::kLocal)
        return true;
    if (family == Family::kNfs)
        return false;
    return line && FamilyOfType(line->type) == family && ChecksRights(line->type, line->superOptions);
}

bool KernelChecksRights(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    const auto magic = static_cast<unsigned long>(fs.f_type);
    // Only where the options decide is the mount's line looked for.
    const Family family = FamilyOfMagic(magic);
    const auto id = family == Family::kFuse || family == Family::kCifs ? MountIdOf(fd) : std::nullopt;
    const auto text = id ? ReadMountInfo() : std::nullopt;
    return ChecksRights(magic, text ? FindMount(*text, *id) : std::nullopt);
}

}  // namespace loco::files::posix
