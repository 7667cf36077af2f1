// The folder on Windows: opened once and held in place, read entry by entry,
// tidied of stale temporaries and flushed.
//
// Links: only an administrator (or a developer-mode machine) may make
// symbolic links, so a downloaded archive cannot plant one that discloses a
// file through the copy; nothing here checks what a link leads to.
#include "Attributes_win.h"
#include "FileServices.h"
#include "FolderState_win.h"
#include "LongPath_win.h"
#include "Owner_win.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <string>
#include <unordered_set>

namespace loco::fs {
namespace {

namespace stdfs = std::filesystem;
using win::Handle;

class WinEntry final : public DirEntry {
public:
    WinEntry(const std::wstring& folder, const WIN32_FIND_DATAW& data) : folder_(folder), data_(data) {}

    NativeView Name() const override { return data_.cFileName; }
    bool IsFile() const override
    {
        const DWORD attributes = Attributes();
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    // The entry's own attributes: a link marked hidden hides what it names.
    bool IsHiddenOrSystem() const override { return (data_.dwFileAttributes & win::kHiddenOrSystem) != 0; }

private:
    // A link (reparse point) counts as what it names; that needs one open
    // through it, and a dangling one gives INVALID_FILE_ATTRIBUTES.
    DWORD Attributes() const
    {
        if ((data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return data_.dwFileAttributes;
        if (!resolved_) {
            resolved_ = true;
            target_ = INVALID_FILE_ATTRIBUTES;
            const std::wstring path = folder_ + data_.cFileName;
            Handle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            BY_HANDLE_FILE_INFORMATION info{};
            if (handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info))
                target_ = info.dwFileAttributes;
        }
        return target_;
    }

    const std::wstring& folder_;
    const WIN32_FIND_DATAW& data_;
    mutable bool resolved_ = false;
    mutable DWORD target_ = 0;
};

bool IsDotOrDotDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Calls `visit` with the find data of each entry of `folder` but "." and "..".
template <typename Visit>
void ForEachFound(const std::wstring& folder, Visit&& visit)
{
    const std::wstring pattern = folder + L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!IsDotOrDotDot(data.cFileName))
            visit(data);
    } while (::FindNextFileW(find, &data));  // the end, or an error: either way the pass is over
    ::FindClose(find);
}

// True when `data` is what a killed run of ours left in `folder`, and is
// gone now. A temporary that a running instance holds cannot be opened:
// that one stays, as it must.
bool RemovedStaleTemporary(const std::wstring& folder, const WIN32_FIND_DATAW& data, win::OwnersHere& owners)
{
    if (!IsTemporaryName(data.cFileName) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    const Handle file(::CreateFileW((folder + data.cFileName).c_str(), DELETE | READ_CONTROL, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.Valid() && owners.IsOwnedByUs(file.Get()) && win::DeleteByHandle(file.Get());
}

}  // namespace

Folder::Folder(const stdfs::path& dir, Use use)
{
    std::wstring path = win::ExtendedPath(dir);
    if (path.empty())
        return;
    if (path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    // A drive's root is opened with its separator; without, the name would
    // be the volume itself.
    const bool root = path.size() >= 2 && path[path.size() - 2] == L':';
    const std::wstring open = root ? path : path.substr(0, path.size() - 1);
    Handle handle(::CreateFileW(open.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid())
        return;
    win::Shadow shadow = win::OpenShadow(path, handle.Get());
    state_ = std::make_unique<State>();
    state_->path = std::move(path);
    state_->dir = std::move(handle);
    state_->use = use;
    state_->virtualized = shadow.virtualized;
    state_->shadow = std::move(shadow.path);
    state_->shadowDir = std::move(shadow.dir);
}

Folder::Id Folder::Identity() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!state_ || !::GetFileInformationByHandle(state_->dir.Get(), &info))
        return {};
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// With a VirtualStore copy, the entries are those a virtualized program
// sees: the copy's first, then the folder's that the copy does not hide. A
// switch clears the copy of stale temporaries too, since the replace makes
// them there as well.
void Folder::ForEachEntry(const std::function<void(const DirEntry&)>& visit) const
{
    if (!state_)
        return;
    const auto visitIn = [&](const std::wstring& dir, std::unordered_set<NativeString>* shadowed) {
        win::OwnersHere owners(dir);
        ForEachFound(dir, [&](const WIN32_FIND_DATAW& data) {
            if (state_->use == kSwitch && RemovedStaleTemporary(dir, data, owners))
                return;
            if (shadowed != nullptr && !shadowed->insert(FoldCase(data.cFileName)).second)
                return;
            visit(WinEntry(dir, data));
        });
    };
    if (!state_->shadowDir.Valid()) {
        visitIn(state_->path, nullptr);
        return;
    }
    std::unordered_set<NativeString> shadowed;
    visitIn(state_->shadow, &shadowed);
    visitIn(state_->path, &shadowed);
}

// A rename on one volume is a change of the file system's metadata, which
// goes to its journal in order; MOVEFILE_WRITE_THROUGH does nothing for it.
// Flushing a file that the last rename made writes the journal out up to
// that rename, and with it every rename before it: one flush for the run,
// as POSIX flushes the folder once. Windows has no flush of a directory.
// The VirtualStore copy may lie on a volume of its own: its last rename is
// flushed as well.
Folder::~Folder()
{
    if (!state_)
        return;
    for (const std::wstring* lastRenamed : {&state_->lastRenamed, &state_->shadowLastRenamed}) {
        if (lastRenamed->empty())
            continue;
        const Handle file(::CreateFileW(lastRenamed->c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        if (file.Valid())
            ::FlushFileBuffers(file.Get());
    }
}

}  // namespace loco::fs
