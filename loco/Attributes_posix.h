#pragma once
// Extended attributes on POSIX: the DOS attributes that Wine and Samba keep
// for a file in "user.DOSATTRIB" (a text "0x..." of the attribute bits in
// hex, perhaps followed by a binary part), so that a user who runs the
// simulator under Wine sees the same files from both sides, and the access
// control lists the kernel keeps as "system.posix_acl_*". A file without
// "user.DOSATTRIB" is plain.

#include <optional>
#include <string>

namespace loco::files::posix {

inline constexpr const char* kDosAttributes = "user.DOSATTRIB";
inline constexpr const char* kAccessAcl = "system.posix_acl_access";

inline constexpr unsigned long kDosReadOnly = 0x1;
// Hidden, system or volume label: a file the scan passes over.
inline constexpr unsigned long kDosHiddenOrSystem = 0x2 | 0x4 | 0x8;

// Reads an extended attribute of the open file into `value`: nothing where
// the file has none (or its file system keeps none). False where it cannot
// be read.
bool ReadAttribute(int fd, const char* name, std::optional<std::string>& value);

// The same of the node `node`, held by an O_PATH descriptor, through
// /proc/self/fd, which reaches that very node (and opens nothing, so a FIFO
// or a device there is never opened). False with errno ENOENT where there is
// no /proc to go through.
bool ReadAttributeOfNode(int node, const char* name, std::optional<std::string>& value);

// The DOS attributes and the access ACL of the open file `fd`, or with
// `viaProc` of the node `fd` held by an O_PATH descriptor (errno ENOENT where
// there is no /proc then): nothing for each that the file does not have. A
// list of the names comes first, since most files have none. False where
// they cannot be read; a "user." attribute cannot where the file may not be
// read.
bool ReadKeptAttributes(int fd, bool viaProc, std::optional<std::string>& dos, std::optional<std::string>& acl);

// The folder /proc/self/fd, opened once a process (a child made by fork
// opens its own): one name looked up in it costs less than a path from "/".
// -1 where there is no /proc.
int ProcFds();

// Sets an attribute to `value`, or removes it where there is none to keep.
bool KeepAttribute(int fd, const char* name, const std::optional<std::string>& value);

// The attribute bits of a "user.DOSATTRIB" value: hex after "0x"; 0 for
// none or for a value of another form.
unsigned long DosBits(const std::optional<std::string>& value);

}  // namespace loco::files::posix
