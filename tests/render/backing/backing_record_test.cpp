// The record of a window with backing store through its lifecycle: set-up by attribute,
// background recording, the statuses, and what destruction frees.

#include <gtest/gtest.h>

#include "server/resource.h"
#include "tests/render/backing/backing_fixture.h"
#include "tests/testdev/test_generation.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"
#include "tests/support/client_output.h"

namespace {

using backingtest::SameRegion;

// Each test starts from a fresh 80 x 60 screen with backing store. Most call MakeCovered, then set
// the attribute themselves, so that they see the record being made over a window that is already
// partly hidden. They then follow its status, pixmap and saved region directly, and use the
// client's events to see what was requested again.
class BackingRecords : public ::testing::Test, protected backingtest::BackingScreen {
protected:
    BackingRecords() : BackingScreen(80, 60) {}
    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { ovx::test::ClearClientOutput(); }

    // A window at (10, 10) of 40 x 30, and a sibling above that hides its right part.
    void MakeCovered()
    {
        // On the screen the window spans x 10 to 50 and y 10 to 40, the cover x 30 to 60 and y 20
        // to 50. The hidden part is x 30 to 50, y 20 to 40, which is 20 to 40 and 10 to 30 in
        // window coordinates.
        window = Create(Root(), 10, 10, 40, 30, 0);
        cover = Create(Root(), 30, 20, 30, 30, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(cover, nullptr);
        ASSERT_EQ(dixMapWindow(window, Client()), 0);
        ASSERT_EQ(dixMapWindow(cover, Client()), 0);
        DrawAll();
    }

    WindowNode* window = nullptr;
    WindowNode* cover = nullptr;
};

// Uses a plain generation instead of the backing fixture, so the screen has its default of no
// backing-store support. Neither attribute value nor mapping may then create a record.
TEST(BackingStoreOff, ModeZeroMakesNoRecordWhateverClientsAsk)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    EXPECT_EQ(screen->backingStoreSupport, 0);
    EXPECT_EQ(screen->saveUnderSupport, 0);
    ClientRecord* client = generation.AddClient(1);
    int error = -1;
    WindowNode* window = dixCreateWindow(client->idBase | 1, generation.Root(), 0, 0, 10, 10, 0, CopyFromParent, 0,
                                         nullptr, 0, client, 0, &error);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
    for (std::uint32_t mode : {2u, 1u}) {
        ASSERT_EQ(dixChangeWindowAttributes(window, CWBackingStore, &mode, client), 0);
        EXPECT_EQ(window->backingStore, nullptr);
    }
    ASSERT_EQ(dixMapWindow(window, client), 0);
    EXPECT_EQ(window->backingStore, nullptr);
    EXPECT_EQ(generation.Root()->backingStore, nullptr);
}

TEST_F(BackingRecords, TheScreenOffersBackingStoreAndSaveUnders)
{
    EXPECT_EQ(Screen()->backingStoreSupport, 2);
    EXPECT_EQ(Screen()->saveUnderSupport, SaveUnderByBackingStore);
}

TEST_F(BackingRecords, AlwaysOnAMappedWindowExposesExactlyWhatIsHidden)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    // Read before the attribute changes, to compare with the value afterwards.
    const std::uint32_t serial = window->drawable.serialNumber;
    SetBackingStore(window, 2);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    // Nothing has been drawn since the record was made, so remembering the background is enough
    // and no pixmap is spent yet.
    EXPECT_EQ(record->status, BSStatusBackgroundDrawn);
    EXPECT_EQ(record->pixmap, nullptr);
    // A GC validated before must look again to reach the new record.
    EXPECT_NE(window->drawable.serialNumber, serial);
    RegionRecord* hidden = NotVisiblePart(window);
    // The hidden part in window coordinates. The part not visible, the part exposed and the part
    // saved must all be this one box: the client is asked for just what the record will keep.
    const Box covered{20, 10, 40, 30};
    RegionRecord* expected = miRgnCreate(&covered, 1);
    EXPECT_TRUE(SameRegion(hidden, expected));
    RegionRecord* exposed = ExposedRegion(window);
    EXPECT_TRUE(SameRegion(exposed, expected));
    EXPECT_TRUE(SameRegion(&record->savedRegion, expected));
    for (RegionRecord* region : {hidden, exposed, expected})
        miRgnDestroy(region);
}

TEST_F(BackingRecords, WhenMappedOnAnUnmappedWindowWaitsWithoutEvents)
{
    window = Create(Root(), 5, 5, 20, 20, 0);
    // Drops whatever creating the window sent, so that the last check sees only the attribute's
    // own events.
    ovx::test::ClearClientOutput();
    SetBackingStore(window, 1);
    ASSERT_NE(RecordOf(window), nullptr);
    EXPECT_EQ(RecordOf(window)->status, BSStatusNone);
    EXPECT_TRUE(ovx::test::CollectedEvents(Client()->index).empty());
}

TEST_F(BackingRecords, AParentRelativeBackgroundGetsItsPixmapAtOnceFilledFromTheParent)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    // A pixel the root does not otherwise use, so finding it in the pixmap shows that the filling
    // came from the parent.
    const std::uint32_t rootPixel = 0x1234;
    ASSERT_EQ(dixChangeWindowAttributes(Root(), CWBackPixel, &rootPixel, Client()), 0);
    const std::uint32_t parentRelative = 1;
    ASSERT_EQ(dixChangeWindowAttributes(window, CWBackPixmap, &parentRelative, Client()), 0);
    ovx::test::ClearClientOutput();
    SetBackingStore(window, 2);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    // A background taken from the parent cannot be kept as a mere record, so the pixmap exists
    // before any drawing, unlike with a solid background.
    EXPECT_EQ(record->status, BSStatusPixmap);
    ASSERT_NE(record->pixmap, nullptr);
    // The background is already in the pixmap, so the record has none left to paint.
    EXPECT_EQ(record->backgroundKind, BackgroundNone);
    EXPECT_EQ(testdev::ReadImagePixel(static_cast<const std::uint8_t*>(record->pixmap->bits), 32, 0), 0x1234u);
    // Only the request to draw the hidden part: the pixmap's filling sends nothing.
    RegionRecord* exposed = ExposedRegion(window);
    EXPECT_TRUE(SameRegion(exposed, &record->savedRegion));
    // One event for each box of the saved region; more would mean that filling the pixmap had been
    // reported too.
    EXPECT_EQ(static_cast<int>(ovx::test::CollectedEvents(Client()->index).size()),
              RegionBoxCount(&record->savedRegion));
    miRgnDestroy(exposed);
}

TEST_F(BackingRecords, DestructionFreesTheRecordThePixmapAndTheBackgroundReference)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    // Counted before the tile exists, so the final comparison covers both the tile and the backing
    // pixmap.
    const int before = testdev::Device().livePixmaps;
    ScreenRecord* screen = Screen();
    PixmapRecord* tile = screen->CreatePixmap(screen, 4, 4, 32);
    ASSERT_NE(tile, nullptr);
    // The window takes over the reference that creation gave. The record adds its own, which makes
    // the count of 2 checked below.
    window->background.pixmap = tile;
    window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixmap;
    SetBackingStore(window, 2);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->backgroundKind, BackgroundPixmap);
    EXPECT_EQ(tile->referenceCount, 2);
    // Drawing makes the pixmap, which holds the drawing.
    DrawWholeWindow(window);
    EXPECT_EQ(record->status, BSStatusPixmap);
    // The two are the tile and the pixmap that the drawing into the hidden part called for.
    EXPECT_EQ(testdev::Device().livePixmaps, before + 2);
    // Destroying the window must drop both references to the tile, the window's and the record's.
    // If either remained, the count would stay above its start.
    DeleteResource(window->drawable.id, ResourceTypeNone);
    EXPECT_EQ(testdev::Device().livePixmaps, before);
}

TEST_F(BackingRecords, AttributeChangesKeepContentsOnlyWhileViewable)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    SetBackingStore(window, 2);
    DrawWholeWindow(window);
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->status, BSStatusPixmap);
    PixmapRecord* pixmap = record->pixmap;
    // Going from Always to WhenMapped on a viewable window changes only the attribute: record and
    // pixmap stay the same objects, so the client need not redraw.
    SetBackingStore(window, 1);
    EXPECT_EQ(RecordOf(window), record);
    EXPECT_EQ(record->status, BSStatusPixmap);
    EXPECT_EQ(record->pixmap, pixmap);
    SetBackingStore(window, 2);
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    // Always keeps its contents while unmapped; a new attribute then drops them.
    EXPECT_EQ(record->status, BSStatusPixmap);
    // Setting the value it already has is enough to drop the contents, since the window is not
    // viewable.
    SetBackingStore(window, 2);
    EXPECT_EQ(record->status, BSStatusNone);
    EXPECT_EQ(record->pixmap, nullptr);
    EXPECT_FALSE(miRgnNotEmpty(&record->savedRegion));
    // Attribute 0 removes the record itself, so the record pointer must not be used after this
    // line.
    SetBackingStore(window, 0);
    EXPECT_EQ(window->backingStore, nullptr);
}

TEST_F(BackingRecords, APixmapThatCannotBeMadeFailsUntilTheWindowIsUnrealized)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    SetBackingStore(window, 2);
    // Uncovering first leaves the window fully drawn and without a pixmap. Covering it again is
    // then the moment that needs one, and the moment when creation fails.
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    Redraw();
    WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    // Every CreatePixmap fails from here until the set is cleared below, so the uncovering in
    // between also runs without a pixmap.
    testdev::Device().failing.insert("CreatePixmap");
    ASSERT_EQ(dixMapWindow(cover, Client()), 0);
    EXPECT_EQ(record->status, BSStatusFailed);
    EXPECT_EQ(record->pixmap, nullptr);
    // Without its pixmap the window is exposed as one without backing store.
    ovx::test::ClearClientOutput();
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    EXPECT_FALSE(ExposedBoxes(window).empty());
    Redraw();
    CheckScreen();
    testdev::Device().failing.clear();
    // Unrealized, an Always window tries again at once, and keeps what it showed.
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    EXPECT_EQ(record->status, BSStatusPixmap);
    ASSERT_EQ(dixMapWindow(window, Client()), 0);
    Redraw();
    DrawWholeWindow(window);
    // Shows that the failure left nothing behind: covering the window now saves the hidden part,
    // and GetImage returns the whole drawing.
    ASSERT_EQ(dixMapWindow(cover, Client()), 0);
    EXPECT_EQ(record->status, BSStatusPixmap);
    EXPECT_EQ(ImageOf(window), DrawnContents(window));
}

TEST_F(BackingRecords, TheSavedPartKeepsToTheWindowsShapes)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    // The bounding shape lives in the window's optional part, which has to exist before the shape
    // can be set. The shape is in place before the record is made, so the first saved region must
    // already respect it.
    ASSERT_TRUE(EnsureWindowOptional(window));
    const Box shape{0, 0, 30, 15};
    window->optional->boundingShape = miRgnCreate(&shape, 1);
    SetBackingStore(window, 2);
    const WindowBackingRecord* record = RecordOf(window);
    ASSERT_NE(record, nullptr);
    // Hidden: x 20..40 of rows 10..30; within the shape: x 20..30 of rows 10..15.
    const Box within{20, 10, 30, 15};
    RegionRecord* expected = miRgnCreate(&within, 1);
    EXPECT_TRUE(SameRegion(&record->savedRegion, expected));
    miRgnDestroy(expected);
}

TEST_F(BackingRecords, HiddenDrawingComesBackWithoutExposeWhenUncovered)
{
    ASSERT_NO_FATAL_FAILURE(MakeCovered());
    SetBackingStore(window, 2);
    // Setting the attribute exposed the hidden part; those events are dropped so that the check
    // after the uncovering sees only new ones.
    ovx::test::ClearClientOutput();
    // Drawn while the cover is up, so the hidden part can reach the screen later only through the
    // backing store.
    DrawWholeWindow(window);
    ASSERT_EQ(dixUnmapWindow(cover, false), 0);
    EXPECT_TRUE(ExposedBoxes(window).empty());
    Redraw();
    CheckScreen();
    EXPECT_EQ(ImageOf(window), DrawnContents(window));
}

}  // namespace
