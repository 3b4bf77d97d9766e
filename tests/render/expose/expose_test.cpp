// Exposures: painting and Expose events, the collapse of scattered exposures, ClearArea,
// GraphicsExpose and NoExpose, and the backing-store calls on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/expose/mi_expose.h"
#include "render/region/mi_region.h"
#include "render/validate/region_boxes.h"
#include "server/clear_area.h"
#include "server/protocol/errors.h"
#include "tests/render/validate/tree_driver.h"
#include "tests/render/validate/tree_fixture.h"
#include "windowing/events.h"
#include "windowing/window.h"

namespace {

using treefixture::SentRect;

// One entry for each call of the paint procedure, even for an empty region, so its size tells how
// often painting was asked for.
std::vector<std::vector<Box>> painted;
PaintWindowProc devicePaint = nullptr;

// Copies the boxes and then passes the call on to the device, so tests can check both the
// requested region and the resulting pixels.
void RecordPaint(WindowNode* window, RegionRecord* region, int what)
{
    std::vector<Box> boxes;
    if (miRgnNotEmpty(region))
        boxes.assign(RegionBoxArray(region), RegionBoxArray(region) + RegionBoxCount(region));
    painted.push_back(boxes);
    devicePaint(window, region, what);
}

// Recording backing-store slots: the restore hands back a region of its own.
std::vector<Box> restoreAnswer;
// One entry per call: x, y, width, height, and 1 or 0 for whether exposures were asked for.
std::vector<std::vector<int>> clearBackingCalls;
std::vector<std::vector<Box>> savedAreas;

// Answers with the union of the boxes in restoreAnswer, whatever region was passed in. It stands
// for what the backing store could not restore, and so still has to be exposed. The result is a
// separate region, and the tests do not destroy it.
RegionRecord* RestoreExposedAreas(WindowNode* window, RegionRecord*)
{
    RegionRecord* own = window->drawable.screen->RgnCreate(nullptr, 1);
    for (const Box& box : restoreAnswer) {
        RegionRecord* one = miRgnCreate(&box, 1);
        (void)miRgnUnion(own, own, one);
        miRgnDestroy(one);
    }
    return own;
}

// Returns null, so the clear adds no region of its own to expose.
RegionRecord* ClearBacking(WindowNode*, int x, int y, int width, int height, bool exposures)
{
    clearBackingCalls.push_back({x, y, width, height, exposures ? 1 : 0});
    return nullptr;
}

void SaveObscuredAreas(WindowNode*, RegionRecord* region, int, int)
{
    std::vector<Box> boxes;
    if (miRgnNotEmpty(region))
        boxes.assign(RegionBoxArray(region), RegionBoxArray(region) + RegionBoxCount(region));
    savedAreas.push_back(boxes);
}

// Puts a recording procedure in front of the device's PaintBackground and leaves the backing-store
// slots for tests to fill. The recordings are file-level variables, since the slots are plain
// function pointers that cannot carry the fixture along, so TearDown has to empty them between
// tests.
class Exposures : public treefixture::TreeFixture {
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        // Saved before it is replaced: RecordPaint calls it, and TearDown puts it back.
        devicePaint = Screen()->PaintBackground;
        Screen()->PaintBackground = RecordPaint;
    }
    void TearDown() override
    {
        // The slots are reset while the screen still exists, so that tearing down the tree does
        // not run the recording procedures.
        Screen()->PaintBackground = devicePaint;
        Screen()->RestoreExposedAreas = nullptr;
        Screen()->ClearBacking = nullptr;
        Screen()->SaveObscuredAreas = nullptr;
        painted.clear();
        clearBackingCalls.clear();
        savedAreas.clear();
        restoreAnswer.clear();
        TreeFixture::TearDown();
    }

    // `count` one-pixel boxes along row 1 of the window, two columns apart.
    RegionRecord* Scattered(const WindowNode* window, int count)
    {
        // The gap of one column keeps neighbours from merging, so the region really has count
        // boxes. A count of 3 gives columns 0, 2 and 4.
        std::vector<RegionRectangle> rectangles;
        for (int i = 0; i < count; ++i)
            rectangles.push_back({static_cast<std::int16_t>(window->drawable.x + 2 * i),
                                  static_cast<std::int16_t>(window->drawable.y + 1), 1, 1});
        return Screen()->RgnFromRects(count, rectangles.data(), 0);
    }

    // Zeroes the frame, so that any pixel still 0 afterwards is one that was not painted.
    void ClearFrame() { std::memset(testdev::Device().frameBuffer.data(), 0, testdev::Device().frameBuffer.size()); }
};

TEST_F(Exposures, TwentyFiveRectanglesAreReportedOneByOneAndTwentySixAsTheirBox)
{
    WindowNode* window = Create(Root(), 0, 0, 80, 20);
    // The child covers columns 46 to 65 of the row in question, so the box of the larger case
    // reaches into it and must be clipped for painting.
    WindowNode* cover = Create(window, 46, 0, 20, 10);
    treedriver::MapWindow(cover);
    treedriver::MapWindow(window);
    window->eventMask = ExposureMask;
    // The two sides of the limit: up to 25 boxes are reported singly, more are replaced by the box
    // around them.
    for (int count : {25, 26}) {
        SCOPED_TRACE(count);
        ovx::test::ClearClientOutput();
        painted.clear();
        RegionRecord* region = Scattered(window, count);
        Screen()->ExposeWindowRegion(window, region, nullptr);
        // The region passed in is used up: it comes back empty, but the caller still destroys it.
        EXPECT_FALSE(miRgnNotEmpty(region));
        const std::vector<SentRect> sent = Sent(Expose);
        ASSERT_EQ(painted.size(), 1u);
        if (count == 25) {
            ASSERT_EQ(sent.size(), 25u);
            // The last field is the number of events still to follow: 24 for the first, 0 for the
            // last.
            for (int i = 0; i < 25; ++i)
                EXPECT_EQ(sent[i], (SentRect{window->drawable.id, 2 * i, 1, 1, 1, 24 - i}));
            EXPECT_EQ(painted[0].size(), 25u);
        } else {
            // 26 boxes start at columns 0 to 50, and the last one ends at 51, so the box around
            // them is 51 wide. The event reports it whole, unlike the painting.
            EXPECT_EQ(sent, (std::vector<SentRect>{{window->drawable.id, 0, 1, 51, 1, 0}}));
            // The box, within the clip list: the child covers columns 46 on.
            EXPECT_EQ(painted[0], (std::vector<Box>{{0, 1, 46, 2}}));
        }
        Screen()->RgnDestroy(region);
    }
}

TEST_F(Exposures, WithoutExposureSelectedThereIsPaintButNoEventAndBackgroundNoneIsReportedButNotPainted)
{
    WindowNode* plain = Create(Root(), 0, 0, 20, 20);
    WindowNode* none = Create(Root(), 30, 0, 20, 20);
    // Clearing the kind bits leaves a window without a background.
    none->flags &= ~BackgroundKindMask;
    none->eventMask = ExposureMask;
    treedriver::MapWindow(plain);
    treedriver::MapWindow(none);
    ClearFrame();
    ovx::test::ClearClientOutput();
    Screen()->ClearToBackground(plain, 0, 0, 0, 0, true);
    EXPECT_TRUE(Sent(Expose).empty());
    EXPECT_EQ(testdev::FramePixel(5, 5), plain->background.pixel);
    Screen()->ClearToBackground(none, 0, 0, 0, 0, true);
    // The same clear without exposures adds nothing, so the single event below must come from the
    // call before it.
    Screen()->ClearToBackground(none, 0, 0, 0, 0, false);
    EXPECT_EQ(Sent(Expose), (std::vector<SentRect>{{none->drawable.id, 0, 0, 20, 20, 0}}));
    EXPECT_EQ(testdev::FramePixel(35, 5), 0u);
}

TEST_F(Exposures, ClearAreaOfZeroSizeAndOfAnAreaReachingPastTheCoordinateRangeClearsTheVisibleWindow)
{
    WindowNode* window = Create(Root(), 10, 10, 30, 20);
    treedriver::MapWindow(window);
    struct Case {
        int x, y, width, height;
        // In screen coordinates, while the four numbers above are relative to the window, whose
        // origin is (10, 10).
        Box cleared;
    };
    // The second case ends at -20 + 65535 = 65515, beyond what a 16-bit coordinate holds, and must
    // still clear just the window. In the fourth, zero sizes reach to the edges: from (25, 15) to
    // (30, 20), on the screen 35 to 40 and 25 to 30. The last starts outside the 30 x 20 window,
    // so its empty box expects no pixel to change.
    const Case cases[] = {
        {0, 0, 0, 0, {10, 10, 40, 30}}, {-20, -20, 65535, 65535, {10, 10, 40, 30}},
        {5, 5, 4, 3, {15, 15, 19, 18}}, {25, 15, 0, 0, {35, 25, 40, 30}},
        {40, 40, 5, 5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        ClearFrame();
        Screen()->ClearToBackground(window, c.x, c.y, c.width, c.height, false);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                const bool inside = x >= c.cleared.x1 && x < c.cleared.x2 && y >= c.cleared.y1 && y < c.cleared.y2;
                ASSERT_EQ(testdev::FramePixel(x, y), inside ? window->background.pixel : 0u) << x << "," << y;
            }
        }
    }
}

TEST_F(Exposures, GraphicsExposuresGoToTheClientOnlyAndNoExposeStandsForNothing)
{
    // Only an id to be echoed in the events; no window with it is created.
    const std::uint32_t drawable = 0x400123;
    // Listed from top to bottom and left to right, the order in which a region keeps its boxes, so
    // the events come in the same order with counts 2, 1 and 0.
    const RegionRectangle rectangles[] = {{1, 2, 3, 4}, {10, 2, 5, 4}, {0, 20, 7, 1}};
    RegionRecord* region = miRgnFromRects(3, rectangles, 0);
    miSendGraphicsExposures(client_, region, drawable, 62, 0);
    const std::vector<SentRect> sent = Sent(GraphicsExpose);
    EXPECT_EQ(sent, (std::vector<SentRect>{{drawable, 1, 2, 3, 4, 2},
                                           {drawable, 10, 2, 5, 4, 1},
                                           {drawable, 0, 20, 7, 1, 0}}));
    // All went to the client, and only there.
    EXPECT_EQ(ovx::test::CollectedEvents(client_->index).size(), sent.size());
    for (const ovx::test::Event& event : ovx::test::CollectedEvents(client_->index))
        EXPECT_EQ(event[20], 62);
    miRgnDestroy(region);

    RegionRecord* empty = miRgnCreate(nullptr, 1);
    // A null region and an empty one mean the same: nothing was missing, which is told by a single
    // NoExpose.
    for (RegionRecord* nothing : {static_cast<RegionRecord*>(nullptr), empty}) {
        ovx::test::ClearClientOutput();
        miSendGraphicsExposures(client_, nothing, drawable, 63, 0);
        const std::vector<ovx::test::Event> events = ovx::test::CollectedEvents(client_->index);
        ASSERT_EQ(events.size(), 1u);
        const std::uint8_t* e = events[0].data();
        EXPECT_EQ(e[0], NoExpose);
        EXPECT_EQ(treefixture::Field32(e, 4), drawable);
        EXPECT_EQ(e[10], 63);
    }
    miRgnDestroy(empty);
}

TEST_F(Exposures, MoreGraphicsExposuresThanTheCountHoldsAreReportedAsTheirBox)
{
    std::vector<RegionRectangle> rectangles;
    // 250 x 280 gives 70000 separate pixels, more than the event's 16-bit count can express. Their
    // box ends at 2 * 249 + 1 = 499 and 2 * 279 + 1 = 559.
    for (int y = 0; y < 280; ++y)
        for (int x = 0; x < 250; ++x)
            rectangles.push_back({static_cast<std::int16_t>(2 * x), static_cast<std::int16_t>(2 * y), 1, 1});
    RegionRecord* region = miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), 0);
    // Makes sure that the boxes did not merge, as otherwise the limit would not be reached.
    ASSERT_GT(RegionBoxCount(region), 65535);
    miSendGraphicsExposures(client_, region, 7, 62, 0);
    EXPECT_EQ(Sent(GraphicsExpose), (std::vector<SentRect>{{7, 0, 0, 499, 559, 0}}));
    miRgnDestroy(region);
}

TEST_F(Exposures, BackingStoreRestoresAndIsClearedOfTheCollapsedBox)
{
    WindowNode* window = Create(Root(), 4, 4, 80, 40);
    treedriver::MapWindow(window);
    // Any non-null pointer marks the window as having backing store here, since the recording
    // procedures do not look at it.
    int record = 0;
    window->backingStore = &record;
    window->eventMask = ExposureMask;
    Screen()->RestoreExposedAreas = RestoreExposedAreas;
    Screen()->ClearBacking = ClearBacking;

    // What the restore hands back is what is reported.
    restoreAnswer = {{10, 10, 12, 12}, {20, 30, 25, 31}};
    const Box area{4, 4, 30, 30};
    RegionRecord* exposed = Screen()->RgnCreate(&area, 1);
    Screen()->ExposeWindowRegion(window, exposed, nullptr);
    EXPECT_EQ(Sent(Expose),
              (std::vector<SentRect>{{window->drawable.id, 6, 6, 2, 2, 1}, {window->drawable.id, 16, 26, 5, 1, 0}}));
    // Two boxes stay under the limit, so what is reported is exactly what was lost and the backing
    // store needs no further clearing.
    EXPECT_TRUE(clearBackingCalls.empty());

    // Scattered: one box reported, and the same box cleared in the backing store.
    ovx::test::ClearClientOutput();
    // Thirty boxes are over the limit. They span columns 10 to 69, so the box around them is 59
    // wide and starts at 6 in the window. It also takes in pixels that were restored, so the
    // backing store has to be cleared over the same box.
    restoreAnswer.clear();
    for (int i = 0; i < 30; ++i)
        restoreAnswer.push_back(
            Box{static_cast<std::int16_t>(10 + 2 * i), 20, static_cast<std::int16_t>(11 + 2 * i), 21});
    // The earlier call emptied the region, so it is filled again before being reused.
    Screen()->RgnReset(exposed, &area);
    Screen()->ExposeWindowRegion(window, exposed, nullptr);
    EXPECT_EQ(Sent(Expose), (std::vector<SentRect>{{window->drawable.id, 6, 16, 59, 1, 0}}));
    EXPECT_EQ(clearBackingCalls, (std::vector<std::vector<int>>{{6, 16, 59, 1, 0}}));
    Screen()->RgnDestroy(exposed);

    // Covering part of the window saves the covered part.
    Screen()->SaveObscuredAreas = SaveObscuredAreas;
    // The cover takes screen pixels 0 to 10 both ways and the window starts at 4, so what gets
    // hidden is the box from 4 to 10.
    WindowNode* cover = Create(Root(), 0, 0, 10, 10);
    treedriver::MapWindow(cover);
    ASSERT_EQ(savedAreas.size(), 1u);
    EXPECT_EQ(savedAreas[0], (std::vector<Box>{{4, 4, 10, 10}}));
    // The pointer leads to a local variable, so it must be gone before the tree is torn down.
    window->backingStore = nullptr;
}

// Sends ClearArea requests through the real handler. Send builds the bytes by hand, so tests can
// give lengths and values that a proper client would not.
class ClearAreaRequest : public treefixture::TreeFixture {
protected:
    // The layout is opcode, exposures, length, window, then x and y as signed and width and height
    // as unsigned 16-bit values. The length counts 4-byte units, so the default of 4 is the full
    // 16 bytes.
    int Send(std::uint32_t window, int exposures, int x, int y, int width, int height, std::uint32_t length = 4)
    {
        std::memset(request_, 0, sizeof request_);
        request_[0] = ClearAreaOpcode;
        request_[1] = static_cast<std::uint8_t>(exposures);
        const std::uint16_t units = static_cast<std::uint16_t>(length);
        std::memcpy(request_ + 2, &units, 2);
        std::memcpy(request_ + 4, &window, 4);
        const std::int16_t position[2] = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        const std::uint16_t size[2] = {static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        std::memcpy(request_ + 8, position, 4);
        std::memcpy(request_ + 12, size, 4);
        // The client only points at the buffer, which is therefore a member and not a local.
        client_->request = request_;
        client_->requestLength = length;
        // Reset so that a value left by an earlier request cannot be taken for this one's.
        client_->errorValue = 0;
        return HandleClearToBackground(client_);
    }

    alignas(4) std::uint8_t request_[16];
};

TEST_F(ClearAreaRequest, ErrorsComeInOrder)
{
    WindowNode* inputOnly = Create(Root(), 0, 0, 5, 5, 0, InputOnly);
    WindowNode* window = Create(Root(), 0, 0, 5, 5);
    const std::uint32_t missing = client_->idBase | 0x777;
    struct Case {
        const char* name;
        std::uint32_t window;
        int exposures;
        std::uint32_t length;
        int error;
        std::uint32_t errorValue;
    };
    // Each case keeps the faults of the later ones where it can, so its error shows which check
    // comes first: the first has a wrong length, an unknown window and a bad exposures value, and
    // must report the length. The last shows that the error value holds the window's id even on
    // success.
    const Case cases[] = {
        {"length", missing, 2, 3, BadLength, 0},
        {"window", missing, 2, 4, BadWindow, missing},
        {"input only", inputOnly->drawable.id, 2, 4, BadMatch, inputOnly->drawable.id},
        {"exposures", window->drawable.id, 2, 4, BadValue, 2},
        {"fine", window->drawable.id, 1, 4, 0, window->drawable.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(c.window, c.exposures, 0, 0, 0, 0, c.length), c.error);
        EXPECT_EQ(client_->errorValue, c.errorValue);
    }
}

TEST_F(ClearAreaRequest, TheWholeRootIsExposedOnlyWhenAsked)
{
    ASSERT_EQ(SelectWindowEvents(Root(), client_, ExposureMask), 0);
    EXPECT_EQ(Send(Root()->drawable.id, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(Sent(Expose), (std::vector<SentRect>{{Root()->drawable.id, 0, 0, 96, 64, 0}}));
    ovx::test::ClearClientOutput();
    // The same request without exposures still succeeds, but must stay silent although the client
    // has selected them.
    EXPECT_EQ(Send(Root()->drawable.id, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(Sent(Expose).empty());
}

}  // namespace
