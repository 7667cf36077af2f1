// The Windows build's switch against the least the same Win32 calls cost,
// run under Wine (or on Windows): per file CreateFileW of the variant and of a
// temporary, ReadFile/WriteFile, FlushFileBuffers and MoveFileExW over the
// engine file. Round by round, median of each side, as bench/Bench.cpp does.
// Prints one row of the table in docs/performance.md.
//
//   zandrel_switch_bench.exe [--rounds N] [--dir DIR]

#include "Locos.h"
#include "Rounds.h"
#include "Win32Floor_win.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kSize = 4 << 10;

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
                                          [](const stdfs::path&) {},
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
    const double ratio = core.Median() / floor.Median();
    const auto perFile = [](const Contestant& c) { return Fixed(c.Median() * 1e3 / kFiles, 2); };
    std::printf("| Switch under Wine, %zu × %zu KiB | %s ms a file | minimal Win32 loop %s ms a file | "
                "%s (%s) | | ≤ 1.3 | %s |\n",
                kFiles, kSize >> 10, perFile(core).c_str(), perFile(floor).c_str(), Fixed(ratio, 2).c_str(),
                RatioRange(core, floor).c_str(), Verdict(ratio, 1.3).c_str());
    return 0;
}
