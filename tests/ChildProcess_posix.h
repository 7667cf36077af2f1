#pragma once
// A child process for the POSIX tests: forked, given a pipe to write into,
// and read to the end by the parent.
#include <functional>
#include <string>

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

}  // namespace testdir
