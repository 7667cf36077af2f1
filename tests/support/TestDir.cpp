/*
 * Makes a uniquely named directory under the system's temporary one and reads and writes test
 * files in it by names joined to its path. The destructor first gives back the permissions a case
 * took away, then deletes the whole tree.
 */
#include "TestDir.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testdir {

TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto name = "zandrel-test-" + std::to_string(seed()) + "-" + std::to_string(counter++);
        const fs::path candidate = fs::temp_directory_path() / name;
        // False means the name is already there, so the next attempt draws another; a directory
        // that exists is never adopted.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir()
{
    // A destructor must not throw, so errors end here.
    std::error_code ignored;
    SetDirectoryReadOnly(path_, false);
    // The iterator enters a directory only on increment, after the body has made it accessible to
    // its owner.
    for (fs::recursive_directory_iterator it(path_, ignored), end; !ignored && it != end; it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path TempDir::Dir() const
{
    fs::path dir = path_;
    dir += fs::path::preferred_separator;
    return dir;
}

void TempDir::Write(const fs::path& name, std::string_view contents) const
{
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write a test file");
}

std::string TempDir::Read(const fs::path& name) const
{
    std::ifstream in(path_ / name, std::ios::binary);
    // A file that cannot be opened reads as this text, so a comparison fails showing it.
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void TempDir::MakeDir(const fs::path& name) const
{
    fs::create_directory(path_ / name);
}

std::set<fs::path> TempDir::Names() const
{
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.insert(entry.path().filename());
    return names;
}

void WriteLoco(const TempDir& dir, const std::string& base)
{
    dir.Write(base + ".ENG", "engine of " + base);
    dir.Write(base + ".QKTS", "msts variant of " + base);
    dir.Write(base + ".QKBP", "bin patch variant of " + base);
}

std::string Numbered(std::size_t size, std::size_t from)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('A' + (from + i) % 251);
    return bytes;
}

}  // namespace testdir
