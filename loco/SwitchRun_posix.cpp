// A switch run on POSIX: its signals, the stale temporaries it clears, and
// its commit, the folder's flush.
#include "SwitchRun.h"
#include "Fd_posix.h"
#include "FolderState_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace loco::files {
namespace {

// The wall clock's seconds, or a test's.
std::time_t Now()
{
    if (const auto test = ClockSetByTest())
        return *test;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// What killed runs of ours left in the folder, removed as the folder's pass
// meets it. A leftover is judged through a descriptor of its own, and
// removed only as long as it is the file judged: renamed first to a new
// name of ours, which no one else is to know of, and unlinked there where
// that name holds the file judged. Whoever may write the folder could swap
// another file in under the old name after the look; that file is then put
// back and stays.
class StaleTemporaries {
public:
    StaleTemporaries(int dirFd, uid_t self) : dirFd_(dirFd), self_(self) {}

    // True when `name` was such a leftover and is gone now.
    bool RemoveIfStale(NativeView entry)
    {
        if (!IsTemporaryName(entry))
            return false;
        const std::string name(entry);
        const posix::Fd node(::openat(dirFd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!node.Valid() || ::fstat(node.Get(), &st) != 0)
            return false;
        if (now_ == 0)
            now_ = Now();
        // A minute without a write: no run of ours copies that long without
        // writing, so the file's run is over.
        if (!S_ISREG(st.st_mode) || st.st_uid != self_ || now_ - st.st_mtim.tv_sec <= 60 ||
            FailedBefore(testing::Step::kRemoveStale))
            return false;
        const std::string own = NewTemporaryName();
        if (!RenameNoReplace(name, own))
            return false;
        struct stat moved {};
        if (::fstatat(dirFd_, own.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == st.st_dev &&
            moved.st_ino == st.st_ino)
            return ::unlinkat(dirFd_, own.c_str(), 0) == 0;
        // Not the file judged (refused by the check of the leftover's own
        // name): back under its name, and not removed either way. Where that
        // name is taken again by then, it keeps ours, and a later run judges
        // it as it judges any other.
        RenameNoReplace(own, name);
        return false;
    }

private:
    // Renames `from` to `to` in the folder where `to` is free; without
    // renameat2 (an older kernel, NFS, CIFS), by a plain rename after a
    // look that `to`, a new random name, is free.
    bool RenameNoReplace(const std::string& from, const std::string& to) const
    {
        if (::renameat2(dirFd_, from.c_str(), dirFd_, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        struct stat taken {};
        return (errno == EINVAL || errno == ENOSYS) &&
               ::fstatat(dirFd_, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
               ::renameat(dirFd_, from.c_str(), dirFd_, to.c_str()) == 0;
    }

    int dirFd_;
    uid_t self_;
    std::time_t now_ = 0;  // asked at the first temporary met
};

}  // namespace

SwitchRun::SwitchRun(const std::filesystem::path& dir) : folder_(dir)
{
    // The replace's writes then fail with EFBIG where a file-size limit is
    // set, instead of the signal ending the program part-way through a run;
    // and a break of the lease on a source, which the replace sees for
    // itself, is told by a signal that ends nothing.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGIO, SIG_IGN);
    if (folder_.IsOpen())
        state_ = std::make_unique<State>(
            State{folder_.state_->dir, ::geteuid(), false, std::nullopt, std::nullopt});
}

SwitchRun::~SwitchRun() = default;

void SwitchRun::ForEachEntry(const std::function<void(const DirEntry&)>& visit)
{
    if (!state_)
        return;
    StaleTemporaries stale(state_->dir.Get(), state_->self);
    folder_.ForEachEntry([&](const DirEntry& entry) {
        if (!stale.RemoveIfStale(entry.Name()))
            visit(entry);
    });
}

// A step that a test fails reports its error as the system would.
void ReportFailure(int error)
{
    errno = error;
}

bool SwitchRun::Commit()
{
    if (!state_ || !state_->renamed)
        return true;
    return !FailedBefore(testing::Step::kCommit) && ::fsync(state_->dir.Get()) == 0;
}

}  // namespace loco::files
