// The replace on Windows: a copy of the source made in a hidden temporary
// beside the target, given the old file's marks, flushed, and renamed over
// it by its handle; in the folder itself and in its shadow, as
// far as a virtualized program would read the engine from there.
#include "Attributes_win.h"
#include "SwitchRun.h"
#include "FolderState_win.h"
#include "Handle_win.h"
#include "LongPath_win.h"
#include "Rename_win.h"
#include "TemporaryFile_win.h"
#include "TestHooks.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace loco::files {
namespace {

using win::Handle;

// Whether another program holds `target` open so that it may not be
// deleted, as a loaded engine is held: an open for DELETE alone, sharing
// everything, meets that holder as a sharing violation. A refusal for good
// (a folder that grants Write but not Modify, a read-only engine) lets the
// open through or answers access denied.
bool HeldByAnother(const std::wstring& target)
{
    const Handle probe(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return !probe.Valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The indexer or a virus scanner often holds a fresh file for a moment: a
// rename that meets it is tried again for up to half a second. Access
// denied counts as that only while the engine is held; a permanent refusal
// fails at once, so that a folder that refuses every engine ends its run at
// once as well.
bool RenameRetryingWhileBusy(HANDLE file, const std::wstring& target)
{
    constexpr DWORD kWaitsMs[] = {5, 10, 20, 40, 75, 150, 200};
    for (std::size_t attempt = 0;; ++attempt) {
        if (win::RenameByHandle(file, target))
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && HeldByAnother(target));
        if (!busy || attempt == std::size(kWaitsMs)) {
            ::SetLastError(error);  // the rename's own answer, not the probe's
            return false;
        }
        if (FailedBefore(testing::Step::kRenameRetry))
            return false;
        ::Sleep(kWaitsMs[attempt]);
    }
}

// A temporary file in the folder, hidden from the start; deleted unless it
// was renamed into place.
class Temporary {
public:
    explicit Temporary(const std::wstring& folder)
    {
        if (FailedBefore(testing::Step::kCreate))
            return;
        file_ = win::CreateTemporary(folder, GENERIC_WRITE | DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (file_.Valid() && !renamed_)
            win::DeleteByHandle(file_.Get());
    }
    HANDLE Get() const { return file_.Get(); }
    bool Valid() const { return file_.Valid(); }

    // The engine's own attributes, no longer hidden unless it was.
    bool SetAttributes(DWORD attributes)
    {
        FILE_BASIC_INFO basic{};  // times 0: left as they are
        basic.FileAttributes = attributes;
        return ::SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
    }
    // The contents reach the disk before the rename, so that a crash never
    // leaves the engine's name on a file that is not whole.
    bool Flush() { return !FailedBefore(testing::Step::kFlush) && ::FlushFileBuffers(file_.Get()) != 0; }
    bool RenameTo(const std::wstring& target)
    {
        if (FailedBefore(testing::Step::kRename) || !RenameRetryingWhileBusy(file_.Get(), target))
            return false;
        renamed_ = true;
        return true;
    }

private:
    Handle file_;
    bool renamed_ = false;
};

// A plain file that we may read, with its size: no directory, no device, no
// pipe. Shared for reading only, so that no one changes it while it is copied.
Handle OpenSource(const std::wstring& path, std::uint64_t& size)
{
    if (FailedBefore(testing::Step::kOpenSource))
        return Handle();
    Handle in(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // The standard information alone: it is all we need, and the full
    // information costs a millisecond a file under Wine. Only a file on a
    // volume has it; a full path with the prefix never names a device.
    FILE_STANDARD_INFO info{};
    if (in.Valid() &&
        (!::GetFileInformationByHandleEx(in.Get(), FileStandardInfo, &info, sizeof info) || info.Directory))
        in.Close();
    size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    return in;
}

bool WriteAll(HANDLE out, const char* data, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(out, data, size, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies all of `in` (`size` bytes when opened) into `out`, one chunk at a
// time; false unless exactly that many bytes came.
bool CopyContents(HANDLE in, HANDLE out, std::uint64_t size)
{
    if (FailedBefore(testing::Step::kCopy))
        return false;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, testing::kChunkBytes)));
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return false;
        if (n == 0)
            return copied == size;
        if (!WriteAll(out, buffer.data(), n))
            return false;
        copied += n;
        if (FailedAfterChunk(copied))
            return false;
    }
}

// The error of the call that just failed, never "none": a step that fails
// without one still fails.
DWORD LastError()
{
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Records in `why` that a step failed for `reason` with `error`; that
// error, for the step to return.
DWORD Failed(Failure& why, FailureReason reason, DWORD error)
{
    Fail(why, reason, error);
    return error;
}

// Why the source at `path` could not be opened, by Windows' `error`: a
// folder is refused as access denied.
FailureReason NotOpened(const std::wstring& path, DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return frVariantMissing;
    if (error == ERROR_SHARING_VIOLATION)
        return frVariantChanged;  // someone has it open for writing
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? frVariantNotAFile
                                                                                                : frVariantUnreadable;
}

// Why the folder took no temporary, by Windows' `error`.
FailureReason NotCreated(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? frFolderReadOnly : frDiskRefused;
}

// Why the rename over `target` failed, its retries done, by Windows' `error`.
FailureReason NotRenamed(const std::wstring& target, DWORD error)
{
    // Access denied is a held engine only while someone holds it; else the
    // engine's attribute or rights refuse it for good.
    if (error == ERROR_ACCESS_DENIED)
        return !win::IsReadOnly(target) && HeldByAnother(target) ? frEngineInUse : frEngineReadOnly;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? frEngineInUse : frDiskRefused;
}

// Replaces `targetName` in the folder `dir` (full, prefixed, with its
// separator) by a copy of the file at `source`; `renamed` learns that a
// rename was made there. ERROR_SUCCESS, or the error of the step that
// failed, and `why` then says why: a read-only engine is access denied, as
// Windows answers a write to it.
DWORD ReplaceIn(const std::wstring& dir, const std::wstring& source, NativeView targetName, bool& renamed,
                Failure& why)
{
    const std::wstring target = dir + NativeString(targetName);
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool hadTarget = old != INVALID_FILE_ATTRIBUTES;
    if (!hadTarget && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return Failed(why, frAttributesUnreadable, LastError());
    if (hadTarget && (old & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Failed(why, frEngineNotAFile, ERROR_DIRECTORY);
    if (hadTarget && (old & FILE_ATTRIBUTE_READONLY) != 0)
        return Failed(why, frEngineReadOnly, ERROR_ACCESS_DENIED);

    std::uint64_t size = 0;
    const Handle in = OpenSource(source, size);
    if (!in.Valid()) {
        const DWORD error = LastError();
        return Failed(why, NotOpened(source, error), error);
    }
    Temporary temporary(dir);
    if (!temporary.Valid()) {
        const DWORD error = LastError();
        return Failed(why, NotCreated(error), error);
    }
    if (!CopyContents(in.Get(), temporary.Get(), size))
        return Failed(why, frDiskRefused, LastError());
    if (!temporary.SetAttributes(win::KeptAttributes(hadTarget, old)))
        return Failed(why, frAttributesNotKept, LastError());
    if (!temporary.Flush())
        return Failed(why, frDiskRefused, LastError());
    if (!temporary.RenameTo(target)) {
        const DWORD error = LastError();
        return Failed(why, NotRenamed(target, error), error);
    }
    renamed = true;
    return ERROR_SUCCESS;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Where a file lies, by whether the store's copy holds it and whether the
// folder does; in neither it counts as in the folder.
win::Lies WhereLies(bool inStore, const std::wstring& inFolder)
{
    if (!inStore)
        return win::Lies::kInFolder;
    return Exists(inFolder) ? win::Lies::kInBoth : win::Lies::kInStore;
}

}  // namespace

// Which engine is replaced from which variant is the rule's
// (win::PlanEngines): each engine from the variant its reader reads, the
// folder's first, each atomically. Where the second fails, the entry fails,
// the first stays replaced.
//
// Where the folder itself refuses the new engine to a process that is not
// elevated (the first run under Program Files by a double-click), the rule
// is asked again: where Windows would virtualize, the new engine goes to
// the copy, as Windows put the old program's writes there, and the
// simulator, virtualized as well, then reads it first.
bool SwitchRun::ReplaceByCopy(NativeView sourceName, NativeView targetName)
{
    failedIn_.clear();
    if (!state_)
        return Fail(failure_, frNoFolder, ERROR_PATH_NOT_FOUND);
    Folder::State& s = state_->folder;
    if (s.virtualized && s.shadow.empty()) {
        // The signed-in user's store is not known: what it may hold of this
        // engine cannot be replaced, so the entry must not count as switched.
        ::SetLastError(ERROR_ACCESS_DENIED);
        return Fail(failure_, frNoFolder, ERROR_ACCESS_DENIED);
    }
    const std::wstring source(sourceName);
    const std::wstring target(targetName);
    const auto whereLies = [&](const std::wstring& name) {
        return WhereLies(s.shadowDir.Valid() && Exists(s.shadow + name), s.path + name);
    };
    win::EntryAt entry{.engine = whereLies(target), .variant = whereLies(source),
                       .elevated = state_->elevated, .virtualizationAllowed = state_->virtualizationAllowed,
                       .finalVirtualized = s.finalVirtualized};
    win::EnginePlan plan = win::PlanEngines(entry);
    const auto variantIn = [&](win::From from) { return (from == win::From::kStore ? s.shadow : s.path) + source; };
    if (plan.fails) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);  // no variant for the engine's reader
        return Fail(failure_, frVariantMissing, ERROR_FILE_NOT_FOUND);
    }
    if (plan.folderEngine != win::From::kLeft) {
        const DWORD error = ReplaceIn(s.path, variantIn(plan.folderEngine), targetName, state_->renamed, failure_);
        if (error != ERROR_SUCCESS) {
            entry.folderRefuses = error == ERROR_ACCESS_DENIED && !win::IsReadOnly(s.path + target);
            if (entry.folderRefuses)
                plan = win::PlanEngines(entry);
            if (!entry.folderRefuses || plan.fails) {
                ::SetLastError(error);
                return false;
            }
        }
    }
    if (plan.storeEngine == win::From::kLeft)
        return true;
    if (!s.shadowDir.Valid())
        s.shadowDir = win::MakeShadow(s.shadow);
    const DWORD error =
        s.shadowDir.Valid()
            ? ReplaceIn(s.shadow, variantIn(plan.storeEngine), targetName, state_->shadowRenamed, failure_)
            : Failed(failure_, frNoFolder, LastError());
    if (error != ERROR_SUCCESS) {
        failedIn_ = win::WithoutExtendedPrefix(s.shadow);
        ::SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace loco::files
