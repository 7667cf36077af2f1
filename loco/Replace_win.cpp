// The replace on Windows: a copy of the source made in a hidden temporary
// beside the target, given the old file's marks, flushed, and renamed over
// it by its handle; in the folder itself and in its VirtualStore copy, as
// far as a virtualized program would read the engine from there.
#include "Attributes_win.h"
#include "FileServices.h"
#include "FolderState_win.h"
#include "Handle_win.h"
#include "Rename_win.h"
#include "TestHooks.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace loco::fs {
namespace {

using win::Handle;

// The indexer or a virus scanner often holds a fresh file for a moment: a
// rename that meets it is tried again for up to half a second. A read-only
// target is refused for good, at once.
bool RenameRetryingWhileBusy(HANDLE file, const std::wstring& target)
{
    constexpr DWORD kWaitsMs[] = {5, 10, 20, 40, 75, 150, 200};
    for (std::size_t attempt = 0;; ++attempt) {
        if (win::RenameByHandle(file, target))
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && !win::IsReadOnly(target));
        if (!busy || attempt == std::size(kWaitsMs) || FailedBefore(testing::Step::kRenameRetry))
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
        for (int attempt = 0; attempt < 100 && !file_.Valid(); ++attempt) {
            file_ = Handle(::CreateFileW((folder + NewTemporaryName()).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            const DWORD error = ::GetLastError();
            if (!file_.Valid() && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                break;  // the directory refuses new files: trying other names won't help
        }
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
bool CopyContents(HANDLE in, HANDLE out, std::uint64_t size, const CopyProgressFn& progress)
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
        if (progress)
            progress();
    }
}

// Replaces `targetName` in the folder `dir` (full, prefixed, with its
// separator) by a copy of the file at `source`; `renamed` learns that a
// rename was made there.
bool ReplaceIn(const std::wstring& dir, const std::wstring& source, NativeView targetName,
               const CopyProgressFn& progress, bool& renamed)
{
    const std::wstring target = dir + NativeString(targetName);
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool hadTarget = old != INVALID_FILE_ATTRIBUTES;
    if (!hadTarget && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    if (hadTarget && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;

    std::uint64_t size = 0;
    const Handle in = OpenSource(source, size);
    if (!in.Valid())
        return false;
    Temporary temporary(dir);
    if (!temporary.Valid() || !CopyContents(in.Get(), temporary.Get(), size, progress))
        return false;
    if (!temporary.SetAttributes(win::KeptAttributes(hadTarget, old)) || !temporary.Flush() ||
        !temporary.RenameTo(target))
        return false;
    renamed = true;
    return true;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Where the folder has a VirtualStore copy, a virtualized program (the
// simulator) reads each file from there when it is there, else from the
// folder. So the source is the variant it would read, and the engine is
// replaced where it lies: in the folder and in the copy, each atomically,
// the folder first; an engine that lies only in the copy is not made in the
// folder. Where the second fails, the entry fails, the first stays replaced.
bool SwitchRun::ReplaceByCopy(NativeView sourceName, NativeView targetName)
{
    if (!state_)
        return false;
    const Folder::State& s = state_->folder;
    const CopyProgressFn& progress = state_->progress;
    const std::wstring source(sourceName);
    if (s.shadow.empty())
        return ReplaceIn(s.path, s.path + source, targetName, progress, state_->renamed);
    const std::wstring read = Exists(s.shadow + source) ? s.shadow + source : s.path + source;
    const bool inShadow = Exists(s.shadow + NativeString(targetName));
    const bool inFolder = !inShadow || Exists(s.path + NativeString(targetName));
    return (!inFolder || ReplaceIn(s.path, read, targetName, progress, state_->renamed)) &&
           (!inShadow || ReplaceIn(s.shadow, read, targetName, progress, state_->shadowRenamed));
}

}  // namespace loco::fs
