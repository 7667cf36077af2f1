#pragma once
// Seams in a switch run for tests. Not for the shipped program,
// which never sets them.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>

namespace loco::files::testing {

// Runs after every chunk that reached the temporary file. Returning an errno
// value makes the copy fail right there, as a full disk or an I/O error
// would; returning 0 goes on. A hook may also change the source meanwhile.
using ChunkHook = std::function<int(std::uint64_t bytesCopied)>;
void SetChunkHook(ChunkHook hook);

// The calls by which a copy writes into the temporary file (POSIX): the
// kernel's copy, and a write of a buffer where the kernel has no copy.
enum class Transfer { kKernelCopy, kWrite };

// Runs before each such call, with the bytes it asks for. Returning 0 lets
// the call go on; a count below those bytes makes it take only so many, as
// a call the system cuts short; a negative errno value makes it fail with
// that error without being made (-EINTR as a signal would, -ENOSYS for the
// kernel's copy as where it has none).
using TransferHook = std::function<long(Transfer call, std::size_t wanted)>;
void SetTransferHook(TransferHook hook);

// The size of the chunks ReplaceByCopy copies in, the shipped program's as
// much as a test's: the chunk hook runs after each, so a test that fails a
// copy part-way makes its file larger than this.
inline constexpr std::uint64_t kChunkBytes = 1 << 20;

// The steps of one replace that a test may come between: the hook runs just
// before each. Returning an errno value makes that step fail as the system
// would; returning 0 goes on. A hook may also change the folder meanwhile,
// as another program could.
enum class Step {
    kOpenSource,    // the source is opened (on POSIX once its type is checked)
    kCreate,        // the temporary is made
    kOwn,           // the temporary is given the old file's owner and group (POSIX)
    kCopy,          // the contents are copied
    kAcl,           // the temporary gets its access control list (POSIX, where it has one)
    kMode,          // the temporary gets its mode (POSIX): the error stands in for fchmod's
    kFlush,         // the temporary is flushed to disk
    kRename,        // the temporary is renamed over the target
    kRenameRetry,   // the rename is tried again after the target was busy
    kLease,         // the source is leased for the copy (Linux): EAGAIN as if
                    // someone wrote it, EINVAL as on a file system without leases
    kCommit,        // the run's renames are flushed, once, at its end
    kEngineAttributes,  // the old file's attributes are read, after its status (POSIX)
    kWayComponent,  // each component on a linked source's way is looked up (POSIX)
    kEntryAttributes,  // the scan reads an entry's DOS attributes, once its type is known (POSIX)
    kClose,         // the flushed temporary is closed, and the close's answer read (POSIX)
    kRemoveStale,   // a killed run's temporary, judged stale, is removed (POSIX)
};
using StepHook = std::function<int(Step step)>;
void SetStepHook(StepHook hook);

// The wall clock a run reads, once, to tell a killed run's temporary from
// one still being written (POSIX). A test may set it forward, so that the
// next run's answer differs from the last one's.
using ClockHook = std::function<std::time_t()>;
void SetClockHook(ClockHook hook);

inline const char* StepName(Step step)
{
    const char* const names[] = {"OpenSource", "Create", "Own",    "Copy",        "Acl",
                                 "Mode",       "Flush",  "Rename", "RenameRetry", "Lease",
                                 "Commit", "EngineAttributes", "WayComponent", "EntryAttributes", "Close",
                                 "RemoveStale"};
    return names[static_cast<int>(step)];
}

// For test names and messages.
inline void PrintTo(Step step, std::ostream* os)
{
    *os << StepName(step);
}

}  // namespace loco::files::testing
