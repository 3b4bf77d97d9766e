/*
 * Checks the process heap's calls: a block is allocated, resized and freed, then a foreign heap
 * handle and a null block are refused. The last error is set to 0 first so that an old code cannot
 * pass for a new one.
 */
#include "win32/kernel32/heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/base/errors.h"

using namespace win32;

namespace {

TEST(Heap, BlocksOfTheProcessHeap)
{
    const HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);

    // A block of 0 bytes is still a block; HEAP_ZERO_MEMORY clears what it gives.
    void* empty = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, empty));
    auto* cleared = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(cleared, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cleared[i], 0) << i;

    // Resizing keeps the contents up to the smaller size.
    std::memcpy(cleared, "abcdef", 6);
    // The block may move, so from here only the returned pointer may be used or freed.
    auto* grown = static_cast<char*>(HeapReAlloc(heap, 0, cleared, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcdef", 6), 0);
    EXPECT_TRUE(HeapFree(heap, 0, grown));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(Heap, RefusesOtherHeapsAndNullBlocks)
{
    HANDLE other = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234));
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(other, 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Freeing null succeeds on the process heap above but fails here: the heap handle counts even
    // when there is nothing to free.
    EXPECT_FALSE(HeapFree(other, 0, nullptr));
    SetLastError(0);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 0, nullptr, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
