#pragma once
// Sparse files for the POSIX tests: a few runs of data, the rest holes, and
// the check that a copy of one has every run at its own offset and keeps
// its holes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testdir {

namespace fs = std::filesystem;

struct Extent {
    off_t offset;
    std::string bytes;
};

struct SparseShape {
    off_t size;
    std::vector<Extent> extents;  // in order, apart
    off_t allocatedBelow;         // a copy that kept the holes takes less disk than this
};

// Writes `shape` into `file`, made anew or cut to nothing first.
bool WriteSparse(const fs::path& file, const SparseShape& shape);
// Writes the extents of `shape` into the existing `file` and gives it its size.
bool AddExtents(const fs::path& file, const SparseShape& shape);

// Where `file` takes less disk than its size: a file system that keeps holes.
bool KeepsHoles(const fs::path& file);

// Everything in which `file` is not a copy of `shape` that kept its holes:
// its size, the bytes of each extent at its offset, zeros between them, data
// found (SEEK_DATA) well inside a hole, more disk taken than allowed. Empty
// where it is one.
std::vector<std::string> SparseCopyProblems(const fs::path& file, const SparseShape& shape);

}  // namespace testdir
