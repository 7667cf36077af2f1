// The test seams on Windows: a failing step sets the Win32 error that
// matches the errno value the test asked for.
#include "TestHooks.h"

#include <windows.h>

#include <cerrno>
#include <utility>

namespace loco::fs {
namespace {

testing::ChunkHook& ChunkHookSlot()
{
    static testing::ChunkHook hook;
    return hook;
}

testing::StepHook& StepHookSlot()
{
    static testing::StepHook hook;
    return hook;
}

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

bool Failed(int error)
{
    if (error == 0)
        return false;
    ::SetLastError(Win32ErrorFor(error));
    return true;
}

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
}

void testing::SetStepHook(StepHook hook)
{
    StepHookSlot() = std::move(hook);
}

bool FailedBefore(testing::Step step)
{
    const auto& hook = StepHookSlot();
    return hook && Failed(hook(step));
}

bool FailedAfterChunk(std::uint64_t bytesCopied)
{
    const auto& hook = ChunkHookSlot();
    return hook && Failed(hook(bytesCopied));
}

}  // namespace loco::fs
