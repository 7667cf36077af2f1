// A switch run on Windows: the stale temporaries it clears, in the folder
// and in its shadow, and its commit, a flush of each one's
// renames.
#include "SwitchRun.h"
#include "FolderState_win.h"
#include "Owner_win.h"
#include "TemporaryFile_win.h"
#include "TestHooks.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <cerrno>
#include <string>

namespace loco::files {
namespace {

using win::Handle;

// True when `name` in `folder` is what a killed run of ours left, and is
// gone now. Its type is read from the handle opened to delete it, never
// from a second look at the name; a temporary that a running instance
// holds cannot be opened: that one stays, as it must.
bool RemoveIfStaleTemporary(const std::wstring& folder, NativeView name, win::OwnersHere& owners)
{
    const Handle file(::CreateFileW((folder + NativeString(name)).c_str(), DELETE | READ_CONTROL, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file.Valid() && ::GetFileInformationByHandle(file.Get(), &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           owners.IsOwnedByUs(file.Get()) && win::DeleteByHandle(file.Get());
}

// Makes the renames in `folder` durable. A rename on one volume is a change
// of the file system's metadata, which goes to its journal in order; a flush
// of a file whose change came after the last rename writes the journal out
// up to that change, and with it every rename before it: one flush for the
// run, as POSIX flushes the folder once (Windows has no flush of a
// directory). That file is a fresh one of our own, so that no other program
// that holds an engine can keep the flush from being made, and none of the
// engines is held open meanwhile: a reader of an engine that the run has
// replaced, during the run, is never refused.
bool FlushRenamesIn(const std::wstring& folder)
{
    Handle marker = win::CreateTemporary(folder, GENERIC_WRITE | DELETE, FILE_FLAG_DELETE_ON_CLOSE);
    DWORD written = 0;
    const bool flushed = marker.Valid() && ::WriteFile(marker.Get(), "", 1, &written, nullptr) && written == 1 &&
                         !FailedBefore(testing::Step::kCommit) && ::FlushFileBuffers(marker.Get()) != 0;
    return marker.Close() && flushed;
}

// The Win32 error that a step a test fails with the errno value `error`
// reports: the one Windows gives for the same cause, and for any other cause
// an I/O error.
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

// A step that a test fails reports its error as the system would.
void ReportFailure(int error)
{
    ::SetLastError(Win32ErrorFor(error));
}

SwitchRun::SwitchRun(const std::filesystem::path& dir) : folder_(dir)
{
    if (!folder_.IsOpen())
        return;
    state_ = std::make_unique<State>(State{*folder_.state_});
    if (state_->folder.virtualized) {
        state_->elevated = win::IsElevated();
        state_->virtualizationAllowed = win::VirtualizationAllowed();
    }
}

SwitchRun::~SwitchRun() = default;

// The replace makes its temporaries in the shadow too, so a
// leftover there is cleared as well. The pass meets a name once where both
// places hold it; a temporary's name is random, so trying both is enough.
void SwitchRun::ForEachEntry(const std::function<void(const DirEntry&)>& visit)
{
    if (!state_)
        return;
    const Folder::State& folder = state_->folder;
    win::OwnersHere ownersInFolder(folder.path), ownersInShadow(folder.shadow);
    folder_.ForEachEntry([&](const DirEntry& entry) {
        const NativeView name = entry.Name();
        if (IsTemporaryName(name) &&
            (RemoveIfStaleTemporary(folder.path, name, ownersInFolder) |
             (folder.shadowDir.Valid() && RemoveIfStaleTemporary(folder.shadow, name, ownersInShadow))))
            return;
        visit(entry);
    });
}

// The shadow may lie on a volume of its own: its last rename is
// flushed as well.
bool SwitchRun::Commit()
{
    if (!state_)
        return true;
    const bool folderFlushed = !state_->renamed || FlushRenamesIn(state_->folder.path);
    return (!state_->shadowRenamed || FlushRenamesIn(state_->folder.shadow)) && folderFlushed;
}

}  // namespace loco::files
