#include "ChildProcess_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testdir {

bool ChildResult::ExitedWith(int code) const
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ChildResult RunInChild(const std::function<int(int out)>& child)
{
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(child(fds[1]));
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (pid > 0)
        while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
    return result;
}

}  // namespace testdir
