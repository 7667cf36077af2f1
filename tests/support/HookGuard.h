#pragma once
// Sets the file services' test seams for one scope and clears them however
// the scope is left, so that no hook leaks into the next test.
#include "FileServicesTesting.h"

#include <utility>

namespace testdir {

class HookGuard {
public:
    HookGuard() = default;
    explicit HookGuard(loco::files::testing::ChunkHook hook) { loco::files::testing::SetChunkHook(std::move(hook)); }
    explicit HookGuard(loco::files::testing::StepHook hook) { loco::files::testing::SetStepHook(std::move(hook)); }
    explicit HookGuard(loco::files::testing::ClockHook hook) { loco::files::testing::SetClockHook(std::move(hook)); }
    explicit HookGuard(loco::files::testing::TransferHook hook) { loco::files::testing::SetTransferHook(std::move(hook)); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
    ~HookGuard() { Clear(); }

    // Clears every hook now, before the scope ends.
    static void Clear()
    {
        loco::files::testing::SetChunkHook(nullptr);
        loco::files::testing::SetStepHook(nullptr);
        loco::files::testing::SetClockHook(nullptr);
        loco::files::testing::SetTransferHook(nullptr);
    }
};

}  // namespace testdir
