// Who owns a file on Windows: the owner in its security descriptor, against
// the owners that this process's files carry, where the volume keeps owners.
#include "Owner_win.h"

#include <aclapi.h>

#include <vector>

namespace loco::fs::win {
namespace {

// A token's user, or the owner it gives the files it makes (for an
// administrator often the Administrators group), as bytes.
std::vector<char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which)
{
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size))
        return {};
    const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    const auto* bytes = static_cast<const char*>(sid);
    return std::vector<char>(bytes, bytes + ::GetLengthSid(sid));
}

// The owners that files of this process's user carry.
const std::vector<std::vector<char>>& OwnSids()
{
    static const std::vector<std::vector<char>> sids = [] {
        std::vector<std::vector<char>> result;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner})
                if (auto sid = TokenSid(token, which); !sid.empty())
                    result.push_back(std::move(sid));
            ::CloseHandle(token);
        }
        return result;
    }();
    return sids;
}

// False only where the volume says it keeps no ACLs; a volume that does not
// answer is taken to keep them, which keeps its files.
bool VolumeKeepsAcls(HANDLE file)
{
    DWORD flags = 0;
    return !::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

bool CountsAsOurs(bool volumeKeepsAcls, OwnerKind owner, bool ownerIsRunningUser)
{
    return !volumeKeepsAcls || owner != OwnerKind::kAccount || ownerIsRunningUser;
}

bool IsOwnedByUs(HANDLE file)
{
    if (!VolumeKeepsAcls(file))
        return CountsAsOurs(false, OwnerKind::kAccount, false);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    const OwnerKind kind = owner == nullptr                         ? OwnerKind::kNone
                           : ::IsWellKnownSid(owner, WinWorldSid) ? OwnerKind::kEveryone
                                                                  : OwnerKind::kAccount;
    bool isUs = false;
    for (const std::vector<char>& sid : OwnSids())
        isUs = isUs || (owner != nullptr && ::EqualSid(owner, const_cast<char*>(sid.data())) != 0);
    ::LocalFree(descriptor);
    return CountsAsOurs(true, kind, isUs);
}

}  // namespace loco::fs::win
