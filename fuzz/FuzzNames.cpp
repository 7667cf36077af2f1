// The rules on names, fuzzed against reference models written here from the
// rules alone, sharing no code with the core:
//   - extension: the part of a name from its last ".", provided no separator
//     follows that dot; replacing it cuts there and appends the new one, and
//     a name without one gets the new extension appended whole;
//   - program directory: everything up to and including the last separator;
//   - pattern "QK_110*.QKBP": letters compared without regard to ASCII case,
//     "*" standing for any run of characters, dots and the empty run included;
//   - same name ignoring case: equal once ASCII letters are folded.
// The separator is "/": the fuzz target runs on Linux.
//
// Input: NAME, then optionally a NUL byte and an extension, then optionally
// a NUL byte and a second name to compare NAME with.

#include "loco/Locos.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr char kSeparator = '/';

std::string ModelReplaceExtension(const std::string& name, std::string_view ext)
{
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && name.find(kSeparator, dot) == std::string::npos;
    return (hasExtension ? name.substr(0, dot) : name) + std::string(ext);
}

std::string ModelProgramDir(const std::string& exe)
{
    const auto separator = exe.rfind(kSeparator);
    return separator == std::string::npos ? std::string() : exe.substr(0, separator + 1);
}

char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// A plain backtracking wildcard match; "*" is the only special character.
bool ModelMatch(std::string_view pattern, std::string_view name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (ModelMatch(pattern.substr(1), name.substr(skip)))
                return true;
        return false;
    }
    return !name.empty() && Fold(pattern.front()) == Fold(name.front()) &&
           ModelMatch(pattern.substr(1), name.substr(1));
}

bool ModelSameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

std::string SwapCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return text;
}

void Expect(bool ok, const char* rule, const std::string& name)
{
    if (ok)
        return;
    std::fprintf(stderr, "%s differs from its model for the name \"", rule);
    for (const char c : name)
        std::fprintf(stderr, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\"\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto firstNul = input.find('\0');
    const std::string name = input.substr(0, firstNul);
    std::string ext, other;
    if (firstNul != std::string::npos) {
        const auto secondNul = input.find('\0', firstNul + 1);
        ext = input.substr(firstNul + 1, secondNul == std::string::npos ? std::string::npos : secondNul - firstNul - 1);
        if (secondNul != std::string::npos)
            other = input.substr(secondNul + 1);
    }

    for (const std::string_view newExt : {loco::kEngineExt, loco::kMstsExt, loco::kBinPatchExt, std::string_view(ext)})
        Expect(loco::ReplaceExtension(name, newExt).native() == ModelReplaceExtension(name, newExt),
               "ReplaceExtension", name + " + " + std::string(newExt));
    Expect(loco::ProgramDirOf(name).native() == ModelProgramDir(name), "ProgramDirOf", name);

    const bool matches = loco::MatchesPattern(name);
    Expect(matches == ModelMatch("QK_110*.QKBP", name), "MatchesPattern", name);
    Expect(loco::MatchesPattern(SwapCase(name)) == matches, "MatchesPattern, other case", name);

    Expect(loco::SameNameIgnoringCase(name, other) == ModelSameName(name, other), "SameNameIgnoringCase",
           name + " vs " + other);
    Expect(loco::SameNameIgnoringCase(name, SwapCase(name)), "SameNameIgnoringCase, other case", name);
    return 0;
}
