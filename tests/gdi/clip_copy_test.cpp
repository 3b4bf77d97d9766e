// The clip copy of a cached memory context: a selection that would change nothing is skipped,
// and the copy always tells what the context really clips by, also after a context passes to
// another pixmap.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/device_caches.h"
#include "gdi/region_cache.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/gc.h"

namespace {

using namespace win32;
using figure_test::PixmapUnderTest;
using figure_test::TestGC;

class ClipCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        generation = std::make_unique<gditest::DeviceGeneration>();
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    ScreenRecord* screen = nullptr;
};

TEST_F(ClipCopy, TheSameSimpleClipIsSelectedOnce)
{
    PixmapUnderTest pixmap(screen, 30, 30, screen->rootDepth, 0);
    HRGN first = CreateRectRgn(2, 3, 12, 14);
    HRGN same = CreateRectRgn(2, 3, 12, 14);
    HRGN other = CreateRectRgn(2, 3, 12, 15);
    HDC dc = ntfbPixmapGetDC(pixmap.pixmap);
    ASSERT_NE(dc, nullptr);
    gdi::ResetCallCounts();
    ntfbSelectClipRegion(dc, first, &pixmap.pixmap->drawable);
    ntfbSelectClipRegion(dc, same, &pixmap.pixmap->drawable);
    EXPECT_EQ(gdi::CallCount("SelectClipRgn"), 1u);
    ntfbSelectClipRegion(dc, other, &pixmap.pixmap->drawable);
    ntfbSelectClipRegion(dc, nullptr, &pixmap.pixmap->drawable);
    ntfbSelectClipRegion(dc, nullptr, &pixmap.pixmap->drawable);
    EXPECT_EQ(gdi::CallCount("SelectClipRgn"), 3u);
    ntfbPixmapReleaseDC(pixmap.pixmap);
    for (HRGN region : {first, same, other})
        DeleteObject(region);
}

TEST_F(ClipCopy, AReusedScratchPixmapIsClearAndItsContextClipsTruly)
{
    const int depth = screen->rootDepth;
    // A scratch pixmap with a bitmap of its own and every pixel set.
    PixmapRecord* scratch = ntfbScratchPixmapGet(screen, 10, 10, depth);
    ASSERT_NE(scratch, nullptr);
    {
        std::vector<std::uint8_t> white =
            figure_test::Encode(std::vector<std::uint32_t>(100, 0xFFFFFF), 10, 10, depth);
        ntfbPutImageBits(scratch, 10, 0, 10, white.data());
    }
    ntfbScratchPixmapRelease(scratch);

    // Another pixmap draws through a cached context clipped to a small rectangle.
    PixmapUnderTest clipped(screen, 10, 10, depth, 0);
    const RegionRectangle small{2, 2, 3, 3};
    {
        TestGC gc(&clipped.pixmap->drawable);
        ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &small, 0), 0);
        gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
        const SpanPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        gc.gc->ops->FillPoly(&clipped.pixmap->drawable, gc.gc, 0, 0, 4, square);
    }
    // Every other cached context is held, so the scratch pixmap must take that one.
    std::vector<std::unique_ptr<PixmapUnderTest>> holders;
    for (int i = 0; i < DCCacheSize - 1; ++i) {
        holders.push_back(std::make_unique<PixmapUnderTest>(screen, 4, 4, depth, 0));
        ASSERT_NE(ntfbPixmapGetDC(holders.back()->pixmap), nullptr);
    }
    PixmapRecord* reused = ntfbScratchPixmapGet(screen, 10, 10, depth);
    ASSERT_EQ(reused, scratch);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ImageRowBytes(10, depth)) * 10, 0xAA);
    ntfbGetImageBits(reused, 10, 0, 10, bytes.data());
    for (std::uint32_t pixel : figure_test::Decode(bytes, 10, 10, depth))
        ASSERT_EQ(pixel, 0u);
    // Drawn with the same small clip as the other pixmap, only the clip is painted.
    {
        TestGC gc(&reused->drawable);
        ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &small, 0), 0);
        gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
        const SpanPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        gc.gc->ops->FillPoly(&reused->drawable, gc.gc, 0, 0, 4, square);
    }
    ntfbGetImageBits(reused, 10, 0, 10, bytes.data());
    const std::vector<std::uint32_t> pixels = figure_test::Decode(bytes, 10, 10, depth);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(pixels[y * 10 + x] != 0, x >= 2 && x < 5 && y >= 2 && y < 5) << x << "," << y;
    ntfbScratchPixmapRelease(reused);
    for (auto& holder : holders)
        ntfbPixmapReleaseDC(holder->pixmap);
}

}  // namespace
