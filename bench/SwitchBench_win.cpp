// The Windows build's switch against the least the same Win32 calls cost,
// run under Wine (or on Windows): per file CreateFileW of the variant and of a
// temporary, ReadFile/WriteFile, FlushFileBuffers and MoveFileExW over the
// engine file. Round by round, median of each side, as bench/Bench.cpp does.
// Prints one row of the table in docs/performance.md.
//
//   zandrel_switch_bench.exe [--rounds N] [--dir DIR]

#include "Locos.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kSize = 4 << 10;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::wstring Base(std::size_t i)
{
    wchar_t base[32];
    std::swprintf(base, 32, L"QK_110n%05zu", i);
    return base;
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
    int rounds = 5;
    stdfs::path root = stdfs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--dir")
            root = argv[i + 1];
    }
    const stdfs::path fixture = root / "zandrel-switch-bench";
    std::error_code ignored;
    stdfs::remove_all(fixture, ignored);
    stdfs::create_directories(fixture);
    const std::wstring dir = fixture.native() + L"\\";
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
    const auto core = [&] {
        coreMsts = !coreMsts;
        loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, dir, locos, [](const stdfs::path&) {},
                          [&](const loco::FailureMessage&) { ++failures; });
    };
    const auto floor = [&] {
        floorMsts = !floorMsts;
        failures += MinimalSwitch(dir, floorMsts ? L".QKTS" : L".QKBP") ? 0u : 1u;
    };
    const auto time = [](const auto& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    core();  // warm-up, untimed
    floor();
    std::vector<double> coreTimes, floorTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        coreTimes.push_back(time(core));
        floorTimes.push_back(time(floor));
        ratios.push_back(coreTimes.back() / floorTimes.back());
    }
    stdfs::remove_all(fixture, ignored);
    if (failures != 0) {
        std::fprintf(stderr, "%zu switches failed\n", failures);
        return 1;
    }
    const double c = Median(coreTimes), f = Median(floorTimes), ratio = c / f;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("| Switch under Wine, %zu × %zu KiB | %.2f ms a file | minimal Win32 loop %.2f ms a file | "
                "%.2f (%.2f–%.2f) | | ≤ 1.3 | %s |\n",
                kFiles, kSize >> 10, c * 1e3 / kFiles, f * 1e3 / kFiles, ratio, *lo, *hi,
                ratio <= 1.3 ? "met" : "**missed**");
    return 0;
}
