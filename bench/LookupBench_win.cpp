// Where the Windows switch's cost per locomotive grows with the folder: the
// same 500 locomotives switched in folders of 500 and of 5,000, by the core
// and by loops of the bare Win32 calls, with the new temporary's name
// looked up as Windows does (regardless of case) or exactly (with
// FILE_FLAG_POSIX_SEMANTICS); and each kind of name look-up alone. Run
// under Wine, which keeps the folder on a file system that tells case apart.
// Prints Markdown rows for docs/performance.md.
//
//   zandrel_lookup_bench.exe [--rounds N] [--dir DIR] [--counts 500,5000]

#include "Locos.h"
#include "Rounds.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t kSwitched = 500;
constexpr std::size_t kSize = 4 << 10;

std::wstring Base(std::size_t i)
{
    return stdfs::path(LocoBase(i)).native();
}

// A name of our own that is not in the folder yet.
std::wstring FreshName()
{
    static unsigned long long next = 0;
    return L".lookup-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(next++);
}

HANDLE CreateNew(const std::wstring& path, DWORD flags)
{
    return ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, flags, nullptr);
}

// The durable replace of the first kSwitched engines, as plainly as the API
// allows; the temporary made with `flags`.
bool Win32Loop(const std::wstring& dir, const wchar_t* ext, DWORD flags)
{
    std::vector<char> buffer(kSize + 1);
    for (std::size_t i = 0; i < kSwitched; ++i) {
        const std::wstring temporary = dir + FreshName();
        const HANDLE in = ::CreateFileW((dir + Base(i) + ext).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        const HANDLE out = CreateNew(temporary, flags);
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

// kSwitched new names made and deleted again, and nothing else.
bool NewNames(const std::wstring& dir, DWORD flags)
{
    for (std::size_t i = 0; i < kSwitched; ++i) {
        const HANDLE file = CreateNew(dir + FreshName(), flags | FILE_FLAG_DELETE_ON_CLOSE);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        ::CloseHandle(file);
    }
    return true;
}

bool ExistingNames(const std::wstring& dir)
{
    for (std::size_t i = 0; i < kSwitched; ++i)
        if (::GetFileAttributesW((dir + Base(i) + L".ENG").c_str()) == INVALID_FILE_ATTRIBUTES)
            return false;
    return true;
}

struct Figures {
    std::size_t count;
    std::vector<Contestant> sides;
};

Figures BenchFolder(const stdfs::path& root, std::size_t count, int rounds)
{
    const Fixture fixture(root, "lookup-win");
    const std::wstring dir = fixture.Dir().native();
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < count; ++i)
        for (const wchar_t* ext : {L".QKBP", L".QKTS", L".ENG"}) {
            for (std::size_t j = 0; j < kSize; ++j)
                bytes[j] = static_cast<char>((i * 7 + j * 13 + ext[1]) & 0xFF);
            // Made case-sensitively: the fixture itself would otherwise cost
            // what is measured here, once for every file.
            const HANDLE file = CreateNew(dir + Base(i) + ext, FILE_FLAG_POSIX_SEMANTICS);
            DWORD written = 0;
            const bool ok = file != INVALID_HANDLE_VALUE &&
                            ::WriteFile(file, bytes.data(), static_cast<DWORD>(kSize), &written, nullptr);
            ::CloseHandle(file);
            if (!ok)
                throw std::runtime_error("cannot write the fixture");
        }
    loco::LocoList locos = loco::ScanLocos(dir);
    if (locos.size() != count)
        throw std::runtime_error("the fixture's scan");
    locos.erase(locos.begin() + kSwitched, locos.end());

    std::size_t failures = 0;
    bool coreMsts = false, loopMsts = false, exactMsts = false;
    Figures f{count,
              {{"SwitchLocos", [&] {
                    coreMsts = !coreMsts;
                    loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, dir, locos,
                                      [](const stdfs::path&) {}, [&](const loco::FailureMessage&) { ++failures; });
                }, {}},
               {"Win32 loop", [&] {
                    loopMsts = !loopMsts;
                    failures += Win32Loop(dir, loopMsts ? L".QKTS" : L".QKBP", 0) ? 0u : 1u;
                }, {}},
               {"Win32 loop, temporary made with FILE_FLAG_POSIX_SEMANTICS", [&] {
                    exactMsts = !exactMsts;
                    failures += Win32Loop(dir, exactMsts ? L".QKTS" : L".QKBP", FILE_FLAG_POSIX_SEMANTICS) ? 0u : 1u;
                }, {}},
               {"a new name made and deleted", [&] { failures += NewNames(dir, 0) ? 0u : 1u; }, {}},
               {"a new name made and deleted, FILE_FLAG_POSIX_SEMANTICS",
                [&] { failures += NewNames(dir, FILE_FLAG_POSIX_SEMANTICS) ? 0u : 1u; }, {}},
               {"an engine's attributes (GetFileAttributesW)", [&] { failures += ExistingNames(dir) ? 0u : 1u; }, {}}}};
    std::vector<Contestant*> sides;
    for (Contestant& side : f.sides)
        sides.push_back(&side);
    RunRounds(sides, rounds, 0);
    if (failures != 0)
        throw std::runtime_error("a switch or a look-up failed");
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, {500, 5000});
    try {
        std::vector<Figures> figures;
        for (const std::size_t count : options.counts) {
            std::fprintf(stderr, "lookup: %zu locomotives\n", count);
            figures.push_back(BenchFolder(options.root, count, options.rounds));
        }
        std::printf("| %zu entries switched, per entry, in a folder of | ", kSwitched);
        for (const Figures& f : figures)
            std::printf("%s locomotives | ", Thousands(f.count).c_str());
        std::printf("growth |\n|---|");
        for (std::size_t i = 0; i <= figures.size(); ++i)
            std::printf("---|");
        std::printf("\n");
        for (std::size_t k = 0; k < figures.front().sides.size(); ++k) {
            std::printf("| %s | ", figures.front().sides[k].name.c_str());
            for (const Figures& f : figures)
                std::printf("%s | ", Duration(f.sides[k].Median() / kSwitched).c_str());
            std::printf("%s |\n",
                        Fixed(figures.back().sides[k].Median() / figures.front().sides[k].Median(), 2).c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zandrel_lookup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
