/*
 * Runs switches for the tests and turns what happened into values that can be compared. Recorder
 * hands SwitchLocos two callbacks, one for success and one for failure, which append to the same
 * lists in the order of the calls. Its other methods filter those lists, and the free functions
 * build the expected events in the same wording. The printing functions give failure reasons
 * readable names in test output.
 */
#include "Switching.h"

#include "SwitchRun.h"

namespace testdir {

// Nothing is cleared here, so a second run on the same recorder adds to the first one's events.
// onEach comes after the recording, so a hook that looks at the lists already finds the current
// entry.
bool Recorder::Run(loco::LocoVariant variant, const fs::path& dir, const loco::LocoList& locos,
                   const loco::SwitchOptions& options)
{
    return loco::SwitchLocos(
        variant, dir, locos,
        [this](const fs::path& entry) {
            events.push_back("switched " + entry.string());
            calls.push_back({true, entry});
            if (onEach)
                onEach();
        },
        [this](const loco::FailureMessage& message) {
            events.push_back("failed " + message.Text());
            calls.push_back({false, message.enginePath, message.failure});
            if (onEach)
                onEach();
        },
        options);
}

std::vector<fs::path> Recorder::Switched() const
{
    std::vector<fs::path> switched;
    for (const Call& call : calls)
        if (call.switched)
            switched.push_back(call.path);
    return switched;
}

std::vector<loco::Failure> Recorder::Failures() const
{
    std::vector<loco::Failure> failures;
    for (const Call& call : calls)
        if (!call.switched)
            failures.push_back(call.failure);
    return failures;
}

std::vector<loco::FailureReason> Recorder::Reasons() const
{
    std::vector<loco::FailureReason> reasons;
    for (const loco::Failure& failure : Failures())
        reasons.push_back(failure.reason);
    return reasons;
}

// Gives the same form as Recorder::Reasons for one locomotive: an empty list for a switch, else a
// single reason, so the two compare directly.
std::vector<loco::FailureReason> ReasonsOf(const Outcome& outcome)
{
    if (outcome.switches)
        return {};
    return {outcome.reason};
}

// The folder and the entry are joined without a separator, so programDir has to end in one. The
// two escaped bytes are the UTF-8 form of "ä"; the letter after them is no hex digit, which ends
// the escape.
std::string FailedEvent(const fs::path& programDir, const std::string& entry)
{
    return "failed " + loco::DisplayText(programDir.string() + entry) +
           " kann nicht ge\xC3\xA4ndert werden/cannot be changed.";
}

const loco::LocoList kThreeLocos{"QK_110a.ENG", "QK_110b.ENG", "QK_110c.ENG"};

void WriteThreeLocos(const TempDir& dir)
{
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
        WriteLoco(dir, base);
}

// Only the middle event varies: a failure there must not keep the third locomotive from being
// switched, and the order must stay that of the list.
std::vector<std::string> ThreeLocoEvents(const fs::path& programDir, bool middleSwitches)
{
    return {"switched QK_110a.ENG",
            middleSwitches ? "switched QK_110b.ENG" : FailedEvent(programDir, "QK_110b.ENG"),
            "switched QK_110c.ENG"};
}

bool ReplaceByCopy(const TempDir& dir, const fs::path& source, const fs::path& target,
                   loco::Failure* failure)
{
    // The failure is asked of the same run that made the attempt, and only when that attempt
    // failed. On success the caller's failure stays as it was; a null pointer means the caller
    // does not want it.
    loco::files::SwitchRun run(dir.Dir());
    const bool replaced = run.ReplaceByCopy(source.native(), target.native());
    if (!replaced && failure)
        *failure = run.LastFailure();
    return replaced;
}

}  // namespace testdir

namespace loco {

const char* NameOf(FailureReason reason)
{
    // Without a default case, compilers can warn when a new reason has no name here. A value
    // outside the enumeration gets "?".
    switch (reason) {
    case frOther: return "Other";
    case frNoFolder: return "NoFolder";
    case frFolderSwapped: return "FolderSwapped";
    case frPathTooLong: return "PathTooLong";
    case frVariantMissing: return "VariantMissing";
    case frVariantUnreadable: return "VariantUnreadable";
    case frVariantNotAFile: return "VariantNotAFile";
    case frVariantChanged: return "VariantChanged";
    case frEngineNotAFile: return "EngineNotAFile";
    case frEngineReadOnly: return "EngineReadOnly";
    case frEngineInUse: return "EngineInUse";
    case frAttributesUnreadable: return "AttributesUnreadable";
    case frAttributesNotKept: return "AttributesNotKept";
    case frWouldDisclose: return "WouldDisclose";
    case frFolderReadOnly: return "FolderReadOnly";
    case frDiskRefused: return "DiskRefused";
    case frTemporarySwapped: return "TemporarySwapped";
    }
    return "?";
}

// GoogleTest finds PrintTo through the argument's namespace, so these overloads must stand in
// loco, beside the types they print.
void PrintTo(FailureReason reason, std::ostream* os)
{
    *os << NameOf(reason);
}

void PrintTo(const Failure& failure, std::ostream* os)
{
    *os << NameOf(failure.reason) << " (system error " << failure.systemError << ")";
}

}  // namespace loco
