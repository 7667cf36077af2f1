#pragma once
// A DLL of the system that is not one of the KnownDLLs, loaded at run time
// from System32 alone: imported at load time, Windows would look for it in
// the executable's folder first, and run whatever a download put there.

#include <windows.h>

#include <string>

namespace loco::files::win {

// `name` (such as L"wtsapi32.dll") from System32; nullptr where it is not
// there. Where the system knows LOAD_LIBRARY_SEARCH_SYSTEM32 (Windows 8, or
// 7 with KB2533623, which added AddDllDirectory with it), the search is
// that; else the full path, with the DLL's own dependencies looked for
// beside it first.
inline HMODULE LoadSystemLibrary(const wchar_t* name)
{
    if (::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr)
        return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    return ::LoadLibraryExW((std::wstring(system, n) + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A function of `module` as the type it has; nullptr where either is missing.
template <class Function>
Function SystemFunction(HMODULE module, const char* name)
{
    const FARPROC found = module != nullptr ? ::GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

}  // namespace loco::files::win
