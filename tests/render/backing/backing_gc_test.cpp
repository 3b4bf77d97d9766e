// GC wrapping for backing store, under a device whose tables are spied on: the cheap and the
// full state, the calling protocol of the wrappers, and what the backing GC receives.

#include <gtest/gtest.h>

#include <vector>

#include "tests/render/backing/backing_fixture.h"
#include "windowing/pixmap.h"
#include "tests/support/client_output.h"

namespace {

// What the spied drawing operations saw.
struct Seen {
    // Holds only the latest call's points, as each call replaces the list.
    std::vector<SpanPoint> windowPoints;
    std::vector<SpanPoint> backingPoints;
    int textCalls = 0;
};
// Drawing operations are plain functions with no argument for test data, so the spies report
// through this global. SetUp resets it for each test.
Seen seen;
// These tables are global because GCs and their private records keep pointers to them, which must
// stay good until the GC is freed. Each is copied from a real table in the test that uses it
// before one entry is replaced.
GCDrawingOps realWindowOps;
GCDrawingOps spyWindowOps;
GCDrawingOps spyBackingOps;
GCDrawingOps swappedOps;
GCFunctionTable spyFunctions;
const GCFunctionTable* deviceFunctions = nullptr;

void WindowPolyLine(DrawableHeader*, GCRecord*, int, int count, const SpanPoint* points)
{
    // Copies the points, since the caller's array is only promised for the length of the call.
    seen.windowPoints.assign(points, points + count);
}
void BackingPolyLine(DrawableHeader*, GCRecord*, int, int count, const SpanPoint* points)
{
    seen.backingPoints.assign(points, points + count);
}
int WindowText(DrawableHeader*, GCRecord*, int x, int, int count, const std::uint8_t*)
{
    ++seen.textCalls;
    // Six pixels a character gives an end position that can be worked out: 5 + 6 * 3 = 23.
    return x + 6 * count;
}
int BackingText(DrawableHeader*, GCRecord*, int, int, int, const std::uint8_t*)
{
    ++seen.textCalls;
    // An answer the window's spy would not give, so passing on the wrong result shows up.
    return -1;
}
// A device that changes the GC's tables during a call.
void SwappingChange(GCRecord* gc, std::uint32_t mask)
{
    // Goes on to the device's own table, so deviceFunctions must be set before this spy is
    // installed.
    deviceFunctions->Change(gc, mask);
    // The wrapper must notice this new table and keep it as the wrapped one, instead of restoring
    // the table it had before the call.
    gc->ops = &swappedOps;
}
void SwappingPolyPoint(DrawableHeader*, GCRecord* gc, int, int, const SpanPoint*)
{
    gc->ops = &realWindowOps;
}

// Prepares a window with backing store whose lower right part, (20, 10) to (40, 30) in its own
// coordinates, lies under a cover. The tests then look at the GC's tables and its private record.
class BackingGC : public ::testing::Test, protected backingtest::BackingScreen {
protected:
    BackingGC() : BackingScreen(80, 60) {}
    void SetUp() override
    {
        ASSERT_TRUE(Start());
        seen = Seen{};
        window = Create(Root(), 10, 10, 40, 30, 0);
        cover = Create(Root(), 30, 20, 30, 30, 0);
        ASSERT_EQ(dixMapWindow(window, Client()), 0);
        ASSERT_EQ(dixMapWindow(cover, Client()), 0);
        DrawAll();
        SetBackingStore(window, 2);
        ovx::test::ClearClientOutput();
    }
    void TearDown() override { ovx::test::ClearClientOutput(); }

    // Null for a GC in the cheap state, which has no such record.
    static BackingStoreGCPrivate* PrivateOf(GCRecord* gc) { return miBSGCPrivateOf(gc); }

    WindowNode* window = nullptr;
    WindowNode* cover = nullptr;
};

TEST_F(BackingGC, AGCDrawnOnlyOnPixmapsStaysCheap)
{
    ScreenRecord* screen = Screen();
    PixmapRecord* pixmap = screen->CreatePixmap(screen, 8, 8, 32);
    ASSERT_NE(pixmap, nullptr);
    GCRecord* gc = MakeGC(&pixmap->drawable);
    ASSERT_NE(gc, nullptr);
    // In the cheap state only the function table is wrapped; the operations stay the device's, so
    // drawing on pixmaps costs nothing extra.
    const GCDrawingOps* device = gc->ops;
    const RegionRectangle all{0, 0, 8, 8};
    gc->ops->PolyFillRectangle(&pixmap->drawable, gc, 1, &all);
    // Marks the GC as changed, so that the next validation has work to do and could wrongly wrap
    // it.
    gc->serialNumber |= GCSerialChanged;
    ValidateGCFor(&pixmap->drawable, gc);
    EXPECT_EQ(gc->functions, &BackingStoreCheapGCFunctions);
    EXPECT_EQ(gc->ops, device);
    EXPECT_EQ(PrivateOf(gc), nullptr);
    (void)dixFreeGC(gc, 0);
    (void)screen->DestroyPixmap(pixmap);
}

TEST_F(BackingGC, AWindowWithARecordWrapsTheGCInFullAndAPixmapUnwrapsIt)
{
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->functions, &BackingStoreGCFunctions);
    EXPECT_EQ(gc->ops, &BackingStoreGCOps);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    // The second GC, which repeats the drawing into the backing pixmap.
    ASSERT_NE(priv->backingGC, nullptr);
    EXPECT_EQ(RecordOf(window)->status, BSStatusPixmap);
    ScreenRecord* screen = Screen();
    PixmapRecord* pixmap = screen->CreatePixmap(screen, 8, 8, 32);
    RevalidateGC(&pixmap->drawable, gc);
    EXPECT_EQ(gc->functions, &BackingStoreCheapGCFunctions);
    // The private record is gone once the GC is validated for a pixmap, so priv must not be used
    // from here on.
    EXPECT_EQ(PrivateOf(gc), nullptr);
    (void)dixFreeGC(gc, 0);
    (void)screen->DestroyPixmap(pixmap);
}

TEST_F(BackingGC, EveryWrapperCallLeavesTheWrapperTablesAndKeepsTheDevicesChange)
{
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    // Saved first, because SwappingChange calls through it and the end of the test puts it back.
    deviceFunctions = priv->wrappedFuncs;
    spyFunctions = *deviceFunctions;
    spyFunctions.Change = SwappingChange;
    priv->wrappedFuncs = &spyFunctions;
    realWindowOps = *priv->wrappedOps;
    swappedOps = realWindowOps;
    // The swapped table swaps once more when a point is drawn, so both a GC function and a drawing
    // operation are tested for keeping the device's change.
    swappedOps.PolyPoint = SwappingPolyPoint;

    const std::uint32_t foreground = 7;
    ASSERT_EQ(dixChangeGCValues(gc, GCForeground, &foreground), 0);
    EXPECT_EQ(gc->functions, &BackingStoreGCFunctions);
    EXPECT_EQ(gc->ops, &BackingStoreGCOps);
    // The wrapper tables are back on the GC, and the table the device chose during Change is the
    // one now wrapped.
    EXPECT_EQ(priv->wrappedOps, &swappedOps);
    const SpanPoint point{1, 1};
    gc->ops->PolyPoint(&window->drawable, gc, 0, 1, &point);
    EXPECT_EQ(gc->ops, &BackingStoreGCOps);
    EXPECT_EQ(gc->functions, &BackingStoreGCFunctions);
    EXPECT_EQ(priv->wrappedOps, &realWindowOps);
    // Puts the device's table back before the GC is freed. The cast is needed because
    // deviceFunctions points to const.
    priv->wrappedFuncs = const_cast<GCFunctionTable*>(deviceFunctions);
    (void)dixFreeGC(gc, 0);
}

TEST_F(BackingGC, PreviousPointLinesMoveOnlyTheirFirstPointIntoThePixmap)
{
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    spyWindowOps = *priv->wrappedOps;
    spyWindowOps.PolyLine = WindowPolyLine;
    // Installed beneath the wrapper, so calls still enter through gc->ops and reach the spy from
    // there.
    priv->wrappedOps = &spyWindowOps;
    spyBackingOps = *priv->backingGC->ops;
    spyBackingOps.PolyLine = BackingPolyLine;
    priv->backingGC->ops = &spyBackingOps;
    const WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    // With mode 1 each later point is relative to the one before. If the pixmap began at (20, 10),
    // the backing points would be (5, 2), (3, 0), (0, 4) in mode 1, but (5, 2), (-17, -10), (-20,
    // -6) in mode 0.
    const std::vector<SpanPoint> points{{25, 12}, {3, 0}, {0, 4}};
    for (int mode : {0, 1}) {
        gc->ops->PolyLine(&window->drawable, gc, mode, 3, points.data());
        // The sizes are asserted first because the loop below indexes both lists.
        ASSERT_EQ(seen.windowPoints.size(), 3u);
        ASSERT_EQ(seen.backingPoints.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(seen.windowPoints[i].x, points[i].x);
            // Mode 0 moves every point. Mode 1 moves only the first, as moving the offsets would
            // shift the line again at each step.
            const bool moved = mode == 0 || i == 0;
            EXPECT_EQ(seen.backingPoints[i].x, points[i].x - (moved ? record->x : 0)) << mode << " " << i;
            EXPECT_EQ(seen.backingPoints[i].y, points[i].y - (moved ? record->y : 0)) << mode << " " << i;
        }
    }
    (void)dixFreeGC(gc, 0);
}

TEST_F(BackingGC, PolyTextAnswersTheWindowsEndPosition)
{
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    spyWindowOps = *priv->wrappedOps;
    spyWindowOps.PolyText8 = WindowText;
    priv->wrappedOps = &spyWindowOps;
    spyBackingOps = *priv->backingGC->ops;
    spyBackingOps.PolyText8 = BackingText;
    priv->backingGC->ops = &spyBackingOps;
    const std::uint8_t text[] = {'a', 'b', 'c'};
    EXPECT_EQ(gc->ops->PolyText8(&window->drawable, gc, 5, 20, 3, text), 23);
    // One call on the window and one on the backing pixmap.
    EXPECT_EQ(seen.textCalls, 2);
    (void)dixFreeGC(gc, 0);
}

TEST_F(BackingGC, AForegroundChangeReachesTheBackingGCAtTheNextValidationWithoutANewClip)
{
    GCRecord* gc = MakeGC(&window->drawable);
    ASSERT_NE(gc, nullptr);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    GCRecord* backing = priv->backingGC;
    // Kept only to compare addresses: the same pointer later means that the clip was not built
    // again.
    const void* clip = backing->clientClip;
    ASSERT_NE(clip, nullptr);
    const std::uint32_t foreground = 0x55;
    ASSERT_EQ(dixChangeGCValues(gc, GCForeground, &foreground), 0);
    // Changing the window's GC leaves the backing GC behind until the next validation.
    EXPECT_NE(backing->foreground, foreground);
    ValidateGCFor(&window->drawable, gc);
    RevalidateGC(&window->drawable, gc);
    // The GC stays wrapped by the same record, so the change was copied across and not handled by
    // starting over.
    EXPECT_EQ(PrivateOf(gc), priv);
    EXPECT_EQ(backing->foreground, foreground);
    EXPECT_EQ(backing->clientClip, clip);
    (void)dixFreeGC(gc, 0);
}

TEST_F(BackingGC, GuaranteeingLeavesACheapGCAsItIs)
{
    ScreenRecord* screen = Screen();
    PixmapRecord* pixmap = screen->CreatePixmap(screen, 8, 8, 32);
    GCRecord* gc = MakeGC(&pixmap->drawable);
    ASSERT_NE(gc, nullptr);
    // In the cheap state this slot holds a function table, not a BackingStoreGCPrivate. Writing a
    // guarantee through it as if it were one would damage that table.
    void* slot = gc->privates[BackingStoreGCIndex];
    // A copy by value, so that a write into the table itself would show in the comparisons below.
    const GCFunctionTable before = *static_cast<GCFunctionTable*>(slot);
    screen->GuaranteeDrawing(window, gc, 1);
    EXPECT_EQ(gc->privates[BackingStoreGCIndex], slot);
    EXPECT_EQ(gc->functions, &BackingStoreCheapGCFunctions);
    EXPECT_EQ(static_cast<GCFunctionTable*>(slot)->Validate, before.Validate);
    EXPECT_EQ(static_cast<GCFunctionTable*>(slot)->privateWord, before.privateWord);
    // A full GC takes the guarantee and draws on the window only.
    RevalidateGC(&window->drawable, gc);
    BackingStoreGCPrivate* priv = PrivateOf(gc);
    ASSERT_NE(priv, nullptr);
    screen->GuaranteeDrawing(window, gc, 1);
    EXPECT_EQ(priv->guarantee, 1);
    // Marked as changed, so that validation looks at the guarantee and drops the full state.
    gc->serialNumber |= GCSerialChanged;
    RevalidateGC(&window->drawable, gc);
    EXPECT_EQ(PrivateOf(gc), nullptr);
    (void)dixFreeGC(gc, 0);
    (void)screen->DestroyPixmap(pixmap);
}

TEST_F(BackingGC, AnEmptySavedRegionLeavesTheGCCheapAndMarksTheBackgroundDrawn)
{
    // Clear of both the window and the cover, so nothing of it is hidden and its saved region
    // stays empty.
    WindowNode* open = Create(Root(), 2, 2, 5, 5, 0);
    ASSERT_EQ(dixMapWindow(open, Client()), 0);
    SetBackingStore(open, 1);
    // A window the record saw become viewable: its background is recorded.
    ASSERT_EQ(dixUnmapWindow(open, false), 0);
    ASSERT_EQ(dixMapWindow(open, Client()), 0);
    WindowBackingRecord* record = RecordOf(open);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->status, BSStatusBackground);
    ASSERT_FALSE(miRgnNotEmpty(&record->savedRegion));
    GCRecord* gc = MakeGC(&open->drawable);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->functions, &BackingStoreCheapGCFunctions);
    // Validating a GC is enough to end the plain background state, since the client may now draw.
    // There is nothing hidden to draw into, so the GC itself needs no full wrapping.
    EXPECT_EQ(record->status, BSStatusBackgroundDrawn);
    (void)dixFreeGC(gc, 0);
}

}  // namespace
