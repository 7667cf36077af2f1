#include "Switching.h"

#include "FileServices.h"

namespace testdir {

bool Recorder::Run(loco::LocoVariant variant, const stdfs::path& dir, const loco::LocoList& locos,
                   const loco::SwitchOptions& options)
{
    return loco::SwitchLocos(
        variant, dir, locos,
        [this](const stdfs::path& entry) {
            events.push_back("switched " + entry.string());
            if (onEach)
                onEach();
        },
        [this](const loco::FailureMessage& message) {
            events.push_back("failed " + message.Text());
            if (onEach)
                onEach();
        },
        options);
}

std::string FailedEvent(const stdfs::path& programDir, const std::string& entry)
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

std::vector<std::string> ThreeLocoEvents(const stdfs::path& programDir, bool middleSwitches)
{
    return {"switched QK_110a.ENG",
            middleSwitches ? "switched QK_110b.ENG" : FailedEvent(programDir, "QK_110b.ENG"),
            "switched QK_110c.ENG"};
}

bool ReplaceByCopy(const TempDir& dir, const stdfs::path& source, const stdfs::path& target)
{
    loco::fs::SwitchRun run(dir.Dir());
    return run.ReplaceByCopy(source.native(), target.native());
}

}  // namespace testdir
