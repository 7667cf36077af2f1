// Extended attributes on POSIX: reading, keeping, and the DOS bits.
#include "Attributes_posix.h"

#include "Fd_posix.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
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

std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool ReadAttributeOfNode(int node, const char* name, std::optional<std::string>& value)
{
    const std::string path = ProcPath(node);
    return ReadWith([&](char* data, std::size_t size) { return ::getxattr(path.c_str(), name, data, size); }, value);
}

bool ReadKeptAttributes(int fd, bool viaProc, std::optional<std::string>& dos, std::optional<std::string>& acl)
{
    dos.reset();
    acl.reset();
    char names[512];
    if (viaProc) {
        const std::string path = ProcPath(fd);
        return ReadKeptAfterList(
            ::listxattr(path.c_str(), names, sizeof names), names,
            [&](const char* attribute, std::optional<std::string>& value) {
                return ReadWith([&](char* data, std::size_t size) { return ::getxattr(path.c_str(), attribute, data, size); },
                                value);
            },
            dos, acl);
    }
    return ReadKeptAfterList(
        ::flistxattr(fd, names, sizeof names), names,
        [&](const char* attribute, std::optional<std::string>& value) { return ReadAttribute(fd, attribute, value); },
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
