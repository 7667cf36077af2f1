#pragma once
// The platform's file services, as the scan and the switch need them.
// One implementation per platform, chosen by the build: FileServices_posix.cpp,
// FileServices_win.cpp. Every function reports failure through its result.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace loco::fs {

using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// Full path of the running executable; empty when the platform cannot tell.
std::filesystem::path ExecutablePath();

// True for the characters that end a directory part: "/" on POSIX,
// "\" and ":" on Windows.
bool IsPathSeparator(std::filesystem::path::value_type c);

// The name with its letters folded the way the platform's file system
// compares names without regard to case. Only compare folded names with each
// other; a folded name is not a name on disk.
NativeString FoldCase(NativeView name);

// One entry met while reading a directory; valid only inside the visit.
// The flags may cost a call to the file system, so they are asked for only
// where a name is of interest.
class DirEntry {
public:
    virtual NativeView Name() const = 0;
    // A directory, or a link to one. A dangling link counts as neither file
    // nor directory and reports IsFile() false.
    virtual bool IsDirectory() const = 0;
    // Anything but a directory that a name can open: files, and links to them.
    virtual bool IsFile() const = 0;
    // Carries the hidden, system or volume-label attribute.
    virtual bool IsHiddenOrSystem() const = 0;

protected:
    ~DirEntry() = default;
};

// Visits the entries of `dir` in the order the platform delivers them, in one
// pass, without "." and "..". Ends quietly at the first error, keeping what
// was visited; visits nothing when the directory cannot be opened.
void ForEachEntry(const std::filesystem::path& dir,
                  const std::function<void(const DirEntry&)>& visit);

// Replaces `target` by a copy of the file `source`, atomically: the copy goes
// to a temporary file beside `target`, is flushed to disk and then renamed
// over `target`. On failure `target` is left exactly as it was and no
// temporary remains. Fails when `source` is no file, when `target` is a
// directory or read-only, or when its directory does not allow writing.
// A missing `target` is created. A link as `target` is itself replaced.
bool ReplaceByCopy(const std::filesystem::path& source,
                   const std::filesystem::path& target);

// Makes earlier renames in `dir` durable. Best effort: a platform without
// such a step, or a failure, changes nothing that was already reported.
void SyncDirectory(const std::filesystem::path& dir);

// Readable UTF-8 text for a name on disk; see loco::DisplayText.
std::string DisplayText(NativeView name);

// Name of the temporaries ReplaceByCopy makes: a hidden name outside the
// locomotive pattern, so that a scan never lists one a crash left behind.
inline constexpr std::string_view kTemporaryPrefix = ".zandrel-";

}  // namespace loco::fs
