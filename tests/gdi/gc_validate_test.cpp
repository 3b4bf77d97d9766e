/*
 * Checks how a graphics context picks up its device state: creation installs the function and
 * operation tables and a brush, and later validation keeps or replaces the brush and the clip.
 * Each test makes a pixmap on the fixture's screen and a context for it, both gone before the
 * generation they depend on. Brushes sit in a cache with holder counts, which show whether a
 * context takes and returns its hold.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gdi/gc_private.h"
#include "gdi/gc_validate.h"
#include "gdi/pens_brushes.h"
#include "render/backing/backing_store.h"
#include "render/gc/gc_clip.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/gc.h"

namespace {

using namespace win32;
using figure_test::PixmapUnderTest;
using figure_test::TestGC;

class DeviceGC : public ::testing::Test {
protected:
    void SetUp() override
    {
        generation = std::make_unique<gditest::DeviceGeneration>();
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    // Finds the slot by handle in a plain scan and returns null for a brush the cache does not
    // hold, so a first lookup needs a check before its holders are read.
    const BrushCacheEntry* EntryOf(HBRUSH brush)
    {
        for (int i = 0; i < BrushCacheSize; ++i)
            if (ntfbBrushCacheEntries()[i].brush == brush)
                return &ntfbBrushCacheEntries()[i];
        return nullptr;
    }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    // Borrowed from the generation and good only while that lives.
    ScreenRecord* screen = nullptr;
};

TEST_F(DeviceGC, CreationInstallsTheTablesAndTheWhiteBrush)
{
    PixmapUnderTest pixmap(screen, 8, 8, screen->rootDepth, 0);
    TestGC gc(&pixmap.pixmap->drawable);
    // Backing store wraps the function table; the device's stays behind it.
    EXPECT_EQ(gc.gc->functions, &BackingStoreCheapGCFunctions);
    EXPECT_EQ(gc.gc->privates[BackingStoreGCIndex], &ntfbGCFunctions);
    EXPECT_EQ(gc.gc->ops, &ntfbGCOps);
    EXPECT_EQ(ntfbGCFunctions.Destroy, ntfbDestroyGC);
    EXPECT_EQ(gc.gc->deviceBrush, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(ClipKindOf(gc.gc), ClipKindNone);
    EXPECT_EQ(StyleField(gc.gc, TranslateShift, 1), 1);
    const ntfbGCPrivate* device = GCDrawPrivate(gc.gc);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->function, GXcopy);
    EXPECT_EQ(device->spare, 0);
    EXPECT_EQ(device->flags & GCPrivateCreated, GCPrivateCreated);
    EXPECT_EQ(device->rotatedPixmap, nullptr);
}

TEST_F(DeviceGC, ForegroundChangesKeepTheBrushAndAPlaneMaskChangeReplacesIt)
{
    PixmapUnderTest pixmap(screen, 20, 10, screen->rootDepth, 0);
    auto gc = std::make_unique<TestGC>(&pixmap.pixmap->drawable);
    gc->Set(GXcopy, 0x00FF00, 0, 0);
    HBRUSH brush = gc->gc->deviceBrush;
    ASSERT_NE(EntryOf(brush), nullptr);
    const std::uint32_t holders = EntryOf(brush)->holders;
    const int liveBrushes = gdi::LiveObjects(gdi::ObjectKind::Brush);
    // Reset after the setup so that brush creation is counted for the 1000 changes alone.
    gdi::ResetCallCounts();
    for (int i = 0; i < 1000; ++i)
        gc->Change(GCForeground, {static_cast<std::uint32_t>(i)});
    EXPECT_EQ(gc->gc->deviceBrush, brush);
    EXPECT_EQ(EntryOf(brush)->holders, holders) << "no holder taken at a validation";
    EXPECT_EQ(gdi::LiveObjects(gdi::ObjectKind::Brush), liveBrushes);
    EXPECT_EQ(gdi::CallCount("CreateSolidBrush"), 0u);

    gc->Change(GCPlaneMask, {0x0000FF});
    EXPECT_NE(gc->gc->deviceBrush, brush);
    EXPECT_EQ(EntryOf(brush)->holders, holders - 1) << "the old brush was given back";
    LOGBRUSH described{};
    ASSERT_EQ(GetObject(gc->gc->deviceBrush, sizeof described, &described), static_cast<int>(sizeof described));
    // The colour follows the plane mask, not the foreground: the loop left 999 = 0x3E7, whose low
    // byte 0xE7 would give a blue of 231 instead of 255.
    EXPECT_EQ(described.lbColor & 0xFFFFFF, RGB(0, 0, 255));

    // Taken before the reset, since the context is gone afterwards while the cache entry is still
    // looked up by its handle.
    HBRUSH last = gc->gc->deviceBrush;
    const std::uint32_t lastHolders = EntryOf(last)->holders;
    gc.reset();
    EXPECT_EQ(EntryOf(last)->holders, lastHolders - 1) << "freeing the GC gives its brush back";
}

TEST_F(DeviceGC, AnotherDrawableRecomputesTheClipAndTheBrush)
{
    PixmapUnderTest wide(screen, 20, 10, screen->rootDepth, 0);
    PixmapUnderTest bitmap(screen, 7, 3, 1, 0);
    TestGC gc(&wide.pixmap->drawable);
    gc.Set(GXcopy, 0xFE, 0, 0);
    ASSERT_NE(ntfbGCCompositeClip(gc.gc), nullptr);
    const Box wideBox = ntfbGCCompositeClip(gc.gc)->extents;
    EXPECT_EQ(wideBox.x2, 20);
    EXPECT_EQ(wideBox.y2, 10);
    EXPECT_NE(gc.gc->deviceBrush, GetStockObject(BLACK_BRUSH));
    // The same context moves from a 20 by 10 pixmap to a 7 by 3 one of depth 1; there 0xFE & 1 =
    // 0, which leaves the black brush.
    ValidateGCFor(&bitmap.pixmap->drawable, gc.gc);
    EXPECT_EQ(ntfbGCCompositeClip(gc.gc)->extents.x2, 7);
    EXPECT_EQ(ntfbGCCompositeClip(gc.gc)->extents.y2, 3);
    EXPECT_EQ(gc.gc->deviceBrush, GetStockObject(BLACK_BRUSH)) << "0xFE has no plane at depth 1";
}

}  // namespace
