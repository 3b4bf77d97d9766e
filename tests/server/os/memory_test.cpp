/*
 * Checks the server's allocation functions at the edges of their size range: rounding, zero and
 * negative sizes, and sizes too large to serve. Whether a failure returns null or ends the process
 * depends on the function called and on the global abortOnAllocFailure. A test that sets this flag
 * in its own process clears it again, while the death tests set it only in their child.
 */
#include "server/os/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Memory, SizesRoundUpToFourBytes)
{
    // 5 bytes become 8, the next multiple of four.
    void* block = xalloc(5);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(malloc_usable_size(block), 8u);
    std::memset(block, 0xAB, 8);  // the rounded size is the caller's to use
    xfree(block);
}

TEST(Memory, NonPositiveSizesGiveNull)
{
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(xalloc(size), nullptr);
        EXPECT_EQ(xallocOrAbort(size), nullptr);
        EXPECT_EQ(xallocZeroed(size), nullptr);
        abortOnAllocFailure = true;
        EXPECT_EQ(xalloc(size), nullptr);  // not a failure, so no fatal path
        EXPECT_EQ(xallocZeroed(size), nullptr);
        EXPECT_EQ(xreallocate(nullptr, size), nullptr);
        abortOnAllocFailure = false;
    }
}

TEST(Memory, ReallocateToZeroFreesAndNegativeKeeps)
{
    auto* block = static_cast<char*>(xalloc(16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    // A negative size answers null without touching the block, so the caller still owns it. A size
    // of zero, further down, also answers null but has freed the block.
    EXPECT_EQ(xreallocate(block, -1), nullptr);
    EXPECT_STREQ(block, "kept");  // still valid
    auto* grown = static_cast<char*>(xreallocate(block, 4000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "kept");
    EXPECT_EQ(xreallocate(grown, 0), nullptr);  // freed; the leak check would catch it otherwise
    xfree(nullptr);
}

TEST(Memory, HugeSizesFailInsteadOfWrapping)
{
    // Rounding such a size up to a multiple of four would pass the largest 64-bit value, so it
    // must be refused and not wrap to a small block.
    EXPECT_EQ(xalloc(PTRDIFF_MAX), nullptr);
    EXPECT_EQ(xalloc(INT64_MAX), nullptr);
    void* block = xalloc(8);
    // The failed call leaves the old block allocated, so it is still freed below.
    EXPECT_EQ(xreallocate(block, INT64_MAX - 1), nullptr);
    xfree(block);
}

TEST(Memory, ZeroedClearsTheRequestedBytes)
{
    // 13 bytes are rounded up to 16, but only the 13 asked for are checked to be zero.
    auto* bytes = static_cast<unsigned char*>(xallocZeroed(13));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(bytes[i], 0);
    xfree(bytes);
}

}  // namespace

namespace {

// A failure the caller cannot recover from ends the server with "Out of Memory" (297).
TEST(MemoryDeathTest, MustSucceedFailuresAreFatal)
{
    EXPECT_EXIT(static_cast<void>(xallocOrAbort(PTRDIFF_MAX)), testing::ExitedWithCode(1), "Out of Memory");
    // This size is already a multiple of four, so it fails for being too large and not through
    // rounding.
    EXPECT_EXIT(static_cast<void>(xallocOrAbort(std::int64_t{1} << 62)), testing::ExitedWithCode(1), "Out of Memory");
    EXPECT_EXIT(
        {
            abortOnAllocFailure = true;
            static_cast<void>(xalloc(PTRDIFF_MAX));
        },
        testing::ExitedWithCode(1), "Out of Memory");
    EXPECT_EXIT(
        {
            abortOnAllocFailure = true;
            static_cast<void>(xreallocate(nullptr, std::int64_t{1} << 62));
        },
        testing::ExitedWithCode(1), "Out of Memory");
}

}  // namespace
