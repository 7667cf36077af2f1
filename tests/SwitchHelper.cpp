// Scans a directory and switches every locomotive found there, as the window
// does: a process for the fault tests to kill part-way.
//   zandrel_switch_helper DIR msts|binpatch
// Prints "switched N failed M", and " not flushed" after it where the disk
// failed the run's last flush; exits 0 when nothing failed, 1 otherwise.
//   zandrel_switch_helper --program-dir
// Prints the program directory it finds for itself.
#include "loco/Locos.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--program-dir") {
        std::fputs(loco::DetermineProgramDir().c_str(), stdout);
        return 0;
    }
    if (argc != 3)
        return 2;
    const std::string variant = argv[2];
    std::filesystem::path dir = argv[1];
    dir += "/";
    std::size_t switched = 0, failed = 0;
    const bool onDisk = loco::SwitchLocos(variant == "msts" ? loco::lvMSTS : loco::lvBinPatch, dir,
                                          loco::ScanLocos(dir), [&](const std::filesystem::path&) { ++switched; },
                                          [&](const loco::FailureMessage&) { ++failed; });
    std::printf("switched %zu failed %zu%s\n", switched, failed, onDisk ? "" : " not flushed");
    return failed == 0 && onDisk ? 0 : 1;
}
