#pragma once
// A switch in a folder: the replaces, the removal of what killed runs left,
// and the commit. One implementation per platform (SwitchRun_*, Replace_*),
// chosen by the build; every function reports failure through its result.

#include "Folder.h"
#include "loco/Locos.h"
#include "Names.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace loco::files {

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
    // Windows, in each folder renamed in (the folder, its shadow in the
    // VirtualStore), a fresh file of its own, made after the last rename
    // there and gone as it is closed. True where that is done or nothing was
    // renamed; false where the disk failed it, and then a power cut may still
    // undo the renames (each engine stays whole, old or new).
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

}  // namespace loco::files
