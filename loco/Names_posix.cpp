// Names on POSIX: bytes, so only ASCII letters fold and every other byte
// compares exactly; "/" alone separates.
#include "Encoding.h"
#include "FileServices.h"

namespace loco::fs {

bool IsPathSeparator(std::filesystem::path::value_type c)
{
    return c == '/';
}

NativeString FoldCase(NativeView name)
{
    NativeString folded(name);
    for (char& c : folded)
        c = AsciiLower(c);
    return folded;
}

std::string DisplayText(NativeView name)
{
    return encoding::IsValidUtf8(name) ? std::string(name) : encoding::Cp1252ToUtf8(name);
}

}  // namespace loco::fs
