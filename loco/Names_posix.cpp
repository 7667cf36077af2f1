// Names on POSIX: bytes, so only ASCII letters fold and every other byte
// compares exactly; "/" alone separates.
#include "Encoding.h"
#include "Names.h"

namespace loco::files {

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

}  // namespace loco::files

namespace loco {

std::string DisplayText(const std::filesystem::path& name)
{
    const std::string& bytes = name.native();
    return encoding::IsValidUtf8(bytes) ? bytes : encoding::Cp1252ToUtf8(bytes);
}

}  // namespace loco
