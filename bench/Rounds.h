#pragma once
// What the benchmarks share: timing round by round, the ratio of medians,
// the fixtures. Every figure is a ratio of two medians taken in one run,
// round by round: each round times every contestant once, so that drift of
// the machine (page cache, writeback, a neighbour's load) falls on both
// sides alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string Duration(double seconds)
{
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f µs", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

inline std::string Fixed(double value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

inline std::string Thousands(std::size_t n)
{
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// One side of a comparison, with its time per call in each round.
struct Contestant {
    std::string name;
    std::function<void()> run;
    std::vector<double> samples;
    double Median() const { return bench::Median(samples); }
};

// Seconds per call of `run`, from enough calls to last `minSeconds` (one
// call when that is 0).
inline double SecondsPerCall(const std::function<void()>& run, double minSeconds)
{
    for (std::size_t calls = 1;; calls *= 2) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < calls; ++i)
            run();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= minSeconds)
            return elapsed / static_cast<double>(calls);
    }
}

// A warm-up round, untimed, then `rounds` rounds that time every contestant
// once each. `before` runs untimed ahead of every call.
inline void RunRounds(std::vector<Contestant*> contestants, int rounds, double minSeconds,
               const std::function<void()>& before = [] {})
{
    for (Contestant* c : contestants) {
        before();
        c->run();
    }
    for (int round = 0; round < rounds; ++round)
        for (Contestant* c : contestants) {
            before();
            c->samples.push_back(SecondsPerCall(c->run, minSeconds));
        }
}

// The range of the per-round ratios a/b, to show how steady the figure is.
inline std::string RatioRange(const Contestant& a, const Contestant& b)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
        ratios.push_back(a.samples[i] / b.samples[i]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    return Fixed(*lo, 2) + "–" + Fixed(*hi, 2);
}

// A fresh directory below `root`, removed with its contents at the end.
class Fixture {
public:
    Fixture(const fs::path& root, const std::string& name) : path_(root / ("zandrel-bench-" + name))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    // With its separator at the end, as a program directory.
    fs::path Dir() const { return path_ / ""; }

private:
    fs::path path_;
};

inline std::string LocoBase(std::size_t i)
{
    char base[32];
    std::snprintf(base, sizeof base, "QK_110n%05zu", i);
    return base;
}

inline std::string Verdict(double ratio, double target)
{
    return ratio <= target ? "met" : "**missed**";
}

// What every benchmark takes on its command line: --rounds N and --dir DIR,
// and --counts N,N... where it times several sizes (`counts` then holds its
// defaults).
struct Options {
    int rounds = 5;
    fs::path root = fs::temp_directory_path();
    std::vector<std::size_t> counts;
};

inline Options ParseOptions(int argc, char** argv, std::vector<std::size_t> defaultCounts = {})
{
    Options options;
    options.counts = std::move(defaultCounts);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") {
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--dir") {
            options.root = argv[i + 1];
        } else if (option == "--counts") {
            options.counts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string count; std::getline(list, count, ',');)
                options.counts.push_back(static_cast<std::size_t>(std::max(1, std::atoi(count.c_str()))));
        }
    }
    return options;
}

}  // namespace bench
