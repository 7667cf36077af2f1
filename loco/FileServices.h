#pragma once
// The platform's file services, as the scan and the switch need them: one
// implementation per platform, chosen by the build. Every function reports
// failure through its result.

#include "Locos.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace loco::fs {

using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// True for the characters that end a directory part: "/" on POSIX,
// "\" and ":" on Windows.
bool IsPathSeparator(std::filesystem::path::value_type c);

// An ASCII letter in lower case; any other character as it is.
constexpr std::filesystem::path::value_type AsciiLower(std::filesystem::path::value_type c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<std::filesystem::path::value_type>(c - 'A' + 'a') : c;
}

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
    // Anything but a directory that a name can open: files, and links to
    // them. A dangling link counts as no file.
    virtual bool IsFile() const = 0;
    // Carries the hidden, system or volume-label attribute.
    virtual bool IsHiddenOrSystem() const = 0;

protected:
    ~DirEntry() = default;
};

// A folder opened once, and only read: its identity and its entries. What is
// read is what lies in that folder, even where its path is made to lead
// elsewhere meanwhile. On POSIX every step goes through its one descriptor,
// by names relative to it, so a folder renamed or swapped for a link while
// it is open changes nothing. On Windows every step joins a name to the
// folder's full path, and the folder is held open without delete sharing,
// so that Windows refuses to rename or delete it, and so to swap it, while
// it is open.
class Folder {
public:
    // Opens `dir`; an empty path opens nothing (never the current directory).
    explicit Folder(const std::filesystem::path& dir);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsOpen() const { return state_ != nullptr; }

    // What tells this folder from any other for as long as it exists: its
    // device and file number (on Windows its volume's serial number and file
    // index). Both 0 where the folder is not open.
    using Id = ScannedFolder;
    Id Identity() const;

    // Visits the entries in the order the platform delivers them, in one
    // pass, without "." and "..". Ends quietly at the first error, keeping
    // what was visited; visits nothing when the folder is not open.
    void ForEachEntry(const std::function<void(const DirEntry&)>& visit) const;

private:
    friend class SwitchRun;
    struct State;
    std::unique_ptr<State> state_;
};

// One switch in a folder, from its opening to its commit: the replaces, the
// removal of what killed runs left, and the flush that makes the renames
// durable. Commit() is that flush; a run that is not committed has made no
// promise about the disk.
class SwitchRun {
public:
    // Opens `dir` as a Folder does. On POSIX, opening one makes a write
    // beyond the process's file-size limit fail with EFBIG instead of ending
    // the process: SIGXFSZ is ignored from then on, for the whole process.
    // So is SIGIO, by which Linux tells the holder of a lease that someone
    // opens its file for writing: a replace holds a read lease on its source
    // while it copies it, and looks for a break itself.
    explicit SwitchRun(const std::filesystem::path& dir);
    ~SwitchRun();
    SwitchRun(const SwitchRun&) = delete;
    SwitchRun& operator=(const SwitchRun&) = delete;

    const Folder& Dir() const { return folder_; }

    // The folder's entries as Folder::ForEachEntry visits them, but for what
    // earlier runs left behind, which this pass removes as it meets it:
    // files of our temporaries' exact name pattern, plain files owned by the
    // running user, and on POSIX older than a minute, so that no running
    // instance's temporary is touched.
    void ForEachEntry(const std::function<void(const DirEntry&)>& visit);

    // Replaces the file `target` by a copy of the file `source`, both names
    // in this folder, atomically: the copy goes to a temporary beside it, is
    // flushed to disk and then renamed over `target`. On failure `target` is
    // left exactly as it was and no temporary remains. Fails when `source` is
    // no plain file (which is then never opened) or changes while it is
    // copied, when `target` is a directory or read-only or its attributes
    // cannot be read, when the folder does not allow writing, or when the
    // new file would let anyone read what they may not read in `source`, or
    // where that cannot be known. A missing `target` is created; a link as
    // `target` is itself replaced, like a missing one, and nothing is taken
    // from what it leads to. The new file keeps the old one's attributes,
    // without setuid and setgid, and is at no moment more readable than it
    // ends up. On Linux, where `source` may be leased, it also fails when
    // someone has `source` open for writing, or opens it so while it is
    // copied.
    bool ReplaceByCopy(NativeView source, NativeView target);

    // Makes every rename of the run durable: the folder flushed on POSIX; on
    // Windows, in each folder renamed in (the folder, its VirtualStore copy),
    // a fresh file of its own, made after the last rename there and gone as
    // it is closed. True where that
    // is done or nothing was renamed; false where the disk failed it, and
    // then a power cut may still undo the renames (each engine stays whole,
    // old or new).
    [[nodiscard]] bool Commit();

    // Where the last ReplaceByCopy failed when that was not this folder but
    // a copy of it that a platform keeps elsewhere (Windows' VirtualStore):
    // that copy's path with its separator, for the box that names the file
    // that stayed as it was. Empty otherwise.
    const std::filesystem::path& FailedIn() const { return failedIn_; }

    // Why the last ReplaceByCopy failed; of no meaning after one that did not.
    const Failure& LastFailure() const { return failure_; }

private:
    struct State;
    Folder folder_;
    std::unique_ptr<State> state_;
    std::filesystem::path failedIn_;
    Failure failure_;
};

// Records in `failure` that a step failed for `reason`, with `error` the
// system's error code where a call failed; false, for the step to return.
inline bool Fail(Failure& failure, FailureReason reason, std::int64_t error = 0)
{
    failure = {reason, error};
    return false;
}

// Name of the temporaries ReplaceByCopy makes: this prefix, then
// kTemporaryRandomChars letters and digits. A hidden name outside the
// locomotive pattern, so that a scan never lists one a crash left behind.
inline constexpr std::string_view kTemporaryPrefix = ".zandrel-";
inline constexpr std::size_t kTemporaryRandomChars = 6;

// True for a name of our temporaries' pattern, and for nothing else.
bool IsTemporaryName(NativeView name);

// A fresh name of that pattern, random. It may be taken: a caller that
// needs a file of its own by it tries again with another.
NativeString NewTemporaryName();

}  // namespace loco::fs
