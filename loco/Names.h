#pragma once
// Names on disk as the platform has them: separators, letter case, and the
// names of the temporaries a switch makes. One implementation per platform,
// chosen by the build.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace loco::files {


using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// True for the characters that end a directory part: "/" on POSIX,
// "\" and ":" on Windows.
bool IsPathSeparator(std::filesystem::path::value_type c);

// An ASCII letter in lower case; any other character as it is.
constexpr std::filesystem::path::value_type AsciiLower(std::filesystem::path::value_type c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<std::filesystem::path::value_type>(c - 'A' + 'a') : c;
}

// The name with its letters folded the way the platform's file system
// compares names without regard to case. Only compare folded names with each
// other; a folded name is not a name on disk.
NativeString FoldCase(NativeView name);

// Name of the temporaries ReplaceByCopy makes: this prefix, then
// kTemporaryRandomChars letters and digits. A hidden name outside the
// locomotive pattern, so that a scan never lists one a crash left behind.
inline constexpr std::string_view kTemporaryPrefix = ".zandrel-";
inline constexpr std::size_t kTemporaryRandomChars = 6;

// True for a name of our temporaries' pattern, and for nothing else.
bool IsTemporaryName(NativeView name);

// A fresh name of that pattern, random. It may be taken: a caller that
// needs a file of its own by it tries again with another.
NativeString NewTemporaryName();

}  // namespace loco::files
