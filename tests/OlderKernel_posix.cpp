// Runs a program as on a Linux older than 6.13: the calls that read and
// write extended attributes by a folder's descriptor and a name (setxattrat,
// getxattrat, listxattrat, removexattrat) answer ENOSYS, as a kernel without
// them does. So the tests take the other way, through /proc, on this machine.
// With --without-proc, without /proc/self/fd too, as in a container that
// mounts no /proc: the last way, which opens the file. With --sandbox, the
// calls answer EPERM instead, as a sandbox's filter answers the calls it does
// not know, on a kernel that has them. With --copy-answers ERROR, it is the
// kernel's copy (copy_file_range) that answers ENOSYS, EINVAL or EOPNOTSUPP,
// as a kernel before 4.5 or a file system without it does, and the calls
// at stay. With --lease-answers EPERM, a read lease (fcntl's F_SETLEASE) is
// refused so, as by a sandbox or a security module. With --attributes-answer
// EOPNOTSUPP, every read or list of extended attributes answers so, as on a
// file system that keeps none (mounted noacl and nouser_xattr, or a share
// without them). Exits with 77 where that cannot be had here. What it takes
// away that a test may need, it says in ZANDREL_TAKEN_AWAY (tests/support/
// TakenAway.h), so that such a test skips, saying why, and the whole suite
// runs under every one of these.
//
//   older_kernel [--without-proc] [--sandbox]
//                [--copy-answers ERROR | --lease-answers ERROR | --attributes-answer ERROR]
//                PROGRAM [ARGUMENTS...]

#include "ChildProcess_posix.h"
#include "TakenAway.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The same numbers on every architecture.
constexpr unsigned kFirstCallAt = 463;  // setxattrat
constexpr unsigned kLastCallAt = 466;   // removexattrat
constexpr unsigned kGetXattrAt = 464, kListXattrAt = 465;

// Puts `program` before every later call of this process and its children.
template <std::size_t N>
bool Install(sock_filter (&program)[N])
{
    const sock_fprog filter{static_cast<unsigned short>(N), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The calls numbered first to last answer `error`.
bool RefuseCalls(unsigned first, unsigned last, int error)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, last, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return Install(program);
}

// fcntl(fd, F_SETLEASE, ...) answers `error`; every other fcntl goes on.
bool RefuseLeases(int error)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLEASE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return Install(program);
}

// Hides this process's descriptors in /proc (an empty folder mounted over
// /proc/PID/fd, in a mount namespace of its own), which the program then
// finds as where there is no /proc. All of /proc cannot go: the sanitizers
// of the test build read their options and the process's maps there.
bool WithoutProc()
{
    const std::string fds = "/proc/" + std::to_string(::getpid()) + "/fd";
    return testdir::UnshareMounts() == 0 &&
           ::mount("older-kernel", fds.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0 &&
           ::access("/proc/self/fd/0", F_OK) != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool withoutProc = argc > 1 && std::strcmp(argv[1], "--without-proc") == 0;
    if (withoutProc) {
        --argc;
        ++argv;
    }
    const bool sandbox = argc > 1 && std::strcmp(argv[1], "--sandbox") == 0;
    if (sandbox) {
        --argc;
        ++argv;
    }
    int copyError = 0, leaseError = 0, attributesError = 0;
    if (argc > 2 && std::strcmp(argv[1], "--attributes-answer") == 0) {
        attributesError = std::strcmp(argv[2], "EOPNOTSUPP") == 0 ? EOPNOTSUPP : -1;
        argc -= 2;
        argv += 2;
    }
    if (argc > 2 && std::strcmp(argv[1], "--lease-answers") == 0) {
        leaseError = std::strcmp(argv[2], "EPERM") == 0 ? EPERM : -1;
        argc -= 2;
        argv += 2;
    }
    if (argc > 2 && std::strcmp(argv[1], "--copy-answers") == 0) {
        const std::string name = argv[2];
        copyError = name == "ENOSYS" ? ENOSYS : name == "EINVAL" ? EINVAL : name == "EOPNOTSUPP" ? EOPNOTSUPP : -1;
        argc -= 2;
        argv += 2;
    }
    if (argc < 2 || copyError < 0 || leaseError < 0 || attributesError < 0) {
        std::fprintf(stderr, "usage: older_kernel [--without-proc] [--sandbox] [--copy-answers ENOSYS|EINVAL|EOPNOTSUPP | "
                             "--lease-answers EPERM | --attributes-answer EOPNOTSUPP] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    if (withoutProc && !WithoutProc()) {
        std::fprintf(stderr, "older_kernel: cannot hide /proc/self/fd in a mount namespace of its own here\n");
        return 77;
    }
    // getxattr to flistxattr are numbered in a run on every architecture.
    const bool refused = leaseError != 0  ? RefuseLeases(leaseError)
                         : copyError != 0 ? RefuseCalls(SYS_copy_file_range, SYS_copy_file_range, copyError)
                         : attributesError != 0
                             ? RefuseCalls(SYS_getxattr, SYS_flistxattr, attributesError) &&
                                   RefuseCalls(kGetXattrAt, kListXattrAt, attributesError)
                             : RefuseCalls(kFirstCallAt, kLastCallAt, sandbox ? EPERM : ENOSYS);
    if (!refused) {
        std::fprintf(stderr, "older_kernel: no seccomp filter: %s\n", std::strerror(errno));
        return 1;
    }
    std::string takenAway;
    if (withoutProc)
        takenAway = testdir::FeatureWord(testdir::Feature::kProc);
    if (attributesError != 0)
        takenAway += std::string(takenAway.empty() ? "" : ",") + testdir::FeatureWord(testdir::Feature::kAttributes);
    if (!takenAway.empty() && ::setenv("ZANDREL_TAKEN_AWAY", takenAway.c_str(), 1) != 0)
        return 1;
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "older_kernel: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
