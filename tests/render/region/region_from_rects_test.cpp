// Regions made from unsorted rectangle lists, checked against the plain way of building
// them: one union per rectangle, and the pixels where the lists fit a small square. The
// cases cover what a client may send: overlaps, touching boxes, duplicates, empty
// rectangles, coordinates at both ends of the range, and long lists whose boxes stay alive
// across many rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "render/region/mi_region.h"
#include "tests/render/region/region_oracle.h"

namespace {

using region_oracle::Holds;
using region_oracle::MakeRegion;
using region_oracle::Pixels;
using region_oracle::RegionBoxes;
using region_oracle::RegionPtr;
using region_oracle::Universe;

constexpr int KindUnsorted = 6;

using Rectangles = std::vector<RegionRectangle>;

RegionRectangle Rect(int x, int y, int width, int height)
{
    return RegionRectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                           static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

// The box a rectangle stands for: right and bottom edges clamped at 32767.
Box BoxOf(const RegionRectangle& r)
{
    return Box{r.x, r.y, static_cast<std::int16_t>(std::min(r.x + int{r.width}, 32767)),
               static_cast<std::int16_t>(std::min(r.y + int{r.height}, 32767))};
}

bool HasArea(const Box& box)
{
    return box.x1 < box.x2 && box.y1 < box.y2;
}

// In y-x order, which keeps the partial unions of the long lists small.
RegionPtr UnionOfAll(Rectangles rectangles)
{
    std::stable_sort(rectangles.begin(), rectangles.end(), [](const RegionRectangle& a, const RegionRectangle& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    RegionPtr region = MakeRegion();
    for (const RegionRectangle& r : rectangles) {
        const Box box = BoxOf(r);
        if (!HasArea(box))
            continue;
        RegionPtr one = MakeRegion(box);
        miRgnUnion(region.get(), region.get(), one.get());
    }
    return region;
}

bool AnyTwoOverlap(const Rectangles& rectangles)
{
    std::vector<Box> boxes;
    for (const RegionRectangle& r : rectangles)
        if (HasArea(BoxOf(r)))
            boxes.push_back(BoxOf(r));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            if (boxes[i].x1 < boxes[j].x2 && boxes[j].x1 < boxes[i].x2 && boxes[i].y1 < boxes[j].y2 &&
                boxes[j].y1 < boxes[i].y2)
                return true;
    return false;
}

// The list built three ways: FromRects, one union per rectangle, and appending the boxes
// one by one and validating, whose overlap flag must tell whether two boxes overlap.
void CheckList(const Rectangles& rectangles, const Universe* universe)
{
    RegionPtr made(miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), KindUnsorted));
    const char* fault = miRgnCheck(made.get(), RegionCheck::Coalesced);
    ASSERT_EQ(fault, nullptr) << fault;
    RegionPtr reference = UnionOfAll(rectangles);
    EXPECT_EQ(RegionBoxes(made.get()), RegionBoxes(reference.get()));
    EXPECT_EQ(miRgnNotEmpty(made.get()), miRgnNotEmpty(reference.get()));
    if (miRgnNotEmpty(made.get())) {
        EXPECT_EQ(made->extents, reference->extents);
    }
    if (universe != nullptr) {
        Pixels pixels(*universe);
        for (const RegionRectangle& r : rectangles) {
            const Box box = BoxOf(r);
            pixels.Paint(box.x1, box.y1, box.x2, box.y2);
        }
        EXPECT_TRUE(Holds(made.get(), pixels));
    }

    RegionPtr appended = MakeRegion();
    for (const RegionRectangle& r : rectangles) {
        const Box box = BoxOf(r);
        if (!HasArea(box))
            continue;
        RegionPtr one = MakeRegion(box);
        miRgnAppend(appended.get(), one.get());
    }
    bool overlap = false;
    miRgnValidate(appended.get(), &overlap);
    EXPECT_EQ(RegionBoxes(appended.get()), RegionBoxes(reference.get()));
    EXPECT_EQ(overlap, AnyTwoOverlap(rectangles));
}

Rectangles Shuffled(Rectangles rectangles, unsigned seed)
{
    std::shuffle(rectangles.begin(), rectangles.end(), std::mt19937(seed));
    return rectangles;
}

// A staircase of `tall` boxes that share their top, side by side, with short boxes here
// and there, inside the staircase or beside it: many boxes alive across many rows with few
// spans, where a sweep that walks every alive box at every row does quadratic work.
// Ordinary rows come first, so the result already has bands when the staircase begins.
Rectangles StaircaseAmongShort(int tall, int shortOnes, unsigned seed)
{
    std::mt19937 random(seed);
    Rectangles rectangles;
    for (int i = 0; i < 40; ++i)
        rectangles.push_back(Rect(static_cast<int>(random() % 300), static_cast<int>(random() % 30), 7, 3));
    for (int i = 0; i < tall; ++i)
        rectangles.push_back(Rect(i, 40, 1, tall - i));
    for (int i = 0; i < shortOnes; ++i)
        rectangles.push_back(Rect(static_cast<int>(random() % (tall + 50)), 40 + static_cast<int>(random() % tall),
                                  1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 5)));
    return Shuffled(rectangles, seed);
}

struct ListCase {
    const char* name;
    std::function<Rectangles()> list;
    bool small;  // every pixel inside the small square below
};

const Universe kSmall{-8, -8, 80};

const ListCase kLists[] = {
    {"nothing", [] { return Rectangles{}; }, true},
    {"only rectangles without area",
     [] {
         return Rectangles{Rect(3, 3, 0, 5), Rect(4, 4, 6, 0), Rect(0, 0, 0, 0)};
     },
     true},
    {"one rectangle among empty ones",
     [] {
         return Rectangles{Rect(3, 3, 0, 5), Rect(1, 2, 3, 4), Rect(9, 9, 0, 0)};
     },
     true},
    {"one rectangle many times",
     [] {
         Rectangles list(300, Rect(5, 6, 7, 8));
         list.push_back(Rect(20, 1, 2, 2));
         return Shuffled(list, 1);
     },
     true},
    {"duplicates of several, in any order",
     [] {
         Rectangles list;
         for (int copy = 0; copy < 50; ++copy)
             for (int i = 0; i < 6; ++i)
                 list.push_back(Rect(i * 9, (i % 3) * 10, 5 + i, 4));
         return Shuffled(list, 2);
     },
     true},
    {"a grid of boxes touching side by side and above and below",
     [] {
         Rectangles list;
         for (int row = 0; row < 12; ++row)
             for (int column = 0; column < 12; ++column)
                 list.push_back(Rect(column * 5, row * 4, 5, 4));
         return Shuffled(list, 3);
     },
     true},
    {"rows of touching boxes of different widths",
     [] {
         Rectangles list;
         for (int row = 0; row < 10; ++row)
             for (int x = row % 3; x < 60; x += 1 + (x + row) % 4)
                 list.push_back(Rect(x, row * 3, 1 + (x + row) % 4, 3));
         return Shuffled(list, 4);
     },
     true},
    {"nested boxes",
     [] {
         Rectangles list;
         for (int i = 0; i < 30; ++i)
             list.push_back(Rect(i, i, 70 - 2 * i, 70 - 2 * i));
         return Shuffled(list, 5);
     },
     true},
    {"a frame of four boxes and its inside, apart",
     [] {
         return Rectangles{Rect(0, 0, 40, 2), Rect(0, 38, 40, 2), Rect(0, 2, 2, 36), Rect(38, 2, 2, 36),
                           Rect(10, 10, 20, 20)};
     },
     true},
    {"edges of the coordinate range, clamped at 32767",
     [] {
         return Shuffled(Rectangles{Rect(-32768, -32768, 65535, 3), Rect(32760, 100, 1000, 2),
                                    Rect(32000, 32000, 5000, 5000), Rect(-32768, 0, 1, 65535),
                                    Rect(32766, 32766, 1, 1), Rect(32767, 0, 10, 10), Rect(-5, 32700, 10, 100),
                                    Rect(-32768, -32768, 1, 1), Rect(0, -32768, 65535, 1)},
                         6);
     },
     false},
    {"random boxes over the whole range",
     [] {
         std::mt19937 random(7);
         Rectangles list;
         for (int i = 0; i < 400; ++i)
             list.push_back(Rect(static_cast<int>(random() % 65536) - 32768,
                                 static_cast<int>(random() % 65536) - 32768, static_cast<int>(random() % 20000),
                                 static_cast<int>(random() % 20000)));
         return list;
     },
     false},
    {"many boxes alive across short ones", [] { return StaircaseAmongShort(2000, 300, 8); }, false},
    {"many boxes alive, then a gap, then ordinary rows",
     [] {
         Rectangles list = StaircaseAmongShort(1500, 100, 9);
         for (int i = 0; i < 200; ++i)
             list.push_back(Rect(i * 3 % 500, 1700 + i * 7 % 300, 4, 2 + i % 5));
         return Shuffled(list, 10);
     },
     false},
    {"boxes that share their top and grow in height, side by side",
     [] {
         Rectangles list;
         for (int i = 0; i < 3000; ++i)
             list.push_back(Rect(i, 0, 1, i + 1));
         return Shuffled(list, 11);
     },
     false},
    {"large overlapping boxes among small ones",
     [] {
         std::mt19937 random(12);
         Rectangles list;
         for (int i = 0; i < 2000; ++i) {
             const bool large = i % 4 == 0;
             const int size = large ? 300 : 12;
             list.push_back(Rect(static_cast<int>(random() % 1000), static_cast<int>(random() % 1000),
                                 1 + static_cast<int>(random() % size), 1 + static_cast<int>(random() % size)));
         }
         return list;
     },
     false},
};

TEST(RegionFromRects, ListsAgreeWithOneUnionPerRectangle)
{
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(c.name);
        CheckList(c.list(), c.small ? &kSmall : nullptr);
    }
}

// Short random lists in a small square, with coordinates on a coarse grid now and then so
// that boxes touch, repeat and share edges often.
TEST(RegionFromRects, RandomShortListsAgreeWithPixels)
{
    std::mt19937 random(13);
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int step = uniform(0, 2) == 0 ? 4 : 1;
        Rectangles list;
        for (int i = uniform(0, 60); i > 0; --i) {
            const int x = uniform(-8, 55) / step * step;
            const int y = uniform(-8, 55) / step * step;
            list.push_back(Rect(x, y, uniform(0, 16) / step * step, uniform(0, 16) / step * step));
            if (uniform(0, 9) == 0)
                list.push_back(list[static_cast<std::size_t>(uniform(0, static_cast<int>(list.size()) - 1))]);
        }
        CheckList(list, &kSmall);
        if (::testing::Test::HasFailure())
            return;
    }
}

}  // namespace
