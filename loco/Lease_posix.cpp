// The read lease on a replace's source (Linux).
#include "Lease_posix.h"

#include "TestHooks.h"

#include <fcntl.h>

#include <cerrno>

namespace loco::files::posix {

Lease TakeReadLease(int fd)
{
    if (!FailedBefore(testing::Step::kLease) && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return Lease::kHeld;
    // EAGAIN: someone has the file open for writing. Any cause but the known
    // ones that say nothing of writers is a refusal too.
    return errno == EACCES || errno == EPERM || errno == EINVAL ? Lease::kNone : Lease::kRefused;
}

bool LeaseKept(int fd)
{
    // While a break is pending the lease reads F_UNLCK, and so it does once
    // the break has run out.
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

}  // namespace loco::files::posix
