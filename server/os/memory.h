#pragma once

// The allocation functions every layer uses. Sizes are signed so that a negative size, the
// usual result of arithmetic gone wrong on a client's numbers, is refused rather than huge.

#include <cstdint>

// While set, a failed xalloc or xreallocate ends the server with "Out of Memory" (297):
// set around allocations the caller cannot recover from.
extern bool abortOnAllocFailure;

// Null for sizes of 0 or less; otherwise a block of the size rounded up to a multiple of 4.
[[nodiscard]] void* xalloc(std::int64_t size);
// Like xalloc, but a failure always ends the server.
[[nodiscard]] void* xallocOrAbort(std::int64_t size);
// Size above 0: resizes (or allocates for a null block); on failure null, the old block intact.
// Size 0: frees the block and answers null. Negative size: null, the block left alone.
[[nodiscard]] void* xreallocate(void* block, std::int64_t size);
// Null is ignored.
void xfree(void* block);
// xalloc, with the requested bytes cleared.
[[nodiscard]] void* xallocZeroed(std::int64_t size);

// Test hook: the n-th allocation from now that is allowed to fail (xalloc, xreallocate to a
// size above 0, xallocZeroed, outside abortOnAllocFailure) fails as if memory ran out; 0
// disarms it. Must-succeed allocations are not counted.
void FailNthAllocation(int n);
// Whether the armed failure has not happened yet.
bool AllocationFailurePending();
