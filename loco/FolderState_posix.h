#pragma once
// What an open Folder holds on POSIX: the folder's descriptor, through which
// every step goes (openat, fstatat, renameat, unlinkat), so that no path is
// resolved twice.

#include "FileServices.h"
#include "Fd_posix.h"

#include <optional>

namespace loco::fs {

struct Folder::State {
    posix::Fd dir;
    Folder::Use use;
    // Whether a replace renamed a file into the folder, which closing it
    // then makes durable.
    mutable bool renamed = false;
    // Whether a new file here inherits an access control list; asked once.
    mutable std::optional<bool> inheritsAcl;
};

}  // namespace loco::fs
