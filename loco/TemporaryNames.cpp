// The names of our temporaries, the same on every platform.
#include "Names.h"

#include <cstdint>
#include <random>

namespace loco::files {

bool IsTemporaryName(NativeView name)
{
    if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomChars)
        return false;
    for (std::size_t i = 0; i < kTemporaryPrefix.size(); ++i)
        if (name[i] != static_cast<std::filesystem::path::value_type>(kTemporaryPrefix[i]))
            return false;
    for (std::size_t i = kTemporaryPrefix.size(); i < name.size(); ++i) {
        const auto c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

NativeString NewTemporaryName()
{
    // splitmix64 over a seed from the system: unique enough per process,
    // and names already taken are refused by the exclusive create.
    static std::uint64_t state = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    NativeString name(kTemporaryPrefix.begin(), kTemporaryPrefix.end());
    for (std::size_t i = 0; i < kTemporaryRandomChars; ++i, z /= kDigits.size())
        name += static_cast<std::filesystem::path::value_type>(kDigits[static_cast<std::size_t>(z % kDigits.size())]);
    return name;
}

}  // namespace loco::files
