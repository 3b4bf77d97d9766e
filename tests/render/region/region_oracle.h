/*
 * Turns regions and bitmaps into box lists that can be compared. A test paints a Pixels beside the
 * region it builds; Holds then runs miRgnCheck on the region, derives the expected list from the
 * bitmap with NormalBoxes and compares it, in order, with the list RegionBoxes reads out of the
 * region. A pixel set has just one such list, so the comparison checks the merging of boxes as
 * well as the pixels covered. RegionPtr owns a region and destroys it through miRgnDestroy.
 */
#pragma once

// The pixel model the region tests check against: a bitmap over a small square of the
// plane, painted from boxes by the tests themselves, and the one normalised box list
// (maximal spans per row, equal adjacent rows joined into bands) of any pixel set.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "render/region/mi_region.h"

inline bool operator==(const Box& a, const Box& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

inline void PrintTo(const Box& box, std::ostream* out)
{
    *out << "(" << box.x1 << "," << box.y1 << ")-(" << box.x2 << "," << box.y2 << ")";
}

namespace region_oracle {

// The square [x0, x0 + size) x [y0, y0 + size) in which every pixel of a test lies.
struct Universe {
    // x0 + size and y0 + size must fit in 16 bits, because NormalBoxes stores them as exclusive
    // edges: 32667 + 100 gives 32767, the largest possible.
    int x0;
    int y0;
    int size;
};

class Pixels {
public:
    explicit Pixels(const Universe& universe)
        : universe_(universe), bits_(static_cast<std::size_t>(universe.size) * universe.size, 0)
    {
    }

    const Universe& universe() const { return universe_; }
    bool Contains(int x, int y) const
    {
        return x >= universe_.x0 && x < universe_.x0 + universe_.size && y >= universe_.y0 &&
               y < universe_.y0 + universe_.size;
    }
    bool At(int x, int y) const { return Contains(x, y) && bits_[Index(x, y)] != 0; }
    // Has no bounds check, unlike At, so the caller must know that the pixel lies in the universe.
    std::uint8_t& Cell(int x, int y) { return bits_[Index(x, y)]; }

    // Paints the box; answers false when a pixel of it lies outside the universe.
    bool Paint(int x1, int y1, int x2, int y2)
    {
        // An outside pixel is skipped and the rest is still painted; an empty box paints nothing
        // and answers true.
        bool inside = true;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) {
                if (!Contains(x, y)) {
                    inside = false;
                    continue;
                }
                Cell(x, y) = 1;
            }
        return inside;
    }

    bool Any() const
    {
        for (auto bit : bits_)
            if (bit)
                return true;
        return false;
    }

    template <typename Combine>
    Pixels Combined(const Pixels& other, Combine combine) const
    {
        // Both sets must have universes of the same size, since cells are paired by index; the
        // result takes the left one's universe.
        Pixels result(universe_);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            result.bits_[i] = combine(bits_[i] != 0, other.bits_[i] != 0) ? 1 : 0;
        return result;
    }
    Pixels operator&(const Pixels& o) const
    {
        return Combined(o, [](bool a, bool b) { return a && b; });
    }
    Pixels operator|(const Pixels& o) const
    {
        return Combined(o, [](bool a, bool b) { return a || b; });
    }
    Pixels operator-(const Pixels& o) const
    {
        return Combined(o, [](bool a, bool b) { return a && !b; });
    }
    bool operator==(const Pixels& o) const { return bits_ == o.bits_; }

private:
    std::size_t Index(int x, int y) const
    {
        // Rows follow each other: in a universe from -8 of size 80, (0, 0) has index 8 * 80 + 8 =
        // 648. An x past the end of a row would fall into the next row, so Contains has to hold
        // first.
        return static_cast<std::size_t>(y - universe_.y0) * universe_.size + (x - universe_.x0);
    }

    Universe universe_;
    std::vector<std::uint8_t> bits_;
};

inline std::vector<Box> RegionBoxes(const RegionRecord* region)
{
    // With no data block the region is one box, held in the extents; otherwise count gives the
    // number of boxes, which may be 0.
    if (region->data == nullptr)
        return {region->extents};
    const Box* boxes = RegionDataBoxes(region->data);
    return std::vector<Box>(boxes, boxes + region->data->count);
}

inline Pixels Paint(const Universe& universe, const std::vector<Box>& boxes)
{
    Pixels pixels(universe);
    for (const Box& box : boxes)
        EXPECT_TRUE(pixels.Paint(box.x1, box.y1, box.x2, box.y2)) << "a box leaves the test's universe";
    return pixels;
}

inline Pixels Paint(const Universe& universe, const RegionRecord* region)
{
    return Paint(universe, RegionBoxes(region));
}

// The normalised boxes of a pixel set: in each row the maximal runs, and consecutive rows
// with the same runs joined.
inline std::vector<Box> NormalBoxes(const Pixels& pixels)
{
    const Universe& u = pixels.universe();
    std::vector<Box> result;
    std::vector<std::pair<int, int>> band;
    int bandTop = 0;
    std::size_t bandFirst = 0;
    // Goes one row past the universe, where runs stays empty, so that a band reaching the last row
    // is closed as well.
    for (int y = u.y0; y <= u.y0 + u.size; ++y) {
        std::vector<std::pair<int, int>> runs;
        if (y < u.y0 + u.size) {
            for (int x = u.x0; x < u.x0 + u.size;) {
                if (!pixels.At(x, y)) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < u.x0 + u.size && pixels.At(x, y))
                    ++x;
                runs.emplace_back(start, x);
            }
        }
        // The row repeats the band, so the band goes on. For rows 3 to 5 with the run 2 to 6, row
        // 3 adds a box, rows 4 and 5 stop here, and row 6 sets the bottom to 6.
        if (runs == band && !runs.empty())
            continue;
        // Closes the band above with this y as its exclusive bottom, replacing the one-row height
        // its boxes were added with. After an empty row there is nothing to close.
        for (std::size_t i = bandFirst; i < result.size(); ++i)
            result[i].y2 = static_cast<std::int16_t>(y);
        band = runs;
        bandTop = y;
        bandFirst = result.size();
        for (const auto& [x1, x2] : runs)
            result.push_back(Box{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(bandTop),
                                 static_cast<std::int16_t>(x2), static_cast<std::int16_t>(bandTop + 1)});
    }
    return result;
}

struct RegionDeleter {
    void operator()(RegionRecord* region) const { miRgnDestroy(region); }
};
using RegionPtr = std::unique_ptr<RegionRecord, RegionDeleter>;

inline RegionPtr MakeRegion(const Box* box = nullptr, int sizeHint = 0)
{
    return RegionPtr(miRgnCreate(box, sizeHint));
}

inline RegionPtr MakeRegion(const Box& box)
{
    return MakeRegion(&box);
}

inline std::vector<RegionRectangle> Rectangles(const std::vector<Box>& boxes)
{
    // Boxes need x1 <= x2 and y1 <= y2, or the cast to an unsigned size wraps.
    std::vector<RegionRectangle> rectangles;
    for (const Box& box : boxes)
        rectangles.push_back(RegionRectangle{box.x1, box.y1, static_cast<std::uint16_t>(box.x2 - box.x1),
                                             static_cast<std::uint16_t>(box.y2 - box.y1)});
    return rectangles;
}

inline RegionPtr FromBoxes(const std::vector<Box>& boxes, int ordering)
{
    const std::vector<RegionRectangle> rectangles = Rectangles(boxes);
    return RegionPtr(miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), ordering));
}

// The region holds exactly the pixels: its boxes are the normalised list, its extents their
// bounding box, and it passes the invariant checker.
inline ::testing::AssertionResult Holds(const RegionRecord* region, const Pixels& pixels)
{
    // A null result means no fault was found. This comes first, so boxes are read only from a
    // region that passed.
    if (const char* fault = miRgnCheck(region, RegionCheck::Coalesced))
        return ::testing::AssertionFailure() << "invariant: " << fault;
    const std::vector<Box> expected = NormalBoxes(pixels);
    if (expected.empty()) {
        if (miRgnNotEmpty(region))
            return ::testing::AssertionFailure() << "region is not empty";
        return ::testing::AssertionSuccess();
    }
    const std::vector<Box> actual = RegionBoxes(region);
    if (actual != expected) {
        auto failure = ::testing::AssertionFailure() << "boxes differ: got";
        for (const Box& b : actual)
            failure << " " << ::testing::PrintToString(b);
        failure << "; want";
        for (const Box& b : expected)
            failure << " " << ::testing::PrintToString(b);
        return failure;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace region_oracle
