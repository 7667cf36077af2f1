// Who may read a file on POSIX, from its mode and access control list.
#include "ReadAccess_posix.h"

#include <endian.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace loco::fs::posix {

Readers::Readers(const struct stat& st, const std::optional<std::string>& acl)
    : owner(st.st_uid), group(st.st_gid), groupMayRead((st.st_mode & S_IRGRP) != 0),
      othersMayRead((st.st_mode & S_IROTH) != 0)
{
    if (acl)
        ReadAcl(*acl);
}

bool Readers::LetsInUser(uid_t uid) const
{
    return othersMayRead || uid == owner || Named(false, uid);
}

bool Readers::LetsInGroup(gid_t gid) const
{
    return othersMayRead || (gid == group && groupMayRead) || Named(true, gid);
}

bool Readers::Named(bool isGroup, unsigned id) const
{
    for (const Entry& e : named)
        if (e.isGroup == isGroup && e.id == id)
            return true;
    return false;
}

// The extended attribute's layout: a 4-byte version, then entries of a
// 2-byte tag, a 2-byte permission and a 4-byte id, all little-endian.
void Readers::ReadAcl(const std::string& acl)
{
    constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kRead = 0x4;
    std::uint16_t mask = 0x7, groupObj = groupMayRead ? kRead : 0;
    std::vector<std::pair<Entry, std::uint16_t>> entries;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        std::uint16_t tag = 0, perm = 0;
        std::uint32_t id = 0;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&perm, acl.data() + at + 2, 2);
        std::memcpy(&id, acl.data() + at + 4, 4);
        tag = le16toh(tag), perm = le16toh(perm), id = le32toh(id);
        if (tag == kMask)
            mask = perm;
        else if (tag == kGroupObj)
            groupObj = perm;
        else if (tag == kUser || tag == kGroup)
            entries.push_back({{tag == kGroup, id}, perm});
    }
    groupMayRead = (groupObj & mask & kRead) != 0;
    for (const auto& [entry, perm] : entries)
        if ((perm & mask & kRead) != 0)
            named.push_back(entry);
}

bool WouldDisclose(const Readers& engine, const Readers& source, uid_t self)
{
    const auto userMayRead = [&](uid_t uid) { return uid == 0 || uid == self || source.LetsInUser(uid); };
    if (engine.othersMayRead && !source.othersMayRead)
        return true;
    if (!userMayRead(engine.owner))
        return true;
    if (engine.groupMayRead && !source.LetsInGroup(engine.group))
        return true;
    for (const Readers::Entry& e : engine.named)
        if (e.isGroup ? !source.LetsInGroup(e.id) : !userMayRead(e.id))
            return true;
    return false;
}

}  // namespace loco::fs::posix
