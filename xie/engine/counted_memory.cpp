#include "xie/engine/counted_memory.h"

#include <cstring>

#include "server/os/memory.h"

std::int32_t XieAllocationCount = 0;
std::int32_t XieStripCount = 0;
std::int32_t XieStripBytes = 0;

void* XieAllocate(std::int64_t size)
{
    void* block = xalloc(size);
    if (block != nullptr)
        ++XieAllocationCount;
    return block;
}

void* XieAllocateZeroed(std::int64_t size)
{
    void* block = XieAllocate(size);
    if (block != nullptr)
        std::memset(block, 0, static_cast<std::size_t>(size));
    return block;
}

void* XieReallocate(void* block, std::int64_t size)
{
    // A size of 0 would free the block behind the count's back; it stays allocated instead
    // and the caller gets no block, as for any other refused size.
    if (size <= 0)
        return nullptr;
    // Without a block this is a new allocation, and XieDeallocate will count it back.
    if (block == nullptr)
        return XieAllocate(size);
    return xreallocate(block, size);
}

std::nullptr_t XieDeallocate(void* block)
{
    if (block != nullptr) {
        --XieAllocationCount;
        xfree(block);
    }
    return nullptr;
}
