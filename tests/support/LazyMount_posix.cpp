// The lazy file system mounted for a test.
#include "LazyMount_posix.h"

#include "ChildProcess_posix.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace testdir {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stream-buffer iterators take each byte as it is, whitespace included. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Report ParseReport(const std::string& text)
{
    Report report;
    // Whatever was printed before the marker is skipped. Without the marker find gives npos, which
    // min cuts to the text's length, so substr yields an empty string instead of throwing and the
    // report stays empty.
    std::istringstream in(text.substr(std::min(text.find("lazyfs "), text.size())));
    std::string word;
    in >> word;
    // For "lazyfs ops=812" the first word is already taken, and "ops=812" becomes report["ops"] =
    // 812. Words without "=" are passed over; a value that does not start as a number makes stoul
    // throw.
    while (in >> word)
        if (const auto eq = word.find('='); eq != std::string::npos)
            report[word.substr(0, eq)] = std::stoul(word.substr(eq + 1));
    return report;
}

LazyMount::LazyMount(const fs::path& program, const fs::path& backing, const fs::path& mountpoint,
                     const fs::path& logs, const std::vector<std::string>& options)
    : mountpoint_(mountpoint), out_(logs / "lazyfs.out"), err_(logs / "lazyfs.err")
{
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(backing.string());
    args.push_back(mountpoint.string());
    // The device number under the mountpoint before the mount is the mark to compare with: it
    // changes once another file system covers the folder.
    struct stat below {};
    ::stat(mountpoint.c_str(), &below);
    pid_ = Spawn(args, out_, err_);
    if (pid_ < 0) {
        why_ = "cannot start " + program.string();
        return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        struct stat now {};
        if (::stat(mountpoint.c_str(), &now) == 0 && now.st_dev != below.st_dev) {
            mounted_ = true;
            return;
        }
        // A zero wait only polls. Once the child's exit has been collected, pid_ goes back to -1,
        // so that Unmount does not wait for a process that is gone.
        if (const auto status = WaitFor(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            exitCode_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
            why_ = "the lazy file system did not mount (exit " + std::to_string(exitCode_) + "): " + ReadAll(err_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Here pid_ keeps its value, so Unmount still waits for the child although mounted_ is false.
    why_ = "the lazy file system did not mount within 20 s";
}

void LazyMount::Cut() const
{
    ::kill(pid_, SIGUSR1);
}

namespace {

// Aborts the FUSE connection of the mount on `device`, through the FUSE
// control file system, mounted for that in a mount namespace of a child's
// own.
void AbortConnection(dev_t device)
{
    // The kernel names each connection's folder after the minor number of the mount's device:
    // minor 52 gives /sys/fs/fuse/connections/52/abort.
    const std::string abort = "/sys/fs/fuse/connections/" + std::to_string(minor(device)) + "/abort";
    RunInChild([&](int) {
        if (UnshareMounts() != 0 ||
            (::access("/sys/fs/fuse/connections", F_OK) == 0 &&
             ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr) != 0 && errno != EBUSY))
            return 1;
        std::ofstream(abort) << "1";
        return 0;
    });
}

}  // namespace

std::optional<Report> LazyMount::Unmount()
{
    // The destructor calls this again after a test's own call; the pid given up in the first call
    // makes the second one end here.
    if (pid_ < 0)
        return std::nullopt;
    struct stat root {};
    // The device number must be read before the unmount, since afterwards the path leads to the
    // folder underneath.
    const bool rootKnown = mounted_ && ::stat(mountpoint_.c_str(), &root) == 0;
    // umount2 needs a privilege that an ordinary user lacks; fusermount3 is the way for such a
    // user to take down a FUSE mount.
    if (mounted_ && ::umount2(mountpoint_.c_str(), MNT_DETACH) != 0) {
        const pid_t fusermount = Spawn({"/bin/fusermount3", "-u", "-z", mountpoint_.string()}, "/dev/null",
                                       "/dev/null");
        bool hung = false;
        if (fusermount > 0)
            Reap(fusermount, std::chrono::seconds(20), hung);
    }
    mounted_ = false;
    // A mount namespace that another test made meanwhile holds a copy of
    // the mount, which keeps the file system from its end after the lazy
    // unmount here: the connection's abort ends it as the last unmount does.
    const pid_t pid = std::exchange(pid_, -1);
    bool hung = false;
    std::optional<int> ended = WaitFor(pid, std::chrono::seconds(3));
    if (!ended) {
        if (rootKnown)
            AbortConnection(root.st_dev);
        ended = Reap(pid, std::chrono::seconds(30), hung);
    }
    const int status = *ended;
    // A report counts only from a file system that ended by itself with exit code 0, and the
    // output is read only after that end.
    if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const std::string errors = ReadAll(err_);
    Report report = ParseReport(ReadAll(out_));
    if (!errors.empty())
        std::cerr << errors;
    return report;
}

}  // namespace testdir
