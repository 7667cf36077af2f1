// File services on POSIX.
//
// Letter case: names are bytes here, so only ASCII letters fold; every other
// byte compares exactly. Hidden and system: the DOS attributes that Wine and
// Samba keep for a file in the extended attribute "user.DOSATTRIB" (a text
// "0x..." of the attribute bits in hex, perhaps followed by a binary part),
// so that a user who runs the simulator under Wine sees the same files from
// both sides. A file without it is plain.
//
// Every step goes through the folder's descriptor (openat, fstatat,
// renameat, unlinkat), so that no path is resolved twice.

#include "FileServices.h"
#include "FileServicesTesting.h"
#include "Encoding.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loco::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kDosAttributes = "user.DOSATTRIB";
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr unsigned long kDosReadOnly = 0x1, kDosHidden = 0x2, kDosSystem = 0x4, kDosVolumeLabel = 0x8;

testing::ChunkHook& ChunkHookSlot()
{
    static testing::ChunkHook hook;
    return hook;
}

testing::StepHook& StepHookSlot()
{
    static testing::StepHook hook;
    return hook;
}

// 0 to go on, or the errno a test wants the step to fail with.
int BeforeStep(testing::Step step)
{
    const auto& hook = StepHookSlot();
    return hook ? hook(step) : 0;
}

bool Failed(int error)
{
    if (error == 0)
        return false;
    errno = error;
    return true;
}

// Closes its descriptor, whatever way the scope is left.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Close();
        fd_ = other.Release();
        return *this;
    }
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    bool Close()
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The value of an extended attribute, or nothing where the file has none
// (or the file system keeps none).
std::optional<std::string> ReadAttribute(int fd, const char* name)
{
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(size) + 1);
    }
    return std::nullopt;
}

// The attribute bits of a "user.DOSATTRIB" value: hex after "0x".
unsigned long DosBits(const std::optional<std::string>& value)
{
    if (!value || value->size() < 3 || (*value)[0] != '0' || ((*value)[1] != 'x' && (*value)[1] != 'X'))
        return 0;
    const std::string digits(value->c_str() + 2);  // up to the binary part, if any
    return std::strtoul(digits.c_str(), nullptr, 16);
}

// Who may read a file, as far as its mode and access control list tell.
struct Readers {
    struct Entry {
        bool isGroup;
        unsigned id;
    };
    uid_t owner;
    gid_t group;
    bool groupMayRead, othersMayRead;
    std::vector<Entry> named;  // named users and groups of its ACL that may read

    Readers(const struct stat& st, const std::optional<std::string>& acl)
        : owner(st.st_uid), group(st.st_gid), groupMayRead((st.st_mode & S_IRGRP) != 0),
          othersMayRead((st.st_mode & S_IROTH) != 0)
    {
        if (acl)
            ReadAcl(*acl);
    }

    // Whether user `uid` or group `gid` is let in by name or as owner.
    bool LetsInUser(uid_t uid) const { return othersMayRead || uid == owner || Named(false, uid); }
    bool LetsInGroup(gid_t gid) const
    {
        return othersMayRead || (gid == group && groupMayRead) || Named(true, gid);
    }

private:
    bool Named(bool isGroup, unsigned id) const
    {
        for (const Entry& e : named)
            if (e.isGroup == isGroup && e.id == id)
                return true;
        return false;
    }

    // The extended attribute's layout: a 4-byte version, then entries of a
    // 2-byte tag, a 2-byte permission and a 4-byte id, all little-endian.
    void ReadAcl(const std::string& acl)
    {
        constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kRead = 0x4;
        std::uint16_t mask = 0x7, groupObj = groupMayRead ? kRead : 0;
        std::vector<std::pair<Entry, std::uint16_t>> entries;
        for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
            std::uint16_t tag = 0, perm = 0;
            std::uint32_t id = 0;
            std::memcpy(&tag, acl.data() + at, 2);
            std::memcpy(&perm, acl.data() + at + 2, 2);
            std::memcpy(&id, acl.data() + at + 4, 4);
            tag = le16toh(tag), perm = le16toh(perm), id = le32toh(id);
            if (tag == kMask)
                mask = perm;
            else if (tag == kGroupObj)
                groupObj = perm;
            else if (tag == kUser || tag == kGroup)
                entries.push_back({{tag == kGroup, id}, perm});
        }
        groupMayRead = (groupObj & mask & kRead) != 0;
        for (const auto& [entry, perm] : entries)
            if ((perm & mask & kRead) != 0)
                named.push_back(entry);
    }
};

// True when a file owned by `engine` with its ACL would let someone read
// what `source` keeps from them. Root reads everything anyway, and so may
// the running user `self`, who has just opened the source; an owner may
// always grant themselves read access, so an engine's owner counts as a
// reader.
bool WouldDisclose(const Readers& engine, const Readers& source, uid_t self)
{
    const auto userMayRead = [&](uid_t uid) { return uid == 0 || uid == self || source.LetsInUser(uid); };
    if (engine.othersMayRead && !source.othersMayRead)
        return true;
    if (!userMayRead(engine.owner))
        return true;
    if (engine.groupMayRead && !source.LetsInGroup(engine.group))
        return true;
    for (const Readers::Entry& e : engine.named)
        if (e.isGroup ? !source.LetsInGroup(e.id) : !userMayRead(e.id))
            return true;
    return false;
}

// The part of a replace that takes over the old file's attributes.
struct OldFile {
    bool exists = false;
    struct stat st {};
    std::optional<std::string> dos, acl;
};

// Reads what the new file keeps of the file that `name` leads to; false when
// it rules the replace out (a directory, read-only).
bool ReadOldFile(int dirFd, const char* name, OldFile& old)
{
    if (::fstatat(dirFd, name, &old.st, 0) != 0)
        return errno == ENOENT;  // missing (or a dangling link): created anew
    old.exists = true;
    // Read-only means no write bit in the mode, tested as such: root passes
    // every permission check, and a rename would pass over the bit anyway.
    if (S_ISDIR(old.st.st_mode) || (old.st.st_mode & 0222) == 0 || ::faccessat(dirFd, name, W_OK, 0) != 0)
        return false;
    if (!S_ISREG(old.st.st_mode))
        return true;
    // O_NONBLOCK: nothing waits on a file opened only to read its attributes.
    // Where it cannot be opened, it has no attributes we could keep. Most
    // files have none: one list of names then saves asking for each.
    const Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    char names[512];
    const ssize_t listed = fd.Valid() ? ::flistxattr(fd.Get(), names, sizeof names) : 0;
    if (listed != 0) {
        old.dos = ReadAttribute(fd.Get(), kDosAttributes);
        old.acl = ReadAttribute(fd.Get(), kAccessAcl);
    }
    return (DosBits(old.dos) & kDosReadOnly) == 0;
}

// A temporary file in the folder; removed unless renamed into place.
class Temporary {
public:
    explicit Temporary(int dirFd) : dirFd_(dirFd)
    {
        if (Failed(BeforeStep(testing::Step::kCreate)))
            return;
        // Readable by the owner only until its attributes are set; never
        // through a link another planted under its name.
        for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
            name_ = NewTemporaryName();
            fd_ = Fd(::openat(dirFd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_.Valid() && errno != EEXIST)
                break;
        }
        if (!fd_.Valid())
            name_.clear();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        fd_.Close();
        if (!name_.empty())
            ::unlinkat(dirFd_, name_.c_str(), 0);
    }
    int Get() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }
    bool FlushAndClose()
    {
        if (Failed(BeforeStep(testing::Step::kFlush)) || ::fsync(fd_.Get()) != 0)
            return false;
        return fd_.Close();
    }
    bool RenameTo(const char* target)
    {
        if (Failed(BeforeStep(testing::Step::kRename)) || ::renameat(dirFd_, name_.c_str(), dirFd_, target) != 0)
            return false;
        name_.clear();
        return true;
    }

private:
    int dirFd_;
    std::string name_;
    Fd fd_;
};

// Copies all of `in` into `out`, with the kernel's copy where it has one;
// the bytes copied, or nothing on failure.
std::optional<std::uint64_t> CopyContents(int in, int out)
{
    const auto& hook = ChunkHookSlot();
    std::uint64_t copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, testing::kChunkBytes, 0);
            if (n < 0 && copied == 0 &&
                (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(testing::kChunkBytes);
            n = ::read(in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return std::nullopt;
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return copied;
        copied += static_cast<std::uint64_t>(n);
        if (hook && Failed(hook(copied)))
            return std::nullopt;
        if (const CopyProgressFn& progress = CopyProgress())
            progress();
    }
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The source as it was before the copy, and every byte of it copied.
bool CopiedWhole(int in, const struct stat& before, std::uint64_t copied)
{
    struct stat after {};
    return ::fstat(in, &after) == 0 && after.st_size == before.st_size && SameTime(after.st_ctim, before.st_ctim) &&
           copied == static_cast<std::uint64_t>(before.st_size);
}

// Sets an attribute to `value`, or removes it where there is none to keep.
bool KeepAttribute(int fd, const char* name, const std::optional<std::string>& value)
{
    if (value)
        return ::fsetxattr(fd, name, value->data(), value->size(), 0) == 0;
    return ::fremovexattr(fd, name) == 0 || errno == ENODATA || errno == ENOTSUP;
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `visit` for each entry of the folder but "." and "..".
template <typename Visit>
void ForEachDirent(int dirFd, Visit&& visit)
{
    // The stream gets a descriptor of its own; the two share one offset, so
    // every pass starts from the beginning.
    DIR* stream = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (stream == nullptr)
        return;
    ::rewinddir(stream);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr)
            break;  // the end, or an error: either way the pass is over
        if (!IsDotOrDotDot(entry->d_name))
            visit(*entry);
    }
    ::closedir(stream);
}

class PosixEntry final : public DirEntry {
public:
    PosixEntry(int dirFd, const dirent& entry) : dirFd_(dirFd), entry_(entry) {}

    NativeView Name() const override { return entry_.d_name; }
    bool IsDirectory() const override
    {
        if (entry_.d_type == DT_DIR || entry_.d_type == DT_REG)
            return entry_.d_type == DT_DIR;
        const struct stat* st = Stat();
        return st != nullptr && S_ISDIR(st->st_mode);
    }
    bool IsFile() const override
    {
        if (entry_.d_type == DT_DIR || entry_.d_type == DT_REG)
            return entry_.d_type == DT_REG;
        const struct stat* st = Stat();
        return st != nullptr && !S_ISDIR(st->st_mode);
    }
    // Only a plain file is opened to be asked: opening a device can do things.
    bool IsHiddenOrSystem() const override
    {
        if (entry_.d_type != DT_REG && (Stat() == nullptr || !S_ISREG(Stat()->st_mode)))
            return false;
        const Fd fd(::openat(dirFd_, entry_.d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        return fd.Valid() &&
               (DosBits(ReadAttribute(fd.Get(), kDosAttributes)) & (kDosHidden | kDosSystem | kDosVolumeLabel)) != 0;
    }

private:
    // Links and file systems that do not tell the type are asked once.
    const struct stat* Stat() const
    {
        if (!statDone_) {
            statDone_ = true;
            statOk_ = ::fstatat(dirFd_, entry_.d_name, &stat_, 0) == 0;
        }
        return statOk_ ? &stat_ : nullptr;
    }

    int dirFd_;
    const dirent& entry_;
    mutable struct stat stat_ {};
    mutable bool statDone_ = false;
    mutable bool statOk_ = false;
};

// Opens a directory; one component at a time where its path is longer than
// the kernel takes in one call.
Fd OpenDirectory(const std::string& path)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    Fd fd(::open(path.c_str(), kFlags));
    if (fd.Valid() || errno != ENAMETOOLONG)
        return fd;
    fd = Fd(::open(path.front() == '/' ? "/" : ".", kFlags));
    for (std::size_t at = 0; fd.Valid() && at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            fd = Fd(::openat(fd.Get(), path.substr(at, end - at).c_str(), kFlags));
        at = end + 1;
    }
    return fd;
}

std::string ReadExeLink()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The name the program was started by, made absolute while the current
// directory is still the one it was started in, and its links resolved
// where the kernel allows.
std::string AbsoluteStartName()
{
    const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (name == nullptr || *name == '\0')
        return {};
    std::string absolute = name;
    if (absolute.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr)
            return {};
        absolute = std::string(cwd) + "/" + absolute;
        std::free(cwd);
    }
    if (char* resolved = ::realpath(absolute.c_str(), nullptr)) {
        absolute = resolved;
        std::free(resolved);
        return absolute;
    }
    return stdfs::path(absolute).lexically_normal().native();  // too long to resolve: "./" at least goes
}

// Taken before main, when the start's directory is certain.
const std::string gStartName = AbsoluteStartName();

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
}

void testing::SetStepHook(StepHook hook)
{
    StepHookSlot() = std::move(hook);
}

stdfs::path ExecutablePath()
{
    // /proc may be missing, and shows no path longer than a page.
    std::string path = ReadExeLink();
    return path.empty() ? gStartName : path;
}

bool IsPathSeparator(stdfs::path::value_type c)
{
    return c == '/';
}

NativeString FoldCase(NativeView name)
{
    NativeString folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

struct Folder::State {
    Fd dir;
    // Whether a new file here inherits an access control list; asked once.
    mutable std::optional<bool> inheritsAcl;
};

Folder::Folder(const stdfs::path& dir)
{
    if (dir.empty())
        return;
    Fd fd = OpenDirectory(dir.native());
    if (fd.Valid())
        state_ = std::make_unique<State>(State{std::move(fd), std::nullopt});
}

Folder::~Folder() = default;

void Folder::ForEachEntry(const std::function<void(const DirEntry&)>& visit) const
{
    if (!state_)
        return;
    const int dirFd = state_->dir.Get();
    ForEachDirent(dirFd, [&](const dirent& entry) { visit(PosixEntry(dirFd, entry)); });
}

bool Folder::ReplaceByCopy(NativeView sourceName, NativeView targetName) const
{
    // A file-size limit then fails the write with EFBIG, instead of the
    // signal ending the whole program part-way through a run.
    static const bool sizeLimitIsAFailure = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)sizeLimitIsAFailure;
    if (!state_)
        return false;
    const int dirFd = state_->dir.Get();
    const std::string source(sourceName), target(targetName);
    const uid_t self = ::geteuid();

    OldFile old;
    if (!ReadOldFile(dirFd, target.c_str(), old))
        return false;

    // O_NONBLOCK keeps a FIFO in the source's place from hanging the open.
    if (Failed(BeforeStep(testing::Step::kOpenSource)))
        return false;
    const Fd in(::openat(dirFd, source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat from {};
    if (!in.Valid() || ::fstat(in.Get(), &from) != 0 || !S_ISREG(from.st_mode))
        return false;

    Temporary temporary(dirFd);
    if (!temporary.Valid())
        return false;
    // The old file's owner (where we are root) and group (where we belong to
    // it) are kept; where that is refused, the file stays ours and the
    // replace goes on: the contents matter, and no one gains access by it
    // that the check below does not allow.
    struct stat made {};
    if (old.exists &&
        ::fchown(temporary.Get(), self == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) == 0) {
        made.st_uid = self == 0 ? old.st.st_uid : self;
        made.st_gid = old.st.st_gid;
    } else if (::fstat(temporary.Get(), &made) != 0) {
        return false;
    }
    made.st_mode = old.exists ? (old.st.st_mode & 01777) : (0666 & ~CurrentUmask());
    // A source that everyone may read can disclose nothing: its ACL is not asked.
    const Readers sourceReaders(from, from.st_mode & S_IROTH ? std::nullopt : ReadAttribute(in.Get(), kAccessAcl));
    if (WouldDisclose(Readers(made, old.acl), sourceReaders, self))
        return false;

    if (Failed(BeforeStep(testing::Step::kCopy)))
        return false;
    const auto copied = CopyContents(in.Get(), temporary.Get());
    if (!copied || !CopiedWhole(in.Get(), from, *copied))
        return false;
    if (!state_->inheritsAcl)
        state_->inheritsAcl = ReadAttribute(dirFd, kDefaultAcl).has_value();
    if (::fchmod(temporary.Get(), made.st_mode) != 0 ||
        ((old.acl || *state_->inheritsAcl) && !KeepAttribute(temporary.Get(), kAccessAcl, old.acl)) ||
        (old.dos && !KeepAttribute(temporary.Get(), kDosAttributes, old.dos)))
        return false;
    return temporary.FlushAndClose() && temporary.RenameTo(target.c_str());
}

void Folder::RemoveStaleTemporaries() const
{
    if (!state_)
        return;
    const int dirFd = state_->dir.Get();
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uid_t self = ::geteuid();
    ForEachDirent(dirFd, [&](const dirent& entry) {
        struct stat st {};
        if (!IsTemporaryName(entry.d_name) || ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        // A minute without a write: no run of ours copies that long without
        // writing, so the file's run is over.
        if (S_ISREG(st.st_mode) && st.st_uid == self && now.tv_sec - st.st_mtim.tv_sec > 60)
            ::unlinkat(dirFd, entry.d_name, 0);
    });
}

void Folder::Sync() const
{
    if (state_)
        (void)::fsync(state_->dir.Get());
}

std::string DisplayText(NativeView name)
{
    return encoding::IsValidUtf8(name) ? std::string(name) : encoding::Cp1252ToUtf8(name);
}

}  // namespace loco::fs
