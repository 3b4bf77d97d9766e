/*
 * Checks how cached pens and solid brushes are shared, replaced and deleted, judging by equal
 * handles, by the number of live GDI objects and by the number of create and delete calls. The
 * caches outlive a single test, so the fixture empties both before and after each of its tests.
 * The tests take objects, release them and then read the counts to see which ones the cache kept.
 * The pixel brush test builds a device generation instead, because its masking depends on the
 * depth of a drawable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gdi/pens_brushes.h"
#include "server/drawable.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/device_test_support.h"
#include "tests/gdi/figure_support.h"
#include "win32/gdi32/test_hooks.h"

namespace {

using namespace win32;
using win32::gdi::CallCount;
using win32::gdi::LiveObjects;
using win32::gdi::ObjectKind;

// Colours no other test of the program uses, so the cache holds none of them at the start.
COLORREF TestColour(int i)
{
    // Just the red part varies, so colours stay distinct while i is at most 245: TestColour(40) is
    // RGB(50, 20, 30).
    return RGB(10 + i, 20, 30);
}

class PenBrushCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        gdi_test::UseProfile(gdi_test::PixelFormat::Xrgb32);
        ntfbFreeBrushCache();
        ntfbFreePenCache();
        // Comes after the caches are emptied, so the deletions that causes are not in the counts a
        // test reads.
        gdi::ResetCallCounts();
    }
    void TearDown() override
    {
        ntfbFreeBrushCache();
        ntfbFreePenCache();
    }
};

TEST_F(PenBrushCache, NinthPenHeldAtOnceIsDeletedAtItsRelease)
{
    // Nine colours held together are one more than the cache has room for. The ninth pen therefore
    // has no entry, and its release must delete it at once instead of leaving it for later use.
    std::vector<HPEN> pens;
    for (int i = 0; i < 9; ++i)
        pens.push_back(ntfbGetPen(PS_SOLID, 3, TestColour(i)));
    const int live = LiveObjects(ObjectKind::Pen);
    ntfbReleasePen(pens[8]);
    EXPECT_EQ(LiveObjects(ObjectKind::Pen), live - 1);
    for (int i = 0; i < 8; ++i)
        ntfbReleasePen(pens[i]);
    EXPECT_EQ(LiveObjects(ObjectKind::Pen), live - 1) << "cached pens stay for the next use";

    // A hit: the same pen, nothing made.
    const std::uint64_t made = CallCount("CreatePen");
    HPEN again = ntfbGetPen(PS_SOLID, 3, TestColour(2));
    EXPECT_EQ(again, pens[2]);
    EXPECT_EQ(CallCount("CreatePen"), made);
    ntfbReleasePen(again);
}

TEST_F(PenBrushCache, MissReplacesTheLeastUsedFreeEntry)
{
    // Eight cached pens (held together, so none replaces another), the one of colour 5
    // used least.
    std::vector<HPEN> first;
    for (int i = 0; i < 8; ++i)
        first.push_back(ntfbGetPen(PS_SOLID, 4, TestColour(20 + i)));
    for (HPEN pen : first)
        ntfbReleasePen(pen);
    // Two more rounds for the others leave entry 5 fetched once and the remaining seven fetched
    // three times.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 8; ++i)
            if (i != 5)
                ntfbReleasePen(ntfbGetPen(PS_SOLID, 4, TestColour(20 + i)));
    // Keeps one entry in use during the miss, so the replacement has to come from the seven free
    // ones.
    HPEN held = ntfbGetPen(PS_SOLID, 4, TestColour(20 + 1));
    HPEN fresh = ntfbGetPen(PS_SOLID, 4, TestColour(40));
    const PenCacheEntry* entries = ntfbPenCacheEntries();
    bool colour5Cached = false, freshCached = false;
    for (int i = 0; i < PenCacheSize; ++i) {
        // TestColour(25) is entry 5 of the loop above, 20 + 5.
        colour5Cached |= entries[i].color == TestColour(25) && entries[i].width == 4;
        freshCached |= entries[i].pen == fresh;
    }
    EXPECT_FALSE(colour5Cached);
    EXPECT_TRUE(freshCached);
    ntfbReleasePen(fresh);
    ntfbReleasePen(held);
}

TEST_F(PenBrushCache, StockObjectsStandForWhiteAndBlackAndAreNeverDeleted)
{
    EXPECT_EQ(ntfbGetPen(PS_SOLID, 1, RGB(255, 255, 255)), GetStockObject(WHITE_PEN));
    // The match looks at the colour without its flag byte: PALETTEINDEX(0) is 0x01000000, black
    // below the flag, and 0x02FFFFFF is white.
    EXPECT_EQ(ntfbGetPen(PS_SOLID, 1, PALETTEINDEX(0)), GetStockObject(BLACK_PEN));
    EXPECT_EQ(ntfbGetSolidBrush(0x02FFFFFF), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(ntfbGetSolidBrush(RGB(0, 0, 0)), GetStockObject(BLACK_BRUSH));
    // Wide pens of those colours are ordinary pens.
    HPEN wide = ntfbGetPen(PS_SOLID, 2, RGB(255, 255, 255));
    EXPECT_NE(wide, GetStockObject(WHITE_PEN));
    ntfbReleasePen(wide);

    gdi::ResetCallCounts();
    ntfbReleasePen(static_cast<HPEN>(GetStockObject(BLACK_PEN)));
    ntfbReleaseBrush(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(CallCount("DeleteObject"), 0u);
    // The fixture emptied the cache, so a brush found here would mean that a stock brush had taken
    // an entry.
    for (int i = 0; i < BrushCacheSize; ++i)
        EXPECT_EQ(ntfbBrushCacheEntries()[i].brush, nullptr);
}

TEST_F(PenBrushCache, BrushesAreKeyedByColourAndFreedAtTheEnd)
{
    const int live = LiveObjects(ObjectKind::Brush);
    HBRUSH a = ntfbGetSolidBrush(TestColour(1));
    HBRUSH b = ntfbGetSolidBrush(TestColour(1));
    // Two holders share one handle, yet each must release it for the entry to become free.
    EXPECT_EQ(a, b);
    EXPECT_EQ(CallCount("CreateSolidBrush"), 1u);
    ntfbReleaseBrush(a);
    ntfbReleaseBrush(b);
    std::vector<HBRUSH> held;
    for (int i = 0; i < 9; ++i)
        held.push_back(ntfbGetSolidBrush(TestColour(100 + i)));
    // Eight of the nine are cached and one is not. The total is live + 9 and not live + 10,
    // because the free brush of TestColour(1) was replaced and deleted.
    EXPECT_EQ(LiveObjects(ObjectKind::Brush), live + 9);
    for (HBRUSH brush : held)
        ntfbReleaseBrush(brush);
    EXPECT_EQ(LiveObjects(ObjectKind::Brush), live + 8);
    ntfbFreeBrushCache();
    EXPECT_EQ(LiveObjects(ObjectKind::Brush), live);
}

TEST(PixelBrush, MasksThePixelToTheDepth)
{
    gditest::DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    figure_test::PixmapUnderTest depth24(screen, 4, 4, 24, 0);
    figure_test::PixmapUnderTest depth1(screen, 4, 4, 1, 0);
    DrawableHeader* wide = &depth24.pixmap->drawable;
    DrawableHeader* narrow = &depth1.pixmap->drawable;
    // Bits above the depth are dropped before the colour is chosen: at depth 24 0xFF000000 becomes
    // 0, and at depth 1 0xFE becomes 0 while 0x01 stays set.
    EXPECT_EQ(ntfbPixelBrush(wide, 0xFFFFFFFF), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(ntfbPixelBrush(wide, 0xFF000000), GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(ntfbPixelBrush(narrow, 0xFE), GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(ntfbPixelBrush(narrow, 0x01), GetStockObject(WHITE_BRUSH));
    HBRUSH green = ntfbPixelBrush(wide, 0xFF00FF00);
    LOGBRUSH described{};
    ASSERT_EQ(GetObject(green, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.lbColor & 0xFFFFFF, RGB(0, 255, 0));
    ntfbReleasePixelBrush(green);
}

}  // namespace
