#include <gtest/gtest.h>

#include "gdi/gc_validate.h"
#include "gdi/pens_brushes.h"
#include "render/gc/gc_clip.h"
#include "tests/gdi/device_test_support.h"
#include "tests/render/region/region_oracle.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/gc.h"

namespace {

using namespace win32;

// A GC record of the device layer with its private, outside any resource table.
class DeviceGC : public ::testing::Test {
protected:
    void SetUp() override
    {
        gdi_test::UseProfile(gdi_test::PixelFormat::Xrgb32);
        ntfbFreeBrushCache();
        screen.screen.gcPrivateCount = 1;
        monoSetGCPrivateIndex(0);
        gc.screen = &screen.screen;
        gc.privates = privates;
        gc.depth = 24;
        gc.function = GXcopy;
        gc.planeMask = 0xFFFFFFFF;
        ASSERT_TRUE(ntfbCreateGC(&gc));
        gdi::ResetCallCounts();
    }
    void TearDown() override
    {
        ntfbDestroyGC(&gc);
        ntfbFreeBrushCache();
    }
    void Validate(DrawableHeader* drawable, std::uint32_t changes)
    {
        gc.functions->Validate(&gc, changes, drawable);
        gc.serialNumber = drawable->serialNumber;
    }
    const BrushCacheEntry* EntryOf(HBRUSH brush)
    {
        for (int i = 0; i < BrushCacheSize; ++i)
            if (ntfbBrushCacheEntries()[i].brush == brush)
                return &ntfbBrushCacheEntries()[i];
        return nullptr;
    }

    device_test::RegionScreen screen;
    ntfbGCPrivate device{};
    void* privates[1] = {&device};
    GCRecord gc{};
};

TEST_F(DeviceGC, CreationInstallsTheTablesAndTheWhiteBrush)
{
    EXPECT_EQ(gc.functions, &ntfbGCFunctions);
    EXPECT_EQ(gc.ops, &ntfbGCOps);
    EXPECT_EQ(gc.functions->Destroy, ntfbDestroyGC);
    EXPECT_EQ(gc.deviceBrush, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(ClipKindOf(&gc), ClipKindNone);
    EXPECT_EQ(StyleField(&gc, TranslateShift, 1), 1);
    EXPECT_EQ(device.function, GXcopy);
    EXPECT_EQ(device.spare, 0);
    EXPECT_EQ(device.flags, GCPrivateCreated);
    EXPECT_EQ(device.rotatedPixmap, nullptr);
}

TEST_F(DeviceGC, ForegroundChangesKeepTheBrushAndAPlaneMaskChangeReplacesIt)
{
    DrawableHeader pixmap = device_test::PixmapHeader(&screen.screen, 20, 10, 24, 5);
    gc.planeMask = 0x00FF00;
    Validate(&pixmap, GCAllValues);
    HBRUSH brush = gc.deviceBrush;
    ASSERT_NE(EntryOf(brush), nullptr);
    const int liveBrushes = gdi::LiveObjects(gdi::ObjectKind::Brush);
    for (int i = 0; i < 1000; ++i) {
        gc.foreground = static_cast<std::uint32_t>(i);
        gc.serialNumber |= GCSerialChanged;
        Validate(&pixmap, GCForeground);
    }
    EXPECT_EQ(gc.deviceBrush, brush);
    EXPECT_EQ(EntryOf(brush)->holders, 1u) << "one holder, the GC's";
    EXPECT_EQ(gdi::LiveObjects(gdi::ObjectKind::Brush), liveBrushes);
    EXPECT_EQ(gdi::CallCount("CreateSolidBrush"), 1u);

    gc.planeMask = 0x0000FF;
    gc.serialNumber |= GCSerialChanged;
    Validate(&pixmap, GCPlaneMask);
    EXPECT_NE(gc.deviceBrush, brush);
    EXPECT_EQ(EntryOf(brush)->holders, 0u) << "the old brush was given back";
    LOGBRUSH described{};
    ASSERT_EQ(GetObject(gc.deviceBrush, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.lbColor & 0xFFFFFF, RGB(0, 0, 255));

    ntfbDestroyGC(&gc);
    EXPECT_EQ(gc.deviceBrush, nullptr);
    for (int i = 0; i < BrushCacheSize; ++i)
        EXPECT_EQ(ntfbBrushCacheEntries()[i].holders, 0u);
    ASSERT_TRUE(ntfbCreateGC(&gc));
}

TEST_F(DeviceGC, AnotherDrawableRecomputesTheClipAndTheBrush)
{
    DrawableHeader wide = device_test::PixmapHeader(&screen.screen, 20, 10, 24, 5);
    DrawableHeader bitmap = device_test::PixmapHeader(&screen.screen, 7, 3, 1, 6);
    gc.planeMask = 0xFE;
    Validate(&wide, GCAllValues);
    ASSERT_NE(ntfbGCCompositeClip(&gc), nullptr);
    EXPECT_TRUE((ntfbGCCompositeClip(&gc)->extents == Box{0, 0, 20, 10}));
    EXPECT_NE(gc.deviceBrush, GetStockObject(BLACK_BRUSH));
    Validate(&bitmap, 0);
    EXPECT_TRUE((ntfbGCCompositeClip(&gc)->extents == Box{0, 0, 7, 3}));
    EXPECT_EQ(gc.deviceBrush, GetStockObject(BLACK_BRUSH)) << "0xFE has no plane at depth 1";
}

}  // namespace
