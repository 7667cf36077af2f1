#pragma once
// Byte-level text conversions for showing names; nothing here names a file.

#include <string>
#include <string_view>

namespace loco::encoding {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing beyond U+10FFFF, and so no lead byte from 0xF5 on.
bool IsValidUtf8(std::string_view bytes);

// The bytes read as Windows-1252, as UTF-8. Its five unassigned bytes become
// U+FFFD.
std::string Cp1252ToUtf8(std::string_view bytes);

}  // namespace loco::encoding
