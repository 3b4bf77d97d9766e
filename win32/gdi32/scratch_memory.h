#pragma once

// The working blocks of the GDI's drawing code (point paths, span runs, coverage, region
// boxes), taken from the process heap. Sizes are signed 64-bit so that a negative size, the
// usual result of arithmetic gone wrong on a caller's numbers, is refused rather than huge.

#include <cstdint>

namespace win32::gdi {

// Null for sizes of 0 or less and when memory runs out; otherwise a block of the size rounded
// up to a multiple of 4.
[[nodiscard]] void* ScratchAlloc(std::int64_t size);
// ScratchAlloc, with the requested bytes cleared.
[[nodiscard]] void* ScratchAllocZeroed(std::int64_t size);
// Size above 0: resizes (or allocates for a null block); on failure null, the old block intact.
// Size 0: frees the block and answers null. Negative size: null, the block left alone.
[[nodiscard]] void* ScratchResize(void* block, std::int64_t size);
// Null is ignored.
void ScratchFree(void* block);

}  // namespace win32::gdi
