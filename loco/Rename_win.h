#pragma once
// The rename of an open file over another on Windows: with POSIX semantics
// where the system offers them, else as Windows always renamed.

#include <windows.h>

#include <string>

namespace loco::fs::win {

// True for the errors with which a system or a volume says it has no POSIX
// rename (Windows before 10 1607, FAT, exFAT, most shares): the plain rename
// is tried then. Any other error is the rename's own.
bool MeansNoPosixRename(DWORD error);

// Renames the open `file` (opened with DELETE access) over `target`, a full,
// prefixed path; a read-only target is never replaced. The handle names the
// file, so no one can slip another in under its name. With POSIX semantics
// the rename replaces a target that others hold open, as far as they let
// others delete it; they go on reading the old file. False with the last
// error set.
bool RenameByHandle(HANDLE file, const std::wstring& target);

}  // namespace loco::fs::win
