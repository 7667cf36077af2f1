// zandrel_lazyfs: mounts a LazyFs (see LazyFs.h) over a backing folder, for
// the power-cut tests. Runs in the foreground, on one thread (on several
// with --flush-ms).
//
//   zandrel_lazyfs [--profile strict|ordered] [--store DIR]
//                  [--cut-before KIND:N | --cut-after KIND:N]
//                  [--keep none|all|random:SEED] [--no-xattrs] [--fail-fsyncdir]
//                  [--flush-ms MS] [--no-default-permissions] [--allow-other]
//                  [--no-copy-range] [--write-behind PATH] BACKING MOUNTPOINT
//
// With --flush-ms every flush of a file or folder takes MS milliseconds, as
// on a USB stick or an old hard disk, and flushes overlap as a device's
// queue lets them: the file system then serves requests on several threads
// (the LazyFs itself one at a time, under one lock), a flush waits out its
// time without the lock and only then makes its file durable. A cut while a
// flush waits fails it, and nothing of it is durable. A cut at SIGUSR1 then
// comes with one of the next requests, not always the very next one: the
// signal may reach a thread after another has taken a request.
//
// It mounts with default_permissions, so that the kernel checks each
// caller's rights by the mode and the ACL; with --no-default-permissions it
// does not, as sshfs and rclone mount by default, and every caller reads
// and writes whatever the file system's process may. With --allow-other
// users other than the one who mounted it may use it. With --no-copy-range
// it has no copy of its own between files, and the kernel's copy reads
// through its cache. With --write-behind, right after the first read or
// copy from the file PATH (as seen from the mount's root, "/QK_110b.QKTS")
// once it is opened, that file has every byte changed behind the kernel's
// back, its size and times kept (see LazyFs::WriteBehind).
//
// With --no-xattrs it keeps no extended attributes, as many FUSE and
// network file systems: the kernel then answers every call on them with
// EOPNOTSUPP. With --fail-fsyncdir a folder's flush fails with EIO and
// makes nothing durable, as a failing disk's would.
// The power is cut right before or after the N-th operation of KIND (one of
// the names of lazyfs::Op, or "op" for any operation), or at SIGUSR1. What
// the cut keeps of the entry changes not yet durable is --keep (default
// none). Unmounting without a cut is a clean shutdown: everything becomes
// durable. On exit it prints one line of counts, for example
//   lazyfs ops=812 create=20 write=96 ... cut=1 cut_at=400 pending=3 kept=1 errors=0 flights=0
// where flights counts the most flushes that waited out --flush-ms at once.
// The store folder (default: BACKING.lazyfs-store) must be on the same file
// system as BACKING and must not exist yet.
#define FUSE_USE_VERSION 35
#include "LazyFs.h"

#include <fuse.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool gFailFsyncdir = false;

using lazyfs::Id;
using lazyfs::Op;

struct Trigger {
    std::optional<Op> op;  // nothing: any operation
    unsigned long n = 0;
    bool before = false;
};

lazyfs::LazyFs* gFs = nullptr;
std::optional<Trigger> gTrigger;
std::string gWriteBehindPath;
std::optional<Id> gWriteBehindId;  // the file's, once opened
bool gWrittenBehind = false;
lazyfs::Keep gKeep;
unsigned long gOps = 0, gCounts[static_cast<std::size_t>(Op::kCount)] = {};
unsigned long gCutAt = 0;
volatile std::sig_atomic_t gCutRequested = 0;
// The LazyFs is served one request at a time, on whichever thread.
std::mutex gLock;
std::chrono::milliseconds gFlushTime{0};
unsigned long gFlights = 0, gMostFlights = 0;

void OnCutSignal(int)
{
    gCutRequested = 1;
}

void CutNow()
{
    if (!gFs->IsCut()) {
        gFs->Cut(gKeep);
        gCutAt = gOps;
    }
}

// After the first read or copy from the file that --write-behind names,
// changes it.
void WriteBehindAfterReading(Id id)
{
    if (gWriteBehindId == id && !std::exchange(gWrittenBehind, true))
        gFs->WriteBehind(id);
}

// Counts the operation, cuts where the test asked, and fails everything
// after the cut. A flush (`slow`) first waits out the device's time, with
// the lock let go so that other requests and flushes go on meanwhile.
template <typename Body>
auto Run(Op op, Body&& body, bool slow = false) -> decltype(body())
{
    using Result = decltype(body());
    std::unique_lock lock(gLock);
    if (gCutRequested != 0)
        CutNow();
    if (gFs->IsCut())
        return Result{-EIO};
    ++gOps;
    const unsigned long nth = ++gCounts[static_cast<std::size_t>(op)];
    const bool hit = gTrigger && (gTrigger->op ? (*gTrigger->op == op && nth == gTrigger->n) : gOps == gTrigger->n);
    if (hit && gTrigger->before) {
        CutNow();
        return Result{-EIO};
    }
    if (slow && gFlushTime.count() > 0) {
        gMostFlights = std::max(gMostFlights, ++gFlights);
        lock.unlock();
        std::this_thread::sleep_for(gFlushTime);
        lock.lock();
        --gFlights;
        if (gCutRequested != 0)
            CutNow();
        if (gFs->IsCut())
            return Result{-EIO};
    }
    const Result result = body();
    if (hit)
        CutNow();
    return result;
}

std::optional<Id> Handle(const fuse_file_info* fi)
{
    return fi != nullptr ? std::optional<Id>(fi->fh) : std::nullopt;
}

fuse_operations MakeOperations()
{
    fuse_operations ops {};
    ops.init = [](fuse_conn_info*, fuse_config* cfg) -> void* {
        cfg->use_ino = 1;
        cfg->hard_remove = 1;  // an open file unlinked keeps no hidden name
        cfg->nullpath_ok = 1;
        cfg->negative_timeout = 0;
        // Only this file system changes the tree, so what the kernel keeps of
        // names and attributes stays true; round trips are what a run costs.
        cfg->entry_timeout = cfg->attr_timeout = 3600;
        return nullptr;
    };
    ops.getattr = [](const char* path, struct stat* st, fuse_file_info* fi) {
        return Run(Op::kGetattr, [&] { return gFs->Getattr(path, Handle(fi), st); });
    };
    // Open folders, like open files, are known by their handle: with
    // nullpath_ok a handle's operations come without a path.
    ops.opendir = [](const char* path, fuse_file_info* fi) {
        return Run(Op::kOther, [&] {
            Id id = 0;
            const int error = gFs->Opendir(path, id);
            fi->fh = id;
            return error;
        });
    };
    ops.releasedir = [](const char*, fuse_file_info*) { return Run(Op::kOther, [] { return 0; }); };
    ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
                     fuse_readdir_flags) {
        return Run(Op::kReaddir, [&] {
            std::vector<std::string> names;
            if (const int error = gFs->Readdir(path, Handle(fi), names))
                return error;
            fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            for (const std::string& name : names)
                fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            return 0;
        });
    };
    ops.open = [](const char* path, fuse_file_info* fi) {
        return Run(Op::kOpen, [&] {
            Id id = 0;
            const int error = gFs->Open(path, fi->flags, id);
            fi->fh = id;
            if (error == 0 && !gWriteBehindPath.empty() && path == gWriteBehindPath)
                gWriteBehindId = id;
            return error;
        });
    };
    ops.create = [](const char* path, mode_t mode, fuse_file_info* fi) {
        return Run(Op::kCreate, [&] {
            const fuse_context* context = fuse_get_context();
            Id id = 0;
            const int error = gFs->Create(path, mode, context->uid, context->gid, id);
            fi->fh = id;
            return error;
        });
    };
    ops.read = [](const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        const int n = Run(Op::kRead, [&] { return gFs->Read(fi->fh, buffer, size, offset); });
        WriteBehindAfterReading(fi->fh);
        return n;
    };
    ops.write = [](const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return Run(Op::kWrite, [&] { return gFs->Write(fi->fh, buffer, size, offset); });
    };
    ops.copy_file_range = [](const char*, fuse_file_info* in, off_t inOffset, const char*, fuse_file_info* out,
                             off_t outOffset, size_t size, int) {
        const ssize_t n =
            Run(Op::kCopy, [&] { return gFs->CopyFileRange(in->fh, inOffset, out->fh, outOffset, size); });
        WriteBehindAfterReading(in->fh);
        return n;
    };
    // No flush: nothing is written at close, and without one the kernel
    // stops asking (a round trip for every close).
    ops.release = [](const char*, fuse_file_info* fi) {
        return Run(Op::kRelease, [&] { return gFs->Release(fi->fh); });
    };
    ops.fsync = [](const char* path, int, fuse_file_info* fi) {
        return Run(Op::kFsync, [&] { return gFs->Fsync(path, Handle(fi)); }, true);
    };
    ops.fsyncdir = [](const char* path, int, fuse_file_info* fi) {
        return Run(Op::kFsyncdir, [&] { return gFailFsyncdir ? -EIO : gFs->Fsyncdir(path, Handle(fi)); }, true);
    };
    ops.truncate = [](const char* path, off_t size, fuse_file_info* fi) {
        return Run(Op::kSetattr, [&] { return gFs->Truncate(path, Handle(fi), size); });
    };
    ops.chmod = [](const char* path, mode_t mode, fuse_file_info* fi) {
        return Run(Op::kSetattr, [&] { return gFs->Chmod(path, Handle(fi), mode); });
    };
    ops.chown = [](const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
        return Run(Op::kSetattr, [&] { return gFs->Chown(path, Handle(fi), uid, gid); });
    };
    ops.utimens = [](const char* path, const timespec times[2], fuse_file_info* fi) {
        return Run(Op::kSetattr, [&] { return gFs->Utimens(path, Handle(fi), times); });
    };
    ops.mkdir = [](const char* path, mode_t mode) {
        return Run(Op::kMkdir, [&] {
            const fuse_context* context = fuse_get_context();
            return gFs->Mkdir(path, mode, context->uid, context->gid);
        });
    };
    ops.unlink = [](const char* path) { return Run(Op::kUnlink, [&] { return gFs->Unlink(path); }); };
    ops.rmdir = [](const char* path) { return Run(Op::kRmdir, [&] { return gFs->Rmdir(path); }); };
    ops.rename = [](const char* from, const char* to, unsigned flags) {
        return Run(Op::kRename, [&] { return gFs->Rename(from, to, flags); });
    };
    ops.link = [](const char* from, const char* to) {
        return Run(Op::kLink, [&] { return gFs->Link(from, to); });
    };
    ops.setxattr = [](const char* path, const char* name, const char* value, size_t size, int flags) {
        return Run(Op::kXattr, [&] { return gFs->Setxattr(path, name, std::string(value, size), flags); });
    };
    ops.getxattr = [](const char* path, const char* name, char* value, size_t size) {
        return Run(Op::kXattr, [&] { return gFs->Getxattr(path, name, value, size); });
    };
    ops.listxattr = [](const char* path, char* list, size_t size) {
        return Run(Op::kXattr, [&] { return gFs->Listxattr(path, list, size); });
    };
    ops.removexattr = [](const char* path, const char* name) {
        return Run(Op::kXattr, [&] { return gFs->Removexattr(path, name); });
    };
    ops.statfs = [](const char*, struct statvfs* st) { return Run(Op::kStatfs, [&] { return gFs->Statfs(st); }); };
    ops.access = [](const char* path, int) {
        return Run(Op::kOther, [&] {
            struct stat st {};
            return gFs->Getattr(path, std::nullopt, &st);
        });
    };
    return ops;
}

std::optional<Trigger> ParseTrigger(const std::string& text, bool before)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    Trigger trigger;
    trigger.before = before;
    const std::string kind = text.substr(0, colon);
    if (kind != "op") {
        trigger.op = lazyfs::OpFromName(kind);
        if (!trigger.op)
            return std::nullopt;
    }
    trigger.n = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
    if (trigger.n == 0)
        return std::nullopt;
    return trigger;
}

int Usage()
{
    std::fputs("usage: zandrel_lazyfs [--profile strict|ordered] [--store DIR] "
               "[--cut-before KIND:N | --cut-after KIND:N] [--keep none|all|random:SEED] [--no-xattrs] "
               "[--fail-fsyncdir] [--flush-ms MS] [--no-default-permissions] [--allow-other] [--no-copy-range] "
               "[--write-behind PATH] BACKING MOUNTPOINT\n",
               stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    lazyfs::Profile profile = lazyfs::Profile::kStrict;
    std::string store;
    bool noXattrs = false, defaultPermissions = true, allowOther = false, noCopyRange = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--profile" && hasValue) {
            const std::string value = argv[++i];
            if (value != "strict" && value != "ordered")
                return Usage();
            profile = value == "strict" ? lazyfs::Profile::kStrict : lazyfs::Profile::kOrdered;
        } else if (arg == "--store" && hasValue) {
            store = argv[++i];
        } else if ((arg == "--cut-before" || arg == "--cut-after") && hasValue) {
            gTrigger = ParseTrigger(argv[++i], arg == "--cut-before");
            if (!gTrigger)
                return Usage();
        } else if (arg == "--keep" && hasValue) {
            const std::string value = argv[++i];
            if (value == "none")
                gKeep = {lazyfs::Keep::kNone, 0};
            else if (value == "all")
                gKeep = {lazyfs::Keep::kAll, 0};
            else if (value.starts_with("random:"))
                gKeep = {lazyfs::Keep::kRandomPrefix, std::strtoull(value.c_str() + 7, nullptr, 10)};
            else
                return Usage();
        } else if (arg == "--no-xattrs") {
            noXattrs = true;
        } else if (arg == "--fail-fsyncdir") {
            gFailFsyncdir = true;
        } else if (arg == "--flush-ms" && hasValue) {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || ms > 60000)
                return Usage();
            gFlushTime = std::chrono::milliseconds(ms);
        } else if (arg == "--no-default-permissions") {
            defaultPermissions = false;
        } else if (arg == "--allow-other") {
            allowOther = true;
        } else if (arg == "--no-copy-range") {
            noCopyRange = true;
        } else if (arg == "--write-behind" && hasValue) {
            gWriteBehindPath = argv[++i];
        } else if (arg.starts_with("--")) {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return Usage();
    std::string backing = positional[0];
    while (backing.size() > 1 && backing.back() == '/')
        backing.pop_back();
    if (store.empty())
        store = backing + ".lazyfs-store";
    // The file system runs from "/": every path it keeps is absolute.
    for (std::string* path : {&backing, &store}) {
        if (!path->starts_with("/")) {
            char* cwd = ::getcwd(nullptr, 0);
            if (cwd == nullptr)
                return 1;
            *path = std::string(cwd) + "/" + *path;
            std::free(cwd);
        }
    }

    lazyfs::LazyFs fs(backing, store, profile);
    if (const std::string error = fs.Load(); !error.empty()) {
        std::fprintf(stderr, "zandrel_lazyfs: %s\n", error.c_str());
        fs.Finish();
        return 10;
    }
    gFs = &fs;
    // A test that dies takes its file system with it: SIGTERM ends the
    // loop as an unmount would.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnCutSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);

    std::string program = argv[0];
    std::string mountpoint = positional[1];
    std::string foreground = "-f", singleThread = "-s", optionFlag = "-o";
    std::string options = std::string(defaultPermissions ? "default_permissions," : "") +
                          (allowOther ? "allow_other," : "") + "fsname=zandrel-lazyfs,subtype=lazyfs";
    // Slow flushes overlap only with threads enough to wait in: as many as
    // a device's queue holds.
    std::string threads = "max_threads=64,max_idle_threads=16";
    std::vector<char*> fuseArgs{program.data(), foreground.data(), optionFlag.data(), options.data()};
    if (gFlushTime.count() > 0)
        fuseArgs.insert(fuseArgs.end(), {optionFlag.data(), threads.data()});
    else
        fuseArgs.push_back(singleThread.data());
    fuseArgs.push_back(mountpoint.data());
    fuse_operations ops = MakeOperations();
    if (noXattrs)
        ops.setxattr = nullptr, ops.getxattr = nullptr, ops.listxattr = nullptr, ops.removexattr = nullptr;
    if (noCopyRange)
        ops.copy_file_range = nullptr;
    const int result = fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);

    // Unmounted: a cut asked for by signal and not yet done happens now;
    // without a cut the shutdown is clean.
    if (gCutRequested != 0)
        CutNow();
    const bool cut = fs.IsCut();
    fs.Finish();
    std::printf("lazyfs ops=%lu", gOps);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Op::kCount); ++i)
        std::printf(" %s=%lu", lazyfs::OpName(static_cast<Op>(i)), gCounts[i]);
    std::printf(" cut=%d cut_at=%lu pending=%zu kept=%zu errors=%zu flights=%lu\n", cut ? 1 : 0, gCutAt,
                fs.PendingAtCut(), fs.KeptAtCut(), fs.Errors().size(), gMostFlights);
    for (const std::string& error : fs.Errors())
        std::fprintf(stderr, "zandrel_lazyfs: %s\n", error.c_str());
    return result;
}
