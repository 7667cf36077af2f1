#pragma once
// Test set-up that only Windows has: a file's DOS attributes as a whole.

#include <windows.h>

#include <filesystem>

namespace testdir {

// The DOS attributes of `file`; INVALID_FILE_ATTRIBUTES where it is not there.
DWORD DosAttributes(const std::filesystem::path& file);

// Gives `file` exactly `attributes` (FILE_ATTRIBUTE_NORMAL for none); false
// where the system refuses.
bool SetDosAttributes(const std::filesystem::path& file, DWORD attributes);

}  // namespace testdir
