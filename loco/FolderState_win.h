#pragma once
// What an open Folder holds on Windows: its full, prefixed path, which every
// file call joins a name to, and a handle that keeps the folder in place;
// the same of its shadow, where it has one. And what a switch run
// in it keeps.

#include "SwitchRun.h"
#include "Handle_win.h"

#include <windows.h>

#include <functional>
#include <string>

namespace loco::files {

struct Folder::State {
    std::wstring path;  // full, prefixed, ending with its separator
    // Held without delete sharing, so that the folder cannot be renamed,
    // deleted or replaced while it is open.
    win::Handle dir;
    // Where the folder lies in a place that Windows virtualizes
    // (VirtualStore_win.h): the path of its shadow, full,
    // prefixed, with its separator, whether or not the copy exists yet;
    // else empty. The copy, where it exists, is held as the folder is.
    // `finalVirtualized`: so by the folder's final path, where alone a new
    // copy may be made (VirtualStore_win.h).
    bool virtualized = false, finalVirtualized = false;
    std::wstring shadow;
    win::Handle shadowDir;
};

// What one switch keeps as it goes.
struct SwitchRun::State {
    Folder::State& folder;
    // Whether a rename was made in the folder, and in its VirtualStore
    // copy, which the commit then makes durable.
    bool renamed = false, shadowRenamed = false;
    // This process's token, asked once for the run where the folder is
    // virtualized: an answer of the rule for where an engine goes.
    bool elevated = true, virtualizationAllowed = false;
};

namespace win::testing {
// Lets a test change each entry's find data as the listing gives it, before
// anything reads it: as Windows lists a link, with attributes of its own
// that are not its target's, which Wine does not. Not for the shipped
// program.
using ListingHook = std::function<void(WIN32_FIND_DATAW& data)>;
void SetListingHook(ListingHook hook);
}  // namespace win::testing

}  // namespace loco::files
