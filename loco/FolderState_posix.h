#pragma once
// What an open Folder holds on POSIX: the folder's descriptor, through which
// every step goes (openat, fstatat, renameat, unlinkat), so that no path is
// resolved twice; and what a switch run in it keeps.

#include "SwitchRun.h"
#include "Fd_posix.h"
#include "ReadAccess_posix.h"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace loco::files {

struct Folder::State {
    posix::Fd dir;
};

// What one switch learns as it goes, beside the folder's descriptor.
struct SwitchRun::State {
    const posix::Fd& dir;  // the folder's
    uid_t self;  // the running user, asked once a run
    // Whether a replace renamed a file into the folder, which the commit
    // then makes durable.
    bool renamed = false;
    // The device of the folder's own file system where that is one of real
    // files whose leases hold (0 where it is not), asked at the first
    // replace: a source that lies beside the folder's other files, on it,
    // need not be asked again.
    std::optional<dev_t> realDevice;
    // Whether the kernel checks the rights of the folder's files (see
    // MountInfo_posix.h), asked at the first replace.
    std::optional<bool> rightsChecked;
};

}  // namespace loco::files
