// The test seams, the same on every platform but for how a failed step
// reports its error, which the switch run of each platform tells.
#include "TestHooks.h"

#include <utility>

namespace loco::files {
namespace {

testing::ChunkHook& ChunkHookSlot()
{
    static testing::ChunkHook hook;
    return hook;
}

testing::StepHook& StepHookSlot()
{
    static testing::StepHook hook;
    return hook;
}

testing::TransferHook& TransferHookSlot()
{
    static testing::TransferHook hook;
    return hook;
}

testing::ClockHook& ClockHookSlot()
{
    static testing::ClockHook hook;
    return hook;
}

bool Failed(int error)
{
    if (error == 0)
        return false;
    ReportFailure(error);
    return true;
}

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
}

void testing::SetStepHook(StepHook hook)
{
    StepHookSlot() = std::move(hook);
}

void testing::SetTransferHook(TransferHook hook)
{
    TransferHookSlot() = std::move(hook);
}

void testing::SetClockHook(ClockHook hook)
{
    ClockHookSlot() = std::move(hook);
}

std::optional<std::time_t> ClockSetByTest()
{
    const auto& hook = ClockHookSlot();
    return hook ? std::optional<std::time_t>(hook()) : std::nullopt;
}

bool FailedBefore(testing::Step step)
{
    const auto& hook = StepHookSlot();
    return hook && Failed(hook(step));
}

std::size_t WriteLetThrough(testing::Transfer call, std::size_t wanted)
{
    const auto& hook = TransferHookSlot();
    const long answer = hook ? hook(call, wanted) : 0;
    if (answer < 0 && Failed(static_cast<int>(-answer)))
        return 0;
    return answer > 0 && static_cast<std::size_t>(answer) < wanted ? static_cast<std::size_t>(answer) : wanted;
}

bool FailedAfterChunk(std::uint64_t bytesCopied)
{
    const auto& hook = ChunkHookSlot();
    return hook && Failed(hook(bytesCopied));
}

}  // namespace loco::files
