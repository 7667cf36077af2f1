#pragma once
// What the tests of a switch cut short (a kill, a power cut) share: a folder
// of scratch space, and a program folder of locomotives whose files' bytes
// tell every file apart, with the checks of what must hold of it afterwards.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testdir {

namespace fs = std::filesystem;

// The number in the environment variable `name`, else `otherwise`: the seed
// or the count of a run, so that a failed run can be repeated.
std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise);

// --- Scratch space -------------------------------------------------------------

// This process's own mount namespace, so that no mount of a test outlives it,
// even when it crashes. 0, or the errno that refused it.
int EnterPrivateMountNamespace();

// A fresh folder in the temp dir with a tmpfs of `options` mounted on it,
// where this process may mount one; removed with all it holds at the end.
class ScratchDir {
public:
    ScratchDir(const std::string& name, const std::string& options);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& Path() const { return path_; }
    bool OnTmpfs() const { return mounted_; }
    // Why there is no tmpfs, when there is none.
    const std::string& WhyNot() const { return why_; }

private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

// --- Contents that tell every file apart, checked without keeping a copy ----

// The bytes of a file repeat a block of its own; the block's length is prime,
// so that bytes moved by whole chunks, or another file's bytes, show.
inline constexpr std::size_t kPeriod = 4093;

std::string Block(std::uint64_t seed);
// Throws where the file cannot be written.
void WritePattern(const fs::path& file, std::size_t size, const std::string& block);
// How much of the file, from its start, is the pattern: its size when it all is.
std::size_t PatternBytes(const fs::path& file, const std::string& block);
// The file is the pattern of `size` bytes, no more and no less.
bool HasPattern(const fs::path& file, std::size_t size, const std::string& block);

// What marks a file as not touched: no rename replaced it, no write changed
// it (the kernel stamps every change of contents into the times).
struct Identity {
    ino_t inode;
    off_t size;
    timespec modified, changed;
    bool SameContents(const Identity& o) const;
    // Not even linked or renamed.
    bool operator==(const Identity& o) const;
};

std::optional<Identity> IdentityOf(const fs::path& file);

// --- The program folder ----------------------------------------------------------

enum Kind { kEngine, kMsts, kBinPatch };
inline constexpr const char* kExtensions[] = {".ENG", ".QKTS", ".QKBP"};

// How a variant must be found after the run.
enum class VariantCheck {
    kUntouched,  // its contents and its links as they were
    kUnwritten,  // its contents as they were (something else links it)
};

// A program folder "locos" of 200 locomotives, made once under `root`. Its
// engine files are hard links to pristine copies in a folder "pristine"
// beside it: a rename over an engine file leaves the pristine one alone, so
// restoring an engine between runs is a new link, not a new copy.
class LocoFolder {
public:
    static constexpr std::size_t kLocos = 200;
    // The size of each file, asked for locomotive after locomotive, kind
    // after kind.
    using Sizes = std::function<std::size_t(std::size_t loco, Kind kind)>;

    LocoFolder(const fs::path& root, const std::string& prefix, const Sizes& sizes, VariantCheck check);

    const fs::path& Dir() const { return locos_; }

    // Everything wrong with the folder after a run that may have been cut
    // short while switching to `variant`; empty when nothing is. An engine
    // file that is still its pristine inode, never written, holds its old
    // contents; any other is read and compared byte for byte. `switched`
    // counts the engines that are the variant, `temporaries` the temporaries
    // of ours that lie in the folder.
    std::vector<std::string> Problems(Kind variant, std::size_t& switched, std::size_t& temporaries) const;

    // Every engine file as before the first run.
    void RestoreEngines() const;
    void RemoveTemporaries() const;

    // Every file read back whole: the variants, and the pristine engines
    // that the untouched engine files share their bytes with.
    bool AllBytesWhole() const;

    std::uint64_t TotalBytes(Kind kind) const;

private:
    struct Loco {
        std::string base;
        std::size_t sizes[3];
        std::string blocks[3];
        fs::path File(const fs::path& dir, Kind kind) const { return dir / (base + kExtensions[kind]); }
    };

    bool Pristine(std::size_t i, const std::optional<Identity>& engine) const;

    fs::path locos_, pristine_;
    VariantCheck check_;
    std::vector<Loco> locos_list_;
    std::set<std::string> engines_;
    std::vector<Identity> pristineIds_;
    std::map<fs::path, Identity> variants_;
};

}  // namespace testdir
