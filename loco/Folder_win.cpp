// The folder on Windows: opened once and held in place, read entry by entry.
//
// Links: only an administrator (or a developer-mode machine) may make
// symbolic links, so a downloaded archive cannot plant one that discloses a
// file through the copy; nothing here checks what a link leads to.
#include "Attributes_win.h"
#include "Folder.h"
#include "FolderState_win.h"
#include "LongPath_win.h"
#include "VirtualStore_win.h"

#include <windows.h>

#include <set>
#include <string>
#include <utility>

namespace loco::files {
namespace {

namespace fs = std::filesystem;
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

win::testing::ListingHook& TestListingHook()
{
    static win::testing::ListingHook hook;
    return hook;
}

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
        if (IsDotOrDotDot(data.cFileName))
            continue;
        if (TestListingHook())
            TestListingHook()(data);
        visit(data);
    } while (::FindNextFileW(find, &data));  // the end, or an error: either way the pass is over
    ::FindClose(find);
}

}  // namespace

Folder::Folder(const fs::path& dir)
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
    state_->virtualized = shadow.virtualized;
    state_->finalVirtualized = shadow.finalVirtualized;
    state_->shadow = std::move(shadow.path);
    state_->shadowDir = std::move(shadow.dir);
}

void win::testing::SetListingHook(ListingHook hook)
{
    TestListingHook() = std::move(hook);
}

Folder::Id Folder::Identity() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!state_ || !::GetFileInformationByHandle(state_->dir.Get(), &info))
        return {};
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Folder::~Folder() = default;

// With a shadow, the entries are those a virtualized program
// sees: the copy's first, then the folder's that the copy does not hide. The
// names the copy holds are kept in an ordered set, whose cost no choice of
// names can raise, as a hash with a known seed could be made to.
void Folder::ForEachEntry(const std::function<void(const DirEntry&)>& visit) const
{
    if (!state_)
        return;
    const auto visitIn = [&](const std::wstring& dir, std::set<NativeString>* shadowed) {
        ForEachFound(dir, [&](const WIN32_FIND_DATAW& data) {
            if (shadowed != nullptr && !shadowed->insert(FoldCase(data.cFileName)).second)
                return;
            visit(WinEntry(dir, data));
        });
    };
    if (!state_->shadowDir.Valid()) {
        visitIn(state_->path, nullptr);
        return;
    }
    std::set<NativeString> shadowed;
    visitIn(state_->shadow, &shadowed);
    visitIn(state_->path, &shadowed);
}

}  // namespace loco::files
