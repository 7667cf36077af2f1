// The core's speed against the floor of the same work.
//
// Every figure is a ratio of two medians taken in one run, round by round
// (Rounds.h). Prints a Markdown table for docs/performance.md.
//
//   zandrel_bench [--rounds N] [--dir DIR] [--rows all|hostile]
//
// The hostile rows (--rows hostile alone) time the scan and the switch of
// folders made to raise their cost (HostileFolders_posix.h).
//
// DIR (default: the temp dir) holds the fixtures while the run lasts; its file
// system is part of what is measured.

#include "ChildProcess_posix.h"
#include "HostileFolders_posix.h"
#include "loco/Locos.h"
#include "Rounds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

volatile std::size_t gSink;  // keeps the bare loops from being optimised away

void Check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs a program to its end with its output thrown away; false unless it
// exits with 0.
bool Spawn(const std::vector<std::string>& args)
{
    const pid_t pid = testdir::Spawn(args, "/dev/null");
    if (pid < 0)
        return false;
    const int status = testdir::Wait(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WriteFile(const fs::path& file, std::size_t size, std::mt19937_64& random)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + file.string());
    std::vector<std::uint64_t> block(std::min<std::size_t>(size, 1 << 20) / 8 + 1);
    for (std::size_t done = 0; done < size;) {
        for (auto& word : block)
            word = random();
        const std::size_t n = std::min(size - done, block.size() * 8);
        Check(::write(fd, block.data(), n) == static_cast<ssize_t>(n), "write " + file.string());
        done += n;
    }
    ::close(fd);
}


// A trainset folder as the simulator's users have them: `locos` locomotives
// with their three files, the rest shapes, textures and sounds, some of the
// family's own prefix, and another family's variants.
void MakeScanDir(const fs::path& dir, std::size_t entries, std::size_t locos)
{
    std::mt19937_64 unused;
    for (std::size_t i = 0; i < locos; ++i)
        for (const char* ext : {".QKBP", ".QKTS", ".ENG"})
            WriteFile(dir / (LocoBase(i) + ext), 0, unused);
    const char* const others[] = {"%s.s", "%s.sd", "%s_cab.ace", "texture%06zu.ace", "sound%06zu.wav",
                                  "QK_111x%06zu.QKBP"};
    for (std::size_t j = 0; j + 3 * locos < entries; ++j) {
        char name[64];
        const char* format = others[j % 6];
        if (format[0] == '%')
            std::snprintf(name, sizeof name, format, LocoBase(j).c_str());
        else
            std::snprintf(name, sizeof name, format, j);
        WriteFile(dir / name, 0, unused);
    }
}

std::size_t ReadDirectory(const char* dir)
{
    DIR* stream = ::opendir(dir);
    std::size_t n = 0;
    for (const dirent* entry; (entry = ::readdir(stream)) != nullptr;)
        n += std::strlen(entry->d_name) > 0;
    ::closedir(stream);
    return n;
}

struct ScanFigures {
    std::size_t entries;
    Contestant scan, readdir, ls;
};

ScanFigures BenchScan(const fs::path& root, std::size_t entries, std::size_t locos, int rounds)
{
    Fixture fixture(root, "scan");
    MakeScanDir(fixture.Path(), entries, locos);
    const fs::path dir = fixture.Dir();
    Check(loco::ScanLocos(dir).size() == locos, "the scan fixture");
    const std::string dirText = fixture.Path().string();
    ScanFigures f{entries,
                  {"ScanLocos", [&] { gSink = loco::ScanLocos(dir).size(); }, {}},
                  {"readdir loop", [&] { gSink = ReadDirectory(dirText.c_str()); }, {}},
                  {"ls -f", [&] { Check(Spawn({"ls", "-f", dirText}), "ls -f"); }, {}}};
    RunRounds({&f.scan, &f.readdir, &f.ls}, rounds, 0.05);
    return f;
}

// The least a durable, atomic replace of every engine file takes: per file a
// kernel copy into a sibling temporary, its flush and the rename over the
// engine file; one flush of the folder at the end.
void MinimalSwitch(const fs::path& dir, const std::vector<std::string>& bases, const char* ext)
{
    const std::string temporary = (dir / ".floor-tmp").string();
    for (const std::string& base : bases) {
        const int in = ::open((dir / (base + ext)).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        Check(in >= 0 && out >= 0, "open");
        ssize_t n;
        while ((n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0)) > 0) {
        }
        Check(n == 0 && ::fsync(out) == 0, "copy");
        ::close(out);
        ::close(in);
        Check(::rename(temporary.c_str(), (dir / (base + ".ENG")).c_str()) == 0, "rename");
    }
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(folder >= 0 && ::fsync(folder) == 0, "sync folder");
    ::close(folder);
}

// The same with coreutils, as a user would type it.
const char* const kShellLoop =
    "cd \"$1\" && ext=$2 && shift 2 && for b; do "
    "cp \"$b$ext\" .shell-tmp && sync .shell-tmp && mv -f .shell-tmp \"$b.ENG\" || exit 1; "
    "done && sync .";

struct SwitchFigures {
    std::size_t count, size;
    Contestant core, floor, shell;
};

SwitchFigures BenchSwitch(const fs::path& root, std::size_t count, std::size_t size, int rounds,
                          int shellRounds)
{
    Fixture fixture(root, "switch");
    std::mt19937_64 random(count * 31 + size);
    std::vector<std::string> bases;
    for (std::size_t i = 0; i < count; ++i) {
        bases.push_back(LocoBase(i));
        for (const char* ext : {".QKBP", ".QKTS", ".ENG"})
            WriteFile(fixture.Path() / (bases.back() + ext), size, random);
    }
    const fs::path dir = fixture.Dir();
    const loco::LocoList locos = loco::ScanLocos(dir);
    Check(locos.size() == count, "the switch fixture");

    // Each side flips between the two variants, so every run really copies.
    bool coreMsts = false, floorMsts = false, shellMsts = false;
    std::size_t failures = 0;
    SwitchFigures f{count, size,
        {"SwitchLocos", [&] {
             coreMsts = !coreMsts;
             loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, dir, locos,
                               [](const fs::path&) {}, [&](const loco::FailureMessage&) { ++failures; });
         }, {}},
        {"minimal loop", [&] {
             floorMsts = !floorMsts;
             MinimalSwitch(fixture.Path(), bases, floorMsts ? ".QKTS" : ".QKBP");
         }, {}},
        {"cp, sync, mv", [&] {
             shellMsts = !shellMsts;
             std::vector<std::string> args{"sh", "-c", kShellLoop, "sh", fixture.Path().string(),
                                           shellMsts ? ".QKTS" : ".QKBP"};
             args.insert(args.end(), bases.begin(), bases.end());
             Check(Spawn(args), "the shell loop");
         }, {}}};
    // Each call starts with nothing dirty, so that no side pays the writeback
    // of the one before.
    RunRounds({&f.core, &f.floor}, rounds, 0, [] { ::sync(); });
    RunRounds({&f.shell}, shellRounds, 0, [] { ::sync(); });
    Check(failures == 0, "a switch failed");
    return f;
}

// The scan of names made to collide in a hash of their folded form, against
// the scan of as many plain names of the same length.
struct CollisionFigures {
    std::size_t count;
    Contestant colliding, plain;
};

CollisionFigures BenchCollidingNames(const fs::path& root, std::size_t count, int rounds)
{
    Fixture colliding(root, "colliding"), plain(root, "plain");
    MakeNames(colliding.Path(), count, true);
    MakeNames(plain.Path(), count, false);
    const fs::path collidingDir = colliding.Dir(), plainDir = plain.Dir();
    CollisionFigures f{count,
                       {"ScanLocos, colliding", [&] { gSink = loco::ScanLocos(collidingDir).size(); }, {}},
                       {"ScanLocos, plain", [&] { gSink = loco::ScanLocos(plainDir).size(); }, {}}};
    RunRounds({&f.colliding, &f.plain}, rounds, 0.05);
    return f;
}

// The switch of locomotives whose variants lie behind a hostile way: all
// switched, or all refused where the way is longer than the walk takes.
// The floor: the kernel's own look-up of each variant, following its links.
struct WayFigures {
    std::string title;
    bool refused;
    Contestant zandrel, lookUp;
};

WayFigures BenchWay(const fs::path& root, const std::string& title, std::size_t locos, bool refused, int rounds,
                    const std::function<void(const fs::path& top, const fs::path& game)>& make)
{
    // Short names: a link's text may not be longer than a path.
    Fixture top(root, "way");
    const fs::path game = top.Path() / "g";
    fs::create_directory(game);
    make(top.Path(), game);
    const fs::path dir = game / "";
    // The scan lists none whose way is longer than the walk takes; the
    // switch is handed their engines all the same, as a list read before
    // the ways were made longer would.
    loco::LocoList list = loco::ScanLocos(dir);
    Check(list.size() == (refused ? 0 : locos), "the way's fixture");
    if (refused)
        for (const auto& entry : fs::directory_iterator(game))
            if (entry.path().extension() == loco::kEngineExt)
                list.push_back(entry.path().filename());
    Check(list.size() == locos, "the way's fixture");
    std::vector<std::string> variants;
    for (const fs::path& engine : list)
        variants.push_back((game / loco::ReplaceExtension(engine, loco::kMstsExt)).string());
    std::size_t switched = 0, failed = 0;
    WayFigures f{title, refused,
                 {"SwitchLocos", [&] {
                      loco::SwitchLocos(loco::lvMSTS, dir, list, [&](const fs::path&) { ++switched; },
                                        [&](const loco::FailureMessage&) { ++failed; });
                  }, {}},
                 {"stat of each variant", [&] {
                      struct stat st {};
                      for (const std::string& variant : variants)
                          Check(::stat(variant.c_str(), &st) == 0, "stat " + variant);
                  }, {}}};
    RunRounds({&f.zandrel, &f.lookUp}, rounds, 0);
    Check((refused ? switched : failed) == 0, refused ? "a switch behind a way too long" : "a switch behind the way failed");
    return f;
}

// The kernel's 40 links, each down a tree of its own: of 2,000 folders, and
// of as many as make the longest way the walk takes (2,048 components).
std::vector<WayFigures> BenchLinks(const fs::path& root, int rounds)
{
    constexpr std::size_t kLinks = 40, kLocos = 20, kMostComponents = 2048;
    // Each link's text: the fixture's folder, its tree, the folders, the next.
    const std::size_t prefix = Components(root / "zandrel-bench-way") + 2;
    const std::size_t depth = kMostComponents / kLinks - prefix;
    std::vector<WayFigures> rows;
    for (const auto& [folders, refused] : {std::pair<std::size_t, bool>{2000, true}, {depth, false}}) {
        std::cerr << "switch: 20 locomotives behind 40 links of " << folders << " folders\n";
        const std::string title = "Switch, " + std::to_string(kLocos) + " locomotives behind " +
                                  std::to_string(kLinks) + " links of " + Thousands(folders) + " folders each (" +
                                  Thousands(kLinks * (folders + prefix)) + " components" +
                                  (refused ? ", refused)" : ", switched)");
        const std::size_t n = folders;
        rows.push_back(BenchWay(root, title, kLocos, refused, rounds, [n](const fs::path& top, const fs::path& game) {
            MakeVariantsBehindLinks(top, game, kLocos, kLinks, n);
        }));
    }
    return rows;
}

std::string HostileRows(const fs::path& root, int rounds)
{
    std::cerr << "scan: 100,000 colliding names\n";
    const CollisionFigures names = BenchCollidingNames(root, 100000, rounds);
    const int wayRounds = std::min(rounds, 5);
    std::cerr << "switch: 1 locomotive behind 800 folders of 400 named users\n";
    std::vector<WayFigures> ways{BenchWay(root, "Switch, 1 locomotive behind 800 folders of 400 named users each", 1,
                                          false, wayRounds, [](const fs::path& top, const fs::path& game) {
                                              MakeVariantBehindNamedUsers(top, game, 800, 400);
                                          })};
    for (WayFigures& row : BenchLinks(root, wayRounds))
        ways.push_back(std::move(row));
    std::ostringstream out;
    const double ratio = names.colliding.Median() / names.plain.Median();
    out << "| Scan, " << Thousands(names.count) << " names made to collide | " << Duration(names.colliding.Median())
        << " | " << Thousands(names.count) << " plain names " << Duration(names.plain.Median()) << " | "
        << Fixed(ratio, 2) << " (" << RatioRange(names.colliding, names.plain) << ") | | ≤ 1.5 | "
        << Verdict(ratio, 1.5) << " |\n";
    for (const WayFigures& w : ways)
        out << "| " << w.title << " | " << Duration(w.zandrel.Median()) << " | the kernel's look-up of each variant "
            << Duration(w.lookUp.Median()) << " | " << Fixed(w.zandrel.Median() / w.lookUp.Median(), 2) << " ("
            << RatioRange(w.zandrel, w.lookUp) << ") | | < 1 s | " << Verdict(w.zandrel.Median(), 1.0) << " |\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const int rounds = options.rounds;
    const fs::path& root = options.root;
    bool hostileOnly = false;
    for (int i = 1; i + 1 < argc; i += 2)
        hostileOnly = hostileOnly || (std::string(argv[i]) == "--rows" && std::string(argv[i + 1]) == "hostile");
    try {
        if (hostileOnly) {
            std::cout << "| Figure | Zandrel | Floor | Ratio (rounds) | For intuition | Target | |\n"
                      << "|---|---|---|---|---|---|---|\n"
                      << HostileRows(root, rounds);
            return 0;
        }
        std::vector<ScanFigures> scans;
        for (const auto& [entries, locos] : {std::pair<std::size_t, std::size_t>{10, 2}, {1000, 200}, {100000, 300}}) {
            std::cerr << "scan: " << entries << " entries\n";
            scans.push_back(BenchScan(root, entries, locos, rounds));
        }
        std::vector<SwitchFigures> switches;
        for (const auto& [count, size] : {std::pair<std::size_t, std::size_t>{500, 4 << 10}, {50, 4 << 20}, {50, 16 << 20}}) {
            std::cerr << "switch: " << count << " x " << (size >> 10) << " KiB\n";
            switches.push_back(BenchSwitch(root, count, size, rounds, 2));
        }

        std::ostringstream out;
        out << "| Figure | Zandrel | Floor | Ratio (rounds) | For intuition | Target | |\n"
            << "|---|---|---|---|---|---|---|\n";
        for (const ScanFigures& s : scans) {
            const double ratio = s.scan.Median() / s.readdir.Median();
            const bool targeted = s.entries == 100000;
            out << "| Scan, " << Thousands(s.entries) << " entries | " << Duration(s.scan.Median()) << " | readdir loop "
                << Duration(s.readdir.Median()) << " | " << Fixed(ratio, 2) << " (" << RatioRange(s.scan, s.readdir)
                << ") | ls -f " << Duration(s.ls.Median()) << " | " << (targeted ? "≤ 1.5" : "") << " | "
                << (targeted ? Verdict(ratio, 1.5) : "") << " |\n";
        }
        const auto perEntry = [](const ScanFigures& s, const Contestant& c) {
            return c.Median() / static_cast<double>(s.entries);
        };
        const ScanFigures& small = scans[1];
        const ScanFigures& large = scans[2];
        const double growth = perEntry(large, large.scan) / perEntry(small, small.scan);
        out << "| Scan per entry, 1,000 → 100,000 | " << Fixed(perEntry(small, small.scan) * 1e9, 0) << " → "
            << Fixed(perEntry(large, large.scan) * 1e9, 0) << " ns | readdir loop "
            << Fixed(perEntry(small, small.readdir) * 1e9, 0) << " → " << Fixed(perEntry(large, large.readdir) * 1e9, 0)
            << " ns | " << Fixed(growth, 2) << " | | linear: ≤ 1.5 | " << Verdict(growth, 1.5) << " |\n";
        for (const SwitchFigures& s : switches) {
            const double ratio = s.core.Median() / s.floor.Median();
            const std::string size = s.size < (1 << 20) ? std::to_string(s.size >> 10) + " KiB"
                                                        : std::to_string(s.size >> 20) + " MiB";
            out << "| Switch, " << s.count << " × " << size << " | " << Duration(s.core.Median())
                << " | minimal loop " << Duration(s.floor.Median()) << " | " << Fixed(ratio, 2) << " ("
                << RatioRange(s.core, s.floor) << ") | cp, sync, mv " << Duration(s.shell.Median())
                << " | ≤ 1.2 | " << Verdict(ratio, 1.2) << " |\n";
        }
        out << HostileRows(root, rounds);
        std::cout << out.str();
    } catch (const std::exception& error) {
        std::cerr << "zandrel_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
