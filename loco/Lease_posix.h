#pragma once
// A read lease on the file a replace copies (Linux, fcntl F_SETLEASE): while
// it is held, no one has the file open for writing, and whoever opens it so
// breaks it. A writable shared mapping counts as open for writing.

namespace loco::files::posix {

enum class Lease {
    kHeld,  // taken; LeaseKept tells afterwards whether anyone broke it
    // None can be had here, for a reason that says nothing of writers: the
    // running user neither owns the file nor has CAP_LEASE, or the file
    // system has no leases (some network file systems). The copy is judged
    // by the file's size and change time instead, and a second read. (Where
    // one is held but writers pass it by, as on FUSE or an overlay, the
    // same goes: see FileSystemKind.)
    kNone,
    // Refused because someone has the file open for writing (or failed
    // otherwise): the copy must not be made.
    kRefused,
};

// Takes a read lease on `fd`, open for reading only. It ends with the last
// descriptor of that open file. A break notifies this process by SIGIO,
// which a switch run ignores (see SwitchRun).
Lease TakeReadLease(int fd);

// True while the lease taken on `fd` stands and no break of it is pending:
// no one has opened the file for writing since it was taken.
bool LeaseKept(int fd);

}  // namespace loco::files::posix
