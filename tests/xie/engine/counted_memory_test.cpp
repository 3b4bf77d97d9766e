/*
 * Checks that the allocator's global count rises by one for a block obtained, stays put across a
 * reallocation and falls when the block is given back, while refused sizes and forced failures
 * leave it alone.
 */
#include "xie/engine/counted_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "server/os/memory.h"

namespace {

TEST(XieCountedMemory, EveryBlockObtainedIsCountedUntilGivenBack)
{
    // The counter is global, so the test compares with its value at the start and does not expect
    // zero.
    const std::int32_t before = XieAllocationCount;
    void* plain = XieAllocate(10);
    auto* zeroed = static_cast<std::uint8_t*>(XieAllocateZeroed(37));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(XieAllocationCount, before + 2);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(zeroed[i], 0) << i;

    // The fill marks the old contents: byte 36, the last of the 37, must survive growth to 4000
    // bytes.
    std::memset(zeroed, 0x5a, 37);
    auto* grown = static_cast<std::uint8_t*>(XieReallocate(zeroed, 4000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(XieAllocationCount, before + 2) << "a reallocation is the same block";
    EXPECT_EQ(grown[36], 0x5a);

    EXPECT_EQ(XieDeallocate(plain), nullptr);
    EXPECT_EQ(XieDeallocate(grown), nullptr);
    EXPECT_EQ(XieDeallocate(nullptr), nullptr);
    EXPECT_EQ(XieAllocationCount, before);
}

TEST(XieCountedMemory, RefusedSizesAndFailuresAreNotCounted)
{
    const std::int32_t before = XieAllocationCount;
    EXPECT_EQ(XieAllocate(0), nullptr);
    EXPECT_EQ(XieAllocate(-4), nullptr);
    EXPECT_EQ(XieAllocateZeroed(0), nullptr);
    FailNthAllocation(1);
    EXPECT_EQ(XieAllocate(16), nullptr);
    // The failure is armed anew for the zeroing variant, so both ways of allocating are seen to
    // fail.
    FailNthAllocation(1);
    EXPECT_EQ(XieAllocateZeroed(16), nullptr);
    EXPECT_EQ(XieAllocationCount, before);

    void* block = XieAllocate(16);
    ASSERT_NE(block, nullptr);
    FailNthAllocation(1);
    EXPECT_EQ(XieReallocate(block, 64), nullptr) << "the block stays the caller's";
    EXPECT_EQ(XieReallocate(block, 0), nullptr) << "a block is given back only by XieDeallocate";
    // Neither refused reallocation gave the block back, so it still counts and must be
    // deallocated.
    EXPECT_EQ(XieAllocationCount, before + 1);
    XieDeallocate(block);
    FailNthAllocation(0);
    EXPECT_EQ(XieAllocationCount, before);
}

TEST(XieCountedMemory, ReallocatingNothingIsANewCountedBlock)
{
    const std::int32_t before = XieAllocationCount;
    void* block = XieReallocate(nullptr, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(XieAllocationCount, before + 1);
    XieDeallocate(block);
    EXPECT_EQ(XieAllocationCount, before);
}

}  // namespace
