/*
 * Exercises graphics contexts against a test device: creation, value changes, dashes, copies,
 * clips, scratch GCs and teardown. A testdev::Generation supplies the screen, the root window and
 * the clients, while testdev::Device() holds what tests inspect or steer: the call log, live
 * object counts, the frame buffer and the set of operations told to fail. Logs are cleared before
 * the calls under test, and counts are compared with a baseline or, once a generation has ended,
 * with zero. Value lists follow the ascending order of the mask bits, whatever order the mask is
 * written in. The clip tests validate a GC, draw through its ops and compare pixels with a
 * separate calculation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "gdi/gc_private.h"
#include "render/gc/gc_clip.h"
#include "render/region/mi_region.h"
#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/server/trace_capture.h"
#include "tests/testdev/test_generation.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/window.h"

namespace {

std::uint32_t PixelOf(const PixmapRecord* pixmap, int x, int y)
{
    const auto* row =
        static_cast<const std::uint8_t*>(pixmap->bits) + static_cast<std::size_t>(y) * pixmap->bytesPerRow;
    switch (pixmap->drawable.bitsPerPixel) {
    case 1:
        // One-bit rows keep the leftmost pixel in the highest bit. For x = 9 this reads byte 1 and
        // shifts by 6, so bit 6 of that byte is the answer.
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    default:
        return testdev::ReadImagePixel(row, pixmap->drawable.bitsPerPixel, x);
    }
}

class GraphicsContexts : public ::testing::Test {
protected:
    explicit GraphicsContexts(const testdev::Options& options = testdev::Options{}) : generation_(options) {}

    // A fatal failure here keeps the test body from running, so the bodies can use the screen and
    // root window without checking the generation again.
    void SetUp() override { ASSERT_TRUE(generation_.Ok()); }

    ScreenRecord* Screen() const { return generation_.Screen(); }
    DrawableHeader* Root() const { return WindowDrawable(generation_.Root()); }

    PixmapRecord* Pixmap(int width, int height, int depth)
    {
        return Screen()->CreatePixmap(Screen(), width, height, depth);
    }

    // Takes the values as a vector so callers can pass a braced list. The list needs one entry for
    // each bit set in the mask, lowest bit first; with mask 0 it may be empty, since no value is
    // read.
    GCRecord* Create(DrawableHeader* drawable, std::uint32_t mask, std::vector<std::uint32_t> values, int* error)
    {
        return dixCreateGC(drawable, mask, values.data(), error);
    }

    std::vector<std::string> GCLog(const std::string& prefix)
    {
        std::vector<std::string> lines;
        for (const std::string& line : testdev::Device().log) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test and not a search through the whole text.
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    testdev::Generation generation_;
};

class PreferredTiles : public GraphicsContexts {
protected:
    PreferredTiles() : GraphicsContexts(Options()) {}
    // Static because it is called to build the base class's argument, before any part of this
    // object exists. Inside the class the name Options means this function, so the type has to be
    // written with its namespace.
    static testdev::Options Options()
    {
        testdev::Options options;
        options.preferredTileSize = 32;
        return options;
    }
};

TEST_F(PreferredTiles, ForegroundAndFillTiledMakeASolidTileAtTheDevicesSize)
{
    int error = -1;
    // The value 5 belongs to GCForeground and FillTiled to GCFillStyle, the higher bit. No tile is
    // given, so the GC has to make one from the foreground.
    GCRecord* gc = Create(Root(), GCForeground | GCFillStyle, {5, FillTiled}, &error);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(error, 0);
    // The tile field holds either a pixel or a pixmap. This has to be settled before tile.pixmap
    // is read, or a pixel value would be used as a pointer.
    ASSERT_FALSE(TileIsPixel(gc));
    const PixmapRecord* tile = gc->tile.pixmap;
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->drawable.width, 32);
    EXPECT_EQ(tile->drawable.height, 32);
    EXPECT_EQ(tile->drawable.depth, Screen()->rootDepth);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(PixelOf(tile, x, y), 5u) << x << "," << y;
    (void)dixFreeGC(gc, 0);
}

TEST_F(PreferredTiles, TheDefaultStippleIsAllOnesAtTheDevicesSize)
{
    const PixmapRecord* stipple = Screen()->defaultStipple;
    ASSERT_NE(stipple, nullptr);
    EXPECT_EQ(stipple->drawable.width, 32);
    EXPECT_EQ(stipple->drawable.height, 32);
    EXPECT_EQ(stipple->drawable.depth, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(PixelOf(stipple, x, y), 1u);
}

TEST_F(GraphicsContexts, ANewGCHasTheProtocolDefaultsAndHoldsTheDefaultStipple)
{
    // The default stipple is shared by the screen, so the test measures the change in its
    // reference count: one more while the GC lives, and back to this number once it is freed.
    const int before = Screen()->defaultStipple->referenceCount;
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->function, GXcopy);
    EXPECT_EQ(gc->planeMask, 0xFFFFFFFFu);
    EXPECT_EQ(gc->foreground, 0u);
    EXPECT_EQ(gc->background, 1u);
    EXPECT_EQ(ArcModeOf(gc), ArcPieSlice);
    EXPECT_TRUE(GraphicsExposuresOf(gc));
    EXPECT_TRUE(TileIsPixel(gc));
    // This compares pointers: a new GC refers to the shared default list and has no allocation of
    // its own until dashes are set.
    EXPECT_EQ(gc->dashList, DefaultDashList);
    // All values count as changed, so the first validation cannot skip a field on the grounds that
    // it was left at its default.
    EXPECT_EQ(gc->changeMask, GCAllValues);
    EXPECT_EQ(gc->serialNumber, GCSerialChanged);
    EXPECT_EQ(gc->stipple, Screen()->defaultStipple);
    EXPECT_EQ(Screen()->defaultStipple->referenceCount, before + 1);
    (void)dixFreeGC(gc, 0);
    EXPECT_EQ(Screen()->defaultStipple->referenceCount, before);
}

TEST_F(GraphicsContexts, AFailingChangeKeepsEarlierValuesSkipsLaterOnesAndReportsTheWholeMask)
{
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    // Creation leaves all bits set. Clearing them means the later check sees only the bits this
    // one change adds.
    gc->changeMask = 0;
    testdev::Device().log.clear();
    const std::uint32_t mask = GCPlaneMask | GCForeground | GCLineStyle | GCFillRule;
    // Matched to the bits in ascending order: plane mask 0xF0, foreground 7, line style 3, fill
    // rule 1. Line styles run from 0 to 2, so the third value fails and the fill rule is not
    // reached.
    const std::uint32_t values[] = {0xF0, 7, 3, 1};
    pendingErrorValue = 0;
    EXPECT_EQ(dixChangeGCValues(gc, mask, values), BadValue);
    EXPECT_EQ(pendingErrorValue, 3u);
    EXPECT_EQ(gc->planeMask, 0xF0u);
    EXPECT_EQ(gc->foreground, 7u);
    EXPECT_EQ(StyleField(gc, FillRuleShift, 1), EvenOddRule);
    // Only the two fields stored before the failure are marked as changed.
    EXPECT_EQ(gc->changeMask, GCPlaneMask | GCForeground);
    // The device is still told the full mask of the request. The number is in hex: 2 + 4 + 0x20 +
    // 0x200 = 0x226, including the line style that failed and the fill rule that was skipped.
    EXPECT_EQ(GCLog("Change="), (std::vector<std::string>{"Change=226"}));

    // The raster functions run from 0 to 15, so 16 is the first value out of range.
    const std::uint32_t function = 16;
    EXPECT_EQ(dixChangeGCValues(gc, GCFunction, &function), BadValue);
    EXPECT_EQ(pendingErrorValue, 16u);
    const std::uint32_t high = 0;
    // Bit 23 lies just above GCArcMode, the highest bit the protocol defines. Here the error value
    // reports the offending mask bit, not the 0 supplied as its value.
    EXPECT_EQ(dixChangeGCValues(gc, 0x800000, &high), BadValue);
    EXPECT_EQ(pendingErrorValue, 0x800000u);
    (void)dixFreeGC(gc, 0);
}

TEST_F(GraphicsContexts, ChangesAccumulateIntoOneValidateBeforeTheNextDraws)
{
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    // Uses up the changes left from creation, so that the validation logged below can be due only
    // to the two values set next.
    RevalidateGC(Root(), gc);
    testdev::Device().log.clear();
    const std::uint32_t values[] = {9, 2};
    ASSERT_EQ(dixChangeGCValues(gc, GCForeground | GCLineWidth, values), 0);
    EXPECT_NE(gc->serialNumber & GCSerialChanged, 0u);
    // The second call must add nothing to the log. The first one clears the change mask and gives
    // the GC the drawable's serial number, which leaves no sign of pending work.
    ValidateGCFor(Root(), gc);
    ValidateGCFor(Root(), gc);
    // Both changes arrive in a single mask, in hex: foreground 4 + line width 0x10 = 0x14.
    EXPECT_EQ(GCLog("Validate="), (std::vector<std::string>{"Validate=14"}));
    EXPECT_EQ(gc->changeMask, 0u);
    EXPECT_EQ(gc->serialNumber, Root()->serialNumber);
    (void)dixFreeGC(gc, 0);
}

TEST_F(GraphicsContexts, DashListsAreStoredTwiceWhenOddAndCountedInThirtyTwoBits)
{
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    // Dashes alternate between on and off, so a list of odd length returns to its starting phase
    // only after two passes. Storing 1, 2, 3 twice gives six entries and an even count.
    const std::uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(dixSetDashes(gc, 0, 3, three), 0);
    ASSERT_EQ(gc->dashCount, 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(gc->dashList, gc->dashList + 6),
              (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3}));

    // An odd length whose double no longer fits in 16 bits: 2 * 32769 = 65538, which a 16-bit
    // count would hold as 2. The distinct last byte then shows up at index 65537, the end of the
    // second copy.
    std::vector<std::uint8_t> many(32769, 7);
    many.back() = 9;
    ASSERT_EQ(dixSetDashes(gc, 5, static_cast<unsigned>(many.size()), many.data()), 0);
    EXPECT_EQ(gc->dashCount, 65538u);
    EXPECT_EQ(gc->dashList[65537], 9);
    EXPECT_EQ(gc->dashOffset, 5);

    // A dash of length zero is refused. The error value is preset to 9 to prove that the call
    // writes 0, and the unchanged count shows that the previous list survives the failure.
    const std::uint8_t zero[] = {1, 0};
    pendingErrorValue = 9;
    EXPECT_EQ(dixSetDashes(gc, 0, 2, zero), BadValue);
    EXPECT_EQ(pendingErrorValue, 0u);
    EXPECT_EQ(gc->dashCount, 65538u);

    // Setting the dash list through a GC value gives one length for on and off alike. With 4 the
    // GC goes back to pointing at the shared default list.
    const std::uint32_t four = 4;
    ASSERT_EQ(dixChangeGCValues(gc, GCDashList, &four), 0);
    EXPECT_EQ(gc->dashList, DefaultDashList);
    (void)dixFreeGC(gc, 0);
}

TEST_F(GraphicsContexts, CopyingMovesValuesAndReferencesAndCopyingOntoItselfDoesNothing)
{
    int error = -1;
    PixmapRecord* tile = Pixmap(4, 4, Screen()->rootDepth);
    GCRecord* source = Create(Root(), 0, {}, &error);
    GCRecord* destination = Create(Root(), 0, {}, &error);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    void* pointers[] = {tile};
    // With GCValuesArePointers the tile is read from the pointer array and no resource id is
    // looked up, so the pixmap needs no client and the plain value list can be null.
    ASSERT_EQ(ApplyGCValues(source, GCTile, nullptr, GCValuesArePointers, pointers), 0);
    (void)Screen()->DestroyPixmap(tile);  // the GC holds the only reference now
    const std::uint8_t dashes[] = {5, 6};
    ASSERT_EQ(dixSetDashes(source, 0, 2, dashes), 0);
    source->foreground = 3;
    // The source owns a tile reference and a dash list at this point. Both are read again by the
    // copy below, so copying a GC onto itself must not release them.
    EXPECT_EQ(dixCopyGC(source, source, GCAllValues), 0);
    ASSERT_EQ(dixCopyGC(source, destination, GCForeground | GCTile | GCDashList), 0);
    EXPECT_EQ(destination->foreground, 3u);
    EXPECT_EQ(destination->tile.pixmap, tile);
    // One reference for each GC: the creator's was given up above, so the count goes 1, then 2
    // after the copy, and back to 1 when the source is freed.
    EXPECT_EQ(tile->referenceCount, 2);
    ASSERT_EQ(destination->dashCount, 2u);
    // Each GC has its own storage for dashes, so either can be freed without leaving the other
    // with a dangling pointer.
    EXPECT_NE(destination->dashList, source->dashList);
    EXPECT_EQ(destination->dashList[1], 6);
    (void)dixFreeGC(source, 0);
    EXPECT_EQ(tile->referenceCount, 1);
    (void)dixFreeGC(destination, 0);
}

TEST_F(GraphicsContexts, PixmapValuesOfTheWrongDepthOrMissingAreRefused)
{
    ClientRecord* client = generation_.AddClient(1);
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    PixmapRecord* deep = Pixmap(8, 8, Screen()->rootDepth);
    const std::uint32_t id = client->idBase | 7;
    // The resource table owns the pixmap from here on, which is why the test does not destroy it.
    ASSERT_TRUE(AddResource(id, ResourceTypePixmap, deep));
    const std::uint32_t values[] = {id};
    // Clip masks and stipples must have depth 1. This pixmap exists but has the root's depth, so
    // the answer is BadMatch, while the unused id further down gives BadPixmap and is reported as
    // the error value.
    EXPECT_EQ(dixChangeGCValues(gc, GCClipMask, values), BadMatch);
    EXPECT_EQ(dixChangeGCValues(gc, GCStipple, values), BadMatch);
    const std::uint32_t missing[] = {id + 1};
    EXPECT_EQ(dixChangeGCValues(gc, GCTile, missing), BadPixmap);
    EXPECT_EQ(pendingErrorValue, id + 1);
    // No font exists here, so any font id is refused.
    EXPECT_EQ(dixChangeGCValues(gc, GCFont, missing), BadFont);
    (void)dixFreeGC(gc, 0);
}

TEST_F(GraphicsContexts, ACreationFailureFreesEverything)
{
    // Taken before both failures, so that anything left behind by either attempt shows up as a
    // difference at the end.
    const int pixmaps = testdev::Device().livePixmaps;
    const int gcs = testdev::Device().liveGCs;
    const int stippleReferences = Screen()->defaultStipple->referenceCount;
    int error = -1;
    // The foreground is accepted first and line style 9 then fails, so the half-built GC has to be
    // taken apart, including its reference to the default stipple.
    EXPECT_EQ(Create(Root(), GCForeground | GCLineStyle, {5, 9}, &error), nullptr);
    EXPECT_EQ(error, BadValue);
    // This time the values are valid and the device's own creation step fails, which must be
    // reported as BadAlloc and not BadValue.
    testdev::Device().failing.insert("CreateGC");
    EXPECT_EQ(Create(Root(), GCForeground, {5}, &error), nullptr);
    EXPECT_EQ(error, BadAlloc);
    EXPECT_EQ(testdev::Device().livePixmaps, pixmaps);
    EXPECT_EQ(testdev::Device().liveGCs, gcs);
    EXPECT_EQ(Screen()->defaultStipple->referenceCount, stippleReferences);
}

TEST(ClassifyRectOrder, KindsByTheProtocolsOrderings)
{
    // Two rectangles share the band from y = 0 to 10 with equal heights, and the third starts at
    // 10, just where that band ends. That satisfies the strictest ordering.
    const RegionRectangle banded[] = {{0, 0, 10, 10}, {20, 0, 10, 10}, {0, 10, 5, 5}};
    // The second rectangle starts at y = 5, inside the first one's band. It is sorted by y and x
    // but not banded.
    const RegionRectangle intoBand[] = {{0, 0, 10, 10}, {20, 5, 10, 10}};
    const RegionRectangle touching[] = {{0, 0, 10, 10}, {10, 0, 10, 10}};
    const RegionRectangle unsortedY[] = {{0, 5, 1, 1}, {0, 0, 1, 1}};
    const RegionRectangle sameYBackwards[] = {{5, 0, 1, 1}, {0, 0, 1, 1}};
    // The end of a band near the top of the range: a 16-bit sum would wrap.
    const RegionRectangle farDown[] = {{0, 32760, 1, 100}, {0, -32000, 1, 1}};
    // A kind of -1 means the rectangles break the ordering the client claimed, or that the
    // ordering is unknown, as with 4. A count of 0 satisfies the claimed ordering without looking
    // at a rectangle.
    const struct {
        const RegionRectangle* rectangles;
        int count;
        int ordering;
        int kind;
    } cases[] = {
        {unsortedY, 2, 0, ClipKindUnsorted},
        {unsortedY, 2, 1, -1},
        {sameYBackwards, 2, 1, ClipKindYSorted},
        {sameYBackwards, 2, 2, -1},
        {banded, 3, 2, ClipKindYXSorted},
        {banded, 3, 3, ClipKindYXBanded},
        {intoBand, 2, 3, -1},
        {intoBand, 2, 2, ClipKindYXSorted},
        {touching, 2, 3, ClipKindYXBanded},
        {farDown, 2, 3, -1},
        {banded, 0, 3, ClipKindYXBanded},
        {banded, 3, 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ordering << " " << c.count);
        EXPECT_EQ(ClassifyRectOrder(c.count, c.rectangles, c.ordering), c.kind);
    }
}

// Composite clips against an oracle: fill the whole drawable through the clip and compare
// each pixel with the rectangles at the clip origin (and the drawable's area).
class GCClips : public GraphicsContexts {
protected:
    struct Case {
        int ordering;
        std::vector<RegionRectangle> rectangles;
        int originX;
        int originY;
    };

    // Right and bottom edges are exclusive, and the sums are done in int. With origin (-2, 1), the
    // rectangle {0, 0, 3, 3} covers x from -2 to 0 and y from 1 to 3, so only column 0 is visible.
    static bool Inside(const Case& c, int x, int y)
    {
        for (const RegionRectangle& r : c.rectangles) {
            const int rx = r.x + c.originX;
            const int ry = r.y + c.originY;
            if (x >= rx && x < rx + r.width && y >= ry && y < ry + r.height)
                return true;
        }
        return false;
    }

    // Each entry satisfies its claimed ordering, as the setter would otherwise refuse it. The set
    // includes overlapping rectangles, a negative origin, two rectangles that touch, and an empty
    // list, which must clip away everything and not act as no clip.
    static std::vector<Case> Cases()
    {
        return {
            {0, {{10, 2, 5, 5}, {0, 0, 3, 3}, {2, 2, 4, 4}}, 0, 0},
            {1, {{0, 0, 3, 3}, {8, 1, 4, 9}}, 3, 2},
            {2, {{0, 0, 3, 3}, {8, 0, 4, 9}, {1, 20, 2, 2}}, -2, 1},
            {3, {{0, 0, 10, 10}, {10, 0, 10, 10}}, 1, 1},
            {3, {}, 0, 0},
        };
    }

    // Expects a surface of zeros, since any nonzero pixel counts as drawn. A fatal assertion in
    // here ends only this helper, so the caller still goes on to free its GC.
    void Check(DrawableHeader* drawable, GCRecord* gc, const Case& c, int width, int height,
               const std::function<std::uint32_t(int, int)>& read)
    {
        ASSERT_EQ(dixSetClipRectangles(gc, c.originX, c.originY, static_cast<int>(c.rectangles.size()),
                                       c.rectangles.data(), c.ordering),
                  0);
        EXPECT_EQ(ClipKindOf(gc), ClipKindRegion);
        const std::uint32_t values[] = {1};
        ASSERT_EQ(dixChangeGCValues(gc, GCForeground, values), 0);
        // Has to come after the clip and foreground are set and before the fill, because
        // validation computes the composite clip that drawing obeys.
        ValidateGCFor(drawable, gc);
        const RegionRectangle all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        gc->ops->PolyFillRectangle(drawable, gc, 1, &all);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(read(x, y) != 0, Inside(c, x, y)) << x << "," << y;
    }
};

TEST_F(GCClips, RectangleClipsOnAPixmapMatchTheOracle)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.ordering);
        PixmapRecord* pixmap = Pixmap(24, 24, 1);
        int error = -1;
        GCRecord* gc = Create(&pixmap->drawable, 0, {}, &error);
        ASSERT_NE(gc, nullptr);
        Check(&pixmap->drawable, gc, c, 24, 24, [&](int x, int y) { return PixelOf(pixmap, x, y); });
        (void)dixFreeGC(gc, 0);
        (void)Screen()->DestroyPixmap(pixmap);
    }
}

TEST_F(GCClips, RectangleClipsOnAWindowMatchTheOracleInBothSubwindowModes)
{
    // The test creates no child windows, so both modes must give the same pixels although they
    // obtain the window's area in different ways.
    for (int mode : {ClipByChildren, IncludeInferiors}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(testing::Message() << mode << " " << c.ordering);
            // All cases draw on the same root window. Pixels left by an earlier case would be
            // taken for drawing outside the current clip.
            std::fill(testdev::Device().frameBuffer.begin(), testdev::Device().frameBuffer.end(), 0);
            int error = -1;
            GCRecord* gc = Create(Root(), GCSubwindowMode, {static_cast<std::uint32_t>(mode)}, &error);
            ASSERT_NE(gc, nullptr);
            Check(Root(), gc, c, 30, 30, [](int x, int y) { return testdev::FramePixel(x, y); });
            (void)dixFreeGC(gc, 0);
        }
    }
}

TEST_F(GCClips, AClientClipSurvivesValidationFarFromTheOrigin)
{
    int error = -1;
    GCRecord* gc = Create(Root(), 0, {}, &error);
    ASSERT_NE(gc, nullptr);
    const RegionRectangle box{0, 0, 10, 10};
    // The clip would end at 32760 + 10 = 32770, beyond the 16-bit limit of 32767. Cutting it there
    // would leave 7 pixels of its width.
    ASSERT_EQ(dixSetClipRectangles(gc, 32760, 32760, 1, &box, 3), 0);
    ValidateGCFor(Root(), gc);
    const auto* clip = static_cast<const RegionRecord*>(gc->clientClip);
    // The client clip keeps its own coordinates after validation, so moving the origin back to 0
    // below recovers the full 10 by 10 area.
    EXPECT_EQ(clip->extents.x2, 10);
    EXPECT_EQ(clip->extents.y2, 10);
    const std::uint32_t origin[] = {0, 0};
    ASSERT_EQ(dixChangeGCValues(gc, GCClipXOrigin | GCClipYOrigin, origin), 0);
    ValidateGCFor(Root(), gc);
    const RegionRecord* composite = GCDrawPrivate(gc)->compositeClip;
    EXPECT_EQ(composite->extents.x1, 0);
    EXPECT_EQ(composite->extents.x2, 10);
    EXPECT_EQ(composite->extents.y2, 10);
    (void)dixFreeGC(gc, 0);
}

TEST_F(GCClips, AClipMaskBecomesARegionAtOnceAndItsPixmapIsReleased)
{
    ClientRecord* client = generation_.AddClient(1);
    PixmapRecord* mask = Pixmap(16, 16, 1);
    // The high four bits are the leftmost pixels, x from 0 to 3. The region's exclusive extents
    // are therefore x2 = 4 and y2 = 1.
    static_cast<std::uint8_t*>(mask->bits)[0] = 0xF0;  // four pixels of row 0
    const std::uint32_t id = client->idBase | 3;
    ASSERT_TRUE(AddResource(id, ResourceTypePixmap, mask));
    int error = -1;
    GCRecord* gc = Create(Root(), GCClipMask, {id}, &error);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(ClipKindOf(gc), ClipKindRegion);
    // Only the resource table still refers to the mask; the GC kept the region made from it.
    EXPECT_EQ(mask->referenceCount, 1);
    const auto* clip = static_cast<const RegionRecord*>(gc->clientClip);
    EXPECT_EQ(clip->extents.x2, 4);
    EXPECT_EQ(clip->extents.y2, 1);

    // A copy of the clip is a region of its own.
    GCRecord* copy = Create(Root(), 0, {}, &error);
    ASSERT_EQ(dixCopyGC(gc, copy, GCClipMask), 0);
    EXPECT_EQ(ClipKindOf(copy), ClipKindRegion);
    EXPECT_NE(copy->clientClip, gc->clientClip);

    // Without memory for the region the client's clip still holds: nothing is drawn.
    testdev::Device().failing.insert("RgnFromBitmap");
    // The change succeeds even though the conversion fails, and the GC is left with an empty
    // region. Falling back to no clip would let drawing reach pixels the client had excluded.
    ASSERT_EQ(dixChangeGCValues(copy, GCClipMask, &id), 0);
    EXPECT_EQ(ClipKindOf(copy), ClipKindRegion);
    EXPECT_FALSE(miRgnNotEmpty(static_cast<const RegionRecord*>(copy->clientClip)));
    EXPECT_EQ(mask->referenceCount, 1);

    const std::uint32_t none = 0;
    // Cleared so that the clip bit tested below must come from removing the clip.
    gc->changeMask = 0;
    ASSERT_EQ(dixChangeGCValues(gc, GCClipMask, &none), 0);
    EXPECT_EQ(ClipKindOf(gc), ClipKindNone);
    EXPECT_NE(gc->changeMask & GCClipMask, 0u);
    (void)dixFreeGC(gc, 0);
    (void)dixFreeGC(copy, 0);
}

TEST_F(GCClips, IncludeInferiorsOwnsATemporaryAreaAndARegionClipIsTakenAsGiven)
{
    int error = -1;
    GCRecord* gc = Create(Root(), GCSubwindowMode, {IncludeInferiors}, &error);
    ASSERT_NE(gc, nullptr);
    ValidateGCFor(Root(), gc);
    ntfbGCPrivate* device = GCDrawPrivate(gc);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->flags & GCPrivateOwnsClip, 0u);
    EXPECT_NE(device->compositeClip, &generation_.Root()->clipList);
    // This baseline includes the temporary area. It explains the later counts: the same after
    // another validation, and one fewer once the GC uses the window's own clip list.
    const int regions = testdev::Device().liveRegions;
    RevalidateGC(Root(), gc);  // the earlier temporary area is freed, a new one made
    EXPECT_EQ(testdev::Device().liveRegions, regions);

    // Subwindow mode back to ClipByChildren: the clip list itself, not owned.
    const std::uint32_t byChildren = ClipByChildren;
    ASSERT_EQ(dixChangeGCValues(gc, GCSubwindowMode, &byChildren), 0);
    RevalidateGC(Root(), gc);
    // The GC borrows the window's list by pointer, and the ownership flag must be clear or the GC
    // would free a region that belongs to the window.
    EXPECT_EQ(device->compositeClip, &generation_.Root()->clipList);
    EXPECT_EQ(device->flags & GCPrivateOwnsClip, 0u);
    EXPECT_EQ(testdev::Device().liveRegions, regions - 1);

    // A region handed to ChangeClip becomes the client clip itself.
    const Box box{2, 2, 5, 5};
    RegionRecord* region = Screen()->RgnCreate(&box, 1);
    // Ownership of the region passes to the GC. The test does not destroy it, and the final count
    // of regions - 1 shows that freeing the GC released it.
    gc->functions->ChangeClip(gc, ClipKindRegion, region, 0);
    EXPECT_EQ(gc->clientClip, region);
    RevalidateGC(Root(), gc);
    EXPECT_EQ(device->compositeClip->extents.x1, 2);
    EXPECT_EQ(device->compositeClip->extents.x2, 5);
    (void)dixFreeGC(gc, 0);
    EXPECT_EQ(testdev::Device().liveRegions, regions - 1);
}

TEST_F(GraphicsContexts, BorrowingResetsTheDrawingStateAndExtraGCsAreFreedOnReturn)
{
    GCRecord* first = BorrowScratchGC(1, Screen());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, Screen()->scratchGCs[0]);
    // The list follows the bit order, function first, even though the mask below names it last.
    // All three differ from what a borrower should receive.
    const std::uint32_t values[] = {6, 1, 1};  // function, exposures, arc mode
    ASSERT_EQ(dixChangeGCValues(first, GCGraphicsExposures | GCArcMode | GCFunction, values), 0);
    ReturnScratchGC(first);
    GCRecord* again = BorrowScratchGC(1, Screen());
    EXPECT_EQ(again, first);
    // A borrowed GC does not match a new one here: graphics exposures are off and the arc mode is
    // ArcChord, where creation gives exposures on and ArcPieSlice.
    EXPECT_FALSE(GraphicsExposuresOf(again));
    EXPECT_EQ(ArcModeOf(again), ArcChord);
    EXPECT_EQ(again->function, GXcopy);
    EXPECT_EQ(again->changeMask, GCAllValues);
    // The depth list's depth-1 entry has a slot of its own; a third borrower gets a new GC.
    int depthOneSlot = -1;
    // Slot 0 is the first one used for depth 1, so the GC for depths[i] sits at index i + 1.
    for (int i = 0; i < Screen()->depthCount; ++i) {
        if (Screen()->depths[i].depth == 1)
            depthOneSlot = i + 1;
    }
    ASSERT_GT(depthOneSlot, 0);
    GCRecord* second = BorrowScratchGC(1, Screen());
    EXPECT_EQ(second, Screen()->scratchGCs[depthOneSlot]);
    const int gcs = testdev::Device().liveGCs;
    GCRecord* extra = BorrowScratchGC(1, Screen());
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(extra, first);
    EXPECT_NE(extra, second);
    EXPECT_FALSE(GraphicsExposuresOf(extra));
    // With both depth-1 slots lent out, the third borrower costs a real GC. Returning it destroys
    // it, while returning the other two leaves the live count alone.
    EXPECT_EQ(testdev::Device().liveGCs, gcs + 1);
    ReturnScratchGC(extra);
    EXPECT_EQ(testdev::Device().liveGCs, gcs);
    ReturnScratchGC(second);
    ReturnScratchGC(again);
    EXPECT_EQ(Screen()->scratchGCInUse, 0u);
    EXPECT_EQ(testdev::Device().liveGCs, gcs);
}

TEST_F(GraphicsContexts, DestroyingAPixmapResourceTracesTheDevicesAnswer)
{
    ClientRecord* client = generation_.AddClient(1);
    PixmapRecord* pixmap = Pixmap(2, 2, 1);
    const std::uint32_t id = client->idBase | 5;
    ASSERT_TRUE(AddResource(id, ResourceTypePixmap, pixmap));
    // Built before the deletion, while the pixmap still exists. The address is cut to 32 bits to
    // match the %x format, so on a 64-bit machine only its low half is compared.
    char expected[64];
    std::snprintf(expected, sizeof expected, "dixDestroyPixmap <%x> return 1\n",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixmap)));
    // Must be in place before DeleteResource, whose trace line is the one being looked for.
    TraceCapture trace;
    DeleteResource(id, ResourceTypeNone);
    EXPECT_NE(trace.Text().find(expected), std::string::npos) << trace.Text();
}

TEST(GCGenerations, NothingStaysInUseAfterAGenerationEnds)
{
    // The second round starts from whatever the first left in the device, so it also shows that a
    // new generation works after a complete teardown.
    for (int round = 0; round < 2; ++round) {
        {
            testdev::Generation generation;
            ASSERT_TRUE(generation.Ok());
            ClientRecord* client = generation.AddClient(1);
            ScreenRecord* screen = generation.Screen();
            PixmapRecord* pixmap = screen->CreatePixmap(screen, 8, 8, 1);
            ASSERT_TRUE(AddResource(client->idBase | 1, ResourceTypePixmap, pixmap));
            int error = -1;
            const std::uint32_t values[] = {client->idBase | 1, client->idBase | 1, 7, FillTiled};
            // The same pixmap serves as stipple and as clip mask, so teardown has to handle a
            // pixmap that both the client and the GC refer to.
            GCRecord* gc = dixCreateGC(WindowDrawable(generation.Root()), GCStipple | GCClipMask, values, &error);
            ASSERT_NE(gc, nullptr);
            ASSERT_TRUE(AddResource(client->idBase | 2, ResourceTypeGC, gc));
            const RegionRectangle box{0, 0, 3, 3};
            // Replaces the clip made from the mask, which must be released now and not lost until
            // the generation ends.
            ASSERT_EQ(dixSetClipRectangles(gc, 0, 0, 1, &box, 0), 0);
            ValidateGCFor(WindowDrawable(generation.Root()), gc);
        }
        // Read after the inner scope has destroyed the generation. Nothing was freed by hand, so
        // these zeros depend on the client's resources and the screen's own objects all being
        // released.
        EXPECT_EQ(testdev::Device().livePixmaps, 0);
        EXPECT_EQ(testdev::Device().liveGCs, 0);
        EXPECT_EQ(testdev::Device().liveRegions, 0);
    }
}

}  // namespace
