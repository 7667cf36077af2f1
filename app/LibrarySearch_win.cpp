// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the
// system has it (Windows 8, or 7 with KB2533623), looked up at run time;
// else SetDllDirectoryW(L""), which takes at least the current folder out
// of the search (the program's folder stays first there, which is why
// nothing but KnownDLLs is imported at load time).
#include "LibrarySearch.h"

#include <windows.h>

void SearchSystemLibrariesOnly()
{
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(found));
    if (setDefault == nullptr || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        ::SetDllDirectoryW(L"");
}
