#pragma once

// The image extension's own allocation: every record of the extension's engine, element
// runtimes and codecs goes through these, so that blocks still outstanding when a generation
// ends are counted (XieReset logs them). The counters are never reset.

#include <cstdint>

// Blocks from XieAllocate or XieAllocateZeroed not yet given back through XieDeallocate.
extern std::int32_t XieAllocationCount;
// Strip headers and strip data bytes outstanding, kept by the strip manager.
extern std::int32_t XieStripCount;
extern std::int32_t XieStripBytes;

// xalloc; a block obtained is counted. Null for sizes of 0 or less or when memory runs out.
[[nodiscard]] void* XieAllocate(std::int64_t size);
// XieAllocate with the whole block cleared.
[[nodiscard]] void* XieAllocateZeroed(std::int64_t size);
// xreallocate; the count is not changed (a null block is a new one, counted as by
// XieAllocate). A size of 0 or less answers null and leaves the block as it was: a block is
// given back only through XieDeallocate.
[[nodiscard]] void* XieReallocate(void* block, std::int64_t size);
// Null is ignored. Always answers null, so the field that held the block is cleared in the
// same step: `record->cells = XieDeallocate(record->cells);`.
std::nullptr_t XieDeallocate(void* block);
