// Edge cases of the region algebra, one table, and what happens when memory runs out.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "render/region/mi_region.h"
#include "render/region/region_alloc.h"
#include "server/os/memory.h"
#include "tests/render/region/region_oracle.h"

namespace {

using region_oracle::FromBoxes;
using region_oracle::Holds;
using region_oracle::MakeRegion;
using region_oracle::RegionBoxes;
using region_oracle::RegionPtr;

// Checks the region operations three ways: hand-computed boxes, pixel sets from region_oracle, and
// allocators that fail. Each kEdgeCases entry carries its own check, and one test runs them in
// turn. Two larger tests apply the operations to fresh destinations and to destinations that are
// also inputs, then compare the result with the same operation on painted pixels. The allocation
// tests replace the global regionAllocator through a scoped AllocatorSwap. Where failure ends the
// process, the swap happens inside the death test's child, so the parent's allocator is untouched.
constexpr int KindUnsorted = 6;

// The boxes may come in any order, since KindUnsorted promises no banding.
RegionPtr Boxes(const std::vector<Box>& boxes)
{
    return FromBoxes(boxes, KindUnsorted);
}

// An empty region needs both parts: data pointing at the one shared EmptyRegionData, compared by
// address, and extents whose two corners coincide at x, y. A null data pointer means something
// else, a region of exactly one box.
bool IsEmptyAt(const RegionRecord* region, int x, int y)
{
    return region->data == &EmptyRegionData &&
           region->extents == (Box{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
}

struct EdgeCase {
    const char* name;
    // Holds the assertions themselves. A fatal ASSERT in here returns from this function only, so
    // the table goes on with the next case.
    std::function<void()> check;
};

const EdgeCase kEdgeCases[] = {
    {"touching extents intersect to nothing at the destination's old corner",
     [] {
         // Boxes exclude their right edge, so 0..10 and 10..20 meet at x = 10 without sharing a
         // pixel.
         RegionPtr a = MakeRegion(Box{0, 0, 10, 10}), b = MakeRegion(Box{10, 0, 20, 10});
         // The corner 5, 6 differs from both inputs, which shows that the empty result takes it
         // from the destination's previous extents.
         RegionPtr out = MakeRegion(Box{5, 6, 7, 8});
         miRgnIntersect(out.get(), a.get(), b.get());
         EXPECT_TRUE(IsEmptyAt(out.get(), 5, 6));
         // The extents are 0..10 and 10..14 in x, so they only touch, this time with several boxes
         // on each side.
         RegionPtr multi = Boxes({{0, 0, 4, 4}, {6, 6, 10, 10}}), beside = Boxes({{10, 0, 12, 2}, {10, 8, 14, 9}});
         // The destination is also the first input, so its old corner 0, 0 must outlive the
         // operation.
         miRgnIntersect(multi.get(), multi.get(), beside.get());
         EXPECT_TRUE(IsEmptyAt(multi.get(), 0, 0));
     }},
    {"side by side boxes join without overlap; one shared column is an overlap",
     [] {
         // A second box from 10 starts where the first ends; from 9 it shares column 9 with it.
         for (int secondX : {10, 9}) {
             SCOPED_TRACE(secondX);
             RegionPtr region = MakeRegion();
             RegionPtr left = MakeRegion(Box{0, 0, 10, 10});
             RegionPtr right = MakeRegion(Box{static_cast<std::int16_t>(secondX), 0, 20, 10});
             miRgnAppend(region.get(), left.get());
             miRgnAppend(region.get(), right.get());
             // Starts as the opposite of the expected answer, true for 10 and false for 9, so
             // validation has to write the flag in both cases.
             bool overlap = secondX == 10;
             miRgnValidate(region.get(), &overlap);
             EXPECT_EQ(overlap, secondX == 9);
             EXPECT_EQ(RegionBoxes(region.get()), std::vector<Box>{(Box{0, 0, 20, 10})});
             // A single box lives in extents alone, with no block behind it.
             EXPECT_EQ(region->data, nullptr);
             RegionPtr joined = MakeRegion();
             miRgnUnion(joined.get(), left.get(), right.get());
             EXPECT_EQ(joined->data, nullptr);
             EXPECT_EQ(joined->extents, (Box{0, 0, 20, 10}));
         }
     }},
    {"vertically adjacent boxes with one span coalesce, with two spans stay two bands",
     [] {
         // Both boxes span 0..10 and meet at y = 5, so they can become one box from 0 to 9. The
         // box in the next line reaches 11, and that one column is enough to keep the bands apart.
         RegionPtr top = MakeRegion(Box{0, 0, 10, 5}), same = MakeRegion(Box{0, 5, 10, 9});
         RegionPtr other = MakeRegion(Box{0, 5, 11, 9}), out = MakeRegion();
         miRgnUnion(out.get(), top.get(), same.get());
         EXPECT_EQ(out->data, nullptr);
         EXPECT_EQ(out->extents, (Box{0, 0, 10, 9}));
         miRgnUnion(out.get(), top.get(), other.get());
         EXPECT_EQ(RegionBoxes(out.get()), (std::vector<Box>{{0, 0, 10, 5}, {0, 5, 11, 9}}));
     }},
    {"a region minus itself is empty; minus a disjoint region it is unchanged",
     [] {
         // Two bands: two boxes over rows 0 to 10, then one box over rows 10 to 12.
         RegionPtr a = Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 10, 25, 12}});
         RegionPtr out = MakeRegion(Box{3, 4, 5, 6});
         miRgnSubtract(out.get(), a.get(), a.get());
         EXPECT_TRUE(IsEmptyAt(out.get(), 3, 4));
         // Starts at 100 in both directions, while the minuend ends at 30 and 12, so even the
         // extents are apart.
         RegionPtr far = Boxes({{100, 100, 110, 110}, {120, 100, 130, 110}});
         // The destination is still the empty region left by the subtraction above and must be
         // filled again.
         miRgnSubtract(out.get(), a.get(), far.get());
         EXPECT_EQ(RegionBoxes(out.get()), RegionBoxes(a.get()));
         EXPECT_EQ(out->extents, a->extents);
     }},
    {"a result of one box has no block and the box as extents",
     [] {
         // The second region ends at 15, inside the gap between 10 and 20, so only the first box
         // survives.
         RegionPtr a = Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}}), b = MakeRegion(Box{0, 0, 15, 10});
         // Starts with room for 10 boxes, so the null data expected below shows that the block was
         // given up.
         RegionPtr out = MakeRegion(nullptr, 10);
         miRgnIntersect(out.get(), a.get(), b.get());
         EXPECT_EQ(out->data, nullptr);
         EXPECT_EQ(out->extents, (Box{0, 0, 10, 10}));
     }},
    {"translating far out of range empties the region, its corner clamped",
     [] {
         RegionPtr region = MakeRegion(Box{0, 0, 10, 10});
         // Both x edges, 40000 and 40010, clamp to 32767, which leaves no width. The y of the
         // corner stays 0.
         miRgnTranslate(region.get(), 40000, 0);
         EXPECT_TRUE(IsEmptyAt(region.get(), 32767, 0));
     }},
    {"translating across 32767 clamps boxes and drops those wholly beyond",
     [] {
         // After a move by 30 the first box is 32730..32750. The second would be 32770..32790,
         // wholly past the limit, and is dropped. The third would end at 32790 and is cut at
         // 32767.
         RegionPtr region = Boxes({{32700, 0, 32720, 10}, {32740, 0, 32760, 10}, {32700, 10, 32760, 20}});
         miRgnTranslate(region.get(), 30, 0);
         EXPECT_EQ(RegionBoxes(region.get()), (std::vector<Box>{{32730, 0, 32750, 10}, {32730, 10, 32767, 20}}));
         EXPECT_EQ(region->extents, (Box{32730, 0, 32767, 20}));
         // Bands that clamping makes equal are joined.
         RegionPtr equal = Boxes({{32700, 0, 32740, 10}, {32700, 10, 32760, 20}});
         // The right edges 32770 and 32790 both become 32767. The two bands then share the span
         // 32730..32767 and collapse into one box of rows 0 to 20.
         miRgnTranslate(equal.get(), 30, 0);
         EXPECT_EQ(equal->data, nullptr);
         EXPECT_EQ(equal->extents, (Box{32730, 0, 32767, 20}));
     }},
    {"a box that ends on the limit after a move is dropped, not kept without area",
     [] {
         RegionPtr region = Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}});
         // The first box's right edge lands on 10 - 32777 = -32767 and the box goes. The second
         // moves to 20 - 32777 = -32757 and 30 - 32777 = -32747, and as the only box left it needs
         // no block.
         miRgnTranslate(region.get(), -32777, 0);
         EXPECT_EQ(region->data, nullptr);
         EXPECT_EQ(region->extents, (Box{-32757, 0, -32747, 10}));
     }},
    {"rectangles without width are dropped; those past 32767 are clamped",
     [] {
         // The fields are x, y, width and height. The first has no width and the third no height;
         // the second would end at 32000 + 1000 = 33000 and is clamped to 32767.
         const RegionRectangle rectangles[] = {{0, 0, 0, 10}, {32000, 0, 1000, 10}, {5, 5, 10, 0}};
         RegionPtr region(miRgnFromRects(3, rectangles, KindUnsorted));
         EXPECT_EQ(region->data, nullptr);
         EXPECT_EQ(region->extents, (Box{32000, 0, 32767, 10}));
         RegionPtr none(miRgnFromRects(2, rectangles, KindUnsorted));
         EXPECT_EQ(none->data, nullptr);  // the second rectangle alone
         // Only the rectangle without width is passed, so nothing is left.
         RegionPtr dropped(miRgnFromRects(1, rectangles, KindUnsorted));
         EXPECT_FALSE(miRgnNotEmpty(dropped.get()));
     }},
    {"a rectangle test one column out is Part; inside one box it is In",
     [] {
         RegionPtr region = Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 10, 30, 20}});
         // The first box needs column 30, which the region lacks. The second lies within the box
         // 20..30. The third fits the extents exactly but crosses the gap 10..20 in the upper
         // band.
         const Box out{0, 10, 31, 20}, inside{21, 2, 29, 8}, across{0, 0, 30, 20};
         EXPECT_EQ(miRgnRectIn(region.get(), &out), RegionRectPart);
         EXPECT_EQ(miRgnRectIn(region.get(), &inside), RegionRectIn);
         EXPECT_EQ(miRgnRectIn(region.get(), &across), RegionRectPart);
         // Its corner is a point of the region, yet a box of zero width is reported as Out.
         const Box noArea{5, 5, 5, 9};
         EXPECT_EQ(miRgnRectIn(region.get(), &noArea), RegionRectOut);
     }},
    {"points on the right or bottom edge are outside",
     [] {
         RegionPtr one = MakeRegion(Box{0, 0, 10, 10});
         RegionPtr two = Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}});
         // Covers both representations: one box held in extents, and several held in a block.
         for (const RegionRecord* region : {one.get(), two.get()}) {
             Box found{};
             EXPECT_FALSE(miRgnPointIn(region, 10, 5, &found));
             EXPECT_FALSE(miRgnPointIn(region, 5, 10, &found));
             // Pixel 9, 9 is the last one inside, and the box that contains it is handed back
             // through the last argument.
             EXPECT_TRUE(miRgnPointIn(region, 9, 9, &found));
             EXPECT_EQ(found, (Box{0, 0, 10, 10}));
         }
     }},
    {"appending in reverse band order and validating equals appending in order",
     [] {
         // The last two boxes share one pixel, column 2 of row 14, so validation has to split them
         // into bands as well as sort.
         const std::vector<Box> boxes = {{0, 0, 10, 5}, {20, 0, 25, 5}, {5, 5, 30, 9}, {0, 12, 3, 15}, {2, 14, 8, 20}};
         RegionPtr forward = MakeRegion(), backward = MakeRegion();
         for (std::size_t i = 0; i < boxes.size(); ++i) {
             // Takes the boxes from the front for one region and from the back for the other, so
             // both receive the same set.
             RegionPtr a = MakeRegion(boxes[i]), b = MakeRegion(boxes[boxes.size() - 1 - i]);
             miRgnAppend(forward.get(), a.get());
             miRgnAppend(backward.get(), b.get());
         }
         bool overlap = false;
         miRgnValidate(forward.get(), &overlap);
         EXPECT_TRUE(overlap);  // the last two share pixels
         miRgnValidate(backward.get(), &overlap);
         EXPECT_TRUE(overlap);
         EXPECT_EQ(RegionBoxes(forward.get()), RegionBoxes(backward.get()));
         EXPECT_EQ(forward->extents, backward->extents);
         // The check returns null when it finds no fault and a message otherwise.
         EXPECT_EQ(miRgnCheck(forward.get(), RegionCheck::Coalesced), nullptr);
     }},
    {"validation widens the extents to a later band further left",
     [] {
         // The upper band starts at x = 10 and the lower at 0, so the left extent cannot be taken
         // from the first band alone.
         RegionPtr region = Boxes({{10, 0, 20, 5}, {0, 10, 5, 15}});
         EXPECT_EQ(region->extents, (Box{0, 0, 20, 15}));
     }},
    {"growing a 600-box region by one gives 850 boxes of room, a 100-box one 200",
     [] {
         // The smaller region doubles, 100 + 100 = 200, while the larger gains a fixed 250, 600 +
         // 250 = 850, although each asks for one more box.
         for (auto [count, capacity] : {std::pair{600, 850}, std::pair{100, 200}}) {
             std::vector<Box> boxes;
             for (int i = 0; i < count; ++i)
                 boxes.push_back(Box{0, static_cast<std::int16_t>(2 * i), 1, static_cast<std::int16_t>(2 * i + 1)});
             // The boxes were built top to bottom with an empty row between them, so the banded
             // ordering holds and no two bands can merge, which would lower the count.
             RegionPtr region = FromBoxes(boxes, RegionOrderingYXBanded);
             ASSERT_EQ(region->data->count, count);
             miRgnGrowData(region.get(), 1);
             EXPECT_EQ(region->data->capacity, capacity);
             EXPECT_EQ(region->data->count, count);
         }
     }},
    {"a box without area makes an empty region at its corner everywhere",
     [] {
         // The first has x1 equal to x2, the second has x1 greater than x2. Both count as empty,
         // and the corner kept is x1, y1 as given, not the smaller of each pair.
         const Box flat{4, 7, 4, 20}, backwards{9, 3, 2, 8};
         RegionPtr created = MakeRegion(flat);
         EXPECT_TRUE(IsEmptyAt(created.get(), 4, 7));
         // This record is on the stack, so it is set up and released with the init and uninit
         // calls instead of being owned by a RegionPtr.
         RegionRecord embedded;
         miRgnInit(&embedded, &backwards, 0);
         EXPECT_TRUE(IsEmptyAt(&embedded, 9, 3));
         miRgnUninit(&embedded);
         RegionPtr reset = Boxes({{0, 0, 1, 1}, {2, 2, 3, 3}});
         miRgnReset(reset.get(), &backwards);
         EXPECT_TRUE(IsEmptyAt(reset.get(), 9, 3));
         RegionPtr other = MakeRegion(Box{0, 0, 50, 50});
         // The corner comes from the bounding box, 4, 7, and replaces the 9, 3 left by the reset.
         miRgnInverse(reset.get(), other.get(), &flat);
         EXPECT_TRUE(IsEmptyAt(reset.get(), 4, 7));
     }},
    {"a banded list with touching boxes is merged, and a wrapped one is validated",
     [] {
         // The first two rectangles meet at x = 10 and must be merged even though the caller
         // declares the list banded.
         const RegionRectangle touching[] = {{0, 0, 10, 10}, {10, 0, 10, 10}, {30, 0, 5, 10}};
         RegionPtr merged(miRgnFromRects(3, touching, RegionOrderingYXBanded));
         EXPECT_EQ(RegionBoxes(merged.get()), (std::vector<Box>{{0, 0, 20, 10}, {30, 0, 35, 10}}));
         const Box whole{0, 0, 20, 10};
         // This box crosses the former seam at x = 10.
         EXPECT_EQ(miRgnRectIn(merged.get(), &whole), RegionRectIn);
         // 32760 + 20 wraps in 16 bits, so such a list can pass as banded upstream.
         const RegionRectangle wrapped[] = {{0, 32760, 10, 20}, {0, 5, 10, 10}, {5, 5, 10, 3}};
         // The first rectangle is the lowest, so the list is not banded. Rows 5 to 8 hold 0..10
         // and 5..15, which join into 0..15; rows 8 to 15 keep 0..10; the bottom edge 32760 + 20
         // is clamped to 32767.
         RegionPtr fixed(miRgnFromRects(3, wrapped, RegionOrderingYXBanded));
         EXPECT_EQ(RegionBoxes(fixed.get()), (std::vector<Box>{{0, 5, 15, 8}, {0, 8, 10, 15}, {0, 32760, 10, 32767}}));
         EXPECT_EQ(miRgnCheck(fixed.get(), RegionCheck::Coalesced), nullptr);
     }},
};

TEST(RegionEdges, Table)
{
    for (const EdgeCase& c : kEdgeCases) {
        // Puts the entry's name on each failure, since all cases run in one test.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// A region of many bands (a parent's clip list around a grid of children) against small
// regions above it, over its first, middle and last bands, touching them, below it, and wider
// than it: the bands passed over before the other region begins are copied or dropped whole,
// and the band after them still joins the last of them when it matches. Every operation, both
// ways round, written into a new region and into either input, against the pixels.
TEST(RegionEdges, ManyBandsAgainstASmallRegion)
{
    constexpr int Unsorted = 6;  // the protocol's ordering of a rectangle list in no order
    // Must hold the coordinates of every box below; the widest reaches from -8 to 87.
    const region_oracle::Universe universe{-8, -8, 96};
    // Lies above the grid and removes nothing, but gives the subtrahend a band that ends before
    // the minuend begins.
    std::vector<Box> holes{{0, -8, 80, 0}};
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const auto x = static_cast<std::int16_t>(column * 10);
            const auto y = static_cast<std::int16_t>(row * 10);
            holes.push_back(Box{x, y, static_cast<std::int16_t>(x + 8), static_cast<std::int16_t>(y + 8)});
        }
    }
    // Cutting 8 by 8 holes at a step of 10 leaves two bands per row: eight bars of width 2 over
    // eight rows of pixels, then a full-width strip two high.
    RegionPtr grid = MakeRegion(Box{0, 0, 80, 80});
    RegionPtr cut = FromBoxes(holes, Unsorted);
    miRgnSubtract(grid.get(), grid.get(), cut.get());
    const region_oracle::Pixels gridPixels = region_oracle::Paint(universe, grid.get());
    ASSERT_TRUE(Holds(grid.get(), gridPixels));
    // Eight rows of 8 + 1 boxes make 72. A smaller count would mean that the grid no longer has
    // the many bands this test depends on.
    ASSERT_GT(grid->data->count, 60);

    const std::vector<std::vector<Box>> smalls = {
        {{2, -6, 6, -2}},  // wholly above
        {{0, 0, 80, 2}},  // over the first band
        {{30, 41, 38, 47}},  // inside one band's gap
        {{28, 38, 40, 50}},  // over three bands
        {{0, 8, 80, 10}},  // exactly one full-width band: the bands around it then match
        {{0, 10, 80, 18}},  // a band's gaps filled: it joins the full band above
        {{0, -2, 80, 0}},  // a full-width band just above the first, which it then joins
        {{8, 8, 10, 20}, {40, 60, 42, 70}},  // two boxes, in the gaps and over bands
        {{0, 78, 80, 80}},  // the last band
        {{10, 80, 20, 86}},  // touching the bottom
        {{-4, 84, 4, 87}},  // wholly below
        {{-8, 30, 87, 32}},  // wider than the grid
        {{79, 0, 80, 80}},  // the last column, every band
    };
    for (const std::vector<Box>& boxes : smalls) {
        SCOPED_TRACE(::testing::PrintToString(boxes.front()));
        RegionPtr small = FromBoxes(boxes, Unsorted);
        const region_oracle::Pixels smallPixels = region_oracle::Paint(universe, small.get());
        struct Operation {
            const char* name;
            // The three operations share this form: destination, first input, second input.
            bool (*op)(RegionRecord*, const RegionRecord*, const RegionRecord*);
            std::function<region_oracle::Pixels(const region_oracle::Pixels&, const region_oracle::Pixels&)> model;
        };
        const Operation operations[] = {
            {"intersect", miRgnIntersect, [](const auto& a, const auto& b) { return a & b; }},
            {"union", miRgnUnion, [](const auto& a, const auto& b) { return a | b; }},
            {"subtract", miRgnSubtract, [](const auto& a, const auto& b) { return a - b; }},
        };
        for (const Operation& operation : operations) {
            SCOPED_TRACE(operation.name);
            // The order matters for subtraction, where grid minus small and small minus grid
            // differ, and for which input's bands begin first.
            for (bool gridFirst : {true, false}) {
                const RegionRecord* a = gridFirst ? grid.get() : small.get();
                const RegionRecord* b = gridFirst ? small.get() : grid.get();
                const region_oracle::Pixels expected = gridFirst ? operation.model(gridPixels, smallPixels)
                                                                 : operation.model(smallPixels, gridPixels);
                RegionPtr fresh = MakeRegion();
                operation.op(fresh.get(), a, b);
                EXPECT_TRUE(Holds(fresh.get(), expected)) << (gridFirst ? "grid first" : "grid second");
                // Works on copies, because the grid and the small region are used again in later
                // rounds.
                RegionPtr first = MakeRegion(), second = MakeRegion();
                miRgnCopy(first.get(), a);
                miRgnCopy(second.get(), b);
                operation.op(first.get(), first.get(), b);
                EXPECT_TRUE(Holds(first.get(), expected)) << "into the first input";
                // The first copy now holds the previous result and has to be refilled before it
                // serves as an input again.
                miRgnCopy(first.get(), a);
                operation.op(second.get(), first.get(), second.get());
                EXPECT_TRUE(Holds(second.get(), expected)) << "into the second input";
            }
        }
    }
}

// A subtraction into its own minuend rewrites only the bands the subtrahend reaches and moves
// the rest; it must leave the same boxes and extents as one into a new region.
TEST(RegionEdges, SubtractionInPlaceMatchesACopy)
{
    const region_oracle::Universe universe{-8, -8, 112};
    // Bands of differing spans, the outermost edges held by single bands in the middle.
    const std::vector<Box> stairs{{10, 0, 60, 10},  {0, 10, 20, 20},  {30, 10, 50, 20}, {10, 20, 60, 30},
                                  {10, 30, 90, 40}, {10, 40, 60, 50}, {20, 50, 40, 60}, {10, 60, 60, 70}};
    std::vector<Box> slits;
    // Cuts 17 slits of width 1 at x = 11, 14 and so on to 59, all in the band of rows 40 to 50.
    // That one box becomes 19, a strip above, 17 pieces and a strip below, so the region grows
    // from 8 boxes to 26.
    for (int x = 11; x < 60; x += 3)
        slits.push_back(Box{static_cast<std::int16_t>(x), 41, static_cast<std::int16_t>(x + 1), 49});
    struct Case {
        const char* name;
        std::vector<Box> minuend;
        std::vector<Box> subtrahend;
    };
    // The cases vary where the subtrahend starts and ends and whether the bands at its borders
    // match afterwards. In the one that joins both neighbours, removing 60..90 from rows 30 to 40
    // leaves 10..60, the span of the bands above and below, so the three become one from 20 to 50.
    const Case cases[] = {
        {"wholly above", stairs, {{0, -6, 90, -2}}},
        {"wholly below", stairs, {{0, 72, 90, 80}}},
        {"in a gap of one band", stairs, {{22, 12, 28, 18}}},
        {"inside one band", stairs, {{30, 32, 40, 38}}},
        {"over the first band", stairs, {{0, 0, 90, 4}}},
        {"touching the first band from above", stairs, {{0, -4, 90, 0}}},
        {"over the last band", stairs, {{20, 66, 30, 70}}},
        {"touching the last band from below", stairs, {{0, 70, 90, 74}}},
        {"spanning all", stairs, {{-4, -4, 100, 80}}},
        {"spanning all bands, narrow", stairs, {{30, -4, 32, 80}}},
        {"empty", stairs, {}},
        {"equal to the minuend", stairs, stairs},
        {"the band with the right edge", stairs, {{60, 30, 90, 40}}},
        {"the band with the left edge", stairs, {{0, 10, 10, 20}}},
        {"a band's difference joins both neighbours", stairs, {{60, 30, 90, 40}, {40, 50, 60, 60}, {10, 50, 20, 60}}},
        {"the gap filled joins the bands around",
         {{0, 0, 40, 10}, {0, 10, 10, 20}, {20, 10, 40, 20}, {0, 20, 40, 30}},
         {{0, 10, 40, 20}}},
        {"one box left", stairs, {{-4, -4, 100, 60}, {-4, 62, 100, 80}}},
        {"more boxes than the block holds", stairs, slits},
        {"two bands only", {{0, 0, 10, 10}, {20, 0, 30, 10}}, {{5, 2, 25, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionPtr minuend = Boxes(c.minuend);
        // An empty list is turned into an empty region directly, without going through the box
        // conversion.
        RegionPtr subtrahend = c.subtrahend.empty() ? MakeRegion() : Boxes(c.subtrahend);
        // A minuend of one box has no block of bands to rewrite, so each case must start with
        // several.
        ASSERT_NE(minuend->data, nullptr);
        const region_oracle::Pixels expected =
            region_oracle::Paint(universe, minuend.get()) - region_oracle::Paint(universe, subtrahend.get());

        RegionPtr copied = MakeRegion();
        miRgnSubtract(copied.get(), minuend.get(), subtrahend.get());
        RegionPtr inPlace = MakeRegion();
        // Destination and minuend become the same record in the next call, while the original
        // stays as it was.
        miRgnCopy(inPlace.get(), minuend.get());
        miRgnSubtract(inPlace.get(), inPlace.get(), subtrahend.get());

        EXPECT_TRUE(Holds(inPlace.get(), expected));
        EXPECT_EQ(RegionBoxes(inPlace.get()), RegionBoxes(copied.get()));
        // Extents can be stale while the boxes are right. Removing 60..90 from the only band that
        // reaches 90 must pull the right extent back to 60.
        EXPECT_EQ(inPlace->extents, copied->extents);
    }
}

// Allocation failures. The allocator is swapped for one that fails as each case needs.

std::int64_t failAbove = 0;
RegionRecord* kept = nullptr;  // reachable, so the leak check stays quiet in the child

// Requests up to and including failAbove bytes succeed, larger ones return null. The limit is a
// variable outside the function because the size is its only argument.
void* AllocateUpTo(std::int64_t size)
{
    return size > failAbove ? nullptr : xalloc(size);
}

// Fails whatever the limit, so growing or shrinking a block in place cannot succeed during a swap.
void* NeverReallocate(void*, std::int64_t)
{
    return nullptr;
}

// Replaces the global allocator for one scope and restores it on exit, also when an assertion
// returns early. The old allocator is saved in the initializer, before the body overwrites it.
// Build whatever regions a test needs before creating the swap, unless their own allocation is
// what should fail.
struct AllocatorSwap {
    explicit AllocatorSwap(std::int64_t limit) : saved(regionAllocator)
    {
        failAbove = limit;
        regionAllocator = RegionAllocator{AllocateUpTo, NeverReallocate};
    }
    ~AllocatorSwap() { regionAllocator = saved; }
    RegionAllocator saved;
};

// Matched against what the child writes to stderr; either ending after the prefix is accepted.
constexpr const char* kOutOfMemory = "Fatal Error.*(297|Out of Memory)";

TEST(RegionAllocation, FailedInitialBlockGivesTheSharedEmptyBlock)
{
    // The limit lets the record itself through and fails only the larger request, the block for 50
    // boxes.
    AllocatorSwap swap(sizeof(RegionRecord));
    RegionPtr region = MakeRegion(nullptr, 50);
    // A failed first block is not fatal: the region falls back to the shared empty block and stays
    // usable as an empty region.
    EXPECT_EQ(region->data, &EmptyRegionData);
    EXPECT_FALSE(miRgnNotEmpty(region.get()));
}

TEST(RegionAllocation, FailedShrinkKeepsTheLargerBlock)
{
    // Room for 400 boxes with two in use gives validation a reason to shrink the block.
    RegionPtr region = MakeRegion(nullptr, 400);
    RegionPtr boxes = Boxes({{0, 0, 1, 1}, {0, 5, 1, 6}});
    miRgnAppend(region.get(), boxes.get());
    // Swapped only after the regions are built, so the shrink inside validation is what meets the
    // failing allocator.
    AllocatorSwap swap(0);
    // Starts as true, so validation must clear it; the two boxes lie in separate rows.
    bool overlap = true;
    miRgnValidate(region.get(), &overlap);
    EXPECT_FALSE(overlap);
    // Capacity stays at 400, which shows that the old block is kept when a smaller one cannot be
    // had. The contents must be intact too.
    EXPECT_EQ(region->data->capacity, 400);
    EXPECT_EQ(RegionBoxes(region.get()), (std::vector<Box>{{0, 0, 1, 1}, {0, 5, 1, 6}}));
}

// Unlike a failed first block or a failed shrink, these requests have no fallback, so the process
// must exit with code 1. Each region is built before the swap, except in the last case, where
// creating the record is itself the request that fails.
TEST(RegionAllocationDeathTest, FailedGrowthIsFatal)
{
    EXPECT_EXIT(
        {
            kept = Boxes({{0, 0, 1, 1}, {0, 2, 1, 3}}).release();
            AllocatorSwap swap(0);
            miRgnGrowData(kept, 1);
        },
        ::testing::ExitedWithCode(1), kOutOfMemory);
    // The destination is also the second input, and the union has three boxes while each input has
    // two.
    EXPECT_EXIT(
        {
            kept = Boxes({{0, 0, 1, 1}, {0, 2, 1, 3}}).release();
            RegionRecord* other = Boxes({{0, 0, 1, 1}, {2, 0, 3, 1}}).release();
            AllocatorSwap swap(0);
            miRgnUnion(kept, other, kept);  // the result needs a block of its own
        },
        ::testing::ExitedWithCode(1), kOutOfMemory);
    // Here even the region record cannot be allocated.
    EXPECT_EXIT(
        {
            AllocatorSwap swap(0);
            kept = miRgnCreate(nullptr, 0);
        },
        ::testing::ExitedWithCode(1), kOutOfMemory);
}

// Runs with the normal allocator, so the refusal comes from the count: two boxes plus INT_MAX more
// do not fit in an int.
TEST(RegionAllocationDeathTest, OversizedCountIsRefused)
{
    EXPECT_EXIT(
        {
            kept = Boxes({{0, 0, 1, 1}, {0, 2, 1, 3}}).release();
            miRgnGrowData(kept, INT_MAX);
        },
        ::testing::ExitedWithCode(1), kOutOfMemory);
}

}  // namespace
