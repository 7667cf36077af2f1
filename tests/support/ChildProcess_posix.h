#pragma once
// Child processes for the POSIX tests: a forked function with a pipe to
// write into, read to the end by the parent, or left running until it is
// stopped; programs started with their output going to files; and a mount
// namespace of a process's own.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testdir {

struct ChildResult {
    int status = -1;     // as waitpid gives it; -1 where no child could be made
    std::string output;  // all the child wrote into its pipe
    // True when the child ended by itself with `code`.
    bool ExitedWith(int code) const;
};

// Runs `child` in a forked process, which then ends with `_exit` of what it
// returns. `child` gets the descriptor of the pipe's writing end; the parent
// reads everything written into it until the child and whatever it started
// have closed it, then waits for the child.
ChildResult RunInChild(const std::function<int(int out)>& child);

// `args` as exec takes them: pointers into the strings, then a null pointer.
std::vector<char*> ArgumentVector(const std::vector<std::string>& args);

// Starts the program `args[0]` (looked up on PATH when the name has no
// slash) with its output going to `out` and, where `err` is given, its
// errors to `err`; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
            const std::filesystem::path& err = {});

// Waits for `pid` to end; its status as waitpid gives it.
int Wait(pid_t pid);

// The status of `pid`, or nothing when it has not ended by `timeout`.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout);

// Waits for a process that must end; kills it, and says it `hung`, if it
// does not by `timeout`.
int Reap(pid_t pid, std::chrono::milliseconds timeout, bool& hung);

// A forked process that runs `child` (which must not return) beside the
// test, until the test stops it: a writer blocked in an open, a program
// that keeps writing a file. It writes to the parent through `out`.
class BackgroundChild {
public:
    explicit BackgroundChild(const std::function<void(int out)>& child);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for the child to write `n` bytes, and returns them; fewer where
    // it ended first.
    std::string Read(std::size_t n);
    // Kills the child and waits for it; what it wrote that was not read yet.
    std::string Stop();

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

// Puts the calling process into a mount namespace of its own whose mounts
// do not reach the one it came from: 0, or the errno that refused it.
int UnshareMounts();

}  // namespace testdir
