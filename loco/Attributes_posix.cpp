// Extended attributes on POSIX: reading, keeping, and the DOS bits.
#include "Attributes_posix.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

bool ReadAttribute(int fd, const char* name, std::optional<std::string>& value)
{
    return ReadWith([&](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); }, value);
}

bool ReadAttributeAt(const char* path, const char* name, std::optional<std::string>& value)
{
    return ReadWith([&](char* data, std::size_t size) { return ::lgetxattr(path, name, data, size); }, value);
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
