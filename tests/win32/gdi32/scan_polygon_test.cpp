#include "win32/gdi32/scan_polygon.h"

#include "tests/win32/gdi32/scan_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace win32::gdi {
namespace {

using testing::Canvas;

// The oracle: the centre (i + 1/2, j + 1/2) nudged right by e and down by e*e, tested by a ray
// to the right, counted exactly. An edge crosses the ray when it spans the row's centre line
// and meets it strictly right of the centre; a crossing on the centre itself lies left of the
// nudged point.
bool ModelInside(const std::vector<ScanPoint>& polygon, int mode, std::int64_t i, std::int64_t j)
{
    int winding = 0, crossings = 0;
    const std::size_t n = polygon.size();
    for (std::size_t k = 0; k < n; ++k) {
        ScanPoint a = polygon[k], b = polygon[(k + 1) % n];
        if (a.y == b.y)
            continue;
        int direction = 1;
        if (a.y > b.y) {
            std::swap(a, b);
            direction = -1;
        }
        if (!(2 * a.y < 2 * j + 1 && 2 * j + 1 < 2 * b.y))
            continue;
        // crossing x > i + 1/2  <=>  (2 a.x - 2 i - 1) dy + (2 j + 1 - 2 a.y) dx > 0
        const std::int64_t dy = b.y - a.y, dx = b.x - a.x;
        if ((2 * a.x - 2 * i - 1) * dy + (2 * j + 1 - 2 * a.y) * dx > 0) {
            ++crossings;
            winding += direction;
        }
    }
    return mode == kFillAlternate ? (crossings % 2) == 1 : winding != 0;
}

std::vector<ScanPoint> RandomPolygon(std::mt19937& random)
{
    std::uniform_int_distribution<int> count(3, 9), coordinate(-6, 26), kind(0, 5);
    std::vector<ScanPoint> polygon;
    const int n = count(random);
    for (int k = 0; k < n; ++k) {
        ScanPoint p{coordinate(random), coordinate(random)};
        switch (kind(random)) {
        case 0:  // a repeated point
            if (!polygon.empty())
                p = polygon.back();
            break;
        case 1:  // a horizontal or vertical edge
            if (!polygon.empty())
                (kind(random) < 3 ? p.x : p.y) = (kind(random) < 3 ? polygon.back().x : polygon.back().y);
            break;
        case 2:  // collinear with the last two
            if (polygon.size() >= 2) {
                const ScanPoint a = polygon[polygon.size() - 2], b = polygon.back();
                p = ScanPoint{b.x + (b.x - a.x), b.y + (b.y - a.y)};
            }
            break;
        default:
            break;
        }
        polygon.push_back(p);
    }
    return polygon;
}

TEST(ScanPolygon, AgreesWithTheCentreRuleInBothModesUnderAClip)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> edge(-4, 24);
    const ScanBox area{-8, -8, 28, 28};
    for (int round = 0; round < 1500; ++round) {
        const std::vector<ScanPoint> polygon = RandomPolygon(random);
        for (int mode : {kFillAlternate, kFillWinding}) {
            Canvas canvas(area);
            ScanBox clip = area;
            if (round % 3 == 0) {
                const int a = edge(random), b = edge(random), c = edge(random), d = edge(random);
                clip = ScanBox{std::min(a, b), std::min(c, d), std::max(a, b) + 1, std::max(c, d) + 1};
            }
            canvas.clip = clip;
            ASSERT_TRUE(
                ScanPolygon(polygon.data(), static_cast<std::int64_t>(polygon.size()), mode, clip, canvas.Sink()));
            ASSERT_FALSE(canvas.outside);
            for (std::int32_t y = area.top; y < area.bottom; ++y)
                for (std::int32_t x = area.left; x < area.right; ++x) {
                    const bool inClip = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                    const int expected = inClip && ModelInside(polygon, mode, x, y) ? 1 : 0;
                    ASSERT_EQ(canvas.Hits(x, y), expected)
                        << "round " << round << " mode " << mode << " pixel " << x << "," << y;
                }
        }
    }
}

TEST(ScanPolygon, PolygonsSharingEdgesPaintEachPixelOnce)
{
    // A fan of triangles around an inner point and a grid of quadrilaterals with slanted
    // shared edges: together they cover their outline exactly once.
    const ScanBox area{0, 0, 40, 40};
    Canvas canvas(area);
    const std::vector<ScanPoint> ring = {{2, 3}, {20, 1}, {37, 6}, {35, 30}, {18, 38}, {1, 25}};
    const ScanPoint hub{17, 19};
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const std::vector<ScanPoint> triangle = {hub, ring[k], ring[(k + 1) % ring.size()]};
        ASSERT_TRUE(ScanPolygon(triangle.data(), 3, kFillAlternate, area, canvas.Sink()));
    }
    EXPECT_EQ(canvas.MaxHits(), 1);
    Canvas whole(area);
    ASSERT_TRUE(ScanPolygon(ring.data(), static_cast<std::int64_t>(ring.size()), kFillWinding, area, whole.Sink()));
    EXPECT_EQ(canvas.hits, whole.hits);

    Canvas grid(area);
    auto at = [](int gx, int gy) { return ScanPoint{gx * 9 + (gy % 2) * 3, gy * 7 + gx * 2}; };
    for (int gy = 0; gy < 4; ++gy)
        for (int gx = 0; gx < 3; ++gx) {
            const std::vector<ScanPoint> quad = {at(gx, gy), at(gx + 1, gy), at(gx + 1, gy + 1), at(gx, gy + 1)};
            ASSERT_TRUE(ScanPolygon(quad.data(), 4, kFillWinding, area, grid.Sink()));
        }
    EXPECT_EQ(grid.MaxHits(), 1);
}

TEST(ScanPolygon, DegenerateInputPaintsNothing)
{
    const ScanBox area{0, 0, 8, 8};
    Canvas canvas(area);
    const std::vector<ScanPoint> line = {{1, 1}, {6, 6}};
    ASSERT_TRUE(ScanPolygon(line.data(), 2, kFillAlternate, area, canvas.Sink()));
    const std::vector<ScanPoint> flat = {{1, 1}, {6, 6}, {3, 3}};
    ASSERT_TRUE(ScanPolygon(flat.data(), 3, kFillWinding, area, canvas.Sink()));
    EXPECT_EQ(canvas.MaxHits(), 0);
    EXPECT_FALSE(ScanPolygon(flat.data(), 3, 7, area, canvas.Sink()));
}

}  // namespace
}  // namespace win32::gdi
