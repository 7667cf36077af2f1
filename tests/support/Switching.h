#pragma once
// The switch as the tests run it: every callback recorded in order, and the
// three locomotives of the cases that spoil the middle one, whose failure
// must stop neither the first nor the third.
#include "Locos.h"
#include "TestDir.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testdir {

// Every callback of a run, in order, as "switched ENTRY" or "failed TEXT".
struct Recorder {
    std::vector<std::string> events;
    std::function<void()> onEach;  // runs inside each callback

    // The switch's answer: the run's renames on the disk.
    bool Run(loco::LocoVariant variant, const stdfs::path& dir, const loco::LocoList& locos,
             const loco::SwitchOptions& options = {});
};

// The event of a failed entry: the engine's path in `programDir` as the
// message shows it, then the message's fixed text.
std::string FailedEvent(const stdfs::path& programDir, const std::string& entry);

// QK_110a, QK_110b and QK_110c, in list order.
extern const loco::LocoList kThreeLocos;

// The three locomotives' files in `dir`, each telling whose and which it is.
void WriteThreeLocos(const TempDir& dir);

// What a run of the three must report: the first and the last switched,
// the middle one switched where `middleSwitches`, else failed.
std::vector<std::string> ThreeLocoEvents(const stdfs::path& programDir, bool middleSwitches);

// One replace of `target` by a copy of `source`, both in `dir`, as a run of
// the switch makes it; its answer.
bool ReplaceByCopy(const TempDir& dir, const stdfs::path& source, const stdfs::path& target);

}  // namespace testdir
