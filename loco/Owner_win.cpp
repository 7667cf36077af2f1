// Who owns a file on Windows: the owner in its security descriptor, against
// the owners that this process's files carry, where the volume keeps owners.
#include "Owner_win.h"

#include "Names.h"
#include "Handle_win.h"
#include "TemporaryFile_win.h"

#include <aclapi.h>

#include <utility>

namespace loco::files::win {
namespace {

std::vector<char> SidBytes(PSID sid)
{
    const auto* bytes = static_cast<const char*>(sid);
    return std::vector<char>(bytes, bytes + ::GetLengthSid(sid));
}

std::optional<testing::TokenSids>& PretendedToken()
{
    static std::optional<testing::TokenSids> sids;
    return sids;
}

testing::FreshOwnerFn& PretendedFreshOwner()
{
    static testing::FreshOwnerFn fresh;
    return fresh;
}

// This process's user and the owner its files get, or what a test pretends.
const testing::TokenSids& TokenOwners()
{
    static const testing::TokenSids own = [] {
        testing::TokenSids sids;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            sids.user = TokenSid(token, TokenUser);
            sids.owner = TokenSid(token, TokenOwner);
            ::CloseHandle(token);
        }
        return sids;
    }();
    return PretendedToken() ? *PretendedToken() : own;
}

// True when `owner` (not empty) is one that files of this process's user carry.
bool IsOwnOwner(const std::vector<char>& owner)
{
    const testing::TokenSids& own = TokenOwners();
    return owner == own.user || owner == own.owner;
}

// False only where the volume says it keeps no ACLs; a volume that does not
// answer is taken to keep them, which keeps its files.
bool VolumeKeepsAcls(HANDLE file)
{
    DWORD flags = 0;
    return !::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The open file's owner as bytes; nullopt where it cannot be read, empty
// where it has none.
std::optional<std::vector<char>> OwnerOf(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<char> bytes = owner != nullptr ? SidBytes(owner) : std::vector<char>{};
    ::LocalFree(descriptor);
    return bytes;
}

}  // namespace

std::vector<char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which)
{
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size))
        return {};
    return SidBytes(which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

bool CountsAsOurs(bool volumeKeepsAcls, OwnerKind owner, bool ownerIsOurs)
{
    return !volumeKeepsAcls || owner != OwnerKind::kAccount || ownerIsOurs;
}

const std::vector<char>& OwnersHere::FreshOwner()
{
    if (!fresh_) {
        fresh_.emplace();
        // Gone as soon as it is closed, whatever happens meanwhile; hidden
        // and of our temporaries' pattern, as any temporary of ours.
        const Handle probe =
            CreateTemporary(folder_, GENERIC_WRITE | READ_CONTROL | DELETE, FILE_FLAG_DELETE_ON_CLOSE);
        if (probe.Valid())
            *fresh_ = OwnerOf(probe.Get()).value_or(std::vector<char>{});
        if (PretendedFreshOwner())
            if (auto pretended = PretendedFreshOwner()(folder_))
                *fresh_ = std::move(*pretended);
    }
    return *fresh_;
}

bool OwnersHere::IsOwnedByUs(HANDLE file)
{
    if (!VolumeKeepsAcls(file))
        return CountsAsOurs(false, OwnerKind::kAccount, false);
    const std::optional<std::vector<char>> owner = OwnerOf(file);
    if (!owner)
        return false;
    if (owner->empty())
        return CountsAsOurs(true, OwnerKind::kNone, false);
    const PSID sid = const_cast<char*>(owner->data());
    if (::IsWellKnownSid(sid, WinWorldSid))
        return CountsAsOurs(true, OwnerKind::kEveryone, false);
    return CountsAsOurs(true, OwnerKind::kAccount, IsOwnOwner(*owner) || FreshOwner() == *owner);
}

void testing::PretendToken(std::optional<TokenSids> sids)
{
    PretendedToken() = std::move(sids);
}

void testing::PretendFreshOwner(FreshOwnerFn fresh)
{
    PretendedFreshOwner() = std::move(fresh);
}

}  // namespace loco::files::win
