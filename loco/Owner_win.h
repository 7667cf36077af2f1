#pragma once
// Who owns a file on Windows, as far as the stale temporaries need to know.

#include <windows.h>

namespace loco::fs::win {

// What the owner in a file's security descriptor is.
enum class OwnerKind {
    kNone,      // no owner at all
    kEveryone,  // S-1-1-0: what FAT and exFAT volumes, and some shares, report
    kAccount,   // a user or a group
};

// Whether a stale temporary counts as the running user's. A volume without
// persistent ACLs (FAT, exFAT, many shares) keeps no owners: whatever it
// reports is made up, so its files count as ours, as do files without an
// owner or owned by Everyone. Otherwise only an owner that is the running
// user (or the owner its files get) makes the file ours.
bool CountsAsOurs(bool volumeKeepsAcls, OwnerKind owner, bool ownerIsRunningUser);

// True when the open file counts as this process's user's, by the rule above.
bool IsOwnedByUs(HANDLE file);

}  // namespace loco::fs::win
