#pragma once
// Child processes for the POSIX tests: a forked function with a pipe to
// write into, read to the end by the parent; and programs started with
// their output going to files.
#include <sys/types.h>

#include <filesystem>
#include <functional>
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

}  // namespace testdir
