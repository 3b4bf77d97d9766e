#include "xie/elements/roi_data.h"

#include "xie/engine/counted_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

struct Rectangle {
    std::int32_t x, y, width, height;
};

// Builds the block of a rectangle list as the import does.
std::vector<std::int32_t> Block(const std::vector<Rectangle>& rectangles)
{
    XieRoiBoxList list;
    for (const Rectangle& r : rectangles)
        EXPECT_TRUE(XieRoiAddRectangle(list, r.x, r.y, r.width, r.height));
    XieRoiRegion region;
    EXPECT_TRUE(XieRoiBandBoxes(list, region));
    std::vector<std::int32_t> block(XieRoiBlockBytes(region) / 4);
    XieRoiWriteBlock(region, block.data());
    XieRoiFreeRegion(region);
    XieRoiFreeBoxes(list);
    return block;
}

using Pixels = std::set<std::pair<std::int64_t, std::int64_t>>;

// Reads a block back as the set of its pixels, checking the banding rules on the way.
Pixels Read(const std::vector<std::int32_t>& block)
{
    Pixels pixels;
    EXPECT_EQ(std::size_t(block[5]), block.size() * 4) << "end is the block's size";
    std::size_t at = 6;
    std::int32_t runs = 0;
    std::int64_t previousBottom = INT64_MIN;
    std::vector<std::pair<std::int32_t, std::int32_t>> previousRuns;
    while (at < block.size()) {
        const std::int32_t y = block[at], height = block[at + 1], count = block[at + 2];
        at += 3;
        EXPECT_GT(height, 0);
        EXPECT_GT(count, 0);
        EXPECT_GE(y, previousBottom) << "rows overlap";
        std::vector<std::pair<std::int32_t, std::int32_t>> rowRuns;
        std::uint32_t x = std::uint32_t(block[0]);
        for (std::int32_t k = 0; k < count; ++k, at += 2) {
            const std::uint32_t left = x + std::uint32_t(block[at]);
            EXPECT_TRUE(k == 0 || block[at] > 0) << "runs touch or overlap";
            EXPECT_GT(block[at + 1], 0);
            x = left + std::uint32_t(block[at + 1]);
            rowRuns.emplace_back(std::int32_t(left), std::int32_t(x));
            for (std::int64_t py = y; py < std::int64_t(y) + height; ++py)
                for (std::int64_t px = std::int32_t(left); px < std::int32_t(x); ++px)
                    pixels.emplace(px, py);
        }
        EXPECT_FALSE(previousBottom == y && rowRuns == previousRuns) << "rows left uncoalesced";
        previousBottom = std::int64_t(y) + height;
        previousRuns = rowRuns;
        runs += count;
    }
    EXPECT_EQ(block[4], runs);
    return pixels;
}

TEST(RoiData, BandsRandomListsAsTheirPixelSets)
{
    std::mt19937 random(107);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<Rectangle> rectangles(random() % 12);
        Pixels expected;
        for (Rectangle& r : rectangles) {
            r = {std::int32_t(random() % 20) - 5, std::int32_t(random() % 20) - 5, std::int32_t(random() % 9) - 1,
                 std::int32_t(random() % 9) - 1};
            if (trial % 5 == 0 && &r != &rectangles.front())
                r = rectangles.front();  // duplicates
            for (std::int64_t y = r.y; y < std::int64_t(r.y) + r.height; ++y)
                for (std::int64_t x = r.x; x < std::int64_t(r.x) + r.width; ++x)
                    expected.emplace(x, y);
        }
        const auto block = Block(rectangles);
        ASSERT_EQ(Read(block), expected) << "trial " << trial;
        if (!expected.empty()) {
            std::int64_t x1 = INT64_MAX, x2 = INT64_MIN, y1 = INT64_MAX, y2 = INT64_MIN;
            for (const auto& [x, y] : expected) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x + 1);
                y1 = std::min(y1, y);
                y2 = std::max(y2, y + 1);
            }
            EXPECT_EQ((std::vector<std::int64_t>{block[0], block[1], block[2], block[3]}),
                      (std::vector<std::int64_t>{x1, y1, x2 - x1, y2 - y1}));
        }
    }
}

TEST(RoiData, TheListsOfTheEdgeCases)
{
    // Two overlapping rectangles: above, overlap, below; the middle row one merged run.
    EXPECT_EQ(Block({{0, 0, 4, 4}, {2, 2, 4, 4}}),
              (std::vector<std::int32_t>{0, 0, 6, 6, 3, 24 + 36 + 24, 0, 2, 1, 0, 4, 2, 2, 1, 0, 6, 4, 2, 1, 2, 4}));
    // Side by side with a gap: one row, two runs.
    EXPECT_EQ(Block({{0, 0, 2, 3}, {5, 0, 1, 3}}),
              (std::vector<std::int32_t>{0, 0, 6, 3, 2, 24 + 12 + 16, 0, 3, 2, 0, 2, 3, 1}));
    // Touching side by side: one run.
    EXPECT_EQ(Block({{0, 0, 2, 3}, {2, 0, 1, 3}}), (std::vector<std::int32_t>{0, 0, 3, 3, 1, 44, 0, 3, 1, 0, 3}));
    // One rectangle: one row, one run of gap 0.
    EXPECT_EQ(Block({{7, 9, 3, 2}}), (std::vector<std::int32_t>{7, 9, 3, 2, 1, 44, 9, 2, 1, 0, 3}));
    // Empty list, and rectangles without area: empty extents and no rows.
    EXPECT_EQ(Block({}), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 24}));
    EXPECT_EQ(Block({{3, 3, 0, 5}, {3, 3, 5, -1}}), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 24}));
}

TEST(RoiData, HugeCoordinatesClampTo32Bits)
{
    const auto block = Block({{INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX}, {INT32_MIN, 0, 1, 1}});
    ASSERT_EQ(block.size(), 6u + 2 * 5u);
    EXPECT_EQ(block[6 + 0], 0);  // the row of the box at the left
    EXPECT_EQ(block[6 + 5], INT32_MAX - 1);
    EXPECT_EQ(block[6 + 6], 1) << "y + height clamped";
    // The right edge of the big box, as a reader adding the fields back finds it.
    EXPECT_EQ(std::uint32_t(block[0]) + std::uint32_t(block[6 + 5 + 3]) + std::uint32_t(block[6 + 5 + 4]),
              std::uint32_t(INT32_MAX));
}

TEST(RoiData, LongCraftedListsBandWithoutDeepRecursion)
{
    // Boxes in descending then alternating order, the lists that drive a middle-pivot
    // quicksort deepest, and a staircase whose union has one row per box.
    XieRoiBoxList list;
    constexpr std::int32_t Count = 200000;
    for (std::int32_t k = 0; k < Count; ++k)
        ASSERT_TRUE(XieRoiAddRectangle(list, (k % 2) ? k : Count - k, Count - k, 2, 1));
    XieRoiRegion region;
    ASSERT_TRUE(XieRoiBandBoxes(list, region));
    EXPECT_EQ(region.rowCount, std::uint32_t(Count));
    XieRoiFreeRegion(region);
    XieRoiFreeBoxes(list);
    EXPECT_EQ(list.count, 0u);
}

TEST(RoiData, EverythingAllocatedIsGivenBack)
{
    const std::int32_t before = XieAllocationCount;
    Block({{0, 0, 4, 4}, {2, 2, 4, 4}, {10, 0, 1, 1}});
    EXPECT_EQ(XieAllocationCount, before);
}

}  // namespace
