// The figure operations' edge cases on device pixmaps, and what they take of GDI.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gdi/device_caches.h"
#include "gdi/draw_sequence.h"
#include "gdi/gc_validate.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

using namespace figure_test;
using win32::gdi::CallCount;

// Draws figures through a GC's ops on device pixmaps and compares the pixels read back with
// coordinates, colours or object counts worked out beforehand. A test first calls Start, which
// builds the device generation and sets screen; until then screen is null. From there the path is
// a pixmap, a GC on its drawable, one or more operations and then Read, whose pixels lie in row
// order, so that (x, y) is at y * width + x. Some tests also count GDI calls or live pens, brushes
// and regions around the drawing. The generation must outlive the pixmaps and GCs, which the tests
// keep in narrower scopes.
class Figures : public ::testing::Test {
protected:
    // Replaces the generation and points screen into the new one, so a screen pointer from an
    // earlier generation is stale afterwards. The new generation is built before the assignment
    // drops the old one; a test that starts twice therefore resets generation in between.
    void Start(win32::desktop::PixelFormat format = win32::desktop::PixelFormat::Xrgb32, int platformId = 2)
    {
        gditest::DeviceOptions options;
        options.format = format;
        options.platformId = platformId;
        generation = std::make_unique<gditest::DeviceGeneration>(options);
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    // The lit pixels of a figure drawn white on black into a w x h pixmap of the root depth.
    template <class Draw>
    std::vector<std::uint32_t> Drawn(int w, int h, std::uint16_t lineWidth, int capStyle, Draw draw)
    {
        // Declared before the GC, so the GC is destroyed first and never outlives its drawable.
        // The pixmap starts as 0, so a nonzero value in the result was lit by draw.
        PixmapUnderTest target(screen, w, h, screen->rootDepth, 0);
        TestGC gc(&target.pixmap->drawable);
        gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, lineWidth);
        // Must be set before draw runs, as it decides whether a thin segment lights its end point.
        gc.Change(GCCapStyle, {static_cast<std::uint32_t>(capStyle)});
        draw(&target.pixmap->drawable, gc.gc);
        return target.Read();
    }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    ScreenRecord* screen = nullptr;
};

TEST_F(Figures, SegmentEndsByCapStyleAndPolylinesLeaveTheirLastPoint)
{
    Start();
    for (int cap : {0, 1}) {
        SCOPED_TRACE(cap == 0 ? "CapNotLast" : "CapButt");
        const std::vector<std::uint32_t> pixels = Drawn(30, 20, 0, cap, [](DrawableHeader* d, GCRecord* gc) {
            // The segment lies on row 10 from x = 10 to x = 20: CapNotLast lights 10 to 19, ten
            // pixels, and CapButt 10 to 20, eleven.
            const GCSegment segment{10, 10, 20, 10};
            gc->ops->PolySegment(d, gc, 1, &segment);
        });
        // Only row 10 is looked at, at the indexes 300 to 329.
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(pixels[10 * 30 + x] != 0, x >= 10 && x <= (cap == 0 ? 19 : 20)) << x;
    }
    const std::vector<std::uint32_t> line = Drawn(30, 20, 0, 1, [](DrawableHeader* d, GCRecord* gc) {
        // Two legs in absolute coordinates (mode 0): along row 5 to x = 12, then down column 12.
        // The joint (12, 5) has to be lit although it ends the first leg, and (12, 14) is the last
        // lit pixel.
        const SpanPoint points[] = {{2, 5}, {12, 5}, {12, 15}};
        gc->ops->PolyLine(d, gc, 0, 3, points);
    });
    EXPECT_NE(line[5 * 30 + 2], 0u);
    EXPECT_NE(line[5 * 30 + 12], 0u);
    EXPECT_NE(line[14 * 30 + 12], 0u);
    EXPECT_EQ(line[15 * 30 + 12], 0u) << "the last point stays unlit";

    const std::vector<std::uint32_t> dot = Drawn(10, 10, 0, 1, [](DrawableHeader* d, GCRecord* gc) {
        // Width and height 0 make all four corners the same point, so the outline shrinks to the
        // single pixel (4, 6), index 64, instead of vanishing.
        const RegionRectangle rectangle{4, 6, 0, 0};
        gc->ops->PolyRectangle(d, gc, 1, &rectangle);
    });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(dot[i] != 0, i == 6 * 10 + 4) << i;
}

TEST_F(Figures, RelativeCoordinatesAddUp)
{
    Start();
    const std::vector<std::uint32_t> pixels = Drawn(20, 20, 0, 1, [](DrawableHeader* d, GCRecord* gc) {
        // Mode 1 takes each point after the first as a step from the one before: (3, 4), then (8,
        // 4), then (8, 10), then (1, 11).
        const SpanPoint points[] = {{3, 4}, {5, 0}, {0, 6}, {-7, 1}};
        gc->ops->PolyPoint(d, gc, 1, 4, points);
    });
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool lit = (x == 3 && y == 4) || (x == 8 && y == 4) || (x == 8 && y == 10) || (x == 1 && y == 11);
            EXPECT_EQ(pixels[y * 20 + x] != 0, lit) << x << "," << y;
        }
}

TEST_F(Figures, PointsUnderAPartialMaskChangeOnlyItsPlanes)
{
    Start(win32::desktop::PixelFormat::Pal8);
    PixmapUnderTest target(screen, 8, 8, 8, 0xA5);
    TestGC gc(&target.pixmap->drawable);
    // Only the low four planes may change: (0xA5 & 0xF0) | (0x3C & 0x0F) = 0xA0 | 0x0C = 0xAC.
    gc.Set(GXcopy, 0x0F, 0x3C, 0);
    const SpanPoint point{2, 3};
    gc.gc->ops->PolyPoint(&target.pixmap->drawable, gc.gc, 0, 1, &point);
    const std::vector<std::uint32_t> pixels = target.Read();
    EXPECT_EQ(pixels[3 * 8 + 2], 0xACu);
    // The neighbour to the right keeps the background, so the point did not spread.
    EXPECT_EQ(pixels[3 * 8 + 3], 0xA5u);
}

TEST_F(Figures, NothingToDrawTakesNoContext)
{
    Start(win32::desktop::PixelFormat::Pal8);
    PixmapUnderTest target(screen, 16, 16, 8, 0x11);
    TestGC gc(&target.pixmap->drawable);
    const SpanPoint points[] = {{0, 0}, {15, 15}, {0, 15}};
    // One way of asking for a draw that can change no pixel, through the function, the plane mask
    // or the clip.
    struct Case {
        const char* name;
        int function;
        std::uint32_t mask;
        bool emptyClip;
    };
    // The empty clip stands last because the GC is shared and keeps that clip. 0xFFFFFF00 has no
    // plane in common with a depth of 8, so it amounts to a mask of 0.
    const Case cases[] = {
        {"noop", 5, 0xFF, false},
        {"plane mask 0", 3, 0, false},
        {"plane mask outside the depth", 3, 0xFFFFFF00, false},
        {"empty clip", 3, 0xFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gc.Set(c.function, c.mask, 0x77, 0);
        if (c.emptyClip) {
            // No rectangles means that nothing may be drawn, which differs from having no clip at
            // all.
            EXPECT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 0, nullptr, 0), 0);
            ValidateGCFor(&target.pixmap->drawable, gc.gc);
        }
        // Reset after the GC is set up and validated, so that the counts cover the three draws
        // alone.
        win32::gdi::ResetCallCounts();
        gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, points);
        gc.gc->ops->PolyLine(&target.pixmap->drawable, gc.gc, 0, 3, points);
        gc.gc->ops->PolyPoint(&target.pixmap->drawable, gc.gc, 0, 3, points);
        EXPECT_EQ(CallCount("CreateCompatibleDC"), 0u);
        EXPECT_EQ(CallCount("SelectObject"), 0u);
        EXPECT_EQ(CallCount("GetDC"), 0u);
        // The total includes the three calls above; those are checked by name so that a failure
        // tells which one was made.
        EXPECT_EQ(win32::gdi::TotalCalls(), 0u);
    }
    // Read makes its own calls, so it waits until the last count has been checked.
    for (std::uint32_t p : target.Read())
        ASSERT_EQ(p, 0x11u);
}

TEST_F(Figures, FillRulesAndSharedEdges)
{
    Start();
    // A five-pointed star: its centre is filled under Winding, not under EvenOdd.
    const SpanPoint star[] = {{20, 2}, {31, 37}, {2, 15}, {38, 15}, {9, 37}};
    // The edges go round the centre twice in the same direction. EvenOdd counts two crossings and
    // leaves (20, 20) out, while Winding sees a nonzero count and fills it.
    for (int rule : {0, 1}) {
        SCOPED_TRACE(rule == 0 ? "EvenOdd" : "Winding");
        PixmapUnderTest target(screen, 40, 40, screen->rootDepth, 0);
        TestGC gc(&target.pixmap->drawable);
        gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
        gc.Change(GCFillRule, {static_cast<std::uint32_t>(rule)});
        gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 5, star);
        const std::vector<std::uint32_t> pixels = target.Read();
        EXPECT_EQ(pixels[20 * 40 + 20] != 0, rule == 1);
        // The tip at (20, 6) is enclosed once, so both rules fill it.
        EXPECT_NE(pixels[6 * 40 + 20], 0u) << "a point of the star";
    }
    // Two triangles sharing an edge, drawn with xor: no pixel changes twice.
    PixmapUnderTest target(screen, 40, 40, screen->rootDepth, 0);
    TestGC gc(&target.pixmap->drawable);
    // Function 6 is xor. On black, a pixel of the shared edge painted by both triangles would go
    // back to 0, and one painted by neither would stay 0; either would differ from the
    // quadrilateral drawn below.
    gc.Set(6, 0xFFFFFFFF, 0xFFFFFF, 0);
    const SpanPoint first[] = {{2, 2}, {37, 5}, {10, 36}};
    const SpanPoint second[] = {{37, 5}, {10, 36}, {38, 38}};
    gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, first);
    gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, second);
    PixmapUnderTest both(screen, 40, 40, screen->rootDepth, 0);
    TestGC copy(&both.pixmap->drawable);
    copy.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    // The outline of both triangles together, going round the shared edge (37, 5) to (10, 36)
    // instead of along it.
    const SpanPoint quad[] = {{2, 2}, {37, 5}, {38, 38}, {10, 36}};
    copy.gc->ops->FillPoly(&both.pixmap->drawable, copy.gc, 0, 0, 4, quad);
    EXPECT_EQ(target.Read(), both.Read());

    // The same quadrilateral given point to point.
    PixmapUnderTest relative(screen, 40, 40, screen->rootDepth, 0);
    TestGC relativeGC(&relative.pixmap->drawable);
    relativeGC.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    // The steps add up to the same corners: (2, 2), (37, 5), (38, 38) and (10, 36).
    const SpanPoint steps[] = {{2, 2}, {35, 3}, {1, 33}, {-28, -2}};
    relativeGC.gc->ops->FillPoly(&relative.pixmap->drawable, relativeGC.gc, 0, 1, 4, steps);
    EXPECT_EQ(relative.Read(), both.Read());
}

TEST_F(Figures, AWideXorPolylineDrawnTwiceRestoresTheBackground)
{
    Start();
    PixmapUnderTest target(screen, 40, 40, screen->rootDepth, 0x336699);
    TestGC gc(&target.pixmap->drawable);
    // Xor with 0xFFFFFF turns 0x336699 into 0xCC9966, and a second time back again. This works out
    // only if both draws cover exactly the same pixels.
    gc.Set(6, 0xFFFFFFFF, 0xFFFFFF, 7);
    const SpanPoint points[] = {{5, 5}, {30, 8}, {12, 33}, {35, 35}};
    gc.gc->ops->PolyLine(&target.pixmap->drawable, gc.gc, 0, 4, points);
    // Shows that the first draw changed something; without it, two draws that do nothing would
    // pass.
    EXPECT_NE(target.Read(), std::vector<std::uint32_t>(1600, 0x336699));
    gc.gc->ops->PolyLine(&target.pixmap->drawable, gc.gc, 0, 4, points);
    EXPECT_EQ(target.Read(), std::vector<std::uint32_t>(1600, 0x336699));
}

TEST_F(Figures, ClipMaskDrawnIntoABitmapLimitsTheFill)
{
    Start();
    // The mask: a checkerboard of 1-pixel points in a depth-1 pixmap.
    PixmapRecord* mask = ntfbCreatePixmap(screen, 16, 16, 1);
    ASSERT_NE(mask, nullptr);
    {
        TestGC maskGC(&mask->drawable);
        maskGC.Set(GXcopy, 1, 1, 0);
        std::vector<SpanPoint> points;
        // Row y starts at x = y & 1 and goes in steps of 2, so the points set are those where x +
        // y is even, 128 of the 256.
        for (int y = 0; y < 16; ++y)
            for (int x = (y & 1); x < 16; x += 2)
                points.push_back(SpanPoint{S(x), S(y)});
        maskGC.gc->ops->PolyPoint(&mask->drawable, maskGC.gc, 0, static_cast<int>(points.size()), points.data());
    }
    PixmapUnderTest target(screen, 20, 20, screen->rootDepth, 0);
    TestGC gc(&target.pixmap->drawable);
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    // The GC still holds the mask as its clip when the test destroys the mask in its last
    // statement, so the clip needs a reference of its own.
    ++mask->referenceCount;  // the clip takes one
    gc.gc->functions->ChangeClip(gc.gc, ClipKindPixmap, mask, 0);
    gc.Change(GCClipXOrigin | GCClipYOrigin, {2, 3});
    // Covers the whole pixmap, so the result is shaped by the clip alone.
    const SpanPoint square[] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 4, square);
    const std::vector<std::uint32_t> pixels = target.Read();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Moves a target pixel back into the mask by the clip origin (2, 3). Target (2, 3) is
            // mask (0, 0) and lit, (3, 3) is mask (1, 0) and unlit; past the mask's 16 x 16 area
            // nothing is lit.
            const int mx = x - 2, my = y - 3;
            const bool allowed = mx >= 0 && mx < 16 && my >= 0 && my < 16 && ((mx + my) & 1) == 0;
            ASSERT_EQ(pixels[y * 20 + x] != 0, allowed) << x << "," << y;
        }
    (void)ntfbDestroyPixmap(mask);
}

TEST_F(Figures, PensAndBrushesComeBackThroughManyForegrounds)
{
    Start();
    PixmapUnderTest target(screen, 20, 20, screen->rootDepth, 0);
    TestGC gc(&target.pixmap->drawable);
    // With the partial plane mask 0x00FF00 the device brush is expected to depend on the mask and
    // not on the foreground.
    gc.Set(GXcopy, 0x00FF00, 1, 0);
    const SpanPoint points[] = {{1, 1}, {18, 4}, {9, 18}};
    gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, points);
    // Counted after a first fill, so that the objects this GC needs for filling are already in the
    // baseline.
    const int brushes = win32::gdi::LiveObjects(win32::gdi::ObjectKind::Brush);
    const int pens = win32::gdi::LiveObjects(win32::gdi::ObjectKind::Pen);
    win32::HBRUSH deviceBrush = gc.gc->deviceBrush;
    for (int i = 0; i < 1000; ++i) {
        // Gives a different foreground each time; the largest, 999 * 7919 = 7911081, still fits in
        // 24 bits.
        gc.Change(GCForeground, {static_cast<std::uint32_t>(i * 7919)});
        gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, points);
        gc.gc->ops->PolyLine(&target.pixmap->drawable, gc.gc, 0, 3, points);
    }
    EXPECT_EQ(gc.gc->deviceBrush, deviceBrush);
    // The bound does not grow with the loop: one brush leaked per foreground would go past it by
    // hundreds.
    EXPECT_LE(win32::gdi::LiveObjects(win32::gdi::ObjectKind::Brush), brushes + 8);
    EXPECT_LE(win32::gdi::LiveObjects(win32::gdi::ObjectKind::Pen), pens + 8);
    gc.Change(GCPlaneMask, {0x0000FF});
    EXPECT_NE(gc.gc->deviceBrush, deviceBrush);
}

TEST_F(Figures, RandomRequestsNeverBreakTheServer)
{
    Start();
    PixmapUnderTest target(screen, 64, 48, screen->rootDepth, 0);
    // A fixed seed lets a failing run be repeated.
    std::mt19937 random(2027);
    // Yields -32767 to 32767, while size yields 0 to 65535, so a figure can lie far outside the 64
    // x 48 target or reach beyond the 16-bit coordinates.
    auto any = [&random]() { return static_cast<std::int16_t>(static_cast<int>(random() % 65535) - 32767); };
    auto size = [&random]() { return static_cast<std::uint16_t>(random() % 65536); };
    const int pens = win32::gdi::LiveObjects(win32::gdi::ObjectKind::Pen);
    const int regions = win32::gdi::LiveObjects(win32::gdi::ObjectKind::Region);
    for (int round = 0; round < 300; ++round) {
        // A new GC each round, destroyed at the end of it, so the counts after the loop contain
        // nothing held by a live GC.
        TestGC gc(&target.pixmap->drawable);
        gc.Set(static_cast<int>(random() % 16), random() % 2 ? 0xFFFFFFFF : random(), random(),
               static_cast<std::uint16_t>(random() % 3 == 0 ? random() % 40 : 0));
        gc.Change(GCArcMode | GCFillRule,
                  {static_cast<std::uint32_t>(random() % 2), static_cast<std::uint32_t>(random() % 2)});
        // One to 70 points, so lines and polygons of one or two points come up too. In mode 1 the
        // steps add up, to as much as 70 * 32767 = 2293690.
        std::vector<SpanPoint> points(1 + random() % 70);
        for (SpanPoint& p : points)
            p = SpanPoint{any(), any()};
        const GCSegment segment{any(), any(), any(), any()};
        const RegionRectangle rectangle{any(), any(), size(), size()};
        const GCArc arc{any(), any(), size(), size(), any(), any()};
        DrawableHeader* d = &target.pixmap->drawable;
        const int n = static_cast<int>(points.size());
        const int mode = static_cast<int>(random() % 2);
        switch (random() % 7) {
        case 0:
            gc.gc->ops->PolyPoint(d, gc.gc, mode, n, points.data());
            break;
        case 1:
            gc.gc->ops->PolyLine(d, gc.gc, mode, n, points.data());
            break;
        case 2:
            gc.gc->ops->PolySegment(d, gc.gc, 1, &segment);
            break;
        case 3:
            gc.gc->ops->PolyRectangle(d, gc.gc, 1, &rectangle);
            break;
        case 4:
            gc.gc->ops->PolyArc(d, gc.gc, 1, &arc);
            break;
        case 5:
            gc.gc->ops->FillPoly(d, gc.gc, 0, mode, n, points.data());
            break;
        default:
            gc.gc->ops->PolyFillArc(d, gc.gc, 1, &arc);
            break;
        }
    }
    // No pixels are compared: the test passes if all 300 rounds finish and the objects do not pile
    // up.
    EXPECT_LE(win32::gdi::LiveObjects(win32::gdi::ObjectKind::Pen), pens + 8);
    // Every GC is gone: at most the clip copies of the cached contexts stay.
    EXPECT_LE(win32::gdi::LiveObjects(win32::gdi::ObjectKind::Region), regions + DCCacheSize);
}

TEST_F(Figures, PolygonClipOfTheFillStylesOnEveryPlatform)
{
    for (int platform : {2, 0}) {
        SCOPED_TRACE(platform == 0 ? "Win32s" : "NT");
        Start(win32::desktop::PixelFormat::Xrgb32, platform);
        const SpanPoint star[] = {{20, 2}, {31, 37}, {2, 15}, {38, 15}, {9, 37}};
        // Returns the star painted in the given style. The pixmaps and the GC are local, so they
        // are gone before the generation is reset.
        auto drawn = [&](int fillStyle, bool clipped) {
            PixmapUnderTest target(screen, 40, 40, screen->rootDepth, 0);
            TestGC gc(&target.pixmap->drawable);
            if (clipped) {
                // The top 20 of the 40 rows, which cuts the star, so the polygon's own clip has to
                // be combined with the GC's and must not replace it.
                const RegionRectangle half{0, 0, 40, 20};
                EXPECT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &half, 0), 0);
            }
            gc.Change(GCFillStyle, {static_cast<std::uint32_t>(fillStyle)});
            gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
            // A tile of the foreground, so that both styles paint the same pixels.
            PixmapUnderTest tile(screen, 3, 2, screen->rootDepth, 0xFFFFFF);
            void* pointers[] = {tile.pixmap};
            EXPECT_EQ(ApplyGCValues(gc.gc, GCTile, nullptr, GCValuesArePointers, pointers), 0);
            // The tile went in through ApplyGCValues directly, so the GC must be validated again
            // before its ops are used.
            ValidateGCFor(&target.pixmap->drawable, gc.gc);
            gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 5, star);
            return target.Read();
        };
        EXPECT_EQ(drawn(FillTiled, false), drawn(FillSolid, false));
        EXPECT_EQ(drawn(FillTiled, true), drawn(FillSolid, true)) << "within the GC's clip too";
        // Ends this platform's generation before the next Start builds another, so that two never
        // exist at once.
        generation.reset();
    }
}

}  // namespace
