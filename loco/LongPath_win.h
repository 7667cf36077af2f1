#pragma once
// Paths as the Windows file calls take them: the full path with the "\\?\"
// prefix ("\\?\UNC\" for a share), which lifts the 260-character limit on
// every Windows, whatever the machine's long-path setting. Shown to a user,
// a path never carries the prefix.

#include <filesystem>
#include <string>
#include <string_view>

namespace loco::files::win {

// `full`, a full path ("C:\..." or "\\server\share\..."), with the prefix;
// a path that has it already stays as it is.
std::wstring WithExtendedPrefix(std::wstring_view full);

// `path` without the prefix, as the user knows it.
std::wstring WithoutExtendedPrefix(std::wstring_view path);

// `path` made full (against the current directory where it is relative,
// with "." and ".." and "/" resolved) and given the prefix; empty where
// Windows cannot make it full.
std::wstring ExtendedPath(const std::filesystem::path& path);

}  // namespace loco::files::win
