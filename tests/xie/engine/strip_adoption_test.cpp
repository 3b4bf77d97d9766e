// A finished export's strips moving into a resource: each ends up owning its buffer, taken
// over from a parent nobody else holds or copied from one still shared, and nothing moves
// when a copy cannot be had.

#include <gtest/gtest.h>

#include <cstring>

#include "server/os/memory.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"

namespace {

// Every test builds a band's strip list in one state of ownership, lets XieAdoptStrips move it to
// another list, and checks who owns which buffer afterwards. The states are a plain owner, a chain
// of clones, a clone of a strip still held elsewhere, and data outside the strip manager's memory.
// SetUp notes the global allocation and strip counters, and TearDown frees both lists and the
// strips kept elsewhere before comparing them. Each test therefore also shows that no header or
// buffer was lost or freed twice.
class StripAdoption : public testing::Test {
protected:
    void SetUp() override
    {
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
    }
    void TearDown() override
    {
        // The failure setting outlives a test that stops at a failed assertion, so it is switched
        // off before anything else happens.
        FailNthAllocation(0);
        XieFreeStripList(&band);
        XieFreeStripList(&resource);
        for (XieStrip* strip : elsewhere)
            XieFreeStrip(nullptr, strip);
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
    }

    XieStrip* Owner(std::uint32_t bytes, std::uint8_t value)
    {
        // Size and count are equal and every byte has the same value, so a copy can be recognised
        // by its last byte.
        XieStrip* strip = XieAllocStrip(nullptr, &format, 0, bytes, bytes, true);
        std::memset(strip->data, value, bytes);
        return strip;
    }
    // Held by someone other than the band, released when the test ends.
    XieStrip* KeptElsewhere(XieStrip* strip)
    {
        elsewhere.push_back(strip);
        return strip;
    }

    XieBandFormat format{XieStreamClass, 0, 0, 0, 0, 0, 0, 0, 8};
    XieStripList band{};
    XieStripList resource{};
    std::vector<XieStrip*> elsewhere;
    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

TEST_F(StripAdoption, AnOwnerMovesAsItIsAndForgetsTheBandsFormat)
{
    XieStrip* owner = Owner(64, 0x5A);
    std::uint8_t* data = owner->data;
    XieAppendStrip(&band, owner);
    ASSERT_TRUE(XieAdoptStrips(&band, &resource));
    EXPECT_TRUE(XieStripListEmpty(band));
    ASSERT_EQ(resource.first, owner);
    EXPECT_EQ(owner->data, data);
    // The format belongs to the band, here a member of the fixture, so a strip kept in a resource
    // must not go on pointing at it.
    EXPECT_EQ(owner->format, nullptr);
}

TEST_F(StripAdoption, AParentNobodyElseHoldsHandsItsBufferOverAndGoes)
{
    XieStrip* root = Owner(32, 0x11);
    std::uint8_t* data = root->data;
    XieStrip* middle = XieCloneStrip(nullptr, root);
    XieStrip* leaf = XieCloneStrip(nullptr, middle);
    // Only the leaf is held: the chain above it is the leaf's alone.
    XieFreeStrip(nullptr, middle);
    XieFreeStrip(nullptr, root);
    XieAppendStrip(&band, leaf);
    const std::int32_t headers = XieStripCount;
    const std::int32_t bytes = XieStripBytes;
    ASSERT_TRUE(XieAdoptStrips(&band, &resource));
    // The headers of middle and root go, while root's 32-byte buffer passes to the leaf at the
    // same address. That is why the header count falls by 2 and the byte count stays.
    EXPECT_EQ(XieStripCount, headers - 2);
    EXPECT_EQ(XieStripBytes, bytes) << "no copy";
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_EQ(leaf->data, data);
    EXPECT_EQ(leaf->bufferSize, 32);
}

TEST_F(StripAdoption, ASharedParentGivesACopy)
{
    XieStrip* shared = KeptElsewhere(Owner(48, 0x22));
    XieStrip* clone = XieCloneStrip(nullptr, shared);
    XieAppendStrip(&band, clone);
    const std::int32_t bytes = XieStripBytes;
    ASSERT_TRUE(XieAdoptStrips(&band, &resource));
    EXPECT_EQ(clone->parent, nullptr);
    EXPECT_NE(clone->data, shared->data);
    EXPECT_EQ(clone->data[47], 0x22);
    // The clone now has 48 bytes of its own beside the shared 48. It has also given up its
    // reference on the parent, whose count returns to 1.
    EXPECT_EQ(XieStripBytes, bytes + 48);
    EXPECT_EQ(shared->referenceCount, 1);
}

TEST_F(StripAdoption, ACopyTakesOnlyTheBytesInsideItsParentsBuffer)
{
    // The rest of a strip whose head went elsewhere points 10 bytes into the buffer.
    XieStrip* shared = KeptElsewhere(Owner(40, 0x33));
    XieStrip* rest = XieCloneStrip(nullptr, shared);
    // Moving data forward by 10 and cutting count to 30 keeps the end at byte 40. Copying the
    // original 40 bytes from the new start would read 10 bytes past the parent's buffer.
    rest->data += 10;
    rest->firstLine += 10;
    rest->count -= 10;
    XieAppendStrip(&band, rest);
    ASSERT_TRUE(XieAdoptStrips(&band, &resource));
    EXPECT_EQ(rest->bufferSize, 30);
    // Index 29 of the copy is byte 39 of the parent, the last one.
    EXPECT_EQ(rest->data[29], 0x33);
}

TEST_F(StripAdoption, DataInAClientsKeepingIsCopied)
{
    std::uint8_t request[24];
    std::memset(request, 0x44, sizeof request);
    // With false no buffer is allocated; the strip is pointed at the array on the stack instead. A
    // resource outlives such memory, so adoption has to replace it with a buffer of its own.
    XieStrip* strip = XieAllocStrip(nullptr, &format, 0, sizeof request, sizeof request, false);
    strip->data = request;
    XieAppendStrip(&band, strip);
    ASSERT_TRUE(XieAdoptStrips(&band, &resource));
    EXPECT_NE(strip->data, request);
    EXPECT_FALSE(strip->clientOwned);
    EXPECT_EQ(strip->data[23], 0x44);
}

TEST_F(StripAdoption, NothingMovesWhenACopyCannotBeHad)
{
    XieStrip* first = Owner(16, 0x55);
    // This strip could move without an allocation and stands ahead of the one that needs a copy.
    // Moving strips one at a time would already have taken it from the band when the copy fails.
    XieAppendStrip(&band, first);
    XieStrip* shared = KeptElsewhere(Owner(16, 0x66));
    XieStrip* second = XieCloneStrip(nullptr, shared);
    XieAppendStrip(&band, second);
    XieStrip* before = Owner(8, 0x77);
    XieAppendStrip(&resource, before);
    XieStripList target{};
    // The very next allocation fails, which is the copy for the second strip.
    FailNthAllocation(1);
    EXPECT_FALSE(XieAdoptStrips(&band, &target));
    FailNthAllocation(0);
    EXPECT_TRUE(XieStripListEmpty(target));
    EXPECT_EQ(band.first, first);
    EXPECT_EQ(band.last, second);
    // The clone must keep its parent after the failure, since its data still lies in the parent's
    // buffer.
    EXPECT_EQ(second->parent, shared) << "still readable as it was";
    EXPECT_EQ(resource.first, before);
}

}  // namespace
