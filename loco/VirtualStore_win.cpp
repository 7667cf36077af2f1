// Where Windows keeps a virtualized program's copies of files in the places
// it virtualizes, and the one rule that decides whether it does for a folder.
#include "VirtualStore_win.h"

#include "FileServices.h"
#include "LongPath_win.h"

#include <windows.h>

#include <utility>

namespace loco::fs::win {
namespace {

std::optional<VirtualizedPlaces>& TestPlaces()
{
    static std::optional<VirtualizedPlaces> places;
    return places;
}

std::wstring Environment(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // the size asked for, with the terminator
    }
    return {};
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A path on a local drive: a letter, a colon, a separator.
bool IsDrivePath(std::wstring_view path)
{
    return path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' &&
           IsSeparator(path[2]);
}

// True when `folder` is `place` or lies beneath it.
bool IsWithin(std::wstring_view folder, std::wstring_view place)
{
    while (!place.empty() && IsSeparator(place.back()))
        place.remove_suffix(1);
    if (place.empty() || folder.size() < place.size())
        return false;
    if (folder.size() > place.size() && !IsSeparator(folder[place.size()]))
        return false;  // "Program Files Extra" is not within "Program Files"
    return FoldCase(folder.substr(0, place.size())) == FoldCase(place);
}

}  // namespace

std::wstring VirtualStoreShadow(std::wstring_view folder, const VirtualizedPlaces& where)
{
    const std::wstring plain = WithoutExtendedPrefix(folder);
    if (where.store.empty() || !IsDrivePath(plain))
        return {};
    for (const std::wstring& place : where.places) {
        if (IsDrivePath(place) && IsWithin(plain, place)) {
            std::wstring shadow = where.store;
            while (!shadow.empty() && IsSeparator(shadow.back()))
                shadow.pop_back();
            return shadow + plain.substr(2);  // the path without its drive, from its first separator
        }
    }
    return {};
}

VirtualizedPlaces VirtualizedPlacesHere()
{
    if (TestPlaces())
        return *TestPlaces();
    VirtualizedPlaces here;
    // A 32-bit process on 64-bit Windows sees the 32-bit Program Files as
    // %ProgramFiles% and the other as %ProgramW6432%; both are virtualized.
    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"ProgramData", L"SystemRoot"})
        if (std::wstring place = Environment(name); !place.empty())
            here.places.push_back(std::move(place));
    if (const std::wstring local = Environment(L"LOCALAPPDATA"); !local.empty())
        here.store = local + L"\\VirtualStore";
    return here;
}

std::optional<Shadow> OpenShadow(const std::wstring& folder)
{
    const std::wstring shadow = VirtualStoreShadow(folder, VirtualizedPlacesHere());
    if (shadow.empty())
        return std::nullopt;
    std::wstring path = ExtendedPath(shadow);
    if (path.empty())
        return std::nullopt;
    if (!IsSeparator(path.back()))
        path += L'\\';
    Handle dir(::CreateFileW(path.substr(0, path.size() - 1).c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.Valid() || !::GetFileInformationByHandle(dir.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::nullopt;  // nothing was ever virtualized there
    return Shadow{std::move(path), std::move(dir)};
}

void testing::SetVirtualizedPlaces(std::optional<VirtualizedPlaces> where)
{
    TestPlaces() = std::move(where);
}

}  // namespace loco::fs::win
