#pragma once
// A file descriptor that closes itself, whatever way the scope is left, and
// a call retried while a signal interrupts it.

#include <unistd.h>

#include <cerrno>

#include <utility>

namespace loco::files::posix {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Close();
        fd_ = other.Release();
        return *this;
    }
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    bool Close()
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Runs `call` again for as long as a signal interrupts it; its answer.
template <typename Call>
auto Retried(Call call)
{
    auto n = call();
    while (n < 0 && errno == EINTR)
        n = call();
    return n;
}

}  // namespace loco::files::posix
