#include "win32/gdi32/scratch_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace win32::gdi {
namespace {

// Sizes come from arithmetic on callers' numbers: none of 0, a negative one or one too large
// to round gives a block.
TEST(ScratchMemory, SizesThatGiveNoBlock)
{
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(ScratchAlloc(size), nullptr) << size;
        EXPECT_EQ(ScratchAllocZeroed(size), nullptr) << size;
    }
}

TEST(ScratchMemory, ResizeKeepsTheBlockOnRefusalAndFreesAtZero)
{
    auto* block = static_cast<char*>(ScratchAllocZeroed(6));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0", 6), 0);
    std::memcpy(block, "abcde", 6);
    EXPECT_EQ(ScratchResize(block, -4), nullptr);  // refused; the block is left alone
    EXPECT_STREQ(block, "abcde");
    block = static_cast<char*>(ScratchResize(block, 1 << 16));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abcde");
    EXPECT_EQ(ScratchResize(block, 0), nullptr);  // freed
    void* fresh = ScratchResize(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    ScratchFree(fresh);
    ScratchFree(nullptr);
}

}  // namespace
}  // namespace win32::gdi
