#pragma once
// A new file of our temporaries' name pattern in a folder, on Windows.

#include "Names.h"
#include "Handle_win.h"

#include <windows.h>

#include <string>

namespace loco::files::win {

// Creates a fresh hidden temporary in `folder` (full, prefixed, with its
// separator), opened with `access` and shared with no one, with `flags`
// beside FILE_ATTRIBUTE_HIDDEN; a name that is taken is tried again. Invalid
// where the folder refuses new files, with the last error set.
inline Handle CreateTemporary(const std::wstring& folder, DWORD access, DWORD flags)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        Handle file(::CreateFileW((folder + NewTemporaryName()).c_str(), access, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | flags, nullptr));
        const DWORD error = ::GetLastError();
        if (file.Valid() || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
            return file;  // made, or the directory refuses new files: other names won't help
    }
    return Handle();
}

}  // namespace loco::files::win
