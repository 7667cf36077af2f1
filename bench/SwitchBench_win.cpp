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

#include "Locos.h"
#include "Rename_win.h"
#include "Rounds.h"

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

std::wstring Base(std::size_t i)
{
    return stdfs::path(LocoBase(i)).native();
}

bool WriteFileOf(const std::wstring& path, const std::string& bytes)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

// The floor: the same durable, atomic replace, done as plainly as the API
// allows.
bool MinimalSwitch(const std::wstring& dir, const wchar_t* ext)
{
    std::vector<char> buffer(kSize + 1);
    const std::wstring temporary = dir + L".floor-tmp";
    for (std::size_t i = 0; i < kFiles; ++i) {
        const HANDLE in = ::CreateFileW((dir + Base(i) + ext).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        const HANDLE out = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD n = 0, written = 0;
        const bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                        ::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
                        ::WriteFile(out, buffer.data(), n, &written, nullptr) && ::FlushFileBuffers(out);
        ::CloseHandle(out);
        ::CloseHandle(in);
        if (!ok || !::MoveFileExW(temporary.c_str(), (dir + Base(i) + L".ENG").c_str(), MOVEFILE_REPLACE_EXISTING))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const Fixture fixture(options.root, "switch-win");
    const std::wstring dir = fixture.Dir().native();
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kFiles; ++i)
        for (const wchar_t* ext : {L".QKBP", L".QKTS", L".ENG"}) {
            for (std::size_t j = 0; j < kSize; ++j)
                bytes[j] = static_cast<char>((i * 7 + j * 13 + ext[1]) & 0xFF);
            if (!WriteFileOf(dir + Base(i) + ext, bytes)) {
                std::fprintf(stderr, "cannot write the fixture\n");
                return 1;
            }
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
                         failures += MinimalSwitch(dir, floorMsts ? L".QKTS" : L".QKBP") ? 0u : 1u;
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
                           loco::fs::win::testing::RefuseRenames(ERROR_ACCESS_DENIED, INT_MAX);
                           loco::SwitchLocos(refusedMsts ? loco::lvMSTS : loco::lvBinPatch, dir, refused,
                                             [](const stdfs::path&) {}, [&](const loco::FailureMessage&) { ++boxes; });
                           loco::fs::win::testing::RefuseRenames(ERROR_SUCCESS, 0);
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
