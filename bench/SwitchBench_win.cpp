// The Windows build's switch against the least the same Win32 calls cost,
// run under Wine (or on Windows): per file CreateFileW of the variant and of a
// temporary, ReadFile/WriteFile, FlushFileBuffers and MoveFileExW over the
// engine file. Round by round, median of each side, as bench/Bench.cpp does.
// Prints one row of the table in docs/performance.md; and a second: 50
// entries whose rename the folder refuses for good (access denied to an
// engine nobody holds, through the rename seam), from the start of the run
// to the last failure box.
//
//   zandrel_switch_bench.exe [--rounds N] [--dir DIR]

#include "loco/Locos.h"
#include "Rename_win.h"
#include "Rounds.h"
#include "Win32Floor_win.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kSize = 4 << 10;
constexpr std::size_t kRefused = 50;

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const Fixture fixture(options.root, "switch-win");
    const std::wstring dir = fixture.Dir().native();
    if (!WriteLocos(dir, kFiles, kSize)) {
        std::fprintf(stderr, "cannot write the fixture\n");
        return 1;
    }
    const loco::LocoList locos = loco::ScanLocos(dir);
    if (locos.size() != kFiles) {
        std::fprintf(stderr, "the scan found %zu locomotives\n", locos.size());
        return 1;
    }

    std::size_t failures = 0;
    bool coreMsts = false, floorMsts = false;
    Contestant core{"core", [&] {
                        coreMsts = !coreMsts;
                        loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, dir, locos,
                                          [](const fs::path&) {},
                                          [&](const loco::FailureMessage&) { ++failures; });
                    }, {}};
    Contestant floor{"floor", [&] {
                         floorMsts = !floorMsts;
                         failures += MinimalSwitch(dir, floorMsts ? L".QKTS" : L".QKBP", kFiles, kSize) ? 0u : 1u;
                     }, {}};
    RunRounds({&core, &floor}, options.rounds, 0);
    if (failures != 0) {
        std::fprintf(stderr, "%zu switches failed\n", failures);
        return 1;
    }

    // Every rename refused with access denied, for the whole run: each
    // entry fails at once, its engine held by no one.
    const loco::LocoList refused(locos.begin(), locos.begin() + kRefused);
    bool everyBox = true, refusedMsts = false;
    Contestant refusal{"refused", [&] {
                           refusedMsts = !refusedMsts;
                           std::size_t boxes = 0;
                           loco::files::win::testing::RefuseRenames(ERROR_ACCESS_DENIED, INT_MAX);
                           loco::SwitchLocos(refusedMsts ? loco::lvMSTS : loco::lvBinPatch, dir, refused,
                                             [](const fs::path&) {}, [&](const loco::FailureMessage&) { ++boxes; });
                           loco::files::win::testing::RefuseRenames(ERROR_SUCCESS, 0);
                           everyBox = everyBox && boxes == kRefused;
                       }, {}};
    RunRounds({&refusal}, options.rounds, 0);
    if (!everyBox) {
        std::fprintf(stderr, "a run of %zu refused entries showed another number of boxes\n", kRefused);
        return 1;
    }

    const double ratio = core.Median() / floor.Median();
    const auto perFile = [](const Contestant& c) { return Fixed(c.Median() * 1e3 / kFiles, 2); };
    std::printf("| Switch under Wine, %zu × %zu KiB | %s ms a file | minimal Win32 loop %s ms a file | "
                "%s (%s) | | ≤ 1.3 | %s |\n",
                kFiles, kSize >> 10, perFile(core).c_str(), perFile(floor).c_str(), Fixed(ratio, 2).c_str(),
                RatioRange(core, floor).c_str(), Verdict(ratio, 1.3).c_str());
    const double slowest = *std::max_element(refusal.samples.begin(), refusal.samples.end());
    std::printf("| %zu entries refused for good under Wine, to the last box | %s (slowest round %s) | | | "
                "half a second of retries each: %zu s | ≤ 1 s | %s |\n",
                kRefused, Duration(refusal.Median()).c_str(), Duration(slowest).c_str(), kRefused / 2,
                slowest <= 1.0 ? "met" : "**missed**");
    return 0;
}
