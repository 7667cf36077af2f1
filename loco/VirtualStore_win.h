#pragma once
// UAC file virtualization: Windows runs an old 32-bit program without a
// manifest (the simulator) virtualized. Where such a program may not write
// in a virtualized place, Windows writes a per-user copy under
// %LOCALAPPDATA%\VirtualStore\<the path without its drive> instead, and from
// then on such programs read that copy first. Zandrel asks for asInvoker
// and is never virtualized (nor is any 64-bit program), so it sees the real
// files and must look at the copies itself.

#include "Handle_win.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loco::fs::win {

// The places Windows virtualizes and where it keeps the copies.
struct VirtualizedPlaces {
    // Full paths without the long-path prefix, with or without a final
    // separator: %ProgramFiles% (and on 64-bit Windows both Program Files
    // folders), %ProgramData% and %SystemRoot%, with everything beneath.
    std::vector<std::wstring> places;
    // %LOCALAPPDATA%\VirtualStore of the user who runs the program.
    std::wstring store;
};

// The folder in the store that a virtualized program reads before `folder`
// (a full path, with or without the long-path prefix), ending with a
// separator where `folder` does; empty where `folder` is not in one of the
// places. Names compare without regard to case, whole names at a time, on
// local drives only: Windows does not virtualize shares.
std::wstring VirtualStoreShadow(std::wstring_view folder, const VirtualizedPlaces& where);

// This machine's places, from the environment of the running user, or what
// a test set instead.
VirtualizedPlaces VirtualizedPlacesHere();

// The VirtualStore copy of the folder `folder` (full, prefixed, with its
// separator) where it is in a virtualized place and the copy exists: its
// full, prefixed path with its separator, held open so that it stays in
// place as the folder itself does.
struct Shadow {
    std::wstring path;
    Handle dir;
};
std::optional<Shadow> OpenShadow(const std::wstring& folder);

namespace testing {
// Points the places and the store at a test's folders; nullopt goes back to
// the machine's own. Not for the shipped program.
void SetVirtualizedPlaces(std::optional<VirtualizedPlaces> where);
}  // namespace testing

}  // namespace loco::fs::win
