#pragma once
// Extended attributes on POSIX: the DOS attributes that Wine and Samba keep
// for a file in "user.DOSATTRIB" (a text "0x..." of the attribute bits in
// hex, perhaps followed by a binary part), so that a user who runs the
// simulator under Wine sees the same files from both sides, and the access
// control lists the kernel keeps as "system.posix_acl_*". A file without
// "user.DOSATTRIB" is plain.

#include <optional>
#include <string>

namespace loco::fs::posix {

inline constexpr const char* kDosAttributes = "user.DOSATTRIB";
inline constexpr const char* kAccessAcl = "system.posix_acl_access";
inline constexpr const char* kDefaultAcl = "system.posix_acl_default";

inline constexpr unsigned long kDosReadOnly = 0x1;
// Hidden, system or volume label: a file the scan passes over.
inline constexpr unsigned long kDosHiddenOrSystem = 0x2 | 0x4 | 0x8;

// Reads an extended attribute of the open file into `value`: nothing where
// the file has none (or its file system keeps none). False where it cannot
// be read.
bool ReadAttribute(int fd, const char* name, std::optional<std::string>& value);

// The same of the file or folder at `path`, not following a link there.
bool ReadAttributeAt(const char* path, const char* name, std::optional<std::string>& value);

// The DOS attributes and the access ACL of the file `name` in the folder
// `dirFd`, not following a link there and without opening the file, so that
// a file its owner may write but not read is read too: nothing for each that
// the file does not have. False where they cannot be read.
bool ReadKeptAttributesAt(int dirFd, const char* name, std::optional<std::string>& dos,
                          std::optional<std::string>& acl);

// The value, where the file has one that can be read.
std::optional<std::string> ReadAttribute(int fd, const char* name);

// Sets an attribute to `value`, or removes it where there is none to keep.
bool KeepAttribute(int fd, const char* name, const std::optional<std::string>& value);

// The attribute bits of a "user.DOSATTRIB" value: hex after "0x"; 0 for
// none or for a value of another form.
unsigned long DosBits(const std::optional<std::string>& value);

}  // namespace loco::fs::posix
