/*
 * Runs test code in forked children and other programs by spawning them, and collects their output
 * and wait status. A forked child writes to a pipe that the parent reads until the writing end is
 * closed everywhere; a spawned program writes to files. Each started process has to be waited for
 * once, through Wait, WaitFor or Reap, or it stays a zombie.
 */
#include "ChildProcess_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace testdir {

bool ChildResult::ExitedWith(int code) const
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

namespace {

// Forks a child that runs `child` with the pipe's writing end and ends with
// what it returns; the parent gets the reading end in `in`.
pid_t Fork(const std::function<int(int out)>& child, int& in)
{
    int fds[2];
    in = -1;
    if (::pipe(fds) != 0)
        return -1;
    // Each side closes the end it does not use: a writing end left open in the parent would keep
    // its reads from ever ending. The child leaves by _exit, so output buffered by the parent
    // before the fork is not flushed twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(child(fds[1]));
    }
    ::close(fds[1]);
    in = fds[0];
    return pid;
}

// Appends up to `most` bytes read from `fd` to `into`, until the writers
// close it.
void ReadInto(int fd, std::string& into, std::size_t most = std::string::npos)
{
    char buffer[4096];
    while (into.size() < most) {
        // Never asks for more than is still wanted, so later bytes stay in the pipe: with `most`
        // 5000, a full read of 4096 is followed by one of at most 904.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - into.size()));
        if (n > 0)
            into.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return;
    }
}

}  // namespace

ChildResult RunInChild(const std::function<int(int out)>& child)
{
    ChildResult result;
    int in = -1;
    const pid_t pid = Fork(child, in);
    if (in < 0)
        return result;
    // Read before waiting: a child blocked on a full pipe would never exit.
    ReadInto(in, result.output);
    ::close(in);
    if (pid > 0)
        result.status = Wait(pid);
    return result;
}

BackgroundChild::BackgroundChild(const std::function<void(int out)>& child)
{
    // The comma makes the child's exit code 0.
    pid_ = Fork([&](int out) { return child(out), 0; }, in_);
}

BackgroundChild::~BackgroundChild() { Stop(); }

std::string BackgroundChild::Read(std::size_t n)
{
    std::string read;
    if (in_ >= 0)
        ReadInto(in_, read, n);
    return read;
}

// Kills before reading, as a running child could hold the pipe open forever; what it had already
// written can still be read. The -1 left in both members makes a second call, such as the
// destructor's, do nothing.
std::string BackgroundChild::Stop()
{
    std::string rest;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait(std::exchange(pid_, -1));
    }
    if (in_ >= 0) {
        ReadInto(in_, rest);
        ::close(std::exchange(in_, -1));
    }
    return rest;
}

std::vector<char*> ArgumentVector(const std::vector<std::string>& args)
{
    // The pointers borrow from `args`, which must outlive the result unchanged.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err)
{
    std::vector<char*> argv = ArgumentVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With an empty `err` the program inherits this process's stderr.
    if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    // Polls before checking the deadline, so even a zero timeout collects a child that has already
    // ended.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Reap(pid_t pid, std::chrono::milliseconds timeout, bool& hung)
{
    hung = false;
    if (const auto status = WaitFor(pid, timeout))
        return *status;
    hung = true;
    ::kill(pid, SIGKILL);
    // Bounded too, so a process that SIGKILL cannot end at once does not block the caller forever;
    // -1 then stands for no status.
    return WaitFor(pid, std::chrono::seconds(10)).value_or(-1);
}

int UnshareMounts()
{
    // The new namespace may still share mount events with the old one; making the whole tree
    // private keeps later mounts from spreading there.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    return 0;
}

}  // namespace testdir
