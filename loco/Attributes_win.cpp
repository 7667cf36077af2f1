// A file's own attributes on Windows.
#include "Attributes_win.h"

namespace loco::files::win {

bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

DWORD KeptAttributes(bool hadOld, DWORD old)
{
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (hadOld ? old & keep : 0) | FILE_ATTRIBUTE_ARCHIVE;
}

}  // namespace loco::files::win
