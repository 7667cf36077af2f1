// The test seams on POSIX: a failing step sets errno to what the test asked.
#include "TestHooks.h"

#include <cerrno>

namespace loco::fs {

void ReportFailure(int error)
{
    errno = error;
}

}  // namespace loco::fs
