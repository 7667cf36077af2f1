#pragma once
// The rename of an open file over another on Windows: with POSIX semantics
// where the system offers them, else as Windows always renamed.

#include <windows.h>

#include <optional>
#include <string>

namespace loco::files::win {

// Renames the open `file` (opened with DELETE access) over `target`, a full,
// prefixed path; a read-only target is never replaced. The handle names the
// file, so no one can slip another in under its name. With POSIX semantics
// the rename replaces a target that others hold open, as far as they let
// others delete it; they go on reading the old file. Where the POSIX rename
// fails, for whatever reason, the plain rename is tried at once: systems and
// volumes that lack the POSIX one say so in many ways (some with access
// denied), so only the plain one's answer tells what the rename met. False
// with that answer as the last error.
bool RenameByHandle(HANDLE file, const std::wstring& target);

namespace testing {
// Makes every POSIX rename fail with `error` before it reaches the system,
// as a volume that answers so would; nullopt asks the system again. Not for
// the shipped program.
void SetPosixRenameRefusal(std::optional<DWORD> error);
// Makes the next `times` renames fail with `error` before they reach the
// system, as an engine that a reader holds for a while answers; 0 ends it.
void RefuseRenames(DWORD error, int times);
}  // namespace testing

}  // namespace loco::files::win
