// Many durable replaces at once: the floor of one flush at a time against
// floors that keep several flushes in flight, and the core's switch beside
// them. Every floor keeps the rule of a durable replace: a temporary's bytes
// are flushed before its rename over the engine file, the renames come in
// list order, and the folder is flushed once after the last one.
//
//   zandrel_flush_bench [--rounds N] [--dir DIR] [--cases 500x4K,5000x4K,50x4M]
//
// Prints one Markdown table: per floor its median in each case, and its
// ratio to one flush at a time in the same rounds. DIR (default: the temp
// dir) holds the fixtures; its file system is what is measured.

#include "loco/Locos.h"
#include "Rounds.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

void Check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// One case: `count` locomotives whose files are `size` bytes each.
struct Case {
    std::size_t count, size;
    std::string Name() const
    {
        return Thousands(count) + " × " +
               (size < (1 << 20) ? std::to_string(size >> 10) + " KiB" : std::to_string(size >> 20) + " MiB");
    }
};

// The run at hand: the folder, the variant copied, the list.
struct Run {
    int dir;
    const char* ext;
    const std::vector<std::string>& bases;
    std::size_t size;

    std::string Temporary(std::size_t i) const { return ".flush-tmp-" + std::to_string(i); }

    // Entry i's variant copied by the kernel into its temporary; the
    // temporary's descriptor, open.
    int Copy(std::size_t i) const
    {
        const int in = ::openat(dir, (bases[i] + ext).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::openat(dir, Temporary(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        Check(in >= 0 && out >= 0, "open " + bases[i]);
        ssize_t n;
        while ((n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0)) > 0) {
        }
        Check(n == 0 && ::close(in) == 0, "copy " + bases[i]);
        return out;
    }

    // Entry i's flushed temporary closed and renamed over its engine file.
    void Publish(std::size_t i, int fd) const
    {
        Check(::close(fd) == 0, "close");
        Check(::renameat(dir, Temporary(i).c_str(), dir, (bases[i] + ".ENG").c_str()) == 0, "rename");
    }

    void FlushFolder() const { Check(::fsync(dir) == 0, "flush the folder"); }
};

// Today's floor: copy, flush, rename, one entry after the other.
void OneAtATime(const Run& run)
{
    for (std::size_t i = 0; i < run.bases.size(); ++i) {
        const int fd = run.Copy(i);
        Check(::fsync(fd) == 0, "flush");
        run.Publish(i, fd);
    }
    run.FlushFolder();
}

// Every temporary written, then all flushed at once from `threads` threads,
// then all renamed in order: what the disk can do with the work when nothing
// holds it back.
void Batched(const Run& run, std::size_t threads)
{
    std::vector<int> fds;
    for (std::size_t i = 0; i < run.bases.size(); ++i)
        fds.push_back(run.Copy(i));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < fds.size();)
                if (::fsync(fds[i]) != 0)
                    failed = true;
        });
    for (std::thread& thread : pool)
        thread.join();
    Check(!failed, "flush");
    for (std::size_t i = 0; i < fds.size(); ++i)
        run.Publish(i, fds[i]);
    run.FlushFolder();
}

// How much may be in flight at once: temporaries written and not yet
// renamed, and their bytes. One entry is always let in, however large.
struct Window {
    std::size_t entries, bytes;
    bool Full(std::size_t inFlight, std::size_t size) const
    {
        return inFlight > 0 && (inFlight >= entries || (inFlight + 1) * size > bytes);
    }
};

// Threads that flush the temporaries handed to them, and tell which are done.
class FlushPool {
public:
    FlushPool(std::size_t threads, std::size_t entries) : done_(entries, 0)
    {
        for (std::size_t t = 0; t < threads; ++t)
            threads_.emplace_back([this] { Serve(); });
    }
    ~FlushPool()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    FlushPool(const FlushPool&) = delete;
    FlushPool& operator=(const FlushPool&) = delete;

    void Flush(std::size_t i, int fd)
    {
        {
            const std::lock_guard lock(mutex_);
            queue_.emplace_back(i, fd);
        }
        work_.notify_one();
    }
    bool Done(std::size_t i)
    {
        const std::lock_guard lock(mutex_);
        return done_[i] != 0;
    }
    // Waits for entry i's flush; false where it failed.
    bool Wait(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_[i] != 0; });
        return done_[i] == 1;
    }

private:
    void Serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            const auto [i, fd] = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const bool ok = ::fsync(fd) == 0;
            lock.lock();
            done_[i] = ok ? 1 : 2;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::pair<std::size_t, int>> queue_;
    std::vector<char> done_;  // 0 in flight, 1 flushed, 2 failed
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Design (a): each temporary handed to a pool of threads to flush as soon as
// it is written; entry i renamed once its flush has returned and every entry
// before it is renamed. With `writeBack`, each temporary's write-back is
// started (sync_file_range) before it is handed over, as (b) does. With
// `adaptive`, the flushes are made on this thread, each followed by its
// rename, for as long as each returns within kQuickFlush (a file system
// with nothing to wait for); the pool is started at the first one that
// takes longer.
constexpr auto kQuickFlush = std::chrono::microseconds(100);

void Pool(const Run& run, std::size_t threads, Window window, bool writeBack = false, bool adaptive = false)
{
    const std::size_t n = run.bases.size();
    std::optional<FlushPool> pool;
    if (!adaptive)
        pool.emplace(threads, n);
    std::vector<int> fds(n, -1);
    std::size_t next = 0;  // the first entry not yet renamed
    const auto publish = [&] {
        Check(pool->Wait(next), "flush");
        run.Publish(next, fds[next]);
        ++next;
    };
    for (std::size_t i = 0; i < n; ++i) {
        while (window.Full(i - next, run.size))
            publish();
        fds[i] = run.Copy(i);
        Check(!writeBack || ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE) == 0, "start the write-back");
        if (!pool) {
            const auto start = Clock::now();
            Check(::fsync(fds[i]) == 0, "flush");
            if (Clock::now() - start > kQuickFlush)
                pool.emplace(threads, n);
            run.Publish(i, fds[i]);
            next = i + 1;
            continue;
        }
        pool->Flush(i, fds[i]);
        while (next <= i && pool->Done(next))
            publish();
    }
    while (next < n)
        publish();
    run.FlushFolder();
}

// Design (b): each temporary's write-back started as soon as it is written
// (sync_file_range), and the flushes made in list order on this thread,
// each followed by its rename, the window's length behind the writes.
void WriteBackFirst(const Run& run, Window window)
{
    std::deque<std::pair<std::size_t, int>> inFlight;
    const auto publish = [&] {
        const auto [i, fd] = inFlight.front();
        inFlight.pop_front();
        Check(::fsync(fd) == 0, "flush");
        run.Publish(i, fd);
    };
    for (std::size_t i = 0; i < run.bases.size(); ++i) {
        while (window.Full(inFlight.size(), run.size))
            publish();
        const int fd = run.Copy(i);
        Check(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0, "start the write-back");
        inFlight.emplace_back(i, fd);
    }
    while (!inFlight.empty())
        publish();
    run.FlushFolder();
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Every contestant's name, in the order of the table, and how it switches.
struct Floor {
    std::string name;
    std::function<void(const Run&)> run;
};

std::vector<Floor> Floors()
{
    std::vector<Floor> floors{{"one flush at a time", OneAtATime},
                              {"batched: write all, flush all from 16 threads, rename all",
                               [](const Run& run) { Batched(run, 16); }}};
    for (const auto& [threads, entries] :
         {std::pair<std::size_t, std::size_t>{4, 16}, {16, 16}, {16, 64}, {16, 256}, {64, 256}})
        floors.push_back({"(a) pool of " + std::to_string(threads) + " threads, window " + std::to_string(entries) +
                              " / 64 MiB",
                          [threads, entries](const Run& run) { Pool(run, threads, {entries, 64 * kMiB}); }});
    for (const std::size_t entries : {std::size_t{16}, std::size_t{64}, std::size_t{256}})
        floors.push_back({"(b) write-back started, flushes in order, window " + std::to_string(entries) + " / 64 MiB",
                          [entries](const Run& run) { WriteBackFirst(run, {entries, 64 * kMiB}); }});
    floors.push_back({"(a) and (b): write-back started, then the pool of 16 threads, window 64 / 64 MiB",
                      [](const Run& run) { Pool(run, 16, {64, 64 * kMiB}, true); }});
    floors.push_back({"(a), the pool started at the first flush that waits: 16 threads, window 64 / 64 MiB",
                      [](const Run& run) { Pool(run, 16, {64, 64 * kMiB}, false, true); }});
    return floors;
}

struct Figures {
    Case what;
    std::vector<Contestant> sides;  // the core's switch first, then Floors()
};

Figures BenchCase(const fs::path& root, const Case& c, int rounds)
{
    Fixture fixture(root, "flush");
    std::mt19937_64 random(c.count * 131 + c.size);
    std::vector<std::string> bases;
    std::vector<std::uint64_t> words(c.size / 8 + 1);
    for (std::size_t i = 0; i < c.count; ++i) {
        bases.push_back(LocoBase(i));
        for (const char* ext : {".QKBP", ".QKTS", ".ENG"}) {
            std::generate(words.begin(), words.end(), std::ref(random));
            const int fd = ::open((fixture.Path() / (bases.back() + ext)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            Check(fd >= 0 && ::write(fd, words.data(), c.size) == static_cast<ssize_t>(c.size) && ::close(fd) == 0,
                  "write the fixture");
        }
    }
    const loco::LocoList locos = loco::ScanLocos(fixture.Dir());
    Check(locos.size() == c.count, "the fixture's scan");
    const int dir = ::open(fixture.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(dir >= 0, "open the fixture");

    // Each side flips between the two variants, so that every run copies.
    std::vector<Floor> floors = Floors();
    std::vector<char> msts(floors.size() + 1, 0);
    std::size_t failures = 0;
    Figures f{c, {}};
    f.sides.reserve(floors.size() + 1);
    f.sides.push_back({"SwitchLocos today", [&] {
                           msts[0] = !msts[0];
                           loco::SwitchLocos(msts[0] ? loco::lvMSTS : loco::lvBinPatch, fixture.Dir(), locos,
                                             [](const fs::path&) {},
                                             [&](const loco::FailureMessage&) { ++failures; });
                       }, {}});
    for (std::size_t k = 0; k < floors.size(); ++k)
        f.sides.push_back({floors[k].name, [&, k] {
                               msts[k + 1] = !msts[k + 1];
                               floors[k].run(Run{dir, msts[k + 1] ? ".QKTS" : ".QKBP", bases, c.size});
                           }, {}});
    std::vector<Contestant*> sides;
    for (Contestant& side : f.sides)
        sides.push_back(&side);
    // Each call starts with nothing dirty: no side pays the write-back of
    // the one before.
    RunRounds(sides, rounds, 0, [] { ::sync(); });
    ::close(dir);
    Check(failures == 0, "a switch failed");
    return f;
}

std::vector<Case> ParseCases(int argc, char** argv)
{
    std::string list = "500x4K,5000x4K,50x4M";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--cases")
            list = argv[i + 1];
    std::vector<Case> cases;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        char* unit = nullptr;
        const std::size_t count = std::strtoul(item.c_str(), &unit, 10);
        std::size_t size = 0;
        if (*unit == 'x')
            size = std::strtoul(unit + 1, &unit, 10) << (*unit == 'M' ? 20 : *unit == 'K' ? 10 : 0);
        if (count == 0 || size == 0)
            throw std::runtime_error("a case is COUNTxSIZE, SIZE in K or M: " + item);
        cases.push_back({count, size});
    }
    return cases;
}

std::string Table(const std::vector<Figures>& figures)
{
    std::ostringstream out;
    out << "| Switch or floor |";
    for (const Figures& f : figures)
        out << " " << f.what.Name() << " |";
    out << "\n|---|";
    for (std::size_t i = 0; i < figures.size(); ++i)
        out << "---|";
    out << "\n";
    for (std::size_t k = 0; k < figures.front().sides.size(); ++k) {
        out << "| " << figures.front().sides[k].name << " |";
        for (const Figures& f : figures) {
            const Contestant& side = f.sides[k];
            const Contestant& floor = f.sides[1];
            out << " " << Duration(side.Median());
            if (k != 1)
                out << ", " << Fixed(side.Median() / floor.Median(), 2) << " (" << RatioRange(side, floor) << ")";
            out << " |";
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    // The batched floor holds every temporary open at once.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        std::vector<Figures> figures;
        for (const Case& c : ParseCases(argc, argv)) {
            std::cerr << "flush: " << c.Name() << "\n";
            figures.push_back(BenchCase(options.root, c, options.rounds));
        }
        std::cout << Table(figures);
    } catch (const std::exception& error) {
        std::cerr << "zandrel_flush_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
