/*
 * Reads and writes extended attributes through getxattr and setxattr, and builds access control
 * lists on top of them. Every setter here ends in SetAttribute, so its check for a taken-away
 * feature covers DOS attributes and ACLs alike, while reads go straight to the file. WithAcl works
 * out in memory the owner, group, mode and list that AccessOf reads from a real file.
 */
#include "ExtendedAttributes_posix.h"
#include "TakenAway.h"

#include <endian.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace testdir {

namespace posix = loco::files::posix;

std::optional<std::string> Attribute(const fs::path& file, const char* name)
{
    // 64 KiB is the most Linux allows for one value, so a single call is enough without asking for
    // the size first.
    std::string value(64 << 10, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (n < 0)
        return std::nullopt;
    // Cuts by the returned count, not at a zero byte, since values may be binary; an empty
    // attribute gives an empty string, not nothing.
    value.resize(static_cast<std::size_t>(n));
    return value;
}

bool SetAttribute(const fs::path& file, const char* name, std::string_view value)
{
    // A rerun as on a file system that keeps none: the fixtures cannot set one either.
    if (!TakenAway(Feature::kAttributes).empty()) {
        // Callers that look at errno see what a refusing file system would give them.
        errno = EOPNOTSUPP;
        return false;
    }
    return ::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::optional<std::string> DosAttribute(const fs::path& file) { return Attribute(file, kDosAttribute); }

bool SetDosAttribute(const fs::path& file, std::string_view value)
{
    return SetAttribute(file, kDosAttribute, value);
}

namespace acl {

AclEntry UserObj(std::uint16_t perm) { return {AclEntry::kUserObj, perm}; }
AclEntry User(std::uint32_t id, std::uint16_t perm) { return {AclEntry::kUser, perm, id}; }
AclEntry GroupObj(std::uint16_t perm) { return {AclEntry::kGroupObj, perm}; }
AclEntry Group(std::uint32_t id, std::uint16_t perm) { return {AclEntry::kGroup, perm, id}; }
AclEntry Mask(std::uint16_t perm) { return {AclEntry::kMask, perm}; }
AclEntry Other(std::uint16_t perm) { return {AclEntry::kOther, perm}; }

}  // namespace acl

std::string AclBlob(const Acl& acl)
{
    const std::uint32_t version = htole32(2);
    std::string bytes(reinterpret_cast<const char*>(&version), 4);
    // Entries keep the caller's order, and the kernel refuses a list out of its own order. Three
    // entries make 4 + 3 * 8 = 28 bytes.
    for (const AclEntry& e : acl) {
        const std::uint16_t tag = htole16(e.tag), perm = htole16(e.perm);
        const std::uint32_t id = htole32(e.id);
        char entry[8];
        std::memcpy(entry, &tag, 2);
        std::memcpy(entry + 2, &perm, 2);
        std::memcpy(entry + 4, &id, 4);
        bytes.append(entry, 8);
    }
    return bytes;
}

bool SetAccessAcl(const fs::path& file, const Acl& acl) { return SetAttribute(file, kAccessAcl, AclBlob(acl)); }

bool SetDefaultAcl(const fs::path& folder, const Acl& acl)
{
    return SetAttribute(folder, kDefaultAcl, AclBlob(acl));
}

posix::Access WithAcl(uid_t owner, gid_t group, Acl acl)
{
    unsigned user = 0, groupBits = 0, mask = 0, other = 0;
    bool hasMask = false;
    for (const AclEntry& e : acl) {
        if (e.tag == AclEntry::kUserObj)
            user = e.perm;
        if (e.tag == AclEntry::kGroupObj)
            groupBits = e.perm;
        if (e.tag == AclEntry::kMask)
            mask = e.perm, hasMask = true;
        if (e.tag == AclEntry::kOther)
            other = e.perm;
    }
    // For example, user 7, owning group 7, mask 4 and other 0 give 0740; without the mask, 0770.
    return {owner, group, static_cast<mode_t>(user << 6 | (hasMask ? mask : groupBits) << 3 | other), std::move(acl)};
}

posix::Access AccessOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Drops the file type but keeps the setuid, setgid and sticky bits.
    posix::Access access{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}};
    if (const auto acl = Attribute(path, kAccessAcl))
        access.acl = posix::ParseAcl(*acl).value_or(Acl{});
    return access;
}

}  // namespace testdir
