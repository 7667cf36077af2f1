#pragma once
// The locomotive files: which locomotives the tool can switch, and the switch
// itself. Free of any user interface; names travel as std::filesystem::path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loco {

using LocoList = std::vector<std::filesystem::path>;

enum class LocoVariant { lvMSTS, lvBinPatch };
using enum LocoVariant;

inline constexpr std::string_view kPatternPrefix = "QK_110";
inline constexpr std::string_view kBinPatchExt = ".QKBP";
inline constexpr std::string_view kMstsExt = ".QKTS";
inline constexpr std::string_view kEngineExt = ".ENG";
inline constexpr std::string_view kCannotBeChanged =
    " kann nicht ge\u00e4ndert werden/cannot be changed.";

// Longest path, in characters, that a copy is asked to work on.
inline constexpr std::size_t kMaxPathChars = 10240;

// The part of `exe` up to and including its last path separator.
std::filesystem::path ProgramDirOf(const std::filesystem::path& exe);

// The directory of the running executable, ending with its separator; empty
// when the platform cannot tell, which is no folder at all: the scan lists
// nothing there and every entry of a switch fails.
std::filesystem::path DetermineProgramDir();

// `name` cut before its extension (from its last ".", where no separator
// follows that dot), then `ext` appended; `ext` brings its own dot.
std::filesystem::path ReplaceExtension(const std::filesystem::path& name,
                                       std::string_view ext);

// True when `name` matches "QK_110*.QKBP" without regard to letter case.
bool MatchesPattern(const std::filesystem::path& name);

// True when the two names are the same without regard to letter case.
bool SameNameIgnoringCase(const std::filesystem::path& a,
                          const std::filesystem::path& b);

// What tells the folder a scan read from any other: a switch given it works
// on that folder only, and fails every entry where `programDir` has come to
// name another folder since (renamed away and replaced, say).
// Its device and file number (on Windows its volume's serial number and
// file index).
struct ScannedFolder {
    std::uint64_t device = 0, file = 0;
    friend bool operator==(const ScannedFolder&, const ScannedFolder&) = default;
};

// The engine files of the switchable locomotives in `programDir`, in the
// order the directory delivered their ".QKBP" files. Empty when there are
// none, the directory cannot be read, or `programDir` is empty. Where
// `scanned` is given, it is set to the folder read.
LocoList ScanLocos(const std::filesystem::path& programDir, ScannedFolder* scanned = nullptr);

// Why an entry was not switched. For the tests and the benchmarks, which
// tell the causes apart; the window shows the one message whatever it is.
enum class FailureReason {
    frOther,                 // a step failed for a cause not told apart below
    frNoFolder,              // the program folder (or its shadow in the VirtualStore) cannot be opened
    frFolderSwapped,         // the program folder is no longer the one the scan read
    frPathTooLong,           // the engine's or the variant's path is longer than kMaxPathChars
    frVariantMissing,        // no variant of that name, or a link to nothing
    frVariantUnreadable,     // the variant, or a folder on its way, may not be read by us
    frVariantNotAFile,       // a folder, device or FIFO, or a file of a pseudo file system
    frVariantChanged,        // someone has it open for writing, changed it while it was copied, or swapped it
    frEngineNotAFile,        // a folder in the engine's place
    frEngineReadOnly,        // by its mode, its DOS attributes or its rights
    frEngineInUse,           // another program holds it, so that it cannot be replaced (Windows)
    frAttributesUnreadable,  // the engine's or the variant's attributes or rights cannot be read
    frAttributesNotKept,     // the new engine cannot be given the old one's
    frWouldDisclose,         // the new engine would let someone read what the variant keeps from them
    frFolderReadOnly,        // the folder refuses new files
    frDiskRefused,           // a write, a flush or a rename failed: full, an I/O error, a file too large
    frTemporarySwapped,      // another file took the temporary's name before its rename
};
using enum FailureReason;

// A failure's reason, and the system's error code where a call of the system
// failed (errno on POSIX, the Win32 error on Windows); 0 where a check of our
// own refused.
struct Failure {
    FailureReason reason = frOther;
    std::int64_t systemError = 0;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The failure message of one entry: its engine path, then kCannotBeChanged.
// The path stays a path; Text() makes display text of the whole, which is
// the same whatever `failure` says.
struct FailureMessage {
    std::filesystem::path enginePath;
    Failure failure = {};
    std::string Text() const;  // UTF-8
};

using OnSwitchedFn = std::function<void(const std::filesystem::path& entry)>;
using OnFailedFn = std::function<void(const FailureMessage& message)>;

struct SwitchOptions {
    // The folder the scan read: where `programDir` is no longer that
    // folder, every entry fails.
    std::optional<ScannedFolder> scanned = {};
};

// Copies the variant file of every entry over its engine file, in list
// order. Each entry yields exactly one callback, made before the next entry
// is started; a callback may block. Returns once the run's renames are on
// the disk: true then, or where nothing was renamed; false where the disk
// failed that last flush, so that the engines reported switched may yet
// fall back to their old files at a power cut.
bool SwitchLocos(LocoVariant variant, const std::filesystem::path& programDir,
                 const LocoList& locos, const OnSwitchedFn& OnSwitched,
                 const OnFailedFn& OnFailed, const SwitchOptions& options = {});

// The full path of the running executable, absolute; empty when the
// platform cannot tell. Never a guess from the current directory.
std::filesystem::path ExecutablePath();

// Readable UTF-8 text for a name on disk: the name itself where it is valid
// UTF-8, else its bytes read as Windows-1252. For showing only, never to be
// turned back into a name.
std::string DisplayText(const std::filesystem::path& name);

}  // namespace loco
