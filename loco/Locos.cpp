#include "loco/Locos.h"

#include "SwitchRun.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace loco {
namespace {

namespace fs = std::filesystem;
using files::NativeString;
using files::NativeView;

// The fixed names are plain ASCII, so comparing them needs no locale: an
// ASCII letter is only ever the same as its other case. This holds on every
// file system we meet: no other character folds to an ASCII letter there.
bool AsciiEqualIgnoringCase(NativeView a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](auto x, char y) {
               // `b` is one of our fixed ASCII names, so the cast keeps its value.
               return (x & ~0x7F) == 0 &&
                      files::AsciiLower(x) == files::AsciiLower(static_cast<fs::path::value_type>(y));
           });
}

bool StartsWithIgnoringCase(NativeView name, std::string_view prefix)
{
    return name.size() >= prefix.size() &&
           AsciiEqualIgnoringCase(name.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringCase(NativeView name, std::string_view suffix)
{
    return name.size() >= suffix.size() &&
           AsciiEqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

bool MatchesPattern(NativeView name)
{
    return name.size() >= kPatternPrefix.size() + kBinPatchExt.size() &&
           StartsWithIgnoringCase(name, kPatternPrefix) &&
           EndsWithIgnoringCase(name, kBinPatchExt);
}

// The names the scan and the switch ever look up: the three files of a
// locomotive of the family. Everything else in the directory is passed over
// at the cost of a few compares.
bool IsFamilyName(NativeView name)
{
    return StartsWithIgnoringCase(name, kPatternPrefix) &&
           (EndsWithIgnoringCase(name, kBinPatchExt) ||
            EndsWithIgnoringCase(name, kMstsExt) ||
            EndsWithIgnoringCase(name, kEngineExt));
}

// Names by their folded form. Where names differ only in case (possible on
// a case-sensitive file system), the one that is smallest byte by byte
// serves, whatever order they come in; it takes the place where the first
// of its spellings came. The index is a sorted vector: what it costs to
// build, O(n log n) compares of names of at most a few hundred bytes, and to
// search, O(log n) compares, holds whatever names the folder holds, where a
// hash of a fixed seed lets a folder of names made to collide turn every
// look-up into a scan of them all.
class Spellings {
public:
    // `names` in the order they came.
    explicit Spellings(const std::vector<NativeString>& names)
    {
        std::vector<NativeString> folded;
        folded.reserve(names.size());
        for (const NativeString& name : names)
            folded.push_back(files::FoldCase(name));
        std::vector<std::size_t> order(names.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Stable: the first of each folded form's spellings leads its run.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return folded[a] < folded[b]; });
        std::vector<std::size_t> firstOfRun, bestOfRun;
        for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
            const NativeString& key = folded[order[begin]];
            std::size_t best = order[begin];
            for (end = begin + 1; end < order.size() && folded[order[end]] == key; ++end)
                if (names[order[end]] < names[best])
                    best = order[end];
            firstOfRun.push_back(order[begin]);
            bestOfRun.push_back(best);
        }
        // The runs by where their first spelling came: their places in order.
        std::vector<std::size_t> runs(firstOfRun.size());
        std::iota(runs.begin(), runs.end(), std::size_t{0});
        std::sort(runs.begin(), runs.end(),
                  [&](std::size_t a, std::size_t b) { return firstOfRun[a] < firstOfRun[b]; });
        placeOfRun_.resize(runs.size());
        for (std::size_t place = 0; place < runs.size(); ++place) {
            placeOfRun_[runs[place]] = place;
            inOrder_.push_back(names[bestOfRun[runs[place]]]);
        }
        for (const std::size_t first : firstOfRun)
            sortedFolded_.push_back(std::move(folded[first]));
    }

    // The spelling that serves for `name`, or nothing where there is none.
    const NativeString* Find(NativeView name) const
    {
        const NativeString key = files::FoldCase(name);
        const auto found = std::lower_bound(sortedFolded_.begin(), sortedFolded_.end(), key);
        if (found == sortedFolded_.end() || *found != key)
            return nullptr;
        return &inOrder_[placeOfRun_[static_cast<std::size_t>(found - sortedFolded_.begin())]];
    }

    // One spelling each, in the order their first spellings came. Kept as
    // plain strings until here: a path splits its text into parts when it
    // is made, which the switch, looking names up, never needs.
    std::vector<fs::path> InOrder() const { return {inOrder_.begin(), inOrder_.end()}; }

private:
    std::vector<NativeString> inOrder_;
    std::vector<NativeString> sortedFolded_;  // each folded form once, sorted
    std::vector<std::size_t> placeOfRun_;     // for each of them, its place in inOrder_
};

// What one pass over the program directory tells of the family's files.
class LocoFiles {
public:
    // The switch only resolves names; it leaves out the candidates, which
    // cost a look at each one's attributes.
    enum Need { kNamesAndCandidates, kNamesOnly };

    explicit LocoFiles(const files::Folder& folder) : need_(kNamesAndCandidates), names_(Listed(folder))
    {
    }
    explicit LocoFiles(files::SwitchRun& run) : need_(kNamesOnly), names_(Listed(run))
    {
    }

    // Visible ".QKBP" files, in the order the directory delivered them.
    const std::vector<NativeString>& Candidates() const { return candidates_; }

    bool Has(NativeView name) const { return names_.Find(name) != nullptr; }

    // The name on disk that `name` stands for without regard to case, or
    // `name` itself where there is none.
    NativeString Resolve(NativeView name) const
    {
        const NativeString* found = names_.Find(name);
        return found != nullptr ? *found : NativeString(name);
    }

private:
    // The family's names in `listing` (a folder or a run), in the order it
    // delivers them.
    template <typename Listing>
    std::vector<NativeString> Listed(Listing& listing)
    {
        std::vector<NativeString> names;
        listing.ForEachEntry([&](const files::DirEntry& entry) {
            const NativeView name = entry.Name();
            if (!IsFamilyName(name) || !entry.IsFile())
                return;
            names.emplace_back(name);
            if (need_ == kNamesAndCandidates && MatchesPattern(name) && !entry.IsHiddenOrSystem())
                candidates_.emplace_back(name);
        });
        return names;
    }

    Need need_;
    std::vector<NativeString> candidates_;
    Spellings names_;
};

fs::path Concat(const fs::path& dir, const fs::path& name)
{
    fs::path joined = dir;
    joined += name;
    return joined;
}

// `name` with its extension, if any, replaced by `ext`.
NativeString WithExtension(NativeView name, std::string_view ext)
{
    NativeString result(name);
    for (auto i = name.size(); i-- > 0;) {
        if (files::IsPathSeparator(name[i]))
            break;
        if (name[i] == '.') {
            result.resize(i);
            break;
        }
    }
    result.append(ext.begin(), ext.end());
    return result;
}

// Replaces the engine `entry` of the folder, whose path has `dirChars`
// characters, by its variant of extension `variantExt`; `failure` learns
// why it did not.
bool SwitchOne(files::SwitchRun& run, const LocoFiles& files, std::size_t dirChars, NativeView entry,
               std::string_view variantExt, Failure& failure)
{
    const NativeString variantName = WithExtension(entry, variantExt);
    // The variant's path is the engine's with the entry's name swapped for
    // the variant's. A longer path is refused, never cut: cut, it would name
    // another file.
    if (dirChars + entry.size() > kMaxPathChars || dirChars + variantName.size() > kMaxPathChars)
        return files::Fail(failure, frPathTooLong);
    if (run.ReplaceByCopy(files.Resolve(variantName), files.Resolve(entry)))
        return true;
    failure = run.LastFailure();
    return false;
}

// The extension of the variant file that `variant` copies.
std::string_view VariantExtension(LocoVariant variant)
{
    return variant == lvMSTS ? kMstsExt : kBinPatchExt;
}

}  // namespace

fs::path ProgramDirOf(const fs::path& exe)
{
    const NativeString& text = exe.native();
    const auto lastSeparator = std::find_if(text.rbegin(), text.rend(), files::IsPathSeparator);
    return NativeString(text.begin(), lastSeparator.base());
}

fs::path DetermineProgramDir()
{
    return ProgramDirOf(ExecutablePath());
}

fs::path ReplaceExtension(const fs::path& name, std::string_view ext)
{
    return WithExtension(name.native(), ext);
}

bool MatchesPattern(const fs::path& name)
{
    return MatchesPattern(NativeView(name.native()));
}

bool SameNameIgnoringCase(const fs::path& a, const fs::path& b)
{
    return files::FoldCase(a.native()) == files::FoldCase(b.native());
}

LocoList ScanLocos(const fs::path& programDir, ScannedFolder* scanned)
{
    const files::Folder folder(programDir);
    if (scanned)
        *scanned = folder.Identity();
    const LocoFiles files(folder);
    // A locomotive whose names differ only in case is listed once, where its
    // first ".QKBP" file came, under the smallest of its spellings.
    std::vector<NativeString> engines;
    for (const NativeString& candidate : files.Candidates()) {
        if (!files.Has(WithExtension(candidate, kMstsExt)))
            continue;
        NativeString engine = WithExtension(candidate, kEngineExt);
        if (files.Has(engine))
            engines.push_back(std::move(engine));
    }
    return Spellings(engines).InOrder();
}

std::string FailureMessage::Text() const
{
    return DisplayText(enginePath) + std::string(kCannotBeChanged);
}

bool SwitchLocos(LocoVariant variant, const fs::path& programDir,
                 const LocoList& locos, const OnSwitchedFn& OnSwitched,
                 const OnFailedFn& OnFailed, const SwitchOptions& options)
{
    const std::size_t count = locos.size();
    if (count == 0)
        return true;
    // The one folder that every entry is replaced in, even if its path is
    // made to lead elsewhere meanwhile. One read of it finds the names as
    // they are on disk, in whatever case, so that the files really there are
    // the ones replaced, and clears what killed runs left.
    files::SwitchRun run(programDir);
    if (options.scanned && run.Dir().Identity() != *options.scanned) {
        for (const fs::path& entry : locos)
            OnFailed(FailureMessage{Concat(programDir, entry), {frFolderSwapped}});
        return true;
    }
    const LocoFiles files(run);
    const std::string_view variantExt = VariantExtension(variant);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path& entry = locos[i];
        Failure failure;
        if (SwitchOne(run, files, programDir.native().size(), entry.native(), variantExt, failure))
            OnSwitched(entry);
        else
            OnFailed(FailureMessage{Concat(run.FailedIn().empty() ? programDir : run.FailedIn(), entry), failure});
    }
    // Only once the renames are on the disk may the caller say so.
    return run.Commit();
}

}  // namespace loco
