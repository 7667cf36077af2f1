#pragma once
// Extended attributes for the POSIX tests: the DOS attributes as Wine and
// Samba keep them in "user.DOSATTRIB", and access control lists, written as
// entries and kept by the kernel as a blob in "system.posix_acl_*".
#include "ReadAccess_posix.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testdir {

namespace fs = std::filesystem;

inline constexpr const char* kDosAttribute = "user.DOSATTRIB";
inline constexpr const char* kAccessAcl = "system.posix_acl_access";
inline constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The attribute's value, as getxattr gives it; nothing where it has none (or
// may not be read: errno tells).
std::optional<std::string> Attribute(const fs::path& file, const char* name);
bool SetAttribute(const fs::path& file, const char* name, std::string_view value);

std::optional<std::string> DosAttribute(const fs::path& file);
bool SetDosAttribute(const fs::path& file, std::string_view value);

// --- Access control lists --------------------------------------------------

using AclEntry = loco::files::posix::AclEntry;
using Acl = std::vector<AclEntry>;

// The entries, as a list is written: `using namespace testdir::acl`.
namespace acl {
AclEntry UserObj(std::uint16_t perm);
AclEntry User(std::uint32_t id, std::uint16_t perm);
AclEntry GroupObj(std::uint16_t perm);
AclEntry Group(std::uint32_t id, std::uint16_t perm);
AclEntry Mask(std::uint16_t perm);
AclEntry Other(std::uint16_t perm);
}  // namespace acl

// The list as the kernel keeps it in its attribute: a version, then each
// entry's tag, permission and id, little-endian.
std::string AclBlob(const Acl& acl);
bool SetAccessAcl(const fs::path& file, const Acl& acl);
bool SetDefaultAcl(const fs::path& folder, const Acl& acl);

// A file of `owner` and `group` with the list and the mode the kernel keeps
// with it: owner bits from the owner's entry, group bits from the mask (or
// the owning group's entry where there is no mask), other bits from the
// others' entry.
loco::files::posix::Access WithAcl(uid_t owner, gid_t group, Acl acl);

// What the kernel checks of the file at `path`: its owner, group, mode and
// access ACL.
loco::files::posix::Access AccessOf(const fs::path& path);

}  // namespace testdir
