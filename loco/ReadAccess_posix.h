#pragma once
// Who may read a file, as far as its mode and access control list tell, and
// whether a new file would let in someone the file it copies keeps out.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace loco::fs::posix {

struct Readers {
    struct Entry {
        bool isGroup;
        unsigned id;
    };
    uid_t owner;
    gid_t group;
    bool groupMayRead, othersMayRead;
    std::vector<Entry> named;  // named users and groups of its ACL that may read

    // `acl`: the value of "system.posix_acl_access", where there is one.
    Readers(const struct stat& st, const std::optional<std::string>& acl);

    // Whether user `uid` or group `gid` is let in by name or as owner.
    bool LetsInUser(uid_t uid) const;
    bool LetsInGroup(gid_t gid) const;

private:
    bool Named(bool isGroup, unsigned id) const;
    void ReadAcl(const std::string& acl);
};

// True when a file owned by `engine` with its ACL would let someone read
// what `source` keeps from them. Root reads everything anyway, and so may
// the running user `self`, who has just opened the source; an owner may
// always grant themselves read access, so an engine's owner counts as a
// reader.
bool WouldDisclose(const Readers& engine, const Readers& source, uid_t self);

}  // namespace loco::fs::posix
