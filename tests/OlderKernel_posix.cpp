// Runs a program as on a Linux older than 6.13: the calls that read and
// write extended attributes by a folder's descriptor and a name (setxattrat,
// getxattrat, listxattrat, removexattrat) answer ENOSYS, as a kernel without
// them does. So the tests take the other way, through /proc, on this machine.
//
//   older_kernel PROGRAM [ARGUMENTS...]

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The same numbers on every architecture.
constexpr unsigned kFirstCallAt = 463;  // setxattrat
constexpr unsigned kLastCallAt = 466;   // removexattrat

bool RefuseCallsAt()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFirstCallAt, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kLastCallAt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: older_kernel PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    if (!RefuseCallsAt()) {
        std::fprintf(stderr, "older_kernel: no seccomp filter: %s\n", std::strerror(errno));
        return 1;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "older_kernel: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
