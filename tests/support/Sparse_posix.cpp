/*
 * Builds files of data runs and holes from a SparseShape, and tells in what a copy differs from
 * that shape. Both writers go through WriteInto, which differs only in the open flags and hands
 * the descriptor to WriteExtents. The check opens the copy once, compares the size and the
 * extents, and then probes the gaps that Holes derives from the same shape. Differences are
 * collected as text rather than stopping at the first. The extents must be in order and apart, or
 * the gaps come out wrong.
 */
#include "Sparse_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testdir {
namespace {

// Data a copy may leave around a run's ends: file systems allocate whole
// blocks, a copy writes whole chunks of what it reads.
constexpr off_t kSlack = off_t{64} << 10;

// Writing at offsets leaves the space between the runs unwritten. The final ftruncate makes the
// hole after the last run, which no write reaches; a short write counts as a failure.
bool WriteExtents(int fd, const SparseShape& shape)
{
    for (const Extent& e : shape.extents)
        if (::pwrite(fd, e.bytes.data(), e.bytes.size(), e.offset) != static_cast<ssize_t>(e.bytes.size()))
            return false;
    return ::ftruncate(fd, shape.size) == 0;
}

bool WriteInto(const fs::path& file, int flags, const SparseShape& shape)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    const bool written = fd >= 0 && WriteExtents(fd, shape);
    if (fd >= 0)
        ::close(fd);
    return written;
}

// The result is cut to what was read, so a read past the end or a failed one gives a shorter
// string, which cannot equal the expected bytes.
std::string Read(int fd, off_t offset, std::size_t size)
{
    std::string bytes(size, '\1');
    const ssize_t n = ::pread(fd, bytes.data(), size, offset);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// The holes of `shape`: from each extent's end to the next one's start.
std::vector<std::pair<off_t, off_t>> Holes(const SparseShape& shape)
{
    std::vector<std::pair<off_t, off_t>> holes;
    // With 10 bytes at 0, 5 bytes at 100 and a size of 200, the holes are 10 to 100 and 105 to
    // 200. An extent at 0 makes no leading hole.
    off_t at = 0;
    for (const Extent& e : shape.extents) {
        if (e.offset > at)
            holes.emplace_back(at, e.offset);
        at = e.offset + static_cast<off_t>(e.bytes.size());
    }
    if (shape.size > at)
        holes.emplace_back(at, shape.size);
    return holes;
}

void CheckHole(int fd, off_t from, off_t to, std::vector<std::string>& problems)
{
    const std::string where = " in the hole at " + std::to_string(from);
    // Only the start and the middle are sampled, at most 4096 bytes each and never past the hole's
    // end, so a huge hole costs little.
    for (const off_t at : {from, from + (to - from) / 2}) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(4096, to - at));
        if (Read(fd, at, size) != std::string(size, '\0'))
            problems.push_back("bytes other than zeros at " + std::to_string(at) + where);
    }
    // The start moves up past at least one byte to a multiple of 64 KiB and the end moves down to
    // one: a hole from 100000 to 300000 is searched from 131072 to 262144. A hole too short for
    // that is not searched for data.
    const off_t inner = (from + kSlack) / kSlack * kSlack, innerEnd = to / kSlack * kSlack;
    if (inner >= innerEnd)
        return;
    // lseek fails with ENXIO when no data follows, which is the good case for a last hole. Data at
    // or after innerEnd belongs to the slack or to the next extent.
    const off_t data = ::lseek(fd, inner, SEEK_DATA);
    if (data >= 0 && data < innerEnd)
        problems.push_back("data at " + std::to_string(data) + where);
}

}  // namespace

bool WriteSparse(const fs::path& file, const SparseShape& shape)
{
    return WriteInto(file, O_CREAT | O_TRUNC, shape);
}

bool AddExtents(const fs::path& file, const SparseShape& shape) { return WriteInto(file, 0, shape); }

bool KeepsHoles(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && st.st_blocks * 512 < st.st_size;
}

std::vector<std::string> SparseCopyProblems(const fs::path& file, const SparseShape& shape)
{
    std::vector<std::string> problems;
    struct stat st {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {"cannot read " + file.string()};
    }
    if (st.st_size != shape.size)
        problems.push_back("size " + std::to_string(st.st_size) + ", not " + std::to_string(shape.size));
    for (const Extent& e : shape.extents)
        if (Read(fd, e.offset, e.bytes.size()) != e.bytes)
            problems.push_back("the extent at " + std::to_string(e.offset) + " is not where it was");
    for (const auto& [from, to] : Holes(shape))
        CheckHole(fd, from, to, problems);
    // st_blocks counts units of 512 bytes, whatever the file system's block size. This total also
    // covers the hole ends that CheckHole leaves out.
    if (st.st_blocks * 512 >= shape.allocatedBelow)
        problems.push_back("the holes were filled: " + std::to_string(st.st_blocks * 512) + " bytes on disk");
    ::close(fd);
    return problems;
}

}  // namespace testdir
