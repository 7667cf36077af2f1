#pragma once
// Who owns a file on Windows, as far as the stale temporaries need to know.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace loco::files::win {

// What the owner in a file's security descriptor is.
enum class OwnerKind {
    kNone,      // no owner at all
    kEveryone,  // S-1-1-0: what FAT and exFAT volumes, and some shares, report
    kAccount,   // a user or a group
};

// Whether a stale temporary counts as the running user's. A volume without
// persistent ACLs (FAT, exFAT, many shares) keeps no owners: whatever it
// reports is made up, so its files count as ours, as do files without an
// owner or owned by Everyone. Otherwise only an owner that is one of ours
// makes the file ours (OwnersHere says which those are).
bool CountsAsOurs(bool volumeKeepsAcls, OwnerKind owner, bool ownerIsOurs);

// The owners that count as ours in one folder: this process's user and the
// owner its files get, and the owner that a fresh temporary of this run
// gets there. A share that keeps ACLs (a Windows or Samba server) records
// the server's account for the client's user, never the client's own: only
// a file made now tells which one that is. The fresh temporary is made (and
// gone again) only once a leftover's owner is none of the others.
class OwnersHere {
public:
    // `folder`: full, prefixed, with its separator.
    explicit OwnersHere(std::wstring folder) : folder_(std::move(folder)) {}

    // True when the open file counts as ours, by the rule above.
    bool IsOwnedByUs(HANDLE file);

private:
    const std::vector<char>& FreshOwner();

    std::wstring folder_;
    std::optional<std::vector<char>> fresh_;  // empty where none could be made
};

// A token's user (TokenUser), or the owner it gives the files it makes
// (TokenOwner; for an administrator often the Administrators group), as
// bytes; empty where the token does not answer.
std::vector<char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which);

namespace testing {
// The process's user and the owner its files get, SIDs as bytes.
struct TokenSids {
    std::vector<char> user, owner;
};
// Makes the process's token answer `sids`, as another account's would;
// nullopt goes back to the process's own. Not for the shipped program.
void PretendToken(std::optional<TokenSids> sids);
// Makes a fresh temporary in a folder (full, prefixed, with its separator)
// get the owner `fresh` answers for that folder, as a share records its
// server's account; where it answers nullopt, or no function is set, the
// temporary gets the one the volume gives it.
using FreshOwnerFn = std::function<std::optional<std::vector<char>>(const std::wstring& folder)>;
void PretendFreshOwner(FreshOwnerFn fresh);
}  // namespace testing

}  // namespace loco::files::win
