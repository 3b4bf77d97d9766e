/*
 * Checks RegionSet against a brute-force model: rectangles are painted into a small bitmap, set
 * operations become bit operations, and the region's boxes are painted the same way and compared.
 * Since different box lists can paint the same pixels, a separate walk over the list checks that
 * it is in canonical form. Seeded random rectangles drive the combination and building-order
 * tests, while fixed cases cover edges, the coordinate limit, span clipping and the row builder.
 * The model sees only its own square, so test shapes compared with it have to stay inside.
 */
#include "win32/gdi32/region_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <random>
#include <vector>

namespace win32::gdi {
namespace {

// The model: a bitmap of a small square of the plane that straddles the origin.
constexpr int kOrigin = -8;
// With the origin at -8 the square covers coordinates -8 to 23 on both axes. Pixel x,y is bit (y +
// 8) * 32 + (x + 8), so 0,0 is bit 264.
constexpr int kSide = 32;
using Pixels = std::bitset<kSide * kSide>;

struct Rect {
    int left, top, right, bottom;
};

Pixels Paint(const std::vector<Rect>& rects)
{
    Pixels pixels;
    for (const Rect& r : rects) {
        // Corners may come in either order and the right and bottom edges are exclusive, the same
        // reading the tests expect of SetRect. Equal edges paint nothing. Pixels outside the
        // square are dropped silently, so a mistake out there would go unnoticed.
        for (int y = std::min(r.top, r.bottom); y < std::max(r.top, r.bottom); ++y)
            for (int x = std::min(r.left, r.right); x < std::max(r.left, r.right); ++x)
                if (x >= kOrigin && x < kOrigin + kSide && y >= kOrigin && y < kOrigin + kSide)
                    pixels.set((y - kOrigin) * kSide + (x - kOrigin));
    }
    return pixels;
}

// Overlapping or needlessly split boxes paint the same bitmap as a proper list, so equality here
// says nothing about the form of the list. IsCanonical covers that.
Pixels PaintRegion(const RegionSet& region)
{
    std::vector<Rect> rects;
    for (const RegionBox& b : region.Boxes())
        rects.push_back({b.x1, b.y1, b.x2, b.y2});
    return Paint(rects);
}

Pixels Model(int mode, const Pixels& a, const Pixels& b)
{
    switch (mode) {
    case kCombineAnd:
        return a & b;
    case kCombineOr:
        return a | b;
    case kCombineXor:
        return a ^ b;
    case kCombineDiff:
        return a & ~b;
    // Takes in kCombineCopy, whose result is the first source; the second is ignored.
    default:
        return a;
    }
}

// The canonical form: bands sorted and disjoint, boxes of a band sorted and not touching,
// no two touching bands with the same boxes.
::testing::AssertionResult IsCanonical(const RegionSet& region)
{
    // Walks the list one band at a time, a band being a run of boxes with equal y1, and compares
    // each band with the one before. An empty list never enters the loop and counts as canonical.
    auto boxes = region.Boxes();
    std::size_t bandStart = 0;
    std::size_t previousStart = 0, previousEnd = 0;
    bool havePrevious = false;
    while (bandStart < boxes.size()) {
        std::size_t bandEnd = bandStart;
        while (bandEnd < boxes.size() && boxes[bandEnd].y1 == boxes[bandStart].y1) {
            const RegionBox& b = boxes[bandEnd];
            if (b.y2 != boxes[bandStart].y2 || b.x1 >= b.x2 || b.y1 >= b.y2)
                return ::testing::AssertionFailure() << "bad box in band at " << bandStart;
            // Equality fails too: 0 to 4 followed by 4 to 8 in one band should have been the
            // single box 0 to 8.
            if (bandEnd > bandStart && boxes[bandEnd - 1].x2 >= b.x1)
                return ::testing::AssertionFailure() << "boxes touch or overlap at " << bandEnd;
            ++bandEnd;
        }
        if (havePrevious) {
            // Also catches bands in the wrong order, because a band that starts above the previous
            // one starts above that band's bottom as well.
            if (boxes[previousStart].y2 > boxes[bandStart].y1)
                return ::testing::AssertionFailure() << "bands overlap at " << bandStart;
            // Only bands that meet exactly are candidates for joining. Rows 0 to 1 and 1 to 2,
            // both spanning columns 0 to 4, must be one box; with an empty row between them they
            // rightly stay apart.
            bool same = boxes[previousStart].y2 == boxes[bandStart].y1 &&
                        previousEnd - previousStart == bandEnd - bandStart;
            for (std::size_t i = 0; same && i < bandEnd - bandStart; ++i)
                same = boxes[previousStart + i].x1 == boxes[bandStart + i].x1 &&
                       boxes[previousStart + i].x2 == boxes[bandStart + i].x2;
            if (same)
                return ::testing::AssertionFailure() << "bands not joined at " << bandStart;
        }
        havePrevious = true;
        previousStart = bandStart;
        previousEnd = bandEnd;
        bandStart = bandEnd;
    }
    return ::testing::AssertionSuccess();
}

RegionBox ModelBounds(const Pixels& pixels)
{
    RegionBox box{0, 0, 0, 0};
    bool any = false;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (pixels.test(y * kSide + x)) {
                const int px = x + kOrigin, py = y + kOrigin;
                // The first pixel has to seed the box. Growing from the initial zeros would pull
                // the origin in: a lone pixel 5,5 would give 0,0,6,6 instead of 5,5,6,6. With no
                // pixels the zeros stay, which is what Bounds gives for an empty region.
                if (!any)
                    box = RegionBox{px, py, px + 1, py + 1};
                box = RegionBox{std::min(box.x1, px), std::min(box.y1, py), std::max(box.x2, px + 1),
                                std::max(box.y2, py + 1)};
                any = true;
            }
    return box;
}

RegionSet Build(const std::vector<Rect>& rects)
{
    RegionSet region;
    for (const Rect& r : rects) {
        RegionSet one;
        EXPECT_TRUE(one.SetRect(r.left, r.top, r.right, r.bottom));
        // The destination is also the first source, so each build exercises in-place union as
        // well. An empty rectangle must succeed and add nothing.
        EXPECT_TRUE(region.Combine(region, one, kCombineOr));
    }
    return region;
}

std::vector<Rect> RandomRects(std::mt19937& random)
{
    // Coordinates run from -8 to 20. The strip added below reaches three rows further, to 23 at
    // most, which still lies within the square's exclusive edge at 24.
    std::uniform_int_distribution<int> count(0, 6), coordinate(kOrigin, kOrigin + kSide - 4), shape(0, 5);
    std::vector<Rect> rects(static_cast<std::size_t>(count(random)));
    for (Rect& r : rects) {
        // A braced list is evaluated left to right, so the four draws always land in the same
        // fields for a given random state. The corners are left unsorted, which feeds swapped
        // rectangles to SetRect.
        r = {coordinate(random), coordinate(random), coordinate(random), coordinate(random)};
        if (shape(random) == 0)
            r.right = r.left;  // empty
    }
    if (!rects.empty() && shape(random) == 1) {
        // Nested and touching neighbours of the first box.
        const Rect f = rects[0];
        // A three-row strip directly under the first box with the same columns, so the two must
        // merge into one band if nothing else interferes. A first box of 0,0,4,2 gives 0,2,4,5.
        rects.push_back({std::min(f.left, f.right), std::max(f.top, f.bottom), std::max(f.left, f.right),
                         std::max(f.top, f.bottom) + 3});
        // A single pixel at the midpoint, which a union has to absorb: for 0,0,4,2 it is the pixel
        // 2,1.
        rects.push_back(
            {(f.left + f.right) / 2, (f.top + f.bottom) / 2, (f.left + f.right) / 2 + 1, (f.top + f.bottom) / 2 + 1});
    }
    return rects;
}

TEST(RegionSet, CombineAgreesWithPixelModelInEveryModeAndAliasing)
{
    std::mt19937 random(12);
    constexpr std::array kModes = {kCombineAnd, kCombineOr, kCombineXor, kCombineDiff, kCombineCopy};
    for (int round = 0; round < 400; ++round) {
        const std::vector<Rect> rectsA = RandomRects(random), rectsB = RandomRects(random);
        const Pixels pixelsA = Paint(rectsA), pixelsB = Paint(rectsB);
        for (int mode : kModes) {
            const Pixels expected = Model(mode, pixelsA, pixelsB);
            for (int aliasing = 0; aliasing < 3; ++aliasing) {
                SCOPED_TRACE(::testing::Message()
                             << "round " << round << " mode " << mode << " aliasing " << aliasing);
                // Both sources are rebuilt for each aliasing case because Combine overwrites one
                // of them when the destination is a or b. The expected pixels come from the
                // rectangles, so they are unaffected.
                RegionSet a = Build(rectsA), b = Build(rectsB), fresh;
                RegionSet& destination = aliasing == 0 ? fresh : (aliasing == 1 ? a : b);
                ASSERT_TRUE(destination.Combine(a, b, mode));
                EXPECT_EQ(PaintRegion(destination), expected);
                EXPECT_TRUE(IsCanonical(destination));
                // One box or several is read from the result's own list. That is sound only
                // because the canonical form, checked just above, never splits a plain rectangle.
                const int expectedType = expected.none()                   ? kRegionNull
                                         : destination.Boxes().size() == 1 ? kRegionSimple
                                                                           : kRegionComplex;
                EXPECT_EQ(destination.Type(), expectedType);
                // Named locals are needed, since std::tie binds only to lvalues.
                const RegionBox bounds = destination.Bounds(), model = ModelBounds(expected);
                EXPECT_EQ(std::tie(bounds.x1, bounds.y1, bounds.x2, bounds.y2),
                          std::tie(model.x1, model.y1, model.x2, model.y2));
            }
        }
        // A source combined with itself.
        RegionSet self = Build(rectsA);
        // Here destination and both sources are one object, so an implementation that wrote before
        // it had finished reading would show up.
        ASSERT_TRUE(self.Combine(self, self, kCombineXor));
        EXPECT_TRUE(self.IsEmpty());
    }
}

TEST(RegionSet, EqualPixelSetsGiveEqualListsWhateverTheBuildingOrder)
{
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::vector<Rect> rects = RandomRects(random);
        const RegionSet forwards = Build(rects);
        std::shuffle(rects.begin(), rects.end(), random);
        RegionSet shuffled = Build(rects);
        // The same pixels once more, built from single-pixel boxes.
        std::vector<Rect> pixels;
        const Pixels painted = Paint(rects);
        // Bit i becomes the one-pixel box at x = i % 32 - 8, y = i / 32 - 8. Going up in i gives
        // row by row order, left to right, which the first build below relies on.
        for (int i = 0; i < kSide * kSide; ++i)
            if (painted.test(i))
                pixels.push_back(
                    {i % kSide + kOrigin, i / kSide + kOrigin, i % kSide + kOrigin + 1, i / kSide + kOrigin + 1});
        // In y-x order first, as bitmap rows are added, then in any order.
        const RegionSet fromRows = Build(pixels);
        std::shuffle(pixels.begin(), pixels.end(), random);
        const RegionSet fromPixels = Build(pixels);
        EXPECT_TRUE(IsCanonical(fromRows));
        EXPECT_TRUE(forwards.Equals(fromRows));
        EXPECT_TRUE(forwards.Equals(shuffled));
        EXPECT_TRUE(forwards.Equals(fromPixels));
        EXPECT_EQ(forwards.Boxes().size(), fromPixels.Boxes().size());
    }
}

TEST(RegionSet, BoxByBoxBuildsOfBitmapRowsKeepTheCanonicalCount)
{
    // Rows 0xF0 and 0xF0 of an 8-pixel-wide bitmap: one box; 0xF0 then 0x0F: two bands.
    RegionSet same = Build({{0, 0, 0, 0}, {0, 0, 4, 1}, {0, 1, 4, 2}});
    EXPECT_EQ(same.Type(), kRegionSimple);
    EXPECT_EQ(same.Boxes().size(), 1u);
    // The two boxes meet only at the corner 4,1. Their columns differ, so the bands cannot join.
    RegionSet shifted = Build({{0, 0, 0, 0}, {0, 0, 4, 1}, {4, 1, 8, 2}});
    EXPECT_EQ(shifted.Type(), kRegionComplex);
    EXPECT_EQ(shifted.Boxes().size(), 2u);
    // A band that joined the one above splits again when a later box reaches into it.
    RegionSet split = Build({{0, 0, 2, 1}, {0, 1, 2, 2}, {5, 1, 7, 2}});
    EXPECT_TRUE(IsCanonical(split));
    EXPECT_EQ(PaintRegion(split), Paint({{0, 0, 2, 2}, {5, 1, 7, 2}}));
}

TEST(RegionSet, RectanglesPointsAndTests)
{
    RegionSet region;
    ASSERT_TRUE(region.SetRect(10, 20, 5, 8));  // corners swapped
    EXPECT_EQ(region.Type(), kRegionSimple);
    const RegionBox box = region.Bounds();
    EXPECT_EQ(std::tie(box.x1, box.y1, box.x2, box.y2), std::make_tuple(5, 8, 10, 20));
    EXPECT_TRUE(region.ContainsPoint(5, 8));
    EXPECT_FALSE(region.ContainsPoint(10, 8));
    EXPECT_FALSE(region.ContainsPoint(5, 20));
    // Shares exactly one pixel with the region, 9,19. The next probe starts at x = 10, the
    // exclusive right edge, and so only touches it.
    EXPECT_TRUE(region.IntersectsRect(9, 19, 30, 30));
    EXPECT_FALSE(region.IntersectsRect(10, 0, 30, 30));
    EXPECT_FALSE(region.IntersectsRect(6, 9, 6, 12));  // an empty rectangle

    // Replaces the earlier rectangle. Zero width gives the null region, whose bounds are all zero
    // and not the 3,3,3,9 passed in.
    ASSERT_TRUE(region.SetRect(3, 3, 3, 9));
    EXPECT_EQ(region.Type(), kRegionNull);
    const RegionBox empty = region.Bounds();
    EXPECT_EQ(std::tie(empty.x1, empty.y1, empty.x2, empty.y2), std::make_tuple(0, 0, 0, 0));

    // Point and rectangle tests on a complex region against the model.
    const std::vector<Rect> rects = {{-4, -4, 2, 3}, {6, 0, 9, 12}, {0, 10, 20, 11}};
    const RegionSet complex = Build(rects);
    const Pixels pixels = Paint(rects);
    for (int y = kOrigin; y < kOrigin + kSide; ++y)
        for (int x = kOrigin; x < kOrigin + kSide; ++x) {
            EXPECT_EQ(complex.ContainsPoint(x, y), pixels.test((y - kOrigin) * kSide + (x - kOrigin)));
            // A 3 by 2 probe slides over the square. Near the right and bottom edges Paint cuts it
            // off, which does no harm because the region ends well inside.
            const bool any = (pixels & Paint({{x, y, x + 3, y + 2}})).any();
            EXPECT_EQ(complex.IntersectsRect(x, y, x + 3, y + 2), any) << x << "," << y;
        }
}

TEST(RegionSet, CoordinateLimitLeavesTheRegionAsItWas)
{
    constexpr std::int64_t limit = kRegionCoordinateLimit;
    RegionSet region;
    EXPECT_FALSE(region.SetRect(0, 0, limit + 1, 4));
    // The limit itself is allowed on both sides. Moving by 1 would push the right edge past it,
    // and the unchanged left edge shows that a refused move is not applied in part.
    ASSERT_TRUE(region.SetRect(-limit, 0, limit, 4));
    EXPECT_FALSE(region.Offset(1, 0));
    EXPECT_EQ(region.Bounds().x1, -limit);
    ASSERT_TRUE(region.SetRect(0, 0, 10, 10));
    // The bottom edge lands exactly on the limit: 10 + (limit - 10).
    ASSERT_TRUE(region.Offset(-5, limit - 10));
    EXPECT_EQ(region.Bounds().y2, limit);
    EXPECT_FALSE(region.Offset(0, 1));
    EXPECT_EQ(region.Bounds().x1, -5);
}

TEST(RegionSet, ClipSpanAndRowBuilder)
{
    const std::vector<Rect> rects = {{0, 0, 4, 2}, {6, 0, 9, 3}, {-3, 5, 12, 6}};
    const RegionSet region = Build(rects);
    const Pixels pixels = Paint(rects);
    // Clipping every span of the square reproduces the region, and the clipped runs feed a
    // builder that gives back the same canonical region.
    RegionSet rebuilt;
    RegionBuilder builder(rebuilt);
    Pixels clipped;
    struct Both {
        RegionBuilder* builder;
        Pixels* pixels;
    } both{&builder, &clipped};
    // The sink is a plain function with a context pointer, so the lambda captures nothing and
    // reaches the builder and bitmap through Both, which must stay alive while spans are clipped.
    const SpanSink tee{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                           auto* b = static_cast<Both*>(context);
                           b->builder->AddSpan(y, x1, x2);
                           for (int x = x1; x < x2; ++x)
                               b->pixels->set((y - kOrigin) * kSide + (x - kOrigin));
                       },
                       &both};
    // Rows must go upwards in y, because the builder refuses spans that step back, as the second
    // half of the test shows. Row 0 yields two runs, 0 to 4 and 6 to 9; row 2 only the latter.
    for (int y = kOrigin; y < kOrigin + kSide; ++y)
        region.ClipSpan(y, kOrigin, kOrigin + kSide, tee);
    ASSERT_TRUE(builder.Finish());
    EXPECT_EQ(clipped, pixels);
    EXPECT_TRUE(rebuilt.Equals(region));

    RegionSet unordered;
    RegionBuilder bad(unordered);
    bad.AddSpan(3, 0, 2);
    // Row 2 after row 3 breaks the order. The failure is reported by Finish, not by AddSpan, and
    // the target region stays empty.
    bad.AddSpan(2, 0, 2);
    EXPECT_FALSE(bad.Finish());
    EXPECT_TRUE(unordered.IsEmpty());
}

}  // namespace
}  // namespace win32::gdi
