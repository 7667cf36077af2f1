#pragma once
// The switch as the tests run it: every callback recorded in order, and the
// three locomotives of the cases that spoil the middle one, whose failure
// must stop neither the first nor the third.
#include "loco/Locos.h"
#include "TestDir.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testdir {

// Every callback of a run, in order: as text, "switched ENTRY" or
// "failed TEXT", TEXT the message the window's box shows; and as a call,
// with the entry switched or the engine path the failure names, and why
// that failed, which the box does not show.
struct Recorder {
    struct Call {
        bool switched = false;
        fs::path path;            // the entry switched, or the engine path the failure names
        loco::Failure failure = {};  // of a failure
    };
    std::vector<std::string> events;
    std::vector<Call> calls;
    std::function<void()> onEach;  // runs inside each callback

    // The switch's answer: the run's renames on the disk.
    bool Run(loco::LocoVariant variant, const fs::path& dir, const loco::LocoList& locos,
             const loco::SwitchOptions& options = {});

    // The entries switched, in order.
    std::vector<fs::path> Switched() const;
    // Of each failure, in order, why; and its reason alone.
    std::vector<loco::Failure> Failures() const;
    std::vector<loco::FailureReason> Reasons() const;
};

// What a run makes of one entry: switched, or failed for the reason named.
struct Outcome {
    bool switches;
    loco::FailureReason reason = loco::frOther;
};
inline constexpr Outcome kSwitches{true};
constexpr Outcome Fails(loco::FailureReason reason)
{
    return {false, reason};
}

// The reasons a run whose one spoiled entry came to `outcome` reports:
// none, or that entry's.
std::vector<loco::FailureReason> ReasonsOf(const Outcome& outcome);

// The event of a failed entry: the engine's path in `programDir` as the
// message shows it, then the message's fixed text.
std::string FailedEvent(const fs::path& programDir, const std::string& entry);

// QK_110a, QK_110b and QK_110c, in list order.
extern const loco::LocoList kThreeLocos;

// The three locomotives' files in `dir`, each telling whose and which it is.
void WriteThreeLocos(const TempDir& dir);

// What a run of the three must report: the first and the last switched,
// the middle one switched where `middleSwitches`, else failed.
std::vector<std::string> ThreeLocoEvents(const fs::path& programDir, bool middleSwitches);

// One replace of `target` by a copy of `source`, both in `dir`, as a run of
// the switch makes it; its answer, and where it fails, `failure` learns why.
bool ReplaceByCopy(const TempDir& dir, const fs::path& source, const fs::path& target,
                   loco::Failure* failure = nullptr);

}  // namespace testdir

namespace loco {
// For the tests' messages: a reason by its name, a failure with its
// system's error.
const char* NameOf(FailureReason reason);
void PrintTo(FailureReason reason, std::ostream* os);
void PrintTo(const Failure& failure, std::ostream* os);
}  // namespace loco
