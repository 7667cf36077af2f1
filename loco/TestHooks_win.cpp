// The test seams on Windows: a failing step sets the Win32 error that
// matches the errno value the test asked for.
#include "TestHooks.h"

#include <windows.h>

#include <cerrno>

namespace loco::fs {
namespace {

// The Win32 error a step that failed with `error` reports: the one Windows
// gives for the same cause, and for any other cause an I/O error.
DWORD Win32ErrorFor(int error)
{
    switch (error) {
    case ENOSPC: return ERROR_DISK_FULL;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_IO_DEVICE;
    }
}

}  // namespace

void ReportFailure(int error)
{
    ::SetLastError(Win32ErrorFor(error));
}

}  // namespace loco::fs
