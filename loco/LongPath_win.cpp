#include "LongPath_win.h"

#include <windows.h>

namespace loco::files::win {
namespace {

constexpr std::wstring_view kPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

std::wstring WithExtendedPrefix(std::wstring_view full)
{
    if (full.starts_with(kPrefix) || full.starts_with(L"\\\\.\\"))
        return std::wstring(full);
    if (full.starts_with(L"\\\\"))
        return std::wstring(kUncPrefix) + std::wstring(full.substr(2));
    return std::wstring(kPrefix) + std::wstring(full);
}

std::wstring WithoutExtendedPrefix(std::wstring_view path)
{
    if (path.starts_with(kUncPrefix))
        return L"\\\\" + std::wstring(path.substr(kUncPrefix.size()));
    if (path.starts_with(kPrefix))
        return std::wstring(path.substr(kPrefix.size()));
    return std::wstring(path);
}

std::wstring ExtendedPath(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.empty())
        return {};
    if (text.starts_with(kPrefix))
        return text;  // taken literally, as Windows does
    // The result's length, with its terminator, when the buffer is too small.
    std::wstring full(text.size() + MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return {};
        if (n < full.size()) {
            full.resize(n);
            return WithExtendedPrefix(full);
        }
        full.resize(n);
    }
    return {};
}

}  // namespace loco::files::win
