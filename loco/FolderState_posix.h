#pragma once
// What an open Folder holds on POSIX: the folder's descriptor, through which
// every step goes (openat, fstatat, renameat, unlinkat), so that no path is
// resolved twice.

#include "FileServices.h"
#include "Fd_posix.h"
#include "ReadAccess_posix.h"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace loco::fs {

struct Folder::State {
    posix::Fd dir;
    Folder::Use use;
    uid_t self;  // the running user, asked once a folder
    // Whether a replace renamed a file into the folder, which closing it
    // then makes durable.
    mutable bool renamed = false;
    // The device of the folder's own file system where that is one of real
    // files whose leases hold (0 where it is not, or not yet asked): a
    // source that lies beside the folder's other files, on it, need not be
    // asked again.
    mutable dev_t realDevice = 0;
    mutable bool realDeviceAsked = false;
};

}  // namespace loco::fs
