// Extended attributes on POSIX: reading, keeping, and the DOS bits.
#include "Attributes_posix.h"

#include "Fd_posix.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace loco::fs::posix {

namespace {

// `get` as fgetxattr or lgetxattr are called: a buffer and its size.
template <typename Get>
bool ReadWith(Get get, std::optional<std::string>& value)
{
    value.reset();
    std::string buffer(256, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = get(buffer.data(), buffer.size());
        if (n >= 0) {
            buffer.resize(static_cast<std::size_t>(n));
            value = std::move(buffer);
            return true;
        }
        if (errno == ENODATA || errno == ENOTSUP)
            return true;  // none, or none kept here
        if (errno != ERANGE)
            return false;
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == ENOTSUP;
        buffer.resize(static_cast<std::size_t>(size) + 1);
    }
    return false;  // it keeps growing while it is read
}

// Since Linux 6.13 attributes are read by a folder's descriptor and a name
// (the same call numbers on every architecture). Before, the name is reached
// through /proc/self/fd, a walk of four more steps that costs more than the
// read itself.
constexpr long kGetXattrAt = 464;
constexpr long kListXattrAt = 465;
struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
std::atomic<bool> gNoCallsAt{false};

// `at()` where the kernel has it, else `viaPath` of the name through /proc.
template <typename At, typename ViaPath>
ssize_t AtOrViaProc(int dirFd, const char* name, At at, ViaPath viaPath)
{
    if (!gNoCallsAt.load(std::memory_order_relaxed)) {
        const ssize_t n = at();
        // ENOSYS from an older kernel; EPERM from a sandbox that refuses the
        // calls it does not know, or from the call itself, which the other
        // way then gives as well.
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return n;
        if (errno == ENOSYS)
            gNoCallsAt.store(true, std::memory_order_relaxed);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    return viaPath(path.c_str());
}

bool ReadAttributeIn(int dirFd, const char* name, const char* attribute, std::optional<std::string>& value)
{
    return ReadWith(
        [&](char* data, std::size_t size) {
            return AtOrViaProc(
                dirFd, name,
                [&] {
                    XattrArgs args{reinterpret_cast<std::uintptr_t>(data), static_cast<std::uint32_t>(size), 0};
                    return ::syscall(kGetXattrAt, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
                },
                [&](const char* path) { return ::lgetxattr(path, attribute, data, size); });
        },
        value);
}

// The DOS attributes and the ACL, after a list of the file's attribute
// names that gave `listed` (and errno, where that is negative): most files
// have none, and one list then saves asking for each; `read` reads one.
template <typename Read>
bool ReadKeptAfterList(ssize_t listed, Read read, std::optional<std::string>& dos, std::optional<std::string>& acl)
{
    if (listed == 0 || (listed < 0 && errno == ENOTSUP))
        return true;
    if (listed < 0 && errno != ERANGE)  // ERANGE: more names than the buffer holds
        return false;
    return read(kDosAttributes, dos) && read(kAccessAcl, acl);
}

// Where there is no /proc either: the file opened. A file its owner may not
// read cannot be opened so, and fails.
bool ReadKeptAttributesOpened(int dirFd, const char* name, std::optional<std::string>& dos,
                              std::optional<std::string>& acl)
{
    const Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.Valid())
        return false;
    char names[512];
    return ReadKeptAfterList(
        ::flistxattr(fd.Get(), names, sizeof names),
        [&](const char* attribute, std::optional<std::string>& value) { return ReadAttribute(fd.Get(), attribute, value); },
        dos, acl);
}

}  // namespace

bool ReadAttribute(int fd, const char* name, std::optional<std::string>& value)
{
    return ReadWith([&](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); }, value);
}

bool ReadAttributeAt(const char* path, const char* name, std::optional<std::string>& value)
{
    return ReadWith([&](char* data, std::size_t size) { return ::lgetxattr(path, name, data, size); }, value);
}

bool ReadKeptAttributesAt(int dirFd, const char* name, std::optional<std::string>& dos,
                          std::optional<std::string>& acl)
{
    dos.reset();
    acl.reset();
    char names[512];
    const ssize_t listed = AtOrViaProc(
        dirFd, name,
        [&] { return ::syscall(kListXattrAt, dirFd, name, AT_SYMLINK_NOFOLLOW, names, sizeof names); },
        [&](const char* path) { return ::llistxattr(path, names, sizeof names); });
    if (listed < 0 && (errno == ENOENT || errno == ENOTDIR))
        return ReadKeptAttributesOpened(dirFd, name, dos, acl);
    return ReadKeptAfterList(
        listed,
        [&](const char* attribute, std::optional<std::string>& value) {
            return ReadAttributeIn(dirFd, name, attribute, value);
        },
        dos, acl);
}

std::optional<std::string> ReadAttribute(int fd, const char* name)
{
    std::optional<std::string> value;
    return ReadAttribute(fd, name, value) ? value : std::nullopt;
}

bool KeepAttribute(int fd, const char* name, const std::optional<std::string>& value)
{
    if (value)
        return ::fsetxattr(fd, name, value->data(), value->size(), 0) == 0;
    return ::fremovexattr(fd, name) == 0 || errno == ENODATA || errno == ENOTSUP;
}

unsigned long DosBits(const std::optional<std::string>& value)
{
    if (!value || value->size() < 3 || (*value)[0] != '0' || ((*value)[1] != 'x' && (*value)[1] != 'X'))
        return 0;
    const std::string digits(value->c_str() + 2);  // up to the binary part, if any
    return std::strtoul(digits.c_str(), nullptr, 16);
}

}  // namespace loco::fs::posix
