#pragma once

// Where the region code takes its memory from. Tests swap in a failing allocator to reach
// the paths that a real machine reaches only when memory runs out; everything else leaves
// it alone.

#include <cstdint>

struct RegionAllocator {
    void* (*allocate)(std::int64_t size);
    void* (*reallocate)(void* block, std::int64_t size);
};

// xalloc and xreallocate unless a test has replaced them.
extern RegionAllocator regionAllocator;
