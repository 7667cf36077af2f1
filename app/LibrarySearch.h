#pragma once
// Where the program's process looks for the libraries it loads by name.

// Called first thing, before any window is made: on Windows, a DLL loaded
// by name from then on (by the program or by a system DLL for it, such as
// uxtheme, dwmapi or version) comes from System32 alone, never from the
// program's own folder, where a download may lie beside it. On Linux the
// dynamic linker's paths stay as they are.
void SearchSystemLibrariesOnly();
