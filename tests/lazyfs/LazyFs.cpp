/*
 * Serves a file tree from memory while keeping a second, durable state on disk, so that a test can
 * cut the run and look at what had really been saved. Load builds one node for each file and
 * folder of the backing folder and hard-links each file into the store folder under its node id;
 * calls then change the nodes at once and queue entry changes as records in pending_. Fsync of a
 * file writes its data and attributes to its store file, and fsync of a folder applies the queued
 * records that concern it. Cut applies a chosen prefix of the queue and drops the rest, while
 * Finish without a cut writes everything out; both end with the backing folder showing the durable
 * state. Load must run first, since path lookup starts from the node with id 1, the root.
 */
#include "LazyFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <utility>

namespace lazyfs {

namespace {

// Indexed by the value of Op, so the order must follow the enum. The assertion below notices a
// wrong count, not two names in the wrong order.
const char* const kOpNames[] = {"getattr", "readdir", "open",  "create", "read",    "write",
                                "flush",   "release", "fsync", "fsyncdir", "rename", "unlink",
                                "link",    "mkdir",   "rmdir", "setattr", "xattr",  "statfs",
                                "copy",    "other"};
static_assert(std::size(kOpNames) == static_cast<std::size_t>(Op::kCount));

timespec Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Splits at slashes and drops empty parts: "/a//b/" gives "a" and "b", and "/" gives an empty
// list, which callers take as the root. "." and ".." get no special meaning.
std::vector<std::string> Components(const char* path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c != '/') {
            part += *c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is gathered.
            part.clear();
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// The extended attributes of a file, or an errno.
int ReadXattrs(const std::string& path, std::map<std::string, std::string>& xattrs)
{
    // Called with size 0, the xattr functions return the size needed, so each list and value is
    // asked for twice: once for its length, once for its bytes. A file system without attributes
    // counts as having none.
    const ssize_t listSize = ::llistxattr(path.c_str(), nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP ? 0 : errno;
    std::string list(static_cast<std::size_t>(listSize), '\0');
    const ssize_t listed = ::llistxattr(path.c_str(), list.data(), list.size());
    if (listed < 0)
        return errno;
    // The second call may return less than the first promised, so the length that was really read
    // is the one kept.
    list.resize(static_cast<std::size_t>(listed));
    // The list is a run of names, each ended by a NUL. With "user.a" and "user.b" the second name
    // starts at 0 + 6 + 1 = 7.
    for (std::size_t at = 0; at < list.size(); at += std::strlen(list.c_str() + at) + 1) {
        const char* name = list.c_str() + at;
        const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return errno;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (got < 0)
            return errno;
        value.resize(static_cast<std::size_t>(got));
        xattrs[name] = std::move(value);
    }
    return 0;
}

}  // namespace

const char* OpName(Op op)
{
    return kOpNames[static_cast<std::size_t>(op)];
}

// Linear search through the table OpName reads, so the two are inverses; an unknown name gives
// nullopt.
std::optional<Op> OpFromName(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(kOpNames); ++i)
        if (name == kOpNames[i])
            return static_cast<Op>(i);
    return std::nullopt;
}

// One file or folder, whatever number of names it has. It holds the state programs see and, beside
// it, what is needed to tell the durable state apart from that.
struct LazyFs::Node {
    // Also the name of the file in the store folder, so a rename or a second link leaves the store
    // file where it is.
    Id id = 0;
    bool isDir = false;
    // As programs see it now.
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec atime {}, mtime {}, ctime {};
    std::map<std::string, std::string> xattrs;
    off_t size = 0;
    // Files: true when the data differs from the store file's; `data` then
    // holds all of it. Otherwise reads go to the store file.
    bool dirty = false;
    // Meaningful while `dirty` is set; its length then equals `size`. SyncFile empties it once the
    // store file has caught up.
    std::vector<char> data;
    // Set by explicit changes of mode, owner, times or extended attributes. Touch alone does not
    // set it.
    bool metaDirty = false;
    // Files: the store file exists and holds the durable state.
    bool inStore = false;
    // The state a new node's durable inode has before its first fsync.
    mode_t bornMode = 0;
    uid_t bornUid = 0;
    gid_t bornGid = 0;
    // For a file, the number of names in `entries` maps that lead to it now, not in the durable
    // ones. A folder has 1 until it is removed, then 0.
    int nlink = 0;
    // Raised by Open and Create, lowered by Release. An unlinked file keeps its data until this
    // reaches 0.
    int opens = 0;
    // Read-only descriptor opened on first need by StoreFd and kept for later reads; -1 when there
    // is none.
    int storeFd = -1;
    // Directories: the entries now, and the durable ones.
    std::map<std::string, Id> entries, durable;
    // Directories: where the durable directory lies in the backing folder,
    // while its own entry is durable.
    std::optional<std::string> backingPath;
};

LazyFs::LazyFs(std::string backing, std::string store, Profile profile)
    : backing_(std::move(backing)), store_(std::move(store)), profile_(profile)
{
}

// Closes descriptors and nothing more: writing out what is left and removing the store folder is
// the work of Finish.
LazyFs::~LazyFs()
{
    for (auto& [id, node] : nodes_)
        if (node->storeFd >= 0)
            ::close(node->storeFd);
}

// Takes the reason from errno, so it must be called straight after the failing call, or with errno
// set by hand as Finish does.
void LazyFs::Error(const std::string& what)
{
    errors_.push_back(what + ": " + std::strerror(errno));
}

LazyFs::Node* LazyFs::Get(Id id)
{
    const auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : found->second.get();
}

// Nodes stay in nodes_ until the object goes away, even after their last name is gone. Pending
// records and durable maps can therefore name an id and dereference what Get returns for it.
LazyFs::Node* LazyFs::NewNode(bool isDir)
{
    auto node = std::make_unique<Node>();
    node->id = nextId_++;
    node->isDir = isDir;
    Node* raw = node.get();
    nodes_[raw->id] = std::move(node);
    return raw;
}

std::string LazyFs::StorePath(const Node& node) const
{
    return store_ + "/" + std::to_string(node.id);
}

std::string LazyFs::Load()
{
    // Fails when the folder already exists, so each run starts with an empty store and ids cannot
    // meet files left from an earlier one.
    if (::mkdir(store_.c_str(), 0700) != 0)
        return "cannot make the store folder " + store_ + ": " + std::strerror(errno);
    std::map<ino_t, Id> byInode;  // hard links share one node
    struct stat st {};
    if (::stat(backing_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "no backing folder " + backing_;
    // The root must be the first node made, because Resolve and ResolveParent fetch it as id 1.
    Node* root = NewNode(true);
    root->mode = st.st_mode, root->uid = st.st_uid, root->gid = st.st_gid;
    root->atime = st.st_atim, root->mtime = st.st_mtim, root->ctime = st.st_ctim;
    // No entry leads to the root, so its count is set here; the others are counted as their names
    // are found.
    root->nlink = 1;
    root->backingPath = backing_;
    // Folders still to be read. Each is pushed with its backingPath set, as the loop body relies
    // on it.
    std::vector<Node*> todo{root};
    while (!todo.empty()) {
        Node* dir = todo.back();
        todo.pop_back();
        if (ReadXattrs(*dir->backingPath, dir->xattrs) != 0)
            return "cannot read the attributes of " + *dir->backingPath;
        DIR* stream = ::opendir(dir->backingPath->c_str());
        if (stream == nullptr)
            return "cannot read " + *dir->backingPath;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = *dir->backingPath + "/" + name;
            // lstat does not follow symbolic links, so a link is seen as itself and refused below
            // like a device or a socket.
            if (::lstat(path.c_str(), &st) != 0) {
                ::closedir(stream);
                return "cannot stat " + path;
            }
            Node* node = nullptr;
            if (S_ISDIR(st.st_mode)) {
                node = NewNode(true);
                node->backingPath = path;
                todo.push_back(node);
            } else if (S_ISREG(st.st_mode)) {
                // A further name of a file already taken in: the node is reused and its link count
                // rises below, so a file found under two names ends with nlink 2 and one store
                // file.
                if (const auto seen = byInode.find(st.st_ino); seen != byInode.end()) {
                    node = Get(seen->second);
                } else {
                    node = NewNode(false);
                    byInode[st.st_ino] = node->id;
                    // A hard link, not a copy: store file and backing file are one inode, so a
                    // later write to the store file shows under every durable name. Hard links
                    // cannot cross file systems, so store and backing folder must lie on the same
                    // one.
                    if (::link(path.c_str(), StorePath(*node).c_str()) != 0 ||
                        ReadXattrs(path, node->xattrs) != 0) {
                        ::closedir(stream);
                        return "cannot take in " + path + ": " + std::strerror(errno);
                    }
                    node->inStore = true;
                    node->size = st.st_size;
                }
            } else {
                ::closedir(stream);
                return "not a file or folder: " + path;
            }
            node->mode = st.st_mode, node->uid = st.st_uid, node->gid = st.st_gid;
            node->atime = st.st_atim, node->mtime = st.st_mtim, node->ctime = st.st_ctim;
            ++node->nlink;
            dir->entries[name] = node->id;
            // What is on disk at the start counts as durable, so both maps begin equal.
            dir->durable[name] = node->id;
        }
        ::closedir(stream);
    }
    return {};
}

// Follows the current entries from the root. "/" has no parts and gives the root itself; a file in
// the middle of the path gives -ENOTDIR.
int LazyFs::Resolve(const char* path, Node*& node)
{
    if (path == nullptr)
        return -ENOENT;
    node = Get(1);
    for (const std::string& part : Components(path)) {
        if (!node->isDir)
            return -ENOTDIR;
        const auto found = node->entries.find(part);
        if (found == node->entries.end())
            return -ENOENT;
        node = Get(found->second);
    }
    return 0;
}

int LazyFs::ResolveParent(const char* path, Node*& parent, std::string& name)
{
    if (path == nullptr)
        return -ENOENT;
    std::vector<std::string> parts = Components(path);
    if (parts.empty())
        return -EBUSY;  // the root itself
    name = parts.back();
    parent = Get(1);
    // Stops one part short, so the last name need not exist; callers look it up themselves. The
    // type check after each step means that `parent` is a folder on success.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto found = parent->entries.find(parts[i]);
        if (found == parent->entries.end())
            return -ENOENT;
        parent = Get(found->second);
        if (!parent->isDir)
            return -ENOTDIR;
    }
    return 0;
}

// The folder and the name of `path`, which must be free.
int LazyFs::ResolveNewName(const char* path, Node*& parent, std::string& name)
{
    if (const int error = ResolveParent(path, parent, name))
        return error;
    return parent->entries.contains(name) ? -EEXIST : 0;
}

// An open file by its handle (it may have no name left), else by its path.
int LazyFs::NodeOf(const char* path, std::optional<Id> id, Node*& node)
{
    // With an id the path is ignored, which lets an open file be reached after it was unlinked or
    // renamed.
    if (id) {
        node = Get(*id);
        return node != nullptr ? 0 : -EBADF;
    }
    return Resolve(path, node);
}

// ctime moves with each change, mtime when contents or entries changed. Both get the same clock
// reading.
void LazyFs::Touch(Node& node, bool modified)
{
    node.ctime = Now();
    if (modified)
        node.mtime = node.ctime;
}

// Appending keeps pending_ in the order the changes were made, which Fsyncdir, Cut and Finish
// follow when they apply it.
void LazyFs::AddRecord(Record record)
{
    pending_.push_back(std::move(record));
}

int LazyFs::Getattr(const char* path, std::optional<Id> id, struct stat* st)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    *st = {};
    st->st_ino = node->id;
    st->st_mode = node->mode;
    st->st_nlink = static_cast<nlink_t>(node->isDir ? 2 : node->nlink);
    st->st_uid = node->uid;
    st->st_gid = node->gid;
    st->st_size = node->isDir ? 4096 : node->size;
    st->st_blksize = 4096;
    // Rounded up to whole 512-byte blocks: 513 bytes give (513 + 511) / 512 = 2, and an empty file
    // gives 0.
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_atim = node->atime;
    st->st_mtim = node->mtime;
    st->st_ctim = node->ctime;
    return 0;
}

int LazyFs::Opendir(const char* path, Id& id)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    if (!node->isDir)
        return -ENOTDIR;
    id = node->id;
    return 0;
}

int LazyFs::Readdir(const char* path, std::optional<Id> id, std::vector<std::string>& names)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    if (!node->isDir)
        return -ENOTDIR;
    for (const auto& [name, child] : node->entries)
        names.push_back(name);
    return 0;
}

int LazyFs::Open(const char* path, int flags, Id& id)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    if (node->isDir)
        return -EISDIR;
    // O_TRUNC is acted on only when the file is also opened for writing. The old content stays
    // durable until the next sync.
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY)
        Truncate(path, node->id, 0);
    ++node->opens;
    id = node->id;
    return 0;
}

// A new file or folder (`type`) at `path`; the change of its folder's entry
// waits for an fsync of the folder.
int LazyFs::AddNode(const char* path, mode_t type, mode_t mode, uid_t uid, gid_t gid, Node*& node)
{
    Node* parent = nullptr;
    std::string name;
    if (const int error = ResolveNewName(path, parent, name))
        return error;
    node = NewNode(type == S_IFDIR);
    // The born values keep what was asked for at creation. If the name becomes durable before the
    // file's first fsync, Materialise uses them, not a later chmod or chown.
    node->mode = node->bornMode = type | (mode & 07777);
    node->uid = node->bornUid = uid;
    node->gid = node->bornGid = gid;
    node->atime = node->mtime = node->ctime = Now();
    node->nlink = 1;
    parent->entries[name] = node->id;
    Touch(*parent, true);
    // The entry exists for programs from here on, but reaches `durable` when this record is
    // applied.
    AddRecord({{{parent->id, name, node->id}}});
    return 0;
}

int LazyFs::Create(const char* path, mode_t mode, uid_t uid, gid_t gid, Id& id)
{
    Node* node = nullptr;
    if (const int error = AddNode(path, S_IFREG, mode, uid, gid, node))
        return error;
    node->opens = 1;
    id = node->id;
    return 0;
}

// Unlinked and closed: its data is gone for good. Its store file (what is
// durable of it) stays for entry changes still pending that name it.
void LazyFs::Forget(Node& node)
{
    // Swapping with an empty vector gives the memory back, which clear() would not have to do.
    std::vector<char>().swap(node.data);
    node.dirty = node.metaDirty = false;
    if (node.storeFd >= 0)
        ::close(std::exchange(node.storeFd, -1));
}

int LazyFs::Release(Id id)
{
    Node* node = Get(id);
    if (node == nullptr)
        return -EBADF;
    if (--node->opens == 0) {
        if (node->storeFd >= 0)
            ::close(std::exchange(node->storeFd, -1));
        // The last name went while the file was open, so RemoveEntry or Rename left the cleanup to
        // this last close.
        if (node->nlink == 0)
            Forget(*node);
    }
    return 0;
}

int LazyFs::StoreFd(Node& node)
{
    if (node.storeFd < 0)
        node.storeFd = ::open(StorePath(node).c_str(), O_RDONLY | O_CLOEXEC);
    return node.storeFd;
}

// Fills `data` with the file's full content from the store file. A file not yet in the store has
// none, and a store file shorter than `size` ends in -EIO.
int LazyFs::LoadData(Node& node)
{
    node.data.assign(static_cast<std::size_t>(node.size), '\0');
    if (!node.inStore)
        return 0;
    const int fd = StoreFd(node);
    if (fd < 0)
        return -EIO;
    for (std::size_t done = 0; done < node.data.size();) {
        const ssize_t n = ::pread(fd, node.data.data() + done, node.data.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            return -EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Must run before any change to `data`: once `dirty` is set, reads and SyncFile take `data` as the
// whole file, so the unchanged bytes have to be there too.
void LazyFs::MakeDirty(Node& node)
{
    if (node.dirty)
        return;
    if (LoadData(node) != 0)
        Error("cannot read the store file of node " + std::to_string(node.id));
    node.dirty = true;
}

// Changes the content without a write call: size and times stay as they are. The store file is
// untouched until the next sync.
void LazyFs::WriteBehind(Id id)
{
    Node* node = Get(id);
    if (node == nullptr || node->isDir)
        return;
    MakeDirty(*node);
    // Flips the lowest bit of each byte, so 'A' (0x41) becomes '@' (0x40), and a second call
    // brings the old content back.
    for (char& byte : node->data)
        byte = static_cast<char>(byte ^ 1);
}

int LazyFs::Read(Id id, char* buffer, std::size_t size, off_t offset)
{
    Node* node = Get(id);
    if (node == nullptr)
        return -EBADF;
    if (offset >= node->size)
        return 0;
    // Clipped at the end of the file: with 10 bytes, a read of 4096 at offset 8 returns 2. The
    // check above keeps the difference positive.
    size = std::min(size, static_cast<std::size_t>(node->size - offset));
    if (node->dirty) {
        std::memcpy(buffer, node->data.data() + offset, size);
        return static_cast<int>(size);
    }
    if (!node->inStore)
        return 0;
    const int fd = StoreFd(*node);
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, buffer, size, offset);
    return n < 0 ? -EIO : static_cast<int>(n);
}

int LazyFs::Write(Id id, const char* buffer, std::size_t size, off_t offset)
{
    Node* node = Get(id);
    if (node == nullptr)
        return -EBADF;
    MakeDirty(*node);
    const std::size_t end = static_cast<std::size_t>(offset) + size;
    // New bytes are zero, which gives a write past the end its gap: 2 bytes at offset 5 of a
    // 3-byte file make it 7 long, with bytes 3 and 4 zero.
    if (end > node->data.size())
        node->data.resize(end);
    std::memcpy(node->data.data() + offset, buffer, size);
    node->size = static_cast<off_t>(node->data.size());
    Touch(*node, true);
    return static_cast<int>(size);
}

ssize_t LazyFs::CopyFileRange(Id from, off_t fromOffset, Id to, off_t toOffset, std::size_t size)
{
    Node* source = Get(from);
    Node* target = Get(to);
    if (source == nullptr || target == nullptr)
        return -EBADF;
    if (fromOffset >= source->size)
        return 0;
    size = std::min(size, static_cast<std::size_t>(source->size - fromOffset));
    // Goes through a buffer of its own, so overlapping ranges of one file copy properly, and Write
    // may reallocate the target's data meanwhile.
    std::vector<char> bytes(size);
    for (std::size_t done = 0; done < size;) {
        const int n = Read(from, bytes.data() + done, size - done, fromOffset + static_cast<off_t>(done));
        if (n < 0)
            return n;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return Write(to, bytes.data(), bytes.size(), toOffset);
}

int LazyFs::Truncate(const char* path, std::optional<Id> id, off_t size)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    if (node->isDir)
        return -EISDIR;
    // Nothing of the old content survives a cut to 0, so the store file need not be read first.
    if (size == 0 && !node->dirty) {
        node->data.clear();
        node->dirty = true;
    } else {
        MakeDirty(*node);
    }
    node->data.resize(static_cast<std::size_t>(size));
    node->size = size;
    Touch(*node, true);
    return 0;
}

int LazyFs::Chmod(const char* path, std::optional<Id> id, mode_t mode)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    // Keeps the file type bits and replaces the rest: 0100644 with a mode of 0600 becomes 0100600.
    node->mode = (node->mode & S_IFMT) | (mode & 07777);
    node->metaDirty = true;
    Touch(*node, false);
    return 0;
}

int LazyFs::Chown(const char* path, std::optional<Id> id, uid_t uid, gid_t gid)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    // As with chown(2), -1 leaves that id unchanged.
    if (uid != static_cast<uid_t>(-1))
        node->uid = uid;
    if (gid != static_cast<gid_t>(-1))
        node->gid = gid;
    node->metaDirty = true;
    Touch(*node, false);
    return 0;
}

int LazyFs::Utimens(const char* path, std::optional<Id> id, const timespec times[2])
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    // Read once, so that both times, if set to now, and ctime agree exactly.
    const timespec now = Now();
    const auto pick = [&](const timespec& wanted, timespec& field) {
        if (wanted.tv_nsec == UTIME_NOW)
            field = now;
        else if (wanted.tv_nsec != UTIME_OMIT)
            field = wanted;
    };
    pick(times[0], node->atime);
    pick(times[1], node->mtime);
    node->metaDirty = true;
    node->ctime = now;
    return 0;
}

// Owner, mode, times and extended attributes of `node` onto the file or
// folder at `path`.
void LazyFs::WriteMeta(Node& node, const std::string& path, bool born)
{
    // Owner before mode, because chown can clear the set-user-ID and set-group-ID bits that chmod
    // then puts back.
    if (::lchown(path.c_str(), born ? node.bornUid : node.uid, born ? node.bornGid : node.gid) != 0)
        Error("chown " + path);
    if (::chmod(path.c_str(), (born ? node.bornMode : node.mode) & 07777) != 0)
        Error("chmod " + path);
    // A born inode gets owner and mode only; times and extended attributes become durable with a
    // real sync.
    if (born)
        return;
    const timespec times[2] = {node.atime, node.mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        Error("utimensat " + path);
    std::map<std::string, std::string> there;
    ReadXattrs(path, there);
    // Attributes removed since the last sync are deleted first, so that afterwards the path has
    // the node's set and not a mix of old and new.
    for (const auto& [name, value] : there)
        if (!node.xattrs.contains(name) && ::lremovexattr(path.c_str(), name.c_str()) != 0)
            Error("removexattr " + path);
    for (const auto& [name, value] : node.xattrs)
        if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            Error("setxattr " + name + " on " + path);
}

// Makes data and attributes durable, but not the name: a new file that is synced stays out of the
// backing folder until its folder's record is applied. If writing fails, `data` and `dirty` are
// kept, so a later sync can try again.
int LazyFs::SyncFile(Node& node)
{
    const std::string path = StorePath(node);
    if (node.dirty || !node.inStore) {
        // Opened in place, without O_TRUNC or a replacement file, since the inode is shared with
        // the durable names in the backing folder.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            Error("open " + path);
            return -EIO;
        }
        bool ok = true;
        for (std::size_t done = 0; ok && done < node.data.size();) {
            const ssize_t n = ::pwrite(fd, node.data.data() + done, node.data.size() - done, static_cast<off_t>(done));
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
        // Cuts off what is left of a longer old version: going from 10 bytes to 3 writes 3 and
        // then drops the last 7.
        ok = ok && ::ftruncate(fd, node.size) == 0;
        ::close(fd);
        if (!ok) {
            Error("write " + path);
            return -EIO;
        }
        std::vector<char>().swap(node.data);
        node.dirty = false;
        node.inStore = true;
    }
    WriteMeta(node, path, false);
    node.metaDirty = false;
    return 0;
}

int LazyFs::SyncDirMeta(Node& node)
{
    // A folder whose own entry is not durable has no place in the backing folder, so there is
    // nothing to write to.
    if (node.backingPath)
        WriteMeta(node, *node.backingPath, false);
    node.metaDirty = false;
    return 0;
}

int LazyFs::Fsync(const char* path, std::optional<Id> id)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    return node->isDir ? Fsyncdir(path, node->id) : SyncFile(*node);
}

int LazyFs::Fsyncdir(const char* path, std::optional<Id> id)
{
    Node* node = nullptr;
    if (const int error = NodeOf(path, id, node))
        return error;
    if (!node->isDir)
        return -ENOTDIR;
    // Every pending change in this folder, in the order they were made.
    std::vector<Record> rest;
    for (Record& record : pending_) {
        // A record is applied whole even if just one of its changes is in this folder. Syncing the
        // target folder of a rename thus also takes the old name out of the source folder.
        const bool here = std::any_of(record.changes.begin(), record.changes.end(),
                                      [&](const Change& c) { return c.dir == node->id; });
        if (here)
            Apply(record);
        else
            rest.push_back(std::move(record));
    }
    pending_ = std::move(rest);
    // After the entries, because making or removing them in the backing folder moves its mtime,
    // which this sets to the node's value.
    return SyncDirMeta(*node);
}

void LazyFs::Apply(const Record& record)
{
    for (const Change& change : record.changes)
        ApplyChange(change);
}

void LazyFs::ApplyChange(const Change& change)
{
    Node& dir = *Get(change.dir);
    const auto old = dir.durable.find(change.name);
    const std::optional<Id> was = old == dir.durable.end() ? std::nullopt : std::optional<Id>(old->second);
    // Already as wanted, also when both are nullopt, so the backing entry is not removed and made
    // again.
    if (was == change.target)
        return;
    if (was) {
        // Done before the entry is replaced, so that no folder node below keeps a path that
        // Materialise is about to delete.
        if (Node& gone = *Get(*was); gone.isDir)
            DropBacking(gone);
    }
    if (change.target)
        dir.durable[change.name] = *change.target;
    else
        dir.durable.erase(change.name);
    // Without a backing path the change lives on in `durable` alone. After mkdir of /a, a create
    // of /a/f and an fsync of /a, nothing shows on disk; an fsync of / then makes both.
    if (dir.backingPath)
        Materialise(dir, change.name, change.target);
}

// The backing folder's entry `name` of `dir` made as the durable state says.
void LazyFs::Materialise(Node& dir, const std::string& name, std::optional<Id> target)
{
    const std::string path = *dir.backingPath + "/" + name;
    struct stat st {};
    // Whatever holds the name goes first, as link and mkdir fail on an existing one. Unlinking a
    // file here drops one name; the store file keeps the inode and its data.
    if (::lstat(path.c_str(), &st) == 0) {
        std::error_code error;
        if (S_ISDIR(st.st_mode))
            std::filesystem::remove_all(path, error);
        else if (::unlink(path.c_str()) != 0)
            Error("unlink " + path);
    }
    if (!target)
        return;
    Node& node = *Get(*target);
    if (!node.isDir) {
        if (!node.inStore) {
            // Its name is durable, nothing of it else: an empty file.
            const int fd = ::open(StorePath(node).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                Error("create " + StorePath(node));
            else
                ::close(fd);
            WriteMeta(node, StorePath(node), true);
            node.inStore = true;
        }
        if (::link(StorePath(node).c_str(), path.c_str()) != 0)
            Error("link " + path);
        return;
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        Error("mkdir " + path);
        return;
    }
    WriteMeta(node, path, true);
    // Set before the loop, since the calls for the children build their paths from it.
    node.backingPath = path;
    for (const auto& [childName, child] : node.durable)
        Materialise(node, childName, child);
}

// Goes down through the durable subfolders, as their paths vanish with this one. The `durable`
// maps themselves are kept.
void LazyFs::DropBacking(Node& dir)
{
    dir.backingPath.reset();
    for (const auto& [name, id] : dir.durable)
        if (Node& child = *Get(id); child.isDir)
            DropBacking(child);
}

int LazyFs::Mkdir(const char* path, mode_t mode, uid_t uid, gid_t gid)
{
    Node* node = nullptr;
    return AddNode(path, S_IFDIR, mode, uid, gid, node);
}

// The name at `path` removed, of a file or of an empty folder (`dir`); the
// change waits for an fsync of its folder.
int LazyFs::RemoveEntry(const char* path, bool dir)
{
    Node* parent = nullptr;
    std::string name;
    if (const int error = ResolveParent(path, parent, name))
        return error;
    const auto found = parent->entries.find(name);
    if (found == parent->entries.end())
        return -ENOENT;
    Node& node = *Get(found->second);
    if (node.isDir != dir)
        return dir ? -ENOTDIR : -EISDIR;
    if (dir && !node.entries.empty())
        return -ENOTEMPTY;
    parent->entries.erase(found);
    Touch(*parent, true);
    AddRecord({{{parent->id, name, std::nullopt}}});
    if (dir) {
        node.nlink = 0;
        return 0;
    }
    Touch(node, false);
    // A file that is still open keeps its data for its handles; Release then calls Forget.
    if (--node.nlink == 0 && node.opens == 0)
        Forget(node);
    return 0;
}

int LazyFs::Unlink(const char* path)
{
    return RemoveEntry(path, false);
}

int LazyFs::Rmdir(const char* path)
{
    return RemoveEntry(path, true);
}

int LazyFs::Rename(const char* from, const char* to, unsigned flags)
{
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0)
        return -EINVAL;
    Node *fromDir = nullptr, *toDir = nullptr;
    std::string fromName, toName;
    if (const int error = ResolveParent(from, fromDir, fromName))
        return error;
    if (const int error = ResolveParent(to, toDir, toName))
        return error;
    const auto source = fromDir->entries.find(fromName);
    if (source == fromDir->entries.end())
        return -ENOENT;
    Node& node = *Get(source->second);
    if (node.isDir)
        return -EXDEV;  // not kept by this file system; callers copy instead
    Node* replaced = nullptr;
    if (const auto target = toDir->entries.find(toName); target != toDir->entries.end()) {
        replaced = Get(target->second);
        // Both names lead to the same file; rename does nothing then and reports success, as POSIX
        // has it, and both names remain.
        if (replaced == &node)
            return 0;
        if (replaced->isDir)
            return -EISDIR;
        if ((flags & RENAME_NOREPLACE) != 0)
            return -EEXIST;
    }
    // A rename carries the data written before it, as a file system that
    // writes data out before the metadata that refers to it does.
    if (profile_ == Profile::kOrdered && (node.dirty || node.metaDirty || !node.inStore))
        SyncFile(node);
    fromDir->entries.erase(fromName);
    toDir->entries[toName] = node.id;
    Touch(*fromDir, true);
    Touch(*toDir, true);
    Touch(node, false);
    // Both changes share one record, so a cut keeps the rename whole or not at all, never with
    // just one half of it applied.
    AddRecord({{{fromDir->id, fromName, std::nullopt}, {toDir->id, toName, node.id}}});
    if (replaced != nullptr && --replaced->nlink == 0 && replaced->opens == 0)
        Forget(*replaced);
    return 0;
}

int LazyFs::Link(const char* from, const char* to)
{
    Node* node = nullptr;
    if (const int error = Resolve(from, node))
        return error;
    if (node->isDir)
        return -EPERM;
    Node* toDir = nullptr;
    std::string toName;
    if (const int error = ResolveNewName(to, toDir, toName))
        return error;
    toDir->entries[toName] = node->id;
    ++node->nlink;
    Touch(*toDir, true);
    Touch(*node, false);
    AddRecord({{{toDir->id, toName, node->id}}});
    return 0;
}

int LazyFs::Setxattr(const char* path, const std::string& name, const std::string& value, int flags)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    // XATTR_CREATE demands that the name is new, XATTR_REPLACE that it exists; with neither flag
    // the value is set in both cases.
    const bool exists = node->xattrs.contains(name);
    if ((flags & XATTR_CREATE) != 0 && exists)
        return -EEXIST;
    if ((flags & XATTR_REPLACE) != 0 && !exists)
        return -ENODATA;
    node->xattrs[name] = value;
    node->metaDirty = true;
    Touch(*node, false);
    return 0;
}

int LazyFs::Getxattr(const char* path, const std::string& name, char* value, std::size_t size)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    const auto found = node->xattrs.find(name);
    if (found == node->xattrs.end())
        return -ENODATA;
    // Size 0 asks for the length needed and leaves `value` untouched; a buffer too small gets
    // -ERANGE, not a shortened value.
    if (size == 0)
        return static_cast<int>(found->second.size());
    if (size < found->second.size())
        return -ERANGE;
    std::memcpy(value, found->second.data(), found->second.size());
    return static_cast<int>(found->second.size());
}

int LazyFs::Listxattr(const char* path, char* list, std::size_t size)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    // The format of listxattr(2), each name followed by a NUL: "user.a" and "user.b" need 14
    // bytes.
    std::string names;
    for (const auto& [name, value] : node->xattrs)
        names.append(name).push_back('\0');
    if (size == 0)
        return static_cast<int>(names.size());
    if (size < names.size())
        return -ERANGE;
    std::memcpy(list, names.data(), names.size());
    return static_cast<int>(names.size());
}

int LazyFs::Removexattr(const char* path, const std::string& name)
{
    Node* node = nullptr;
    if (const int error = Resolve(path, node))
        return error;
    if (node->xattrs.erase(name) == 0)
        return -ENODATA;
    node->metaDirty = true;
    Touch(*node, false);
    return 0;
}

int LazyFs::Statfs(struct statvfs* st)
{
    // The figures are those of the real file system under the backing folder.
    return ::statvfs(backing_.c_str(), st) == 0 ? 0 : -errno;
}

// Ends the run as a crash would: a prefix of the pending records becomes durable and the rest is
// lost. Data not yet synced is not written here, so a kept name may lead to an empty or older
// file. A second call does nothing.
void LazyFs::Cut(const Keep& keep)
{
    if (cut_)
        return;
    pendingAtCut_ = pending_.size();
    keptAtCut_ = 0;
    if (keep.kind == Keep::kAll) {
        keptAtCut_ = pending_.size();
    } else if (keep.kind == Keep::kRandomPrefix) {
        std::mt19937_64 random(keep.seed);
        // Both bounds are included, so with 3 pending records 0, 1, 2 or 3 are kept. The seed
        // makes the choice repeatable for the same number of records.
        keptAtCut_ = std::uniform_int_distribution<std::size_t>(0, pending_.size())(random);
    }
    for (std::size_t i = 0; i < keptAtCut_; ++i)
        Apply(pending_[i]);
    pending_.clear();
    cut_ = true;
}

void LazyFs::Finish()
{
    // No cut came, so all is written out: file contents first, then the entries, then folder
    // attributes, whose times would be disturbed by entries made after them. After a cut, only the
    // cleanup below is left.
    if (!cut_) {
        for (auto& [id, node] : nodes_)
            if (!node->isDir && node->nlink > 0 && (node->dirty || node->metaDirty))
                SyncFile(*node);
        for (const Record& record : pending_)
            Apply(record);
        pending_.clear();
        for (auto& [id, node] : nodes_)
            if (node->isDir && node->metaDirty)
                SyncDirMeta(*node);
        cut_ = true;
    }
    for (auto& [id, node] : nodes_)
        if (node->storeFd >= 0)
            ::close(std::exchange(node->storeFd, -1));
    std::error_code error;
    // Removes the store's links only; files with a durable name live on through their link in the
    // backing folder.
    std::filesystem::remove_all(store_, error);
    if (error) {
        // remove_all reports through its error code, while Error reads errno.
        errno = error.value();
        Error("remove " + store_);
    }
}

}  // namespace lazyfs
