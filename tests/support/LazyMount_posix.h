#pragma once
// The lazy file system of tests/lazyfs mounted for a test, and what it
// reports when it ends.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testdir {

// The whole of a file, as bytes.
std::string ReadAll(const std::filesystem::path& file);

// The counts the lazy file system prints when it ends: "lazyfs ops=812 ...".
using Report = std::map<std::string, unsigned long>;
Report ParseReport(const std::string& text);

// A lazy file system (the program `program`) over `backing` on
// `mountpoint`, started with `options`, for as long as it lives; its output
// goes to files in `logs`.
class LazyMount {
public:
    LazyMount(const std::filesystem::path& program, const std::filesystem::path& backing,
              const std::filesystem::path& mountpoint, const std::filesystem::path& logs,
              const std::vector<std::string>& options);
    ~LazyMount() { Unmount(); }
    LazyMount(const LazyMount&) = delete;
    LazyMount& operator=(const LazyMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return why_; }
    // libfuse's code for a mount the system refused.
    bool RefusedBySystem() const { return exitCode_ == 3 || exitCode_ == 4; }

    // The power cut, now.
    void Cut() const;

    // Unmounts and waits for the file system to end: only then does the
    // backing folder hold what the disk would. Its counts, or nothing.
    std::optional<Report> Unmount();

private:
    std::filesystem::path mountpoint_, out_, err_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    int exitCode_ = 0;
    std::string why_;
};

}  // namespace testdir
