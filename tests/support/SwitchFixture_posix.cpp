/*
 * Sets up scratch space and a folder of locomotives for interrupted switches, then judges what a
 * run left behind. Every file's bytes come from a block with its own seed, so contents can be
 * checked from the seed's block and a size alone. LocoFolder records the inode, size and times of
 * the files when it makes them; Problems compares against these first and reads only engines that
 * no longer match. RestoreEngines and RemoveTemporaries bring the folder back for the next run,
 * with the pristine copies as the source.
 */
#include "SwitchFixture_posix.h"

#include "ChildProcess_posix.h"
#include "Names.h"
#include "loco/Locos.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testdir {

// The fallback serves only when the variable is unset. Text that does not start with a number
// gives 0.
std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : otherwise;
}

int EnterPrivateMountNamespace()
{
    // The static makes the process leave the shared namespace once; later calls return the first
    // result, a failure included.
    static const int result = UnshareMounts();
    return result;
}

ScratchDir::ScratchDir(const std::string& name, const std::string& options)
{
    // mkdtemp writes the chosen letters over the X's in place, so it needs a string of its own to
    // change, and that string is the path afterwards.
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    int error = EnterPrivateMountNamespace();
    // The mount is tried only inside the private namespace, so it cannot appear in the system's
    // own. When either step fails, the plain folder stays usable and why_ keeps that step's error.
    if (error == 0 && ::mount("zandrel-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        error = errno;
    mounted_ = error == 0;
    if (!mounted_)
        why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(error);
}

ScratchDir::~ScratchDir()
{
    // The unmount comes first because a mountpoint cannot be removed while something is mounted on
    // it. MNT_DETACH lets it succeed even with files still open there.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The standard fixes the sequence of mt19937_64, so a seed gives the same block in every run.
std::string Block(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string block(kPeriod, '\0');
    for (char& c : block)
        c = static_cast<char>(random());
    return block;
}

void WritePattern(const fs::path& file, std::size_t size, const std::string& block)
{
    std::string chunk;
    // 256 blocks make 1047808 bytes, just short of 1 MiB, so the chunk ends up as 257 blocks or
    // 1051901 bytes. Cut at exactly 1 MiB, the pattern would break at every chunk's end.
    while (chunk.size() < (std::size_t{1} << 20))
        chunk += block;  // a whole number of periods, so that chunks join up
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < size; done += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    if (!out.good())
        throw std::runtime_error("cannot write " + file.string());
}

std::size_t PatternBytes(const fs::path& file, const std::string& block)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(std::size_t{1} << 20);
    std::size_t offset = 0;
    // The last read comes up short and sets the stream's fail state, but gcount still gives its
    // bytes, which are checked before the loop ends. A file that cannot be opened gives 0.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got;) {
            // These chunks are not whole periods, so the phase comes from the position in the
            // file: the second chunk starts at 1048576, which is 768 into a block, and its first
            // comparison covers 3325 bytes.
            const std::size_t phase = (offset + i) % kPeriod;
            const std::size_t n = std::min(kPeriod - phase, got - i);
            // The result on a mismatch is the start of the compared piece, not the exact byte, so
            // it can fall short of the true length by less than one period.
            if (std::memcmp(chunk.data() + i, block.data() + phase, n) != 0)
                return offset + i;
            i += n;
        }
        offset += got;
    }
    return offset;
}

bool HasPattern(const fs::path& file, std::size_t size, const std::string& block)
{
    std::error_code error;
    // The size is asked first, which spares reading a file of the wrong length, and sets error
    // before that is tested.
    return fs::file_size(file, error) == size && !error && PatternBytes(file, block) == size;
}

// The change time is left out here because adding or removing a hard link moves it without
// touching the contents.
bool Identity::SameContents(const Identity& o) const
{
    return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

bool Identity::operator==(const Identity& o) const
{
    return SameContents(o) && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

// lstat does not follow a symbolic link, so a link put in a file's place shows up as a different
// inode.
std::optional<Identity> IdentityOf(const fs::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

LocoFolder::LocoFolder(const fs::path& root, const std::string& prefix, const Sizes& sizes, VariantCheck check)
    : locos_(root / "locos"), pristine_(root / "pristine"), check_(check)
{
    fs::create_directory(locos_);
    fs::create_directory(pristine_);
    for (std::size_t i = 0; i < kLocos; ++i) {
        Loco loco{prefix + std::to_string(i), {}, {}};
        for (const Kind kind : {kEngine, kMsts, kBinPatch}) {
            loco.sizes[kind] = sizes(i, kind);
            // Locomotive 0 gets the seeds 1, 2 and 3, locomotive 1 gets 4, 5 and 6, so no two
            // files share a seed.
            loco.blocks[kind] = Block(i * 3 + static_cast<std::uint64_t>(kind) + 1);
            WritePattern(loco.File(kind == kEngine ? pristine_ : locos_, kind), loco.sizes[kind], loco.blocks[kind]);
        }
        fs::create_hard_link(loco.File(pristine_, kEngine), loco.File(locos_, kEngine));
        engines_.insert(loco.base + kExtensions[kEngine]);
        // Both names lead to one inode, so this identity also fits the engine file in the program
        // folder until something replaces it.
        pristineIds_.push_back(*IdentityOf(loco.File(pristine_, kEngine)));
        for (const Kind kind : {kMsts, kBinPatch})
            variants_[loco.File(locos_, kind)] = *IdentityOf(loco.File(locos_, kind));
        locos_list_.push_back(std::move(loco));
    }
}

bool LocoFolder::Pristine(std::size_t i, const std::optional<Identity>& engine) const
{
    return engine && engine->SameContents(pristineIds_[i]);
}

std::vector<std::string> LocoFolder::Problems(Kind variant, std::size_t& switched, std::size_t& temporaries) const
{
    std::vector<std::string> problems;
    switched = temporaries = 0;
    std::set<std::string> expected = engines_;
    for (const auto& [file, identity] : variants_) {
        expected.insert(file.filename().string());
        const auto now = IdentityOf(file);
        // Where something else links the variants, their change times move legitimately, so only
        // the contents' identity is compared then.
        const bool untouched = now && (check_ == VariantCheck::kUntouched ? *now == identity : now->SameContents(identity));
        if (!untouched)
            problems.push_back("variant touched: " + file.filename().string());
    }
    for (const auto& entry : fs::directory_iterator(locos_)) {
        const std::string name = entry.path().filename().string();
        // Temporaries are counted, not reported, since a run cut short may leave them. One that is
        // not a regular file falls through and is reported as stray.
        if (loco::files::IsTemporaryName(name) && entry.is_regular_file())
            ++temporaries;
        else if (!expected.contains(name))
            problems.push_back("stray file: " + name);
    }
    for (std::size_t i = 0; i < kLocos; ++i) {
        const Loco& loco = locos_list_[i];
        const fs::path engine = loco.File(locos_, kEngine);
        const auto identity = IdentityOf(engine);
        // An engine that still has its pristine inode, size and write time is settled without
        // reading, which keeps the check quick for 200 locomotives.
        if (Pristine(i, identity))
            continue;
        if (!identity) {
            problems.push_back("engine missing: " + loco.base);
            continue;
        }
        const auto size = static_cast<std::size_t>(identity->size);
        // The size and every byte must fit before an engine counts as switched. A new inode with
        // the old contents is accepted too, but not counted; a mixture or a partial copy is a
        // problem.
        if (size == loco.sizes[variant] && PatternBytes(engine, loco.blocks[variant]) == size)
            ++switched;
        else if (size != loco.sizes[kEngine] || PatternBytes(engine, loco.blocks[kEngine]) != size)
            problems.push_back("engine neither old nor variant: " + loco.base + " (" + std::to_string(size) +
                               " bytes, " + std::to_string(PatternBytes(engine, loco.blocks[variant])) +
                               " of them the variant's, which has " + std::to_string(loco.sizes[variant]) + ")");
    }
    // The program's own scan must still list exactly the engines, so a leftover that it would take
    // for a locomotive shows here even if it was counted as a temporary above.
    std::set<std::string> listed;
    for (const fs::path& entry : loco::ScanLocos(locos_.string() + "/"))
        listed.insert(entry.string());
    if (listed != engines_)
        problems.push_back("a later scan lists " + std::to_string(listed.size()) + " entries, not the " +
                           std::to_string(engines_.size()) + " locomotives");
    return problems;
}

void LocoFolder::RestoreEngines() const
{
    for (std::size_t i = 0; i < kLocos; ++i) {
        const fs::path engine = locos_list_[i].File(locos_, kEngine);
        if (Pristine(i, IdentityOf(engine)))
            continue;
        // The old name has to go first, as create_hard_link fails on an existing one. Removing a
        // missing file is no error, so a lost engine is restored as well.
        fs::remove(engine);
        fs::create_hard_link(locos_list_[i].File(pristine_, kEngine), engine);
    }
}

void LocoFolder::RemoveTemporaries() const
{
    for (const auto& entry : fs::directory_iterator(locos_))
        if (loco::files::IsTemporaryName(entry.path().filename().native()))
            fs::remove(entry.path());
}

bool LocoFolder::AllBytesWhole() const
{
    return std::all_of(locos_list_.begin(), locos_list_.end(), [this](const Loco& loco) {
        return HasPattern(loco.File(pristine_, kEngine), loco.sizes[kEngine], loco.blocks[kEngine]) &&
               HasPattern(loco.File(locos_, kMsts), loco.sizes[kMsts], loco.blocks[kMsts]) &&
               HasPattern(loco.File(locos_, kBinPatch), loco.sizes[kBinPatch], loco.blocks[kBinPatch]);
    });
}

std::uint64_t LocoFolder::TotalBytes(Kind kind) const
{
    std::uint64_t total = 0;
    for (const Loco& loco : locos_list_)
        total += loco.sizes[kind];
    return total;
}

}  // namespace testdir
