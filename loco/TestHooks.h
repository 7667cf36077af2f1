#pragma once
// The test seams of FileServicesTesting.h as the replace meets them: each
// asks the hook a test set, and where the test makes the step fail, sets the
// platform's error (errno on POSIX, the last error on Windows) as the system
// would. The shipped program sets no hook, and every call is then false.

#include "FileServicesTesting.h"

#include <cstdint>
#include <ctime>
#include <optional>

namespace loco::files {

// True when a test makes `step` fail.
bool FailedBefore(testing::Step step);

// True when a test makes the copy fail after `bytesCopied` bytes.
bool FailedAfterChunk(std::uint64_t bytesCopied);

// The bytes of a transfer of `wanted` bytes that a test lets through:
// `wanted` where it does not cut the call short, or 0 where it makes the
// call fail, with the error set.
std::size_t WriteLetThrough(testing::Transfer call, std::size_t wanted);

// The seconds a test's clock shows; nothing where no test set one.
std::optional<std::time_t> ClockSetByTest();

// Sets the platform's error for a step that a test makes fail with the
// errno value `error`.
void ReportFailure(int error);

}  // namespace loco::files
