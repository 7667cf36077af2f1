// The switch as a user starts it, through the real window, against the
// core's switch alone on the same fixture: what the window adds per entry.
// Builds for every backend, so the same program measures Qt and Win32.
//
//   zandrel_window_bench [--rounds N] [--dir DIR] [--counts N,N...]
//
// Prints Markdown rows for docs/performance.md.
#include "loco/Locos.h"
#include "Rounds.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using namespace bench;

void WriteRandomFile(const fs::path& file, std::size_t size, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

struct WindowFigures {
    std::size_t count;
    Contestant window, core, handOver;
};

// Each side flips between the two variants, so that every run really
// copies; the window's side clicks its two buttons in turn.
WindowFigures BenchWindowSwitch(TForm1& form, const Fixture& fixture, std::size_t count, int rounds)
{
    bool windowMsts = false, coreMsts = false;
    std::size_t failures = 0;
    const loco::LocoList locos = loco::ScanLocos(fixture.Dir());
    WindowFigures f{count,
        {"the window's switch", [&] {
             windowMsts = !windowMsts;
             (windowMsts ? form.TSButton : form.BPButton)->Click();
             if (static_cast<std::size_t>(form.ListBox2->Count()) != count)
                 ++failures;
         }, {}},
        {"SwitchLocos", [&] {
             coreMsts = !coreMsts;
             loco::SwitchLocos(coreMsts ? loco::lvMSTS : loco::lvBinPatch, fixture.Dir(), locos,
                               [](const fs::path&) {}, [&](const loco::FailureMessage&) { ++failures; });
         }, {}},
        // What the worker thread adds: a run's calls handed to the window's
        // thread and back, one per entry, without the files.
        {"the hand-over alone", [&] {
             TBusyRun run(form, *form.ListBox2);
             const auto call = run.OnWindow([] {});
             run.OnWorker([&] {
                 for (std::size_t i = 0; i < count; ++i)
                     call();
             });
         }, {}}};
    RunRounds({&f.window, &f.core, &f.handOver}, rounds, 0);
    if (failures != 0)
        throw std::runtime_error("a switch failed");
    return f;
}

std::string Rows(const std::vector<WindowFigures>& figures)
{
    std::ostringstream out;
    for (const WindowFigures& w : figures) {
        const double ratio = w.window.Median() / w.core.Median();
        out << "| Switch in the window, " << Thousands(w.count) << " × 4 KiB | " << Duration(w.window.Median())
            << " | SwitchLocos " << Duration(w.core.Median()) << " | " << Fixed(ratio, 2) << " ("
            << RatioRange(w.window, w.core) << ") | | ≤ 1.1 | " << Verdict(ratio, 1.1) << " |\n";
    }
    for (const WindowFigures& w : figures)
        out << "| Hand-over to the window's thread and back, " << Thousands(w.count) << " calls | "
            << Duration(w.handOver.Median() / static_cast<double>(w.count)) << " a call | | | "
            << Fixed(100 * w.handOver.Median() / w.core.Median(), 1) << " % of SwitchLocos | | |\n";
    if (figures.size() < 2)
        return out.str();
    const auto perEntry = [](const WindowFigures& w) { return w.window.Median() / static_cast<double>(w.count); };
    const double growth = perEntry(figures.back()) / perEntry(figures.front());
    out << "| Window's switch per entry, " << Thousands(figures.front().count) << " → "
        << Thousands(figures.back().count) << " | " << Fixed(perEntry(figures.front()) * 1e6, 0) << " → "
        << Fixed(perEntry(figures.back()) * 1e6, 0) << " µs | | " << Fixed(growth, 2)
        << " | | linear: ≤ 1.2 | " << Verdict(growth, 1.2) << " |\n";
    return out.str();
}

int Run(const fs::path& root, int rounds, const std::vector<std::size_t>& counts)
{
    std::vector<WindowFigures> figures;
    for (const std::size_t count : counts) {
        std::cerr << "window switch: " << count << " x 4 KiB\n";
        Fixture fixture(root, "window");
        std::mt19937_64 random(count);
        for (std::size_t i = 0; i < count; ++i)
            for (const char* ext : {".QKBP", ".QKTS", ".ENG"})
                WriteRandomFile(fixture.Path() / (LocoBase(i) + ext), 4 << 10, random);
        TForm1 form([&fixture] { return fixture.Dir(); });
        if (static_cast<std::size_t>(form.ListBox1->Count()) != count)
            throw std::runtime_error("the window's fixture");
        // From inside the event loop, with the window up, as a click comes.
        widgets::testing::RunSoon([&] {
            figures.push_back(BenchWindowSwitch(form, fixture, count, rounds));
            form.Close();
        });
        Application->Run(form);
    }
    std::cout << Rows(figures);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, {500, 5000});
    try {
        TApplication application(ExecutableName());
        return Run(options.root, options.rounds, options.counts);
    } catch (const std::exception& error) {
        std::cerr << "zandrel_window_bench: " << error.what() << "\n";
        return 1;
    }
}
