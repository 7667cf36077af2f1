#pragma once
// Who owns a file on Windows, as far as the stale temporaries need to know.

#include <windows.h>

namespace loco::fs::win {

// True when the open file belongs to this process's user; a volume that
// keeps no owners (FAT) counts every file as the user's.
bool IsOwnedByUs(HANDLE file);

}  // namespace loco::fs::win
