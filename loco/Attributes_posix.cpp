// Extended attributes on POSIX: reading, keeping, and the DOS bits.
#include "Attributes_posix.h"

#include "Fd_posix.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace loco::files::posix {

namespace {

// "/proc/self/fd/N" for the descriptor `fd`.
std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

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
// (the same call numbers on every architecture): a node's by its number in
// /proc/self/fd, held open, which costs less than a path through /proc.
constexpr long kGetXattrAt = 464;
constexpr long kListXattrAt = 465;
struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
std::atomic<bool> gNoCallsAt{false};

// `at(fds)` of /proc/self/fd where the kernel has the calls, else `viaPath`
// of the node's path there. -1 with ENOENT where there is no /proc.
template <typename At, typename ViaPath>
ssize_t ViaProc(int node, At at, ViaPath viaPath)
{
    const int fds = ProcFds();
    if (fds < 0) {
        errno = ENOENT;
        return -1;
    }
    if (!gNoCallsAt.load(std::memory_order_relaxed)) {
        const ssize_t n = at(fds);
        // ENOSYS from an older kernel; EPERM from a sandbox that refuses the
        // calls it does not know, or from the call itself, which the other
        // way then gives as well.
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return n;
        if (errno == ENOSYS)
            gNoCallsAt.store(true, std::memory_order_relaxed);
    }
    return viaPath(ProcPath(node).c_str());
}

// The DOS attributes and the ACL, after a list of the file's attribute
// names that gave `listed` in `names` (and errno, where that is negative):
// most files have none, and one list then saves asking for each; `read`
// reads one. Only what is listed is read: a file that may not be read has
// its "user." attributes kept from its own owner, but not its ACL.
template <typename Read>
bool ReadKeptAfterList(ssize_t listed, const char* names, Read read, std::optional<std::string>& dos,
                       std::optional<std::string>& acl)
{
    if (listed == 0 || (listed < 0 && errno == ENOTSUP))
        return true;
    if (listed < 0 && errno != ERANGE)  // ERANGE: more names than the buffer holds
        return false;
    const auto listedName = [&](std::string_view attribute) {
        if (listed < 0)
            return true;  // not all seen: asked
        const std::string_view list(names, static_cast<std::size_t>(listed));
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find('\0', at), list.size());
            if (list.substr(at, end - at) == attribute)
                return true;
            at = end + 1;
        }
        return false;
    };
    return (!listedName(kDosAttributes) || read(kDosAttributes, dos)) &&
           (!listedName(kAccessAcl) || read(kAccessAcl, acl));
}

}  // namespace

bool ReadAttribute(int fd, const char* name, std::optional<std::string>& value)
{
    return ReadWith([&](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); }, value);
}

int ProcFds()
{
    static std::mutex lock;
    static pid_t owner = 0;
    static int fds = -1;
    const std::lock_guard<std::mutex> guard(lock);
    const pid_t pid = ::getpid();
    if (pid != owner) {
        if (fds >= 0)
            ::close(fds);  // a forked child's copy of its parent's
        fds = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
        owner = pid;
    }
    return fds;
}

bool ReadAttributeOfNode(int node, const char* name, std::optional<std::string>& value)
{
    const std::string number = std::to_string(node);
    return ReadWith(
        [&](char* data, std::size_t size) {
            return ViaProc(
                node,
                [&](int fds) {
                    XattrArgs args{reinterpret_cast<std::uintptr_t>(data), static_cast<std::uint32_t>(size), 0};
                    return ::syscall(kGetXattrAt, fds, number.c_str(), 0, name, &args, sizeof args);
                },
                [&](const char* path) { return ::getxattr(path, name, data, size); });
        },
        value);
}

bool ReadKeptAttributes(int fd, bool viaProc, std::optional<std::string>& dos, std::optional<std::string>& acl)
{
    dos.reset();
    acl.reset();
    char names[512];
    if (viaProc) {
        const std::string number = std::to_string(fd);
        return ReadKeptAfterList(
            ViaProc(
                fd, [&](int fds) { return ::syscall(kListXattrAt, fds, number.c_str(), 0, names, sizeof names); },
                [&](const char* path) { return ::listxattr(path, names, sizeof names); }),
            names,
            [&](const char* attribute, std::optional<std::string>& value) {
                return ReadAttributeOfNode(fd, attribute, value);
            },
            dos, acl);
    }
    return ReadKeptAfterList(
        ::flistxattr(fd, names, sizeof names), names,
        [&](const char* attribute, std::optional<std::string>& value) { return ReadAttribute(fd, attribute, value); },
        dos, acl);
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

}  // namespace loco::files::posix
