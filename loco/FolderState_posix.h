#pragma once
// What an open Folder holds on POSIX: the folder's descriptor, through which
// every step goes (openat, fstatat, renameat, unlinkat), so that no path is
// resolved twice.

#include "FileServices.h"
#include "Fd_posix.h"
#include "ReadAccess_posix.h"

#include <optional>
#include <vector>

namespace loco::fs {

struct Folder::State {
    posix::Fd dir;
    Folder::Use use;
    // Whether a replace renamed a file into the folder, which closing it
    // then makes durable.
    mutable bool renamed = false;
    // Whether a new file here inherits an access control list; asked once.
    mutable std::optional<bool> inheritsAcl;
    // The folders from "/" down to this one, as who may search them; asked
    // once, where a source reached through a link needs them, and empty
    // where they cannot be known.
    mutable std::optional<std::optional<std::vector<posix::Access>>> folders;
};

}  // namespace loco::fs
