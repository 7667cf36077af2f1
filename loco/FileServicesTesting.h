#pragma once
// A seam in ReplaceByCopy for tests: the hook runs after every chunk that
// reached the temporary file. Returning an errno value makes the copy fail
// right there, as a full disk or an I/O error would; returning 0 goes on.
// Not for the shipped program, which never sets it.

#include <cstdint>
#include <functional>

namespace loco::fs::testing {

using ChunkHook = std::function<int(std::uint64_t bytesCopied)>;

void SetChunkHook(ChunkHook hook);

// Bytes ReplaceByCopy moves per step, so that a test can fail a copy part-way.
inline constexpr std::uint64_t kChunkBytes = 1 << 20;

}  // namespace loco::fs::testing
