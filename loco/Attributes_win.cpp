// A file's own attributes on Windows.
#include "Attributes_win.h"

namespace loco::fs::win {

bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

DWORD KeptAttributes(bool hadOld, DWORD old)
{
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    return hadOld && (old & keep) != 0 ? (old & keep) : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace loco::fs::win
