// Extended attributes on POSIX: reading, keeping, and the DOS bits.
#include "Attributes_posix.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>

namespace loco::fs::posix {

std::optional<std::string> ReadAttribute(int fd, const char* name)
{
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(size) + 1);
    }
    return std::nullopt;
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
