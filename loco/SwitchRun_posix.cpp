// A switch run on POSIX: its signals, the stale temporaries it clears, and
// its commit, the folder's flush.
#include "FileServices.h"
#include "FolderState_posix.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace loco::fs {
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
// meets it.
class StaleTemporaries {
public:
    StaleTemporaries(int dirFd, uid_t self) : dirFd_(dirFd), self_(self) {}

    // True when `name` was such a leftover and is gone now.
    bool Removed(NativeView entry)
    {
        if (!IsTemporaryName(entry))
            return false;
        const std::string name(entry);
        struct stat st {};
        if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (now_ == 0)
            now_ = Now();
        // A minute without a write: no run of ours copies that long without
        // writing, so the file's run is over.
        return S_ISREG(st.st_mode) && st.st_uid == self_ && now_ - st.st_mtim.tv_sec > 60 &&
               ::unlinkat(dirFd_, name.c_str(), 0) == 0;
    }

private:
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
            State{folder_.state_->dir, ::geteuid(), false, std::nullopt});
}

SwitchRun::~SwitchRun() = default;

void SwitchRun::ForEachEntry(const std::function<void(const DirEntry&)>& visit)
{
    if (!state_)
        return;
    StaleTemporaries stale(state_->dir.Get(), state_->self);
    folder_.ForEachEntry([&](const DirEntry& entry) {
        if (!stale.Removed(entry.Name()))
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

}  // namespace loco::fs
