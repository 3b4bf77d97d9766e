// Copies within a window whose source lies partly in backing store, against a pixel model of
// the window's contents, in every copy direction; and the saving, restoring and clearing of
// saved contents at their edges.

#include <gtest/gtest.h>

#include <vector>

#include "tests/render/backing/backing_fixture.h"
#include "tests/support/client_output.h"
#include "windowing/window_configure.h"

namespace {

using backingtest::SameRegion;

// One CopyArea call: source corner (sx, sy), size, and destination corner (dx, dy), all in window
// coordinates. The source may lie partly outside the window, as with sx = -6; those pixels have
// nothing to copy and the test expects the background there. The name becomes part of the test's
// name.
struct CopyCase {
    const char* name;
    int sx, sy, width, height, dx, dy;
};

// Sets up one window partly hidden by a sibling, with its hidden part held in backing store, so
// that one copy can read and write both the screen and the saved pixels.
class BackingCopies : public ::testing::TestWithParam<CopyCase>, protected backingtest::BackingScreen {
protected:
    BackingCopies() : BackingScreen(96, 64) {}
    void SetUp() override
    {
        ASSERT_TRUE(Start());
        window = Create(Root(), 10, 8, 48, 36, 0);
        // The cover takes screen box (34, 20) to (58, 44) away from the window, which is (24, 12)
        // to (48, 36) in window coordinates. Cases are chosen around that corner, so moving either
        // window changes which of them cross it.
        cover = Create(Root(), 34, 20, 40, 40, 0);
        ASSERT_EQ(dixMapWindow(window, Client()), 0);
        ASSERT_EQ(dixMapWindow(cover, Client()), 0);
        DrawAll();
        // Backing store has to be on before DrawWholeWindow, whose PutImage then reaches the
        // hidden part too. With the order reversed, the pixels under the cover would not hold the
        // contents the model starts from.
        SetBackingStore(window, 2);
        DrawWholeWindow(window);
        ovx::test::ClearClientOutput();
    }
    void TearDown() override { ovx::test::ClearClientOutput(); }

    // Null until SetUp has run; TearDown does not destroy the windows.
    WindowNode* window = nullptr;
    WindowNode* cover = nullptr;
};

TEST_P(BackingCopies, TheWindowShowsWhatTheModelCopied)
{
    const CopyCase& c = GetParam();
    const int width = window->drawable.width;
    const int height = window->drawable.height;
    std::vector<std::uint32_t> model = DrawnContents(window);
    // The model reads from this untouched copy because source and destination overlap. Reading
    // from the model itself would go wrong when scrolling down ten rows: row 10 takes row 0, and
    // row 20 would then take row 0 again instead of the old row 10.
    const std::vector<std::uint32_t> before = model;
    const std::uint32_t background = window->background.pixel;
    // Collects the destination pixels whose source is outside the window, to be compared with the
    // region CopyArea returns.
    RegionRecord* missing = miRgnCreate(nullptr, 1);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const int fx = c.sx + x, fy = c.sy + y, tx = c.dx + x, ty = c.dy + y;
            // A destination outside the window changes no pixel and is not counted as missing,
            // whatever its source is.
            if (tx < 0 || ty < 0 || tx >= width || ty >= height)
                continue;
            // Only the window's bounds count here. A source pixel under the cover is still inside,
            // since backing store can supply it.
            const bool inside = fx >= 0 && fy >= 0 && fx < width && fy < height;
            model[static_cast<std::size_t>(ty) * width + tx] =
                inside ? before[static_cast<std::size_t>(fy) * width + fx] : background;
            // For SourcePartlyOutside, columns -6 to -1 have no source, so destination columns 10
            // to 15 in rows 2 to 15 become background and join the missing region.
            if (!inside) {
                const Box pixel{static_cast<std::int16_t>(tx), static_cast<std::int16_t>(ty),
                                static_cast<std::int16_t>(tx + 1), static_cast<std::int16_t>(ty + 1)};
                RegionRecord* one = miRgnCreate(&pixel, 1);
                (void)miRgnUnion(missing, missing, one);
                miRgnDestroy(one);
            }
        }
    }
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    // With graphics exposures on, the copy has to report the areas it had no source for. The
    // change comes after MakeGC has validated the GC, so it needs validating again before use.
    const std::uint32_t exposures = 1;
    ASSERT_EQ(dixChangeGCValues(gc, GCGraphicsExposures, &exposures), 0);
    ValidateGCFor(&window->drawable, gc);
    // Makes sure the copy goes through the backing-store wrappers. With the device's own
    // operations the test would not exercise the code it is about.
    ASSERT_EQ(gc->ops, &BackingStoreGCOps);
    RegionRecord* reported =
        gc->ops->CopyArea(&window->drawable, &window->drawable, gc, c.sx, c.sy, c.width, c.height, c.dx, c.dy);
    (void)dixFreeGC(gc, 0);
    // GetImage puts the visible and the saved pixels together, so this one comparison covers the
    // whole window, hidden part included.
    EXPECT_EQ(ImageOf(window), model);
    // What had no source is reported, in the window's coordinates.
    if (miRgnNotEmpty(missing)) {
        // Stops the test before SameRegion would be handed a null region.
        ASSERT_NE(reported, nullptr);
        EXPECT_TRUE(SameRegion(reported, missing));
    } else if (reported != nullptr) {
        // When every source pixel existed, both a null result and an empty region are accepted.
        EXPECT_FALSE(miRgnNotEmpty(reported));
    }
    // The region CopyArea returns belongs to the caller.
    if (reported != nullptr)
        miRgnDestroy(reported);
    miRgnDestroy(missing);
    // The screen still shows the visible part right.
    const auto shown = ImageOf(Root());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The clip list is in screen coordinates, so the window's origin is added. Points
            // outside it show the cover and cannot be compared with the model.
            if (!miRgnPointIn(&window->clipList, window->drawable.x + x, window->drawable.y + y, nullptr))
                continue;
            // The root's image has 96 pixels to a row, the screen width given to the fixture,
            // while the model's rows are as wide as the window.
            ASSERT_EQ(shown[static_cast<std::size_t>(window->drawable.y + y) * 96 + window->drawable.x + x],
                      model[static_cast<std::size_t>(y) * width + x])
                << x << ", " << y;
        }
    }
}

// Overlapping copies must not overwrite source pixels before reading them, so the safe order
// depends on the direction; hence one case for each way of moving, one that does not move, and one
// with missing source. The names must stay unique and alphanumeric for GoogleTest.
INSTANTIATE_TEST_SUITE_P(
    Directions, BackingCopies,
    ::testing::Values(CopyCase{"ScrollDownTenRows", 0, 0, 48, 26, 0, 10},
                      CopyCase{"ScrollUpTenRows", 0, 10, 48, 26, 0, 0}, CopyCase{"DownRight", 4, 3, 30, 25, 12, 9},
                      CopyCase{"UpLeft", 12, 9, 30, 25, 4, 3}, CopyCase{"DownLeft", 14, 2, 30, 25, 3, 9},
                      CopyCase{"UpRight", 3, 9, 30, 25, 14, 2}, CopyCase{"RightOnly", 2, 10, 40, 12, 7, 10},
                      CopyCase{"LeftOnly", 7, 10, 40, 12, 2, 10}, CopyCase{"InPlace", 5, 5, 30, 20, 5, 5},
                      CopyCase{"SourcePartlyOutside", -6, 20, 30, 14, 10, 2}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Gives each test a bare screen with backing store on; the tests build their own windows and
// covers.
class BackingEdges : public ::testing::Test, protected backingtest::BackingScreen {
protected:
    BackingEdges() : BackingScreen(96, 64) {}
    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { ovx::test::ClearClientOutput(); }

    WindowNode* Mapped(WindowNode* parent, int x, int y, int width, int height)
    {
        WindowNode* window = Create(parent, x, y, width, height, 0);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(dixMapWindow(window, Client()), 0);
        return window;
    }
};

TEST_F(BackingEdges, ExposingTheWholeSavedPartRestoresItAndDropsThePixmap)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    // Hides screen box (20, 15) to (40, 30), which is (10, 5) to (30, 20) in the window. Several
    // tests below use the same pair and take their expected boxes from it.
    WindowNode* cover = Mapped(Root(), 20, 15, 30, 30);
    DrawAll();
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_EQ(record->status, BSStatusPixmap);
    // Drops the events from setting up, so ExposedBoxes sees only what uncovering sends.
    ovx::test::ClearClientOutput();
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    // No Expose is needed, since the saved pixels are put back on the screen. The record itself
    // outlives its pixmap and is read again below.
    EXPECT_TRUE(ExposedBoxes(window).empty());
    EXPECT_EQ(record->status, BSStatusNone);
    EXPECT_EQ(record->pixmap, nullptr);
    Redraw();
    CheckScreen();
}

TEST_F(BackingEdges, APixelBackgroundWindowOnlyGrowsItsSavedRegionAndExposesNothingForIt)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    SetBackingStore(window, 1);
    // Unmapping and mapping again lets the record see the window become viewable, and so note its
    // background as the known contents.
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    ASSERT_EQ(dixMapWindow(window, Client()), 0);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_EQ(record->status, BSStatusBackground);
    ovx::test::ClearClientOutput();
    WindowNode* cover = Mapped(Root(), 20, 15, 30, 30);
    EXPECT_EQ(record->status, BSStatusBackground);
    EXPECT_EQ(record->pixmap, nullptr);
    // Covering needs no pixmap while the contents are known to be plain background; remembering
    // the area is enough.
    EXPECT_TRUE(miRgnNotEmpty(&record->savedRegion));
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    // The background the caller paints is all the saved part held.
    EXPECT_TRUE(ExposedBoxes(window).empty());
    const std::vector<std::uint32_t> image = ImageOf(window);
    // Column 20, row 10 lies in the part that was covered, (10, 5) to (30, 20).
    EXPECT_EQ(image[static_cast<std::size_t>(10) * 30 + 20], window->background.pixel);
}

TEST_F(BackingEdges, ANewBackgroundBetweenCoveringAndUncoveringReportsTheSavedPart)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    SetBackingStore(window, 1);
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    ASSERT_EQ(dixMapWindow(window, Client()), 0);
    WindowNode* cover = Mapped(Root(), 20, 15, 30, 30);
    // Set directly in the window while the part is covered, so the background at uncovering is no
    // longer the one in force when the part was saved.
    window->background.pixel = 0x4242;
    ovx::test::ClearClientOutput();
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    RegionRecord* exposed = ExposedRegion(window);
    // The whole covered part is reported, in window coordinates, and nothing of the part that
    // stayed visible.
    const Box part{10, 5, 30, 20};
    RegionRecord* expected = miRgnCreate(&part, 1);
    EXPECT_TRUE(SameRegion(exposed, expected));
    miRgnDestroy(exposed);
    miRgnDestroy(expected);
}

TEST_F(BackingEdges, UnmappingAWhenMappedWindowFreesItsContentsAndMappingExposesItOnce)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    WindowNode* cover = Mapped(Root(), 20, 15, 30, 30);
    DrawAll();
    SetBackingStore(window, 1);
    DrawWholeWindow(window);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_EQ(record->status, BSStatusPixmap);
    // Mode 1 keeps contents only while the window is mapped, so unmapping releases both the pixmap
    // and the saved region.
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    EXPECT_EQ(record->pixmap, nullptr);
    EXPECT_FALSE(miRgnNotEmpty(&record->savedRegion));
    window->background.pixel = 0x99;
    ovx::test::ClearClientOutput();
    ASSERT_EQ(dixMapWindow(window, Client()), 0);
    RegionRecord* exposed = ExposedRegion(window);
    // The cover is still up, yet the part beneath it is exposed as well, because nothing was kept
    // for it.
    const Box whole{0, 0, 30, 20};
    RegionRecord* expected = miRgnCreate(&whole, 1);
    EXPECT_TRUE(SameRegion(exposed, expected));
    EXPECT_EQ(record->backgroundKind, BackgroundPixel);
    // The record takes the background in force at mapping, here the one set while the window was
    // unmapped.
    EXPECT_EQ(record->background.pixel, 0x99u);
    miRgnDestroy(exposed);
    miRgnDestroy(expected);
    (void)cover;
}

TEST_F(BackingEdges, ClearingReachesTheEdgesAndTheWholeRootDropsItsPixmap)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    Mapped(Root(), 20, 15, 30, 30);
    DrawAll();
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    ScreenRecord* screen = Screen();
    window->background.pixel = 0x77;
    // Zero width and height mean as far as the window's right and bottom edges.
    RegionRecord* cleared = screen->ClearBacking(window, 15, 8, 0, 0, true);
    ASSERT_NE(cleared, nullptr);
    // From (15, 8) to the right and bottom edges, of what is saved, in screen coordinates.
    const Box part{25, 18, 40, 30};
    RegionRecord* expected = miRgnCreate(&part, 1);
    EXPECT_TRUE(SameRegion(cleared, expected));
    miRgnDestroy(cleared);
    miRgnDestroy(expected);
    const std::vector<std::uint32_t> image = ImageOf(window);
    EXPECT_EQ(image[static_cast<std::size_t>(10) * 30 + 20], 0x77u);
    // Column 14, row 6 is saved too, but lies just outside the cleared box, so it must keep the
    // client's drawing.
    EXPECT_EQ(image[static_cast<std::size_t>(6) * 30 + 14], DrawnContents(window)[6 * 30 + 14]);
    // The whole window: the pixmap stays and is painted.
    screen->RgnDestroy(screen->ClearBacking(window, 0, 0, 0, 0, false));
    EXPECT_NE(RecordOf(window)->pixmap, nullptr);

    SetBackingStore(Root(), 2);
    WindowNode* top = Mapped(Root(), 0, 0, 20, 20);
    (void)top;
    WindowBackingRecord* root = RecordOf(Root());
    ASSERT_NE(root, nullptr);
    GCRecord* gc = MakeGC(&Root()->drawable);
    const RegionRectangle all{0, 0, 96, 64};
    // Filling the root through a GC gives it saved contents in a pixmap. Without one, the check
    // that clearing drops it would prove nothing.
    gc->ops->PolyFillRectangle(&Root()->drawable, gc, 1, &all);
    (void)dixFreeGC(gc, 0);
    ASSERT_NE(root->pixmap, nullptr);
    screen->RgnDestroy(screen->ClearBacking(Root(), 0, 0, 0, 0, false));
    // Unlike the window above, a root cleared whole gives up its pixmap and goes back to the
    // background state.
    EXPECT_EQ(root->pixmap, nullptr);
    EXPECT_EQ(root->status, BSStatusBackground);
}

TEST_F(BackingEdges, AResizeWithForgetGravityExposesEverythingHiddenAndClearsIt)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    Mapped(Root(), 20, 15, 30, 30);
    DrawAll();
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    // The first value is the bit gravity, and 0 is ForgetGravity: a resize discards the old
    // contents.
    SetGravities(window, 0, 1);
    ovx::test::ClearClientOutput();
    // Values follow the order of the mask bits, width before height.
    const std::uint32_t size[2] = {36, 24};
    ASSERT_EQ(ConfigureWindow(window, CWWidth | CWHeight, size, Client()), 0);
    RegionRecord* hidden = NotVisiblePart(window);
    RegionRecord* exposed = ExposedRegion(window);
    RegionRecord* missing = miRgnCreate(nullptr, 1);
    (void)miRgnSubtract(missing, hidden, exposed);
    // Hidden minus exposed must be empty. Visible areas may be exposed as well.
    EXPECT_FALSE(miRgnNotEmpty(missing));
    for (RegionRecord* region : {hidden, exposed, missing})
        miRgnDestroy(region);
}

TEST_F(BackingEdges, ContentsMovedPastAnEdgeLeaveTheSavedRegion)
{
    WindowNode* window = Mapped(Root(), 10, 10, 30, 20);
    // Covers the window's left ten columns. Narrowing from 30 to 20 moves the contents left by
    // ten, so these columns land at -10 to 0, outside the window.
    Mapped(Root(), 0, 5, 20, 40);
    DrawAll();
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    // North-east gravity: a narrower window keeps its right part, moved left, and the saved
    // left part goes past the left edge.
    SetGravities(window, 3, 1);
    const std::uint32_t width = 20;
    ASSERT_EQ(ConfigureWindow(window, CWWidth, &width, Client()), 0);
    const WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    const Box inside{0, 0, 20, 20};
    // The saved region must still reach into the window: columns that were visible have moved
    // under the cover.
    EXPECT_NE(miRgnRectIn(&record->savedRegion, &inside), RegionRectOut);
    const Box extents = record->savedRegion.extents;
    // Nothing saved may stay outside the new 20 by 20 window.
    EXPECT_GE(extents.x1, 0);
    EXPECT_LE(extents.x2, 20);
    EXPECT_GE(extents.y1, 0);
    EXPECT_LE(extents.y2, 20);
}

TEST_F(BackingEdges, AWindowFarPastTheEdgeKeepsAllItSaves)
{
    // The window reaches far past the coordinate range; moving the caller's region into window
    // coordinates and back would lose its far boxes.
    WindowNode* window = Mapped(Root(), -30000, 10, 32000, 20);
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    RegionRecord* region = miRgnCreate(nullptr, 1);
    (void)miRgnCopy(region, &window->clipList);
    const Box before = region->extents;
    Screen()->SaveObscuredAreas(window, region, 0, 0);
    EXPECT_EQ(region->extents.x1, before.x1);
    EXPECT_EQ(region->extents.x2, before.x2);
    EXPECT_TRUE(miRgnNotEmpty(region));
    miRgnDestroy(region);
}

TEST_F(BackingEdges, ReadingSpansAcrossTheSavedPartCopiesOnlyWhatTheScreenHolds)
{
    WindowNode* window = Mapped(Root(), 10, 10, 40, 20);
    Mapped(Root(), 30, 5, 40, 40);
    DrawAll();
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    ASSERT_EQ(RecordOf(window)->status, BSStatusPixmap);
    // One span from the visible part into the saved part, in window coordinates.
    const SpanPoint start{5, 8};
    const int width = 30;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
    Screen()->GetSpans(&window->drawable, width, &start, &width, 1, reinterpret_cast<std::uint8_t*>(row.data()));
    EXPECT_EQ(RecordOf(window)->status, BSStatusPixmap);
    // The saved part still holds the client's drawing, not the cover the screen shows there.
    EXPECT_EQ(ImageOf(window), DrawnContents(window));
}

TEST_F(BackingEdges, GetImageShowsSavedContentsAndTheBorderOfASavedChild)
{
    WindowNode* window = Mapped(Root(), 10, 10, 40, 30);
    // Created directly because Mapped gives no border. With a border of 2 the outer corner is (20,
    // 5) and the contents start at (22, 7).
    WindowNode* child = Create(window, 20, 5, 10, 10, 2);
    ASSERT_EQ(dixMapWindow(child, Client()), 0);
    WindowNode* cover = Mapped(Root(), 25, 5, 40, 40);
    DrawAll();
    SetBackingStore(window, 2);
    SetBackingStore(child, 2);
    DrawWholeWindow(window);
    DrawWholeWindow(child);
    (void)cover;
    const std::vector<std::uint32_t> image = ImageOf(window);
    // A point of the child's border under the cover: outer corner (20, 5) in the window.
    EXPECT_EQ(image[static_cast<std::size_t>(5) * 40 + 20], child->border.pixel);
    // The child's own contents.
    EXPECT_EQ(image[static_cast<std::size_t>(9) * 40 + 24], DrawnContents(child)[2 * 10 + 2]);
    // The window's contents beside the child.
    EXPECT_EQ(image[static_cast<std::size_t>(20) * 40 + 35], DrawnContents(window)[20 * 40 + 35]);
}

}  // namespace
