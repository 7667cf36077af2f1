// Where the Windows switch's cost per locomotive grows with the folder: the
// same 500 locomotives switched in folders of 500 and of 5,000, by the core
// and by loops of the bare Win32 calls, with the new temporary made beside
// the engine (its name looked up as Windows does, regardless of case, or
// exactly, with FILE_FLAG_POSIX_SEMANTICS) or in a subfolder of its own; and
// each kind of name look-up alone, through CreateFileW and NtCreateFile.
// Run under Wine, which keeps the folder on a file system that tells case
// apart. Prints Markdown rows for docs/performance.md.
//
//   zandrel_lookup_bench.exe [--rounds N] [--dir DIR] [--counts 500,5000] [--only K]

#include "loco/Locos.h"
#include "Rounds.h"
#include "Win32Floor_win.h"

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t kSwitched = 500;
constexpr std::size_t kSize = 4 << 10;

// A name of our own that is not in the folder yet.
std::wstring FreshName()
{
    static unsigned long long next = 0;
    return L".lookup-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(next++);
}

// kSwitched new names made and deleted again, and nothing else.
bool NewNames(const std::wstring& dir, DWORD flags)
{
    for (std::size_t i = 0; i < kSwitched; ++i) {
        const HANDLE file = ::CreateFileW((dir + FreshName()).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          flags | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        ::CloseHandle(file);
    }
    return true;
}

// The same by the native call, the name looked up exactly where
// `caseInsensitive` is false: what CreateFileW asks of the system beneath.
bool NewNamesNative(const std::wstring& dir, bool caseInsensitive)
{
    for (std::size_t i = 0; i < kSwitched; ++i) {
        std::wstring path = L"\\??\\" + dir + FreshName();
        UNICODE_STRING name{static_cast<USHORT>(path.size() * sizeof(wchar_t)),
                            static_cast<USHORT>(path.size() * sizeof(wchar_t)), path.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, caseInsensitive ? OBJ_CASE_INSENSITIVE : 0, nullptr, nullptr);
        IO_STATUS_BLOCK status{};
        HANDLE file = nullptr;
        constexpr ULONG kDeleteOnClose = 0x00001000;  // FILE_DELETE_ON_CLOSE
        if (::NtCreateFile(&file, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &status, nullptr,
                           FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE,
                           FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | kDeleteOnClose, nullptr, 0) < 0)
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

Figures BenchFolder(const fs::path& root, std::size_t count, int rounds, std::size_t only)
{
    const Fixture fixture(root, "lookup-win");
    const std::wstring dir = fixture.Dir().native();
    // Made case-sensitively: the fixture itself would otherwise cost what
    // is measured here, once for every file.
    if (!WriteLocos(dir, count, kSize, FILE_FLAG_POSIX_SEMANTICS))
        throw std::runtime_error("cannot write the fixture");
    loco::LocoList locos = loco::ScanLocos(dir);
    if (locos.size() != count)
        throw std::runtime_error("the fixture's scan");
    locos.erase(locos.begin() + kSwitched, locos.end());

    // A folder of a few entries inside the large one, on the same volume:
    // a new name there is looked up among those few.
    const std::wstring sub = dir + L".lookup-sub\\";
    if (!::CreateDirectoryW(sub.c_str(), nullptr))
        throw std::runtime_error("cannot make the subfolder");
    std::size_t failures = 0;
    bool coreMsts = false, loopMsts = false, exactMsts = false, subMsts = false;
    Figures f{count,
              {{"SwitchLocos", [&] {
                    coreMsts = !coreMsts;
                    loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, dir, locos,
                                      [](const fs::path&) {}, [&](const loco::FailureMessage&) { ++failures; });
                }, {}},
               {"Win32 loop", [&] {
                    loopMsts = !loopMsts;
                    failures += MinimalSwitch(dir, loopMsts ? L".QKTS" : L".QKBP", kSwitched, kSize) ? 0u : 1u;
                }, {}},
               {"Win32 loop, temporary made with FILE_FLAG_POSIX_SEMANTICS", [&] {
                    exactMsts = !exactMsts;
                    failures += MinimalSwitch(dir, exactMsts ? L".QKTS" : L".QKBP", kSwitched, kSize,
                                                 FILE_FLAG_POSIX_SEMANTICS) ? 0u : 1u;
                }, {}},
               {"a new name made and deleted", [&] { failures += NewNames(dir, 0) ? 0u : 1u; }, {}},
               {"a new name made and deleted, FILE_FLAG_POSIX_SEMANTICS",
                [&] { failures += NewNames(dir, FILE_FLAG_POSIX_SEMANTICS) ? 0u : 1u; }, {}},
               {"an engine's attributes (GetFileAttributesW)", [&] { failures += ExistingNames(dir) ? 0u : 1u; }, {}},
               {"Win32 loop, temporary made in a subfolder of its own", [&] {
                    subMsts = !subMsts;
                    failures += MinimalSwitch(dir, subMsts ? L".QKTS" : L".QKBP", kSwitched, kSize, 0, sub) ? 0u : 1u;
                }, {}},
               {"a new name made and deleted, in a subfolder of its own",
                [&] { failures += NewNames(sub, 0) ? 0u : 1u; }, {}},
               {"a new name made and deleted by NtCreateFile, OBJ_CASE_INSENSITIVE",
                [&] { failures += NewNamesNative(dir, true) ? 0u : 1u; }, {}},
               {"a new name made and deleted by NtCreateFile, looked up exactly",
                [&] { failures += NewNamesNative(dir, false) ? 0u : 1u; }, {}}}};
    std::vector<Contestant*> sides;
    for (std::size_t k = 0; k < f.sides.size(); ++k)
        if (only == 0 || only == k + 1)
            sides.push_back(&f.sides[k]);
    RunRounds(sides, rounds, 0);
    if (failures != 0)
        throw std::runtime_error("a switch or a look-up failed");
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, {500, 5000});
    // --only K: the K-th row alone (from 1), as for a trace of its calls.
    std::size_t only = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--only")
            only = std::strtoul(argv[i + 1], nullptr, 10);
    try {
        std::vector<Figures> figures;
        for (const std::size_t count : options.counts) {
            std::fprintf(stderr, "lookup: %zu locomotives\n", count);
            figures.push_back(BenchFolder(options.root, count, options.rounds, only));
        }
        std::printf("| %zu entries switched, per entry, in a folder of | ", kSwitched);
        for (const Figures& f : figures)
            std::printf("%s locomotives | ", Thousands(f.count).c_str());
        std::printf("growth |\n|---|");
        for (std::size_t i = 0; i <= figures.size(); ++i)
            std::printf("---|");
        std::printf("\n");
        for (std::size_t k = 0; k < figures.front().sides.size(); ++k) {
            if (figures.front().sides[k].samples.empty())
                continue;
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
