#pragma once
// UAC file virtualization: Windows runs an old 32-bit program without a
// manifest (the simulator) virtualized. Where such a program may not write
// in a virtualized place, Windows writes a per-user copy under
// %LOCALAPPDATA%\VirtualStore\<the path without its drive> instead, and from
// then on such programs read that copy first. The copy of a folder is its
// shadow, here and throughout the code. Zandrel asks for asInvoker
// and is never virtualized (nor is any 64-bit program), so it sees the real
// files and must look at the copies itself.
//
// The copies are those of the user signed in to the session, the one the
// simulator runs as, who is not always the one Zandrel runs as: "Run as
// administrator" from a standard account runs it as the administrator whose
// password was typed, and Windows 11's administrator protection as an
// account of its own.

#include "Handle_win.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loco::files::win {

// The places Windows virtualizes and where it keeps the copies.
struct VirtualizedPlaces {
    // Full paths without the long-path prefix, with or without a final
    // separator: the Program Files folders (on 64-bit Windows both),
    // ProgramData and Windows, with everything beneath.
    std::vector<std::wstring> places;
    // The VirtualStore of the user signed in to the session; empty where
    // that user cannot be found, and so neither the copies.
    std::wstring store;
};

// The folder in the store that a virtualized program reads before `folder`
// (a full path, with or without the long-path prefix), ending with a
// separator where `folder` does; empty where `folder` is not in one of the
// places, or no store is known. Names compare without regard to case, whole
// names at a time, on local drives only: Windows does not virtualize shares.
std::wstring VirtualStoreShadow(std::wstring_view folder, const VirtualizedPlaces& where);

// What the shadow rule says of a folder opened by the path `started`, whose
// handle's normalized final path (GetFinalPathNameByHandleW) is `final`. A
// short name (PROGRA~2), a subst drive, a junction or a folder link names a
// virtualized place only in the final path; where the final path lies
// elsewhere, the path as started still counts, so that no copy is missed.
struct ShadowRule {
    bool virtualized = false;  // in a virtualized place, by either path
    // In a virtualized place by the final path: only there does Windows
    // write a virtualized program's files to the store, and so only there
    // may a new copy be made. A junction out of Program Files to D:\Sim is
    // virtualized by the path as started alone.
    bool finalVirtualized = false;
    // The copy's folder, by the final path where that is virtualized, else
    // by the path as started; empty where not virtualized or where the
    // store is not known (a virtualized folder without one: whatever the
    // store holds cannot be reached, so nothing there counts as switched).
    std::wstring shadow;
};
ShadowRule DecideShadow(std::wstring_view started, std::wstring_view final, const VirtualizedPlaces& where);

// This machine's places, from the known-folder API (never from environment
// variables, which a launcher can change), and the signed-in user's store:
// the user of the shell's process, or else of the session; where that user
// is another than the running one, from their profile. Or what a test set.
VirtualizedPlaces VirtualizedPlacesHere();

// The VirtualStore side of a folder (full, prefixed, with its separator)
// opened as `dir`.
struct Shadow {
    // The folder lies in a virtualized place, by either path, and by the
    // final path (ShadowRule).
    bool virtualized = false;
    bool finalVirtualized = false;
    // Where virtualization keeps its copy: full, prefixed, with its
    // separator; empty where the store is not known.
    std::wstring path;
    // The copy held open, so that it stays in place as the folder itself
    // does; not valid where the copy does not exist (yet).
    Handle dir;
};
Shadow OpenShadow(const std::wstring& folder, HANDLE dir);

// Makes the folders of `path` (full, prefixed, with its separator) that do
// not exist yet, as virtualization makes them for the first copy, and opens
// it as OpenShadow does.
Handle MakeShadow(const std::wstring& path);

// True unless this process's token says that it is not elevated: an
// elevated process is not virtualized, nor would the old program have been.
// A token that does not answer counts as elevated, so that nothing is
// written to a store on a guess.
bool IsElevated();

// Whether Windows would virtualize a program of this process's user, by the
// token (TokenVirtualizationAllowed): not where UAC is turned off, as on
// Windows 7's "Never notify" and some company images. A token that does not
// answer says no, so that nothing is written to a store on a guess.
bool VirtualizationAllowed();

// Where a file of an entry lies: in the folder, in its shadow,
// or in both. A file in neither counts as in the folder, where a missing
// engine is made and a missing variant fails to open.
enum class Lies : unsigned char { kInFolder, kInStore, kInBoth };

// What the replace of one engine knows.
struct EntryAt {
    Lies engine = Lies::kInFolder, variant = Lies::kInFolder;
    bool elevated = true;                // this process's token is elevated
    bool folderRefuses = false;          // the folder refused the real engine's replace: access denied, and the
                                         // engine is not read-only (which is refused everywhere)
    bool virtualizationAllowed = false;  // VirtualizationAllowed()
    bool finalVirtualized = false;       // the folder's final path lies in a virtualized place
};

// Where an engine's new contents come from: the variant in the folder or in
// the store; or that engine is left as it is.
enum class From : unsigned char { kLeft, kFolder, kStore };

struct EnginePlan {
    From folderEngine = From::kLeft, storeEngine = From::kLeft;
    // The entry fails, with nothing replaced, and its box names the
    // folder's engine.
    bool fails = false;
};

// The one rule of which engine a switch replaces, and from which variant.
// Two readers may read a locomotive: a virtualized one (the simulator as
// Windows runs it for a standard user) reads the store's copy of a file
// where there is one and the real file otherwise; an elevated one reads the
// real folder alone. The engine that a reader reads is replaced by the
// variant that the same reader reads. Where the real engine cannot be
// replaced and the run may write the store (not elevated, virtualization
// allowed, the final path virtualized: where Windows put the old program's
// write), the store's engine is the one to replace. Asked again with
// `folderRefuses` once the folder refused.
EnginePlan PlanEngines(const EntryAt& entry);

namespace testing {
// Points the places and the store at a test's folders; nullopt goes back to
// the machine's own. Not for the shipped program.
void SetVirtualizedPlaces(std::optional<VirtualizedPlaces> where);
// Makes IsElevated answer `elevated`; nullopt asks the token again.
void SetElevated(std::optional<bool> elevated);
// Makes VirtualizationAllowed answer `allowed`; nullopt asks the token again.
void SetVirtualizationAllowed(std::optional<bool> allowed);
// How VirtualizedPlacesHere looks for the signed-in user: with the shell or
// the session left out (as where the shell is not running, or its token is
// another user's to open), and with the running user taken for SYSTEM, so
// that the signed-in user, in truth the same account, is found as another
// user is. The default is the shipped program's way.
struct SignedInUserLookup {
    bool withoutShell = false, withoutSession = false, runningAsAnother = false;
};
void SetSignedInUserLookup(SignedInUserLookup lookup);
}  // namespace testing

}  // namespace loco::files::win
