#pragma once
// Folders an attacker who may write the program folder can make, each of a
// size where a cost that grows faster than what the folder holds shows:
// names made to collide in libstdc++'s std::hash of their folded form, a
// variant behind folders of many named users, and variants behind the most
// links the kernel follows, each leading through a tree of its own.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// `count` ".QKTS" files of the family in `dir`, of one length: where
// `colliding`, their folded forms all hash alike in std::hash<std::string>;
// else they differ where the colliding ones were made to.
void MakeNames(const std::filesystem::path& dir, std::size_t count, bool colliding);

// One locomotive in `game` whose ".QKTS" variant is a link to a file at the
// end of `folders` nested folders below `root`, each with an ACL that names
// `users` users of their own who may search it.
void MakeVariantBehindNamedUsers(const std::filesystem::path& root, const std::filesystem::path& game,
                                 std::size_t folders, std::size_t users);

// `locos` locomotives in `game`, each of whose ".QKTS" variants is a link
// through `links` links in all, each leading down a tree of `depth` folders
// of its own below `root` to the next link, the last to the variant.
void MakeVariantsBehindLinks(const std::filesystem::path& root, const std::filesystem::path& game,
                             std::size_t locos, std::size_t links, std::size_t depth);

// The components of `path` after "/": what a link to it costs the walk.
std::size_t Components(const std::filesystem::path& path);

}  // namespace bench
