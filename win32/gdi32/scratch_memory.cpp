/*
 * Hands out blocks from the process heap, checking each size and rounding it up to 4 bytes before
 * the heap sees it. New blocks, plain or cleared, share one helper. Resizing makes its own size
 * checks, because zero and negative sizes mean different things there.
 */
#include "win32/gdi32/scratch_memory.h"

#include <limits>

#include "win32/kernel32/heap.h"

namespace win32::gdi {

namespace {

// Rounds up to 4 bytes; a size so near the maximum that rounding would overflow is refused
// like any allocation that fails.
bool RoundedSize(std::int64_t size, SIZE_T& rounded)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() - 3;
    if (size > largest)
        return false;
    // Adding 3 and clearing the low two bits rounds up: 5 becomes 8, while 8 stays 8.
    const std::int64_t up = (size + 3) & ~std::int64_t{3};
    if (static_cast<std::uint64_t>(up) > std::numeric_limits<SIZE_T>::max())
        return false;
    rounded = static_cast<SIZE_T>(up);
    return true;
}

void* Allocate(std::int64_t size, DWORD flags)
{
    SIZE_T rounded = 0;
    if (size <= 0 || !RoundedSize(size, rounded))
        return nullptr;
    return HeapAlloc(GetProcessHeap(), flags, rounded);
}

}  // namespace

void* ScratchAlloc(std::int64_t size)
{
    return Allocate(size, 0);
}

void* ScratchAllocZeroed(std::int64_t size)
{
    return Allocate(size, HEAP_ZERO_MEMORY);
}

void* ScratchResize(void* block, std::int64_t size)
{
    if (size < 0)
        return nullptr;
    // Tested before the null block, so a null block with size 0 answers null without allocating.
    if (size == 0) {
        ScratchFree(block);
        return nullptr;
    }
    if (block == nullptr)
        return ScratchAlloc(size);
    SIZE_T rounded = 0;
    if (!RoundedSize(size, rounded))
        return nullptr;
    return HeapReAlloc(GetProcessHeap(), 0, block, rounded);
}

void ScratchFree(void* block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace win32::gdi
