#pragma once
// Sets the file services' test seams for one scope and clears them however
// the scope is left, so that no hook leaks into the next test.
#include "FileServicesTesting.h"

#include <utility>

namespace testdir {

class HookGuard {
public:
    HookGuard() = default;
    explicit HookGuard(loco::fs::testing::ChunkHook hook) { loco::fs::testing::SetChunkHook(std::move(hook)); }
    explicit HookGuard(loco::fs::testing::StepHook hook) { loco::fs::testing::SetStepHook(std::move(hook)); }
    explicit HookGuard(loco::fs::testing::ClockHook hook) { loco::fs::testing::SetClockHook(std::move(hook)); }
    explicit HookGuard(loco::fs::testing::TransferHook hook) { loco::fs::testing::SetTransferHook(std::move(hook)); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
    ~HookGuard() { Clear(); }

    // Clears every hook now, before the scope ends.
    static void Clear()
    {
        loco::fs::testing::SetChunkHook(nullptr);
        loco::fs::testing::SetStepHook(nullptr);
        loco::fs::testing::SetClockHook(nullptr);
        loco::fs::testing::SetTransferHook(nullptr);
    }
};

}  // namespace testdir
