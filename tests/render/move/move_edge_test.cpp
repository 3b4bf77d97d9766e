// What moves, resizes and border changes cost: how many copies the device is asked for and
// which areas get exposed, one case each; and the cases the random model meets only by
// chance: children of different gravities whose pixels cross, and windows at the edge of the
// coordinate range.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "render/region/mi_region.h"
#include "render/validate/region_boxes.h"
#include "tests/render/move/pixel_oracle.h"
#include "tests/testdev/test_device.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

using pixeloracle::PixelScreen;

std::map<const WindowNode*, std::vector<Box>> paintedBorders;
PaintWindowProc devicePaintBorder = nullptr;

void RecordBorder(WindowNode* window, RegionRecord* region, int what)
{
    if (miRgnNotEmpty(region)) {
        const Box* boxes = RegionBoxArray(region);
        for (int i = 0; i < RegionBoxCount(region); ++i)
            paintedBorders[window].push_back(boxes[i]);
    }
    devicePaintBorder(window, region, what);
}

// A region of boxes, for comparing areas whatever their banding.
RegionRecord* RegionOf(const std::vector<Box>& boxes)
{
    RegionRecord* region = miRgnCreate(nullptr, 1);
    for (const Box& box : boxes) {
        RegionRecord* one = miRgnCreate(&box, 1);
        (void)miRgnUnion(region, region, one);
        miRgnDestroy(one);
    }
    return region;
}

// The area of `boxes` equals outer - inner (inner may be null).
::testing::AssertionResult AreaIs(const std::vector<Box>& boxes, const Box& outer, const Box* inner)
{
    RegionRecord* got = RegionOf(boxes);
    RegionRecord* want = miRgnCreate(&outer, 1);
    if (inner != nullptr) {
        RegionRecord* hole = miRgnCreate(inner, 1);
        (void)miRgnSubtract(want, want, hole);
        miRgnDestroy(hole);
    }
    RegionRecord* difference = miRgnCreate(nullptr, 1);
    (void)miRgnSubtract(difference, got, want);
    const bool extra = miRgnNotEmpty(difference);
    (void)miRgnSubtract(difference, want, got);
    const bool missing = miRgnNotEmpty(difference);
    miRgnDestroy(got);
    miRgnDestroy(want);
    miRgnDestroy(difference);
    if (extra || missing)
        return ::testing::AssertionFailure() << (extra ? "more than " : "less than ") << "the expected area";
    return ::testing::AssertionSuccess();
}

class MoveEdges : public ::testing::Test, protected PixelScreen {
protected:
    MoveEdges() : PixelScreen(96, 64, true) {}

    void SetUp() override
    {
        ASSERT_TRUE(Start());
        devicePaintBorder = Screen()->PaintBorder;
        Screen()->PaintBorder = RecordBorder;
    }
    void TearDown() override
    {
        Screen()->PaintBorder = devicePaintBorder;
        paintedBorders.clear();
        ovx::test::ClearClientOutput();
    }

    WindowNode* Mapped(WindowNode* parent, int x, int y, int width, int height, int border)
    {
        WindowNode* window = Create(parent, x, y, width, height, border);
        EXPECT_EQ(dixMapWindow(window, nullptr), 0);
        return window;
    }

    // Starts counting from a screen whose every pixel is right.
    void Settled()
    {
        DrawAll();
        ASSERT_NO_FATAL_FAILURE(CheckScreen());
        testdev::Device().log.clear();
        paintedBorders.clear();
        ovx::test::ClearClientOutput();
    }

    int Configure(WindowNode* window, std::uint32_t mask, std::vector<std::uint32_t> values)
    {
        return ConfigureWindow(window, mask, values.data(), client_);
    }

    static std::size_t Copies() { return testdev::LogOf("CopyWindowBits").size(); }
};

TEST_F(MoveEdges, MovingAFullyVisibleWindowCopiesOnceAndExposesOnlyTheParentAreaItLeft)
{
    WindowNode* window = Mapped(Root(), 10, 10, 20, 15, 2);
    WindowNode* child = Mapped(window, 2, 2, 5, 5, 1);
    ASSERT_NO_FATAL_FAILURE(Settled());
    ASSERT_EQ(Configure(window, CWX | CWY, {30, 20}), 0);
    EXPECT_EQ(Copies(), 1u);
    EXPECT_TRUE(ExposedBoxes(window).empty());
    EXPECT_TRUE(ExposedBoxes(child).empty());
    EXPECT_TRUE(paintedBorders.empty());
    const Box before{10, 10, 34, 29};
    const Box after{30, 20, 54, 39};
    EXPECT_TRUE(AreaIs(ExposedBoxes(Root()), before, &after));
    Redraw();
    CheckScreen();
}

TEST_F(MoveEdges, ResizesCopyAndExposeWhatTheirBitGravityAllows)
{
    struct Case {
        const char* name;
        std::uint32_t gravity;
        std::size_t copies;
        // The window's exposed area after growing from 20 x 15 to 30 x 25 in place, in its
        // own coordinates: the whole window less the kept part.
        Box kept;
    } const cases[] = {
        {"NorthWest keeps the top-left contents where they are", 1, 0, {0, 0, 20, 15}},
        {"SouthEast moves the contents to the bottom-right corner", 9, 1, {10, 10, 30, 25}},
        {"Center moves them by half the growth", 5, 1, {5, 5, 25, 20}},
        {"Forget keeps nothing", 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowNode* window = Mapped(Root(), 10, 10, 20, 15, 1);
        SetGravities(window, c.gravity, 1);
        ASSERT_NO_FATAL_FAILURE(Settled());
        ASSERT_EQ(Configure(window, CWWidth | CWHeight, {30, 25}), 0);
        EXPECT_EQ(Copies(), c.copies);
        const Box whole{0, 0, 30, 25};
        EXPECT_TRUE(AreaIs(ExposedBoxes(window), whole, &c.kept));
        int shiftX = 0;
        int shiftY = 0;
        GravityShift(c.gravity, 10, 10, 0, 0, &shiftX, &shiftY);
        ContentsOf(window).offsetX += shiftX;
        ContentsOf(window).offsetY += shiftY;
        Redraw();
        ASSERT_NO_FATAL_FAILURE(CheckScreen());
        ASSERT_EQ(dixUnmapWindow(window, false), 0);
    }
}

TEST_F(MoveEdges, AGrowingBorderPaintsOnlyTheNewRingAndAShrinkingOneExposesWhatItLeft)
{
    WindowNode* below = Mapped(Root(), 0, 0, 40, 40, 0);
    WindowNode* window = Mapped(Root(), 10, 10, 20, 15, 1);
    ASSERT_NO_FATAL_FAILURE(Settled());
    // The corner moves out by 2 as the border grows by 2: the inside stays at (11, 11).
    ASSERT_EQ(Configure(window, CWX | CWY | CWBorderWidth, {8, 8, 3}), 0);
    EXPECT_EQ(testdev::LogOf("BorderWidthChanged").size(), 1u);
    EXPECT_EQ(Copies(), 0u);
    EXPECT_TRUE(ExposedBoxes(window).empty());
    EXPECT_TRUE(ExposedBoxes(below).empty());
    EXPECT_TRUE(ExposedBoxes(Root()).empty());
    const Box newRing{8, 8, 34, 29};
    const Box oldOuter{10, 10, 32, 27};
    EXPECT_TRUE(AreaIs(paintedBorders[window], newRing, &oldOuter));
    Redraw();
    ASSERT_NO_FATAL_FAILURE(CheckScreen());

    testdev::Device().log.clear();
    paintedBorders.clear();
    ASSERT_EQ(Configure(window, CWX | CWY | CWBorderWidth, {10, 10, 1}), 0);
    EXPECT_TRUE(paintedBorders[window].empty());
    EXPECT_TRUE(ExposedBoxes(window).empty());
    // The uncovered band lies on the window below and, past its right edge, on the root.
    std::vector<Box> uncovered;
    for (const Box& box : ExposedBoxes(below))
        uncovered.push_back(box);
    for (const Box& box : ExposedBoxes(Root()))
        uncovered.push_back(box);
    EXPECT_TRUE(AreaIs(uncovered, newRing, &oldOuter));
    Redraw();
    CheckScreen();
}

// Two children whose gravities move them by the same amount, the first one's new place on the
// second one's old pixels: copying the first must not overwrite what the second still has to
// read. An unmap-gravity child goes away.
TEST_F(MoveEdges, ChildrenOfDifferentGravitiesKeepTheirOwnPixels)
{
    WindowNode* window = Mapped(Root(), 0, 0, 40, 20, 0);
    SetGravities(window, 1, 1);
    WindowNode* northEast = Mapped(window, 0, 0, 10, 10, 0);
    WindowNode* southEast = Mapped(window, 10, 0, 10, 10, 0);
    WindowNode* unmapping = Mapped(window, 25, 5, 5, 5, 0);
    SetGravities(northEast, 1, 3);
    SetGravities(southEast, 1, 9);
    SetGravities(unmapping, 1, 0);
    ASSERT_NO_FATAL_FAILURE(Settled());
    ASSERT_EQ(Configure(window, CWWidth, {45}), 0);
    EXPECT_EQ(northEast->drawable.x, 5);
    EXPECT_EQ(southEast->drawable.x, 15);
    EXPECT_FALSE(IsMapped(unmapping));
    Redraw();
    CheckScreen();
}

struct BackingMove {
    int dx, dy;
    bool withClip;
};
std::vector<BackingMove> backingMoves;

RegionRecord* RecordBackingMove(WindowNode*, int dx, int dy, RegionRecord* oldClip, int, int)
{
    backingMoves.push_back({dx, dy, oldClip != nullptr});
    return nullptr;
}

// The save-under bracket runs only with save-unders done through backing store, and the
// backing-store step only for a window with a backing-store record.
TEST_F(MoveEdges, SaveUnderAndBackingStoreStepsRunOnlyWhenEnabled)
{
    WindowNode* window = Mapped(Root(), 10, 10, 20, 15, 1);
    ASSERT_NO_FATAL_FAILURE(Settled());
    ScreenRecord* screen = Screen();
    // A move, a resize, a border change that keeps the inside, and a shape change.
    auto everyChange = [&] {
        const std::uint32_t border = window->borderWidth;
        EXPECT_EQ(Configure(window, CWX, {static_cast<std::uint32_t>(window->drawable.x - border + 2)}), 0);
        EXPECT_EQ(Configure(window, CWWidth, {window->drawable.width + 2u}), 0);
        EXPECT_EQ(Configure(window, CWX | CWY | CWBorderWidth,
                            {window->drawable.x - border - 1, window->drawable.y - border - 1, border + 1}),
                  0);
        screen->ShapeChanged(window);
    };
    everyChange();
    EXPECT_TRUE(testdev::LogOf("SaveUnderChanging").empty());

    testdev::Device().log.clear();
    screen->saveUnderSupport = SaveUnderByBackingStore;
    everyChange();
    screen->saveUnderSupport = 0;
    EXPECT_EQ(testdev::LogOf("SaveUnderChanging").size(), 4u);

    // A stand-in record, with the backing-store slots that would read it emptied.
    int record = 0;
    const ScreenRecord slots = *screen;
    screen->SaveObscuredAreas = nullptr;
    screen->RestoreExposedAreas = nullptr;
    screen->ExposeCopiedArea = nullptr;
    screen->ClearBacking = nullptr;
    window->backingStore = &record;
    screen->MoveBackingStore = RecordBackingMove;
    SetGravities(window, 9, 1);
    EXPECT_EQ(Configure(window, CWWidth | CWHeight, {34, 25}), 0);
    SetGravities(window, 0, 1);
    EXPECT_EQ(Configure(window, CWWidth, {30}), 0);
    screen->ShapeChanged(window);
    window->backingStore = nullptr;
    screen->SaveObscuredAreas = slots.SaveObscuredAreas;
    screen->RestoreExposedAreas = slots.RestoreExposedAreas;
    screen->ExposeCopiedArea = slots.ExposeCopiedArea;
    screen->ClearBacking = slots.ClearBacking;
    screen->MoveBackingStore = slots.MoveBackingStore;
    ASSERT_EQ(backingMoves.size(), 3u);
    EXPECT_EQ(backingMoves[0].dx, 10);  // the contents go to the bottom-right
    EXPECT_EQ(backingMoves[0].dy, 10);
    EXPECT_TRUE(backingMoves[0].withClip);
    EXPECT_EQ(backingMoves[1].dx, 0);  // forgotten
    EXPECT_FALSE(backingMoves[1].withClip);
    EXPECT_TRUE(backingMoves[2].withClip);
    backingMoves.clear();
}

// A window whose right edge is clamped at the coordinate limit, resized with a child whose
// gravity moves the contents across the limit: the window keeps its whole region.
class MoveAtTheLimit : public ::testing::Test, protected PixelScreen {
protected:
    MoveAtTheLimit() : PixelScreen(RegionCoordinateMax, 4) {}
    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { ovx::test::ClearClientOutput(); }
};

TEST_F(MoveAtTheLimit, AResizeNearTheLimitKeepsTheWholeWindowRegion)
{
    WindowNode* window = Create(Root(), RegionCoordinateMax - 67, 0, 100, 2, 1);
    WindowNode* child = Create(window, 50, 0, 10, 2, 0);
    WindowNode* far = Create(Root(), RegionCoordinateMin + 10, 0, 50, 2, 1);
    Create(far, 0, 0, 10, 2, 0);
    for (WindowNode* w : {window, child, far, far->firstChild})
        ASSERT_EQ(dixMapWindow(w, nullptr), 0);
    SetGravities(child, 1, 9);
    SetGravities(far->firstChild, 1, 3);
    DrawAll();
    ASSERT_NO_FATAL_FAILURE(CheckScreen());
    std::vector<std::uint32_t> narrower{60};
    ASSERT_EQ(ConfigureWindow(window, CWWidth, narrower.data(), client_), 0);
    ASSERT_EQ(ConfigureWindow(far, CWWidth, narrower.data(), client_), 0);
    const Box inside{static_cast<std::int16_t>(RegionCoordinateMax - 66), 1,
                     static_cast<std::int16_t>(RegionCoordinateMax - 6), 3};
    EXPECT_TRUE(AreaIs({window->windowSize.extents}, inside, nullptr));
    EXPECT_EQ(window->windowSize.data, nullptr);  // one box
    EXPECT_TRUE(AreaIs({window->clipList.extents}, inside, nullptr));
    Redraw();
    CheckScreen();
}

}  // namespace
