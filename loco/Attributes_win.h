#pragma once
// A file's own attributes on Windows: read-only, and the marks a replaced
// engine keeps.

#include <windows.h>

#include <string>

namespace loco::files::win {

// No named constant in the headers; FindFirstFile never reports it on NTFS,
// but a FAT volume's label entry carries it.
inline constexpr DWORD kVolumeLabel = 0x8;

// Hidden, system or volume label: a file the scan passes over.
inline constexpr DWORD kHiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kVolumeLabel;

// True when the file at `path` (full, prefixed) carries the read-only mark.
bool IsReadOnly(const std::wstring& path);

// The attributes a new engine gets: the old one's hidden and system marks,
// as a user who set them expects, and the archive mark, since it is a
// changed file that backups by that mark must take; no others.
DWORD KeptAttributes(bool hadOld, DWORD old);

}  // namespace loco::files::win
