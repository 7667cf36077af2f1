// The running executable's path on POSIX: what /proc shows, else the name
// the program was started by.
#include "Names.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace loco {
namespace {

namespace fs = std::filesystem;

std::string ReadExeLink()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The name the program was started by, made absolute while the current
// directory is still the one it was started in, and its links resolved
// where the kernel allows.
std::string AbsoluteStartName()
{
    const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (name == nullptr || *name == '\0')
        return {};
    std::string absolute = name;
    if (absolute.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr)
            return {};
        absolute = std::string(cwd) + "/" + absolute;
        std::free(cwd);
    }
    if (char* resolved = ::realpath(absolute.c_str(), nullptr)) {
        absolute = resolved;
        std::free(resolved);
        return absolute;
    }
    return fs::path(absolute).lexically_normal().native();  // too long to resolve: "./" at least goes
}

// Taken before main, when the start's directory is certain.
const std::string gStartName = AbsoluteStartName();

}  // namespace

fs::path ExecutablePath()
{
    // /proc may be missing, and shows no path longer than a page.
    std::string path = ReadExeLink();
    return path.empty() ? gStartName : path;
}

}  // namespace loco
