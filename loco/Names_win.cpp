// Names on Windows, as UTF-16 throughout, so that every name the file system
// holds reaches the scan and the switch unchanged.
//
// Letter case: NTFS compares names by upper-casing them one UTF-16 unit at a
// time with its own table, the same for every locale; the invariant locale's
// upper-casing is that table.
#include "Names.h"

#include <windows.h>

namespace loco::files {

bool IsPathSeparator(std::filesystem::path::value_type c)
{
    return c == L'\\' || c == L':';
}

NativeString FoldCase(NativeView name)
{
    if (name.empty())
        return {};
    NativeString folded(name.size(), L'\0');
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                                  folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (n <= 0)
        return NativeString(name);  // cannot happen for a name; compare exactly then
    folded.resize(static_cast<std::size_t>(n));
    return folded;
}

}  // namespace loco::files

namespace loco {

std::string DisplayText(const std::filesystem::path& path)
{
    const std::wstring& name = path.native();
    if (name.empty())
        return {};
    // Flags 0: a lone surrogate, which NTFS allows in a name, becomes U+FFFD.
    const int size = static_cast<int>(name.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace loco
