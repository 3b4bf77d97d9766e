/*
 * Checks the scan conversion of ellipses: filled, as one-pixel rings, cut into pies, chords and
 * arcs, and as paths for wide outlines. Each test hands the scan function the sink of a Canvas,
 * which counts hits per pixel, and then examines the counts. Whole fills are compared with an
 * exact integer model, while parts are compared with the whole figure restricted to a region.
 * Rings are judged by symmetry, connectedness and contact with their box. Counting hits, not just
 * marking pixels, is what exposes a pixel painted twice.
 */
#include "win32/gdi32/scan_ellipse.h"
#include "win32/gdi32/scan_wide_pen.h"

#include "tests/win32/gdi32/scan_test_support.h"
#include "win32/gdi32/scratch_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace win32::gdi {
namespace {

using testing::Canvas;

// The box is half-open, as the loops over it show. It is larger than the figures of up to 40 x 40
// placed near the origin, so stray pixels around them are seen too.
constexpr ScanBox kArea{-4, -4, 52, 52};

// The box the device layer passes for an X arc at (x, y) of size w x h.
FigureBox BoxOf(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    // An arc of width w touches w + 1 pixel columns, x through x + w, and the box ends one past
    // the last. BoxOf(0, 0, 20, 20) is {0, 0, 21, 21}.
    return FigureBox{x, y, x + w + 1, y + h + 1};
}

bool ModelInsideFill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t i, std::int64_t j)
{
    // Centre (i + 1/2, j + 1/2) against the ellipse of centre (x + w/2, y + h/2), doubled.
    const std::int64_t u = 2 * i + 1 - 2 * x - w, v = 2 * j + 1 - 2 * y - h;
    // This is u^2 / w^2 + v^2 / h^2 < 1 multiplied out, so no rounding enters. A centre exactly on
    // the curve is outside, and w = 0 or h = 0 gives an empty fill. For a 2 x 2 ellipse at the
    // origin, pixel (0, 0) has u = v = -1 and 4 + 4 < 16, so it is inside; pixel (2, 0) has u = 3
    // and 36 + 4 fails.
    return u * u * h * h + v * v * w * w < w * w * h * h;
}

TEST(EllipseFill, EqualsTheInsideTestForEverySizeUpTo40)
{
    for (std::int64_t w = 0; w <= 40; ++w)
        for (std::int64_t h = 0; h <= 40; ++h) {
            Canvas canvas(kArea);
            ScanEllipseFill(BoxOf(3, 2, w, h), FigurePart::Whole, {}, {}, kArea, canvas.Sink());
            ASSERT_FALSE(canvas.outside);
            for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
                for (std::int32_t x = kArea.left; x < kArea.right; ++x)
                    ASSERT_EQ(canvas.Hits(x, y), ModelInsideFill(3, 2, w, h, x, y) ? 1 : 0)
                        << "w " << w << " h " << h << " pixel " << x << "," << y;
        }
    Canvas small(kArea);
    ScanEllipseFill(BoxOf(0, 0, 2, 2), FigurePart::Whole, {}, {}, kArea, small.Sink());
    EXPECT_EQ(small.Hits(0, 0) + small.Hits(1, 0) + small.Hits(0, 1) + small.Hits(1, 1), 4);
}

// Floods from the first painted pixel through neighbours that touch by a side or a corner, and
// checks that the flood reached them all. A canvas with nothing painted counts as not connected,
// so a missing ring fails.
bool Connected8(const Canvas& canvas)
{
    std::vector<std::pair<int, int>> pixels;
    for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
        for (std::int32_t x = kArea.left; x < kArea.right; ++x)
            if (canvas.Hits(x, y) > 0)
                pixels.push_back({x, y});
    if (pixels.empty())
        return false;
    std::vector<bool> seen(pixels.size());
    std::vector<std::size_t> stack = {0};
    seen[0] = true;
    std::size_t reached = 1;
    while (!stack.empty()) {
        const auto [x, y] = pixels[stack.back()];
        stack.pop_back();
        for (std::size_t k = 0; k < pixels.size(); ++k)
            if (!seen[k] && std::abs(pixels[k].first - x) <= 1 && std::abs(pixels[k].second - y) <= 1) {
                // Marked when pushed, not when popped, so a pixel enters the stack once and
                // reached counts it once.
                seen[k] = true;
                ++reached;
                stack.push_back(k);
            }
    }
    return reached == pixels.size();
}

TEST(EllipseRing, IsOneSymmetricConnectedRingTouchingTheBox)
{
    for (std::int64_t w = 0; w <= 40; ++w)
        for (std::int64_t h = 0; h <= 40; ++h) {
            SCOPED_TRACE(::testing::Message() << "w " << w << " h " << h);
            const std::int64_t x0 = 2, y0 = 3;
            Canvas canvas(kArea);
            ScanEllipseRing(BoxOf(x0, y0, w, h), false, {}, {}, kArea, canvas.Sink());
            ASSERT_FALSE(canvas.outside);
            // This also covers w = 0 or h = 0, where opposite sides of the ring fall on the same
            // pixels and must still be painted once.
            ASSERT_EQ(canvas.MaxHits(), 1);
            bool top = false, bottom = false, left = false, right = false;
            for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
                for (std::int32_t x = kArea.left; x < kArea.right; ++x) {
                    if (canvas.Hits(x, y) == 0)
                        continue;
                    ASSERT_TRUE(x >= x0 && x <= x0 + w && y >= y0 && y <= y0 + h) << x << "," << y;
                    // The mirror of column x in the span x0 to x0 + w is 2 * x0 + w - x. With x0 =
                    // 2 and w = 5, column 2 maps to 7 and column 4 to 5.
                    ASSERT_EQ(canvas.Hits(static_cast<std::int32_t>(2 * x0 + w - x), y), 1) << x << "," << y;
                    ASSERT_EQ(canvas.Hits(x, static_cast<std::int32_t>(2 * y0 + h - y)), 1) << x << "," << y;
                    top |= y == y0;
                    bottom |= y == y0 + h;
                    left |= x == x0;
                    right |= x == x0 + w;
                }
            EXPECT_TRUE(top && bottom && left && right);
            EXPECT_TRUE(Connected8(canvas));
        }
}

// Paints one part on a fresh canvas and returns the raw hit counts, so two figures can be compared
// whole with ==.
std::vector<int> Fill(FigurePart part, ScanPoint start, ScanPoint end, FigureBox box = BoxOf(0, 0, 20, 20))
{
    Canvas canvas(kArea);
    ScanEllipseFill(box, part, start, end, kArea, canvas.Sink());
    return canvas.hits;
}

TEST(EllipseParts, PiesFollowTheRadialsCounterClockwise)
{
    // The box of Fill's default: fill centre (10, 10).
    const ScanPoint threeOClock{20, 10}, twelveOClock{10, 0};
    const std::vector<int> whole = Fill(FigurePart::Whole, {}, {});
    const std::vector<int> quadrant = Fill(FigurePart::Pie, threeOClock, twelveOClock);
    const std::vector<int> rest = Fill(FigurePart::Pie, twelveOClock, threeOClock);
    for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
        for (std::int32_t x = kArea.left; x < kArea.right; ++x) {
            const std::size_t at =
                static_cast<std::size_t>((y - kArea.top) * (kArea.right - kArea.left) + (x - kArea.left));
            // With y growing downwards, counter-clockwise from three to twelve o'clock sweeps the
            // upper right quarter. The fill centre (10, 10) is a pixel corner, so the two radials
            // run between pixels and the quarter is exactly x >= 10, y < 10.
            const bool topRight = x >= 10 && y < 10;
            ASSERT_EQ(quadrant[at], whole[at] && topRight ? 1 : 0) << x << "," << y;
            ASSERT_EQ(rest[at], whole[at] && !topRight ? 1 : 0) << x << "," << y;
        }
    // Only the radials' directions count; equal directions give the whole ellipse.
    EXPECT_EQ(Fill(FigurePart::Pie, {40, 10}, {10, -7}), quadrant);
    // Seen from the centre (10, 10) these points are (20, -10) and (10, -5), which is one
    // direction at two lengths.
    EXPECT_EQ(Fill(FigurePart::Pie, {30, 0}, {20, 5}), whole);
    EXPECT_EQ(Fill(FigurePart::Chord, {30, 0}, {20, 5}), whole);
}

TEST(EllipseParts, PiesSharingRadialsPaintEachPixelOnce)
{
    std::mt19937 random(4);
    std::uniform_int_distribution<int> coordinate(-30, 60), size(1, 40);
    for (int round = 0; round < 200; ++round) {
        const FigureBox box = BoxOf(1, 2, size(random), size(random));
        const ScanPoint a{coordinate(random), coordinate(random)}, b{coordinate(random), coordinate(random)},
            c{coordinate(random), coordinate(random)};
        Canvas canvas(kArea);
        // The three sweeps add up to one turn or two, depending on the order of the radials.
        // Directions of 0, 90 and 180 degrees give 90 + 90 + 180 = 360; 0, 180 and 90 give 180 +
        // 270 + 270 = 720, where pies overlap. The hit count below singles out the rounds without
        // overlap.
        for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
            ScanEllipseFill(box, FigurePart::Pie, from, to, kArea, canvas.Sink());
        Canvas whole(kArea);
        ScanEllipseFill(box, FigurePart::Whole, {}, {}, kArea, whole.Sink());
        // Three pies around the turn, unless two radials agree and one pie is whole.
        if (canvas.MaxHits() == 1) {
            EXPECT_EQ(canvas.hits, whole.hits) << "round " << round;
        }
        // A chord and the rest of the ellipse on the other side of the same line.
        Canvas chords(kArea);
        ScanEllipseFill(box, FigurePart::Chord, a, b, kArea, chords.Sink());
        ScanEllipseFill(box, FigurePart::Chord, b, a, kArea, chords.Sink());
        EXPECT_LE(chords.MaxHits(), 1);
    }
}

TEST(EllipseParts, ArcOfTheClockwiseQuarterFromThreeToSixOClock)
{
    // An X arc of 20 x 20 at (0, 0) from angle 0 through -90 degrees: the device layer passes
    // the radials through (10, 20) (start, six o'clock) and (20, 10) (end, three o'clock).
    const FigureBox box = BoxOf(0, 0, 20, 20);
    Canvas ring(kArea), arc(kArea);
    ScanEllipseRing(box, false, {}, {}, kArea, ring.Sink());
    // Both end pixels belong to the arc, which is why the expected quarter uses >= on both axes:
    // column 10 and row 10 of the ring are included.
    ScanEllipseRing(box, true, {10, 20}, {20, 10}, kArea, arc.Sink());
    for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
        for (std::int32_t x = kArea.left; x < kArea.right; ++x)
            ASSERT_EQ(arc.Hits(x, y), ring.Hits(x, y) && x >= 10 && y >= 10 ? 1 : 0) << x << "," << y;
    Canvas same(kArea);
    // Both points lie in the same direction from the centre (10, 10), up and to the left, and
    // equal directions give the whole ring.
    ScanEllipseRing(box, true, {3, 3}, {6, 6}, kArea, same.Sink());
    EXPECT_EQ(same.hits, ring.hits);
}

TEST(EllipseParts, HugeFiguresCostOnlyTheirClippedRows)
{
    const ScanBox clip{0, 0, 64, 48};
    Canvas fill(clip), ring(clip);
    // The figure is 60000 pixels across and only its leftmost edge, near x = 10, enters the clip.
    // The radials point right of the centre at about (30010, 0), and the counter-clockwise sweep
    // from the upper to the lower one passes through the left side, so the visible edge belongs to
    // the part drawn.
    const FigureBox box{10, -30000, 60010, 30000};
    ScanEllipseFill(box, FigurePart::Pie, {40000, -40000}, {40000, 40000}, clip, fill.Sink());
    ScanEllipseRing(box, true, {40000, -40000}, {40000, 40000}, clip, ring.Sink());
    EXPECT_EQ(fill.MaxHits(), 1);
    EXPECT_EQ(ring.MaxHits(), 1);
    EXPECT_FALSE(fill.outside || ring.outside);
}

TEST(EllipsePath, WideOutlinesFollowTheRing)
{
    // A wide circle outline: every painted pixel lies within half the width (plus the
    // path's tolerance) of the ring's circle, and the ring itself is covered.
    const FigureBox box = BoxOf(4, 4, 36, 36);  // ring centre (22, 22), radius 18
    ScanPoint* path = nullptr;
    std::int64_t count = 0;
    ScanPoint startPixel{}, endPixel{};
    // On success the path comes back in scratch memory that the caller releases with ScratchFree.
    // Its points carry kCurveSubpixelBits fraction bits, so ScanWidePath has to be told the same
    // number.
    ASSERT_TRUE(EllipsePath(box, false, {}, {}, &path, &count, &startPixel, &endPixel));
    Canvas canvas(kArea);
    ASSERT_TRUE(ScanWidePath(path, count, 6, kCurveSubpixelBits, kArea, canvas.Sink()));
    ScratchFree(path);
    EXPECT_EQ(canvas.MaxHits(), 1);
    for (std::int32_t y = kArea.top; y < kArea.bottom; ++y)
        for (std::int32_t x = kArea.left; x < kArea.right; ++x) {
            const double distance = std::fabs(std::hypot(x - 22.0, y - 22.0) - 18.0);
            // Half of width 6 is 3. Pixels between 2.9 and 3.1 from the circle are left unchecked,
            // because there the path's approximation of the curve may decide either way.
            if (distance < 2.9) {
                EXPECT_EQ(canvas.Hits(x, y), 1) << x << "," << y;
            } else if (distance > 3.1) {
                EXPECT_EQ(canvas.Hits(x, y), 0) << x << "," << y;
            }
        }
    // An arc's ends are the pixels on its radials.
    ASSERT_TRUE(EllipsePath(box, true, {40, 22}, {22, 0}, &path, &count, &startPixel, &endPixel));
    ScratchFree(path);
    EXPECT_EQ(startPixel.x, 40);
    EXPECT_EQ(startPixel.y, 22);
    // The end radial goes through (22, 0), above the box, but the reported pixel is where it meets
    // the ring: the top row, y = 4.
    EXPECT_EQ(endPixel.x, 22);
    EXPECT_EQ(endPixel.y, 4);
}

}  // namespace
}  // namespace win32::gdi
