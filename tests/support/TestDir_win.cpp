// Test set-up on Windows: the DOS attributes are the file's own.
#include "TestDir.h"
#include "TestDir_win.h"

#include <cerrno>

namespace testdir {
namespace {

bool AddAttributes(const fs::path& file, DWORD added)
{
    const DWORD attributes = DosAttributes(file);
    return attributes != INVALID_FILE_ATTRIBUTES && SetDosAttributes(file, attributes | added);
}

}  // namespace

DWORD DosAttributes(const fs::path& file)
{
    return ::GetFileAttributesW(file.c_str());
}

bool SetDosAttributes(const fs::path& file, DWORD attributes)
{
    return ::SetFileAttributesW(file.c_str(), attributes) != 0;
}

bool SetHidden(const fs::path& file) { return AddAttributes(file, FILE_ATTRIBUTE_HIDDEN); }
bool SetSystem(const fs::path& file) { return AddAttributes(file, FILE_ATTRIBUTE_SYSTEM); }
bool SetReadOnly(const fs::path& file) { return AddAttributes(file, FILE_ATTRIBUTE_READONLY); }

// Access control lists do hold for administrators; we set none, though.
bool PermissionChecksBypassed()
{
    return false;
}

// The read-only attribute of a directory does not stop new files in it, and
// refusing them takes an access control list that a test should not leave
// behind; so the case is not set up here.
bool SetDirectoryReadOnly(const fs::path&, bool)
{
    return false;
}

std::int64_t SystemErrorFor(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC: return ERROR_DISK_FULL;
    case EIO: return ERROR_IO_DEVICE;
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    default: return -1;  // no case of the tests
    }
}

}  // namespace testdir
