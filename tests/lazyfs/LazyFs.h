#pragma once
// A file system that forgets, for tests of durability.
//
// The tree as programs see it lives in memory: every file's data, size,
// mode, owner, times and extended attributes, and every directory's entries.
// The backing folder holds only what a disk would hold: a file's data and
// attributes reach it at fsync of that file, a directory's entries at fsync
// of that directory. A power cut drops everything else and fails every later
// operation with EIO.
//
// How the backing folder is kept: each file has one "store" file of its own
// in a scratch folder beside the backing folder (on the same file system),
// which holds the file's durable data and attributes; the backing folder's
// names are hard links to store files. fsync of a file rewrites its store
// file; a durable change of a directory entry links or unlinks a name in the
// backing folder. At the end the store folder is removed, and the backing
// folder keeps exactly the durable names with their durable contents.
//
// Entry changes that were not made durable are kept as records in the order
// they were made. A cut may keep none of them, all of them (a journal that
// committed every name change but no data), or the first few (a journal
// committed up to some point): a POSIX file system promises nothing of them,
// so each is a disk after a cut. File data that was not made durable never
// survives a cut under the strict profile; under the ordered profile a
// rename first makes the renamed file's data durable, as ext4's default mode
// does for a file renamed over another.
//
// Limits: regular files and directories only (no symbolic links or special
// files), no renaming of directories (EXDEV), one thread at a time (the
// mount serves it under one lock).

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lazyfs {

enum class Profile { kStrict, kOrdered };

// What a cut keeps of the entry changes not yet made durable.
struct Keep {
    enum Kind { kNone, kAll, kRandomPrefix } kind = kNone;
    std::uint64_t seed = 0;  // for kRandomPrefix
};

// The kinds of operation that are counted, for cuts at the k-th of a kind.
enum class Op {
    kGetattr, kReaddir, kOpen, kCreate, kRead, kWrite, kFlush, kRelease, kFsync, kFsyncdir,
    kRename, kUnlink, kLink, kMkdir, kRmdir, kSetattr, kXattr, kStatfs, kCopy, kOther,
    kCount
};
const char* OpName(Op op);
std::optional<Op> OpFromName(const std::string& name);

using Id = std::uint64_t;

class LazyFs {
public:
    LazyFs(std::string backing, std::string store, Profile profile);
    ~LazyFs();
    LazyFs(const LazyFs&) = delete;
    LazyFs& operator=(const LazyFs&) = delete;

    // Reads the backing folder in; an error text, or empty.
    std::string Load();

    // Every operation returns 0 (or a count) on success and -errno on failure.
    int Getattr(const char* path, std::optional<Id> id, struct stat* st);
    int Opendir(const char* path, Id& id);
    int Readdir(const char* path, std::optional<Id> id, std::vector<std::string>& names);
    int Open(const char* path, int flags, Id& id);
    int Create(const char* path, mode_t mode, uid_t uid, gid_t gid, Id& id);
    int Release(Id id);
    int Read(Id id, char* buffer, std::size_t size, off_t offset);
    int Write(Id id, const char* buffer, std::size_t size, off_t offset);
    // The kernel's copy between two open files, done here in one step.
    ssize_t CopyFileRange(Id from, off_t fromOffset, Id to, off_t toOffset, std::size_t size);
    int Truncate(const char* path, std::optional<Id> id, off_t size);
    int Chmod(const char* path, std::optional<Id> id, mode_t mode);
    int Chown(const char* path, std::optional<Id> id, uid_t uid, gid_t gid);
    int Utimens(const char* path, std::optional<Id> id, const timespec times[2]);
    int Fsync(const char* path, std::optional<Id> id);
    int Fsyncdir(const char* path, std::optional<Id> id);
    int Mkdir(const char* path, mode_t mode, uid_t uid, gid_t gid);
    int Unlink(const char* path);
    int Rmdir(const char* path);
    int Rename(const char* from, const char* to, unsigned flags);
    int Link(const char* from, const char* to);
    int Setxattr(const char* path, const std::string& name, const std::string& value, int flags);
    int Getxattr(const char* path, const std::string& name, char* value, std::size_t size);
    int Listxattr(const char* path, char* list, std::size_t size);
    int Removexattr(const char* path, const std::string& name);
    int Statfs(struct statvfs* st);

    // As a writer behind the daemon would (the server of a network file
    // system, the backing file of a passthrough): every byte of the open
    // file `id` changed, its size and times as they were, so that only a
    // read of its bytes tells.
    void WriteBehind(Id id);

    // The power cut: what is not durable is gone, the backing folder holds
    // what a disk would, and every later operation fails.
    void Cut(const Keep& keep);
    bool IsCut() const { return cut_; }
    // The clean end, as an unmount: everything is made durable. Then, cut or
    // not, the store folder goes.
    void Finish();

    // For the report: entry changes pending and kept at the cut.
    std::size_t PendingAtCut() const { return pendingAtCut_; }
    std::size_t KeptAtCut() const { return keptAtCut_; }
    const std::vector<std::string>& Errors() const { return errors_; }

private:
    struct Node;
    struct Change {
        Id dir;
        std::string name;
        std::optional<Id> target;  // nothing: the name is removed
    };
    // One entry operation; a rename is two changes that go together.
    struct Record {
        std::vector<Change> changes;
    };

    Node* Get(Id id);
    Node* NewNode(bool isDir);
    int Resolve(const char* path, Node*& node);
    int ResolveParent(const char* path, Node*& parent, std::string& name);
    int ResolveNewName(const char* path, Node*& parent, std::string& name);
    int NodeOf(const char* path, std::optional<Id> id, Node*& node);
    int AddNode(const char* path, mode_t type, mode_t mode, uid_t uid, gid_t gid, Node*& node);
    int RemoveEntry(const char* path, bool dir);
    void Touch(Node& node, bool modified);
    std::string StorePath(const Node& node) const;
    int LoadData(Node& node);
    int StoreFd(Node& node);
    void MakeDirty(Node& node);
    int SyncFile(Node& node);
    int SyncDirMeta(Node& node);
    void WriteMeta(Node& node, const std::string& path, bool durableSoFar);
    void AddRecord(Record record);
    void Apply(const Record& record);
    void ApplyChange(const Change& change);
    void Materialise(Node& dir, const std::string& name, std::optional<Id> target);
    void DropBacking(Node& dir);
    void Forget(Node& node);
    void Error(const std::string& what);

    std::string backing_, store_;
    Profile profile_;
    std::map<Id, std::unique_ptr<Node>> nodes_;
    Id nextId_ = 1;
    std::vector<Record> pending_;
    bool cut_ = false;
    std::size_t pendingAtCut_ = 0, keptAtCut_ = 0;
    std::vector<std::string> errors_;
};

}  // namespace lazyfs
