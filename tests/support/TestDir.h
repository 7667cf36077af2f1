#pragma once
// Real temporary directories for the tests, and the few platform-specific
// steps that set up a case (attributes, permissions).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace testdir {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return path_; }
    // The directory with its separator at the end, as a program directory.
    fs::path Dir() const;
    fs::path operator/(const fs::path& name) const { return path_ / name; }

    void Write(const fs::path& name, std::string_view contents) const;
    std::string Read(const fs::path& name) const;
    void MakeDir(const fs::path& name) const;
    // Every name in the directory, as the disk holds them.
    std::set<fs::path> Names() const;

private:
    fs::path path_;
};

// Writes a locomotive's three files, each with contents that tell them apart.
void WriteLoco(const TempDir& dir, const std::string& base);

// `size` bytes that differ from offset to offset, counted from `from`: 251
// is prime, unlike any chunk or block size, so that bytes written at the
// wrong offset show.
std::string Numbered(std::size_t size, std::size_t from = 0);

// The platform's own steps; false where the file system cannot do it, so
// that the test can skip with a reason.
bool SetHidden(const fs::path& file);
bool SetSystem(const fs::path& file);
bool SetReadOnly(const fs::path& file);
// True where permission checks do not hold for this process (root on POSIX).
bool PermissionChecksBypassed();
// Makes a directory refuse new files; false where the platform cannot.
bool SetDirectoryReadOnly(const fs::path& dir, bool readOnly);
// The error code the platform's calls give for the cause that POSIX calls
// `errnoValue` (ENOSPC, EIO, EACCES, ENOENT): that value on POSIX, the Win32
// error on Windows.
std::int64_t SystemErrorFor(int errnoValue);

}  // namespace testdir
