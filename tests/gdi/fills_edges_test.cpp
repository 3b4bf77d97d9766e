// What the rectangle fills take of GDI: the region cache's thresholds, the reuse of a region,
// the widening of small tiles, a noop stipple that touches nothing, and a fill refused its
// scratch pixmap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "gdi/device_caches.h"
#include "gdi/draw_sequence.h"
#include "gdi/fills.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "tests/gdi/fill_support.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/regions.h"
#include "win32/gdi32/test_hooks.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using namespace figure_test;
using namespace fill_test;
using win32::gdi::CallCount;

// Drives rectangle fills through the GC's PolyFillRectangle and checks two things: which GDI calls
// a fill made and which pixels it left. A test builds its target and GC first, resets the call
// counts directly before the fill, and reads the counts before it reads pixels back, so that setup
// and readback stay out of the numbers. The region cache and the scratch pixmaps are state that
// outlives a single fill, so several tests look into them or depend on what an earlier fill put
// there. The window test at the end does without this fixture, because it needs a desktop of its
// own size and a main window.
class Fills : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new generation for each test: the region cache test below counts on finding no regions
        // when it starts.
        generation = std::make_unique<gditest::DeviceGeneration>();
        // A fatal failure here keeps googletest from running the test body, so no test goes on
        // with a null screen.
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    // Borrowed from the generation. Pixmaps and GCs local to a test body are destroyed before the
    // fixture, and so before the generation goes.
    ScreenRecord* screen = nullptr;
};

// A fill of the style with copy on every plane.
FillModel Copy(int style)
{
    // The planes and the pattern keep their defaults of 0 and null. SetFill reads neither, but
    // Apply would follow the null pattern for a tiled or stippled style and would mask a solid
    // result down to 0, so this model is for setting up a GC only.
    FillModel model;
    model.style = style;
    model.function = GXcopy;
    model.mask = 0xFFFFFFFF;
    return model;
}

// Lays the rectangles out in rows of five, with their corners step pixels apart. With a step of
// 10, rectangle 7 lies at (20, 10) and rectangle 15 starts the fourth row at (0, 30). A width or
// height above the step makes neighbours overlap.
std::vector<RegionRectangle> Grid(int count, int width, int height, int step)
{
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < count; ++i)
        rectangles.push_back(RegionRectangle{static_cast<std::int16_t>((i % 5) * step),
                                             static_cast<std::int16_t>((i / 5) * step),
                                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)});
    return rectangles;
}

TEST_F(Fills, SixteenCopiedRectanglesMakeOneRegionOnceAndFifteenGoOneByOne)
{
    PixmapUnderTest target(screen, 100, 100, screen->rootDepth, 0);
    TestGC gc(&target.pixmap->drawable);
    gc.Set(GXcopy, 0xFFFFFFFF, 0x123456, 0);
    const std::vector<RegionRectangle> sixteen = Grid(16, 5, 5, 10);
    const RectsRegionCacheEntry* cache = ntfbRectsRegionCacheEntries();
    win32::gdi::ResetCallCounts();
    // One rectangle short of the threshold, taken from the same list, so the count alone decides
    // the path.
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 15, sixteen.data());
    EXPECT_EQ(CallCount("PatBlt"), 15u);
    EXPECT_EQ(CallCount("PaintRgn"), 0u);
    // The CreateRectRgn calls that a fill makes without building a region for its list. The
    // repeated fill further down may make this many and no more.
    const std::uint64_t regionsFor15 = CallCount("CreateRectRgn");
    for (int i = 0; i < RectsRegionCacheSize; ++i)
        EXPECT_EQ(cache[i].region, nullptr);

    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 16, sixteen.data());
    EXPECT_EQ(CallCount("PatBlt"), 0u);
    EXPECT_EQ(CallCount("PaintRgn"), 1u);
    // As many as there are rectangles in the list.
    EXPECT_EQ(CallCount("CreateRectRgn"), 16u);
    win32::HRGN region = nullptr;
    // Finds the region wherever it was stored. That a region found again stands in entry 0 is
    // checked after the next fill.
    for (int i = 0; i < RectsRegionCacheSize; ++i)
        if (cache[i].region != nullptr)
            region = cache[i].region;
    ASSERT_NE(region, nullptr);

    // The same rectangles again find their region: nothing is built.
    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 16, sixteen.data());
    EXPECT_EQ(CallCount("PaintRgn"), 1u);
    EXPECT_LE(CallCount("CreateRectRgn"), regionsFor15);
    EXPECT_EQ(cache[0].region, region);
    // One use for building the region and one for finding it again. No holder is left, since each
    // fill gives the region back when it is done.
    EXPECT_EQ(cache[0].useCount, 2u);
    EXPECT_EQ(cache[0].holders, 0u);
    const std::vector<std::uint32_t> pixels = target.Read();
    // The index is y * 100 + x. Column 5 is the first one past the 5 wide rectangle at 0. (14, 20)
    // is the last column of the rectangle at (10, 20), while (14, 30) stays empty because the
    // fourth row holds only the rectangle at (0, 30).
    EXPECT_EQ(pixels[0], 0x123456u);
    EXPECT_EQ(pixels[5], 0u);
    EXPECT_EQ(pixels[20 * 100 + 14], 0x123456u);
    EXPECT_EQ(pixels[30 * 100 + 14], 0u);
}

TEST_F(Fills, XorRectanglesGoThroughAnXorRegionOnlyWhenLargeAndOverlapsStayBothWays)
{
    constexpr int Side = 420;
    struct Case {
        int width;
        int height;
        std::uint64_t patBlt;
        std::uint64_t paintRgn;
    };
    // With 20 rectangles in both cases only the size differs: 100 x 300 is 30000 pixels each and
    // is drawn one by one, 200 x 200 is 40000 and goes through a single region.
    for (const Case& c : {Case{100, 300, 20, 0}, Case{200, 200, 0, 1}}) {
        PixmapUnderTest target(screen, Side, Side, screen->rootDepth, 0x0F0F0F);
        TestGC gc(&target.pixmap->drawable);
        // Function 6 is GXxor. Over 0x0F0F0F the white foreground gives 0xF0F0F0, and a second
        // pass restores 0x0F0F0F.
        gc.Set(6, 0xFFFFFFFF, 0xFFFFFF, 0);
        std::vector<RegionRectangle> rectangles = Grid(20, c.width, c.height, 50);
        win32::gdi::ResetCallCounts();
        gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 20, rectangles.data());
        EXPECT_EQ(CallCount("PatBlt"), c.patBlt) << c.width;
        EXPECT_EQ(CallCount("PaintRgn"), c.paintRgn) << c.width;
        // Each pixel is inverted once per rectangle over it.
        std::vector<int> covers(Side * Side, 0);
        // Counts the rectangles over each pixel, cut at the target's edge because the 100 x 300
        // ones reach down to row 450. In that case (10, 10) has one cover and is inverted, while
        // (60, 10) lies in the columns at 0 and 50, has two and keeps its colour. A region that
        // joined the rectangles instead of xoring them would fail at the second pixel.
        for (const RegionRectangle& r : rectangles)
            for (int y = r.y; y < std::min(Side, r.y + r.height); ++y)
                for (int x = r.x; x < std::min(Side, r.x + r.width); ++x)
                    ++covers[static_cast<std::size_t>(y * Side + x)];
        const std::vector<std::uint32_t> pixels = target.Read();
        for (int i = 0; i < Side * Side; ++i)
            ASSERT_EQ(pixels[static_cast<std::size_t>(i)], covers[static_cast<std::size_t>(i)] % 2 ? 0xF0F0F0u : 0x0F0F0Fu)
                << c.width << " at " << i % Side << "," << i / Side;
    }
}

TEST_F(Fills, ASmallTileIsWidenedTo64Before100By100IsTiled)
{
    PixmapUnderTest target(screen, 100, 100, screen->rootDepth, 0);
    PixmapUnderTest tile(screen, 4, 4, screen->rootDepth, 0x00AA00);
    TestGC gc(&target.pixmap->drawable);
    SetFill(gc, Copy(FillTiled), tile.pixmap);
    const RegionRectangle area{0, 0, 100, 100};
    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 1, &area);
    // 16 x 16 blits of the 4 x 4 tile into a 64 x 64 scratch pixmap, then 2 x 2 of that: not
    // the 25 x 25 of the tile itself.
    EXPECT_EQ(CallCount("BitBlt"), 256u + 4u);
    bool widened = false;
    // The widened tile stays in the scratch table after the fill. It is looked up by size and
    // depth, so the test does not depend on the slot it took.
    for (const ScratchPixmapEntry& entry : ScratchPixmaps)
        widened = widened ||
                  (entry.pixmap != nullptr && entry.pixmap->drawable.width == 64 &&
                   entry.pixmap->drawable.height == 64 && entry.pixmap->drawable.depth == screen->rootDepth);
    EXPECT_TRUE(widened);
    for (std::uint32_t p : target.Read())
        ASSERT_EQ(p, 0x00AA00u);
}

TEST_F(Fills, AStippledNoopTouchesNothing)
{
    PixmapUnderTest target(screen, 20, 20, screen->rootDepth, 0);
    // Every stipple bit is set, so the stipple itself would let the whole area be drawn.
    PixmapUnderTest stipple(screen, 3, 3, 1, 1);
    TestGC gc(&target.pixmap->drawable);
    FillModel noop = Copy(FillStippled);
    // Function 5 is GXnoop.
    noop.function = 5;
    SetFill(gc, noop, stipple.pixmap);
    const RegionRectangle area{0, 0, 20, 20};
    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 1, &area);
    // Stricter than unchanged pixels: the fill has to return before it makes a single counted
    // call.
    EXPECT_EQ(win32::gdi::TotalCalls(), 0u);
}

TEST_F(Fills, AHugeTiledFillOnlyBlitsWhatTheDrawableShows)
{
    PixmapUnderTest target(screen, 100, 100, screen->rootDepth, 0);
    PixmapUnderTest tile(screen, 33, 7, screen->rootDepth, 0x000077);
    TestGC gc(&target.pixmap->drawable);
    SetFill(gc, Copy(FillTiled), tile.pixmap);
    // Reaches from -32768 to 32767 on both axes. Untrimmed, a 33 x 7 tile would take 1986 columns
    // by 9363 rows, more than 18 million blits.
    const RegionRectangle huge{-32768, -32768, 65535, 65535};
    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 1, &huge);
    // 100 x 100 needs at most 4 columns and 15 rows of a 33 x 7 tile.
    EXPECT_LE(CallCount("BitBlt"), 4u * 16u);
    for (std::uint32_t p : target.Read())
        ASSERT_EQ(p, 0x000077u);
}

TEST_F(Fills, TheRegionCacheReplacesTheLeastUsedFreeEntryAndNeverAHeldOne)
{
    // Six lists of 16 rectangles that differ in their first rectangle.
    std::vector<std::vector<RegionRectangle>> lists;
    for (int i = 0; i < 6; ++i) {
        lists.push_back(Grid(16, 5, 5, 10));
        // The first widths run from 1 to 6, so the width less 1 gives back the list's number. The
        // check of the kept entries relies on this.
        lists.back()[0].width = static_cast<std::uint16_t>(1 + i);
    }
    RectsRegionCacheEntry entry{};
    std::vector<win32::HRGN> held;
    for (int i = 0; i < RectsRegionCacheSize; ++i) {
        // The region that comes back is held until it is released, and the entry receives a copy
        // of the cache's data for it.
        held.push_back(ntfbRectsRegionCacheGet(lists[static_cast<std::size_t>(i)].data(), 16, &entry, 0, 0, GXcopy));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(entry.region, held.back());
        EXPECT_EQ(entry.combineMode, win32::RGN_OR);
    }
    EXPECT_EQ(ntfbRectsRegionCacheGet(lists[5].data(), 16, &entry, 0, 0, GXcopy), nullptr) << "every entry held";
    // Not worth a region: too few, another function, xor of small rectangles.
    EXPECT_EQ(ntfbRectsRegionCacheGet(lists[5].data(), 15, &entry, 0, 0, GXcopy), nullptr);
    EXPECT_EQ(ntfbRectsRegionCacheGet(lists[5].data(), 16, &entry, 0, 0, 7), nullptr);
    EXPECT_EQ(ntfbRectsRegionCacheGet(lists[5].data(), 16, &entry, 0, 0, 6), nullptr);
    // Lists 0 and 1 used twice, the others once: one of those goes.
    for (int i = 0; i < RectsRegionCacheSize; ++i)
        ntfbRectsRegionCacheRelease(held[static_cast<std::size_t>(i)]);
    // Afterwards lists 0 and 1 have two uses and lists 2, 3 and 4 have one, with nothing held.
    for (int i = 0; i < 2; ++i)
        ntfbRectsRegionCacheRelease(
            ntfbRectsRegionCacheGet(lists[static_cast<std::size_t>(i)].data(), 16, &entry, 0, 0, GXcopy));
    EXPECT_EQ(ntfbRectsRegionCacheEntries()[0].region, held[1]) << "the last one found moves to the front";
    win32::HRGN replaced = ntfbRectsRegionCacheGet(lists[5].data(), 16, &entry, 0, 0, GXcopy);
    ASSERT_NE(replaced, nullptr);
    std::vector<int> kept;
    // Which of lists 2, 3 and 4 had to go is left open. Sorted, the survivors are 0, 1, two of
    // those three, and 5, so only the positions 0, 1 and 4 are fixed.
    for (int i = 0; i < RectsRegionCacheSize; ++i)
        kept.push_back(ntfbRectsRegionCacheEntries()[i].rectangles[0].width - 1);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0], 0);
    EXPECT_EQ(kept[1], 1);
    EXPECT_EQ(kept[4], 5);
    // Other offsets are another region.
    win32::HRGN moved = ntfbRectsRegionCacheGet(lists[5].data(), 16, &entry, 4, 0, GXcopy);
    // The list is the same and its first region is still held, so the offset must be part of what
    // the cache compares. The grid starts at x = 0, which puts the left edge of the box at 4.
    EXPECT_NE(moved, replaced);
    EXPECT_EQ(entry.box.left, 4);
    ntfbRectsRegionCacheRelease(moved);
    ntfbRectsRegionCacheRelease(replaced);
}

constexpr char TestWindowClass[] = "FillTestMain";

// A partial plane mask needs a scratch pixmap; refused one, the fill draws nothing and the
// next fill of the root, scrolled by the pan offsets, is clipped where it should be.
TEST(FillsOnWindows, AFillRefusedItsScratchPixmapLeavesTheNextFillClippedRight)
{
    gditest::DeviceOptions options;
    options.width = 160;
    options.height = 120;
    gditest::DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    win32::WNDCLASS windowClass{};
    windowClass.lpfnWndProc = win32::DefWindowProc;
    windowClass.lpszClassName = TestWindowClass;
    ASSERT_NE(win32::RegisterClass(&windowClass), 0);
    DisplayInfo.mainWindow = win32::CreateWindowEx(0, TestWindowClass, "", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0,
                                                   160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(DisplayInfo.mainWindow, nullptr);
    // The root's background pattern, painted at the start, off the desktop.
    win32::HDC screen = win32::GetDC(nullptr);
    (void)win32::PatBlt(screen, 0, 0, 160, 120, win32::BLACKNESS);
    (void)win32::ReleaseDC(nullptr, screen);
    WindowNode* root = generation.Root();
    // Desktop pixel (x, y) now shows root pixel (x + 30, y + 20).
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    const auto desktop = [] { return win32::desktop::SnapshotDevice(win32::desktop::Framebuffer()); };
    {
        TestGC gc(&root->drawable);
        gc.Set(GXcopy, 0xFFFFFFFF, 0, 0);
        const RegionRectangle everything{0, 0, 400, 400};
        gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 1, &everything);
    }
    TestGC gc(&root->drawable);
    // In root coordinates. On the desktop it shows as columns 20 to 29 and rows 20 to 29.
    const RegionRectangle clip{50, 40, 10, 10};
    ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
    // A scratch pixmap kept from earlier could serve the masked fill, so all are freed before new
    // ones are refused.
    ntfbScratchPixmapFreeAll();
    ::setenv("XSERVER_PAGEFILE", "1", 1);
    gc.Set(GXcopy, 0x00FF00, 0xFFFFFF, 0);
    const RegionRectangle area{0, 0, 150, 110};
    gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 1, &area);
    ::unsetenv("XSERVER_PAGEFILE");
    for (std::uint32_t p : desktop())
        ASSERT_EQ(p, 0u) << "nothing drawn";
    // With every plane in the mask no scratch pixmap is needed. The GC and its clip are the same
    // as in the refused fill, so anything that fill left behind would show here.
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 1, &area);
    const std::vector<std::uint32_t> pixels = desktop();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // Desktop (20, 20) is root (50, 40) and must be lit; desktop (30, 20) is root (60,
            // 40), just past the clip, and must stay black.
            const int rx = x + 30, ry = y + 20;
            const bool lit = rx >= 50 && rx < 60 && ry >= 40 && ry < 50;
            ASSERT_EQ(pixels[static_cast<std::size_t>(y * 160 + x)] != 0, lit) << x << "," << y;
        }
    // DisplayInfo is global and outlives the test, so the offsets and the window are put back for
    // whatever runs next.
    DisplayInfo.curOffsetX = 0;
    DisplayInfo.curOffsetY = 0;
    // The window goes before its class, because a class with a living window cannot be
    // unregistered.
    win32::DestroyWindow(DisplayInfo.mainWindow);
    DisplayInfo.mainWindow = nullptr;
    win32::UnregisterClass(TestWindowClass, nullptr);
}

}  // namespace
