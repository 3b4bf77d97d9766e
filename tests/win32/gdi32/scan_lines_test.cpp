/*
 * Checks one-pixel cosmetic lines and wide paths against rules computed independently of the scan
 * code. Lines are collected as sorted pixel lists, which are compared with expected lists, with
 * shifted copies and with clipped ones. Wide paths are painted on a Canvas that counts hits per
 * pixel, and ModelPaints decides in integers which pixels should have exactly one. The random
 * cases use fixed seeds, so a reported round can be repeated.
 */
#include "win32/gdi32/scan_lines.h"
#include "win32/gdi32/scan_wide_pen.h"

#include "tests/win32/gdi32/scan_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace win32::gdi {
namespace {

using testing::Canvas;
using Pixel = std::pair<std::int64_t, std::int64_t>;

// Draws one line and returns its pixels sorted by x, then y, so the drawing direction does not
// affect comparisons. Duplicates are kept, so a pixel lit twice shows up in the size. The sink is
// a plain function with a context pointer, hence the lambda without captures that receives the
// vector through its first argument; spans are half-open, x1 up to but not including x2.
std::vector<Pixel> LinePixels(ScanPoint from, ScanPoint to, ScanBox clip)
{
    std::vector<Pixel> pixels;
    const SpanSink sink{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                            for (std::int32_t x = x1; x < x2; ++x)
                                static_cast<std::vector<Pixel>*>(context)->push_back({x, y});
                        },
                        &pixels};
    ScanCosmeticLine(from, to, clip, sink);
    std::sort(pixels.begin(), pixels.end());
    return pixels;
}

// Far larger than any line drawn with it here, so these results are effectively unclipped.
constexpr ScanBox kEverywhere{-100000, -100000, 100000, 100000};

TEST(CosmeticLine, LeavesOutTheLastPixel)
{
    struct Case {
        ScanPoint from, to;
        std::int64_t firstX, lastX;
    };
    // The bounds are the smallest and largest x after sorting, not the first and last drawn. The
    // line from 20 to 10 leaves out its end, 10, and so covers 11 to 20.
    const Case cases[] = {{{10, 10}, {21, 10}, 10, 20}, {{10, 10}, {20, 10}, 10, 19}, {{20, 10}, {10, 10}, 11, 20}};
    for (const Case& c : cases) {
        const std::vector<Pixel> pixels = LinePixels(c.from, c.to, kEverywhere);
        ASSERT_EQ(static_cast<std::int64_t>(pixels.size()), c.lastX - c.firstX + 1);
        EXPECT_EQ(pixels.front(), Pixel(c.firstX, 10));
        EXPECT_EQ(pixels.back(), Pixel(c.lastX, 10));
    }
    // When both ends coincide, the only pixel is also the last one, so nothing is lit.
    EXPECT_TRUE(LinePixels({5, 5}, {5, 5}, kEverywhere).empty());
    // Exact diagonals in all four directions.
    for (const auto& [sx, sy] : {Pixel{1, 1}, Pixel{-1, 1}, Pixel{1, -1}, Pixel{-1, -1}}) {
        const std::vector<Pixel> pixels = LinePixels({3, 4}, {3 + 9 * sx, 4 + 9 * sy}, kEverywhere);
        std::vector<Pixel> expected;
        for (int k = 0; k < 9; ++k)
            expected.push_back({3 + k * sx, 4 + k * sy});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pixels, expected);
    }
}

TEST(CosmeticLine, NearestPixelsMoveWithTheLineAndClipExactly)
{
    std::mt19937 random(9);
    std::uniform_int_distribution<int> coordinate(-40, 40), shift(-1000, 1000), edge(-30, 30);
    for (int round = 0; round < 3000; ++round) {
        const ScanPoint from{coordinate(random), coordinate(random)}, to{coordinate(random), coordinate(random)};
        const std::vector<Pixel> pixels = LinePixels(from, to, kEverywhere);
        const std::int64_t dx = to.x - from.x, dy = to.y - from.y;
        // A line from (0, 0) to (5, 2) has five pixels: the longer extent, with the end left out.
        // Coinciding ends give an empty list, which also keeps the division by dx or dy below from
        // ever meeting zero.
        ASSERT_EQ(static_cast<std::int64_t>(pixels.size()), std::max(std::llabs(dx), std::llabs(dy)));
        // One pixel per major step, none farther than half a pixel from the ideal line along
        // the minor axis, the end never lit.
        const bool xMajor = std::llabs(dx) >= std::llabs(dy);
        std::set<std::int64_t> majors;
        for (const auto& [x, y] : pixels) {
            const double t = xMajor ? double(x - from.x) / dx : double(y - from.y) / dy;
            const double ideal = xMajor ? from.y + t * dy : from.x + t * dx;
            // The small allowance is for floating-point rounding when a pixel is exactly half a
            // pixel away.
            EXPECT_LE(std::fabs((xMajor ? y : x) - ideal), 0.5 + 1e-9);
            majors.insert(xMajor ? x : y);
            EXPECT_NE(Pixel(x, y), Pixel(to.x, to.y));
        }
        // As many distinct major coordinates as pixels means that no step along the major axis was
        // lit twice.
        EXPECT_EQ(majors.size(), pixels.size());

        const std::int64_t ox = shift(random), oy = shift(random);
        // Shifting both ends by whole pixels must shift the result and nothing else. A tie between
        // two pixels that was settled by absolute position would show up here.
        std::vector<Pixel> moved = LinePixels({from.x + ox, from.y + oy}, {to.x + ox, to.y + oy}, kEverywhere);
        for (auto& [x, y] : moved) {
            x -= ox;
            y -= oy;
        }
        EXPECT_EQ(moved, pixels);

        const int a = edge(random), b = edge(random), c = edge(random), d = edge(random);
        // Taking min and max orders the random edges, and the + 1 keeps the half-open box from
        // being empty: a = b = 7 gives the single column 7.
        const ScanBox clip{std::min(a, b), std::min(c, d), std::max(a, b) + 1, std::max(c, d) + 1};
        std::vector<Pixel> inside;
        for (const Pixel& p : pixels)
            if (p.first >= clip.left && p.first < clip.right && p.second >= clip.top && p.second < clip.bottom)
                inside.push_back(p);
        // A clipped line has to be the unclipped one with the outside pixels removed. Restarting
        // the line at the clip edge could choose other pixels along the way.
        EXPECT_EQ(LinePixels(from, to, clip), inside) << "round " << round;
    }
}

// The oracle of the distance rule, in exact fractions: the nearest point of each segment to
// the pixel, its squared distance against w^2 / 4, and on a tie the side it lies on.
bool ModelPaints(const std::vector<ScanPoint>& path, std::int64_t width, std::int64_t i, std::int64_t j)
{
    const std::size_t segments = path.size() == 1 ? 1 : path.size() - 1;
    for (std::size_t k = 0; k < segments; ++k) {
        // A path of one point is treated as a segment from the point to itself; its zero length is
        // why scale falls back to 1 below.
        const ScanPoint a = path[k], b = path[path.size() == 1 ? k : k + 1];
        const std::int64_t ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
        const std::int64_t dot = (i - a.x) * ex + (j - a.y) * ey;
        // Nearest point a + (t / len2) e with t clamped to [0, len2]; everything times len2.
        const std::int64_t t = len2 == 0 ? 0 : std::clamp(dot, std::int64_t{0}, len2);
        const std::int64_t scale = len2 == 0 ? 1 : len2;
        const std::int64_t qx = a.x * scale + t * ex - i * scale, qy = a.y * scale + t * ey - j * scale;
        const std::int64_t lhs = 4 * (qx * qx + qy * qy), rhs = width * width * scale * scale;
        // (qx, qy) points from the pixel to the nearest point of the segment. At exactly half the
        // width the pixel is painted only if that point lies to its right, or straight below it.
        // For width 4 around (20, 20), pixel (18, 20) has qx = 2 and 16 = 16, so it is painted;
        // (22, 20) has qx = -2 and is not.
        if (lhs < rhs || (lhs == rhs && (qx > 0 || (qx == 0 && qy > 0))))
            return true;
    }
    return false;
}

TEST(WidePath, AgreesWithTheDistanceRuleAndPaintsEachPixelOnce)
{
    std::mt19937 random(21);
    std::uniform_int_distribution<int> count(1, 7), coordinate(0, 30), widths(2, 9), edge(-5, 35), kind(0, 4);
    // Points lie in 0 to 30 and half the greatest width is 4.5, so the area holds the whole
    // outline with a margin where stray pixels would be noticed.
    const ScanBox area{-8, -8, 40, 40};
    for (int round = 0; round < 600; ++round) {
        std::vector<ScanPoint> path;
        // Now and then a long path, so that rows hold many runs at once.
        const int n = round % 10 == 0 ? 90 : count(random);
        for (int k = 0; k < n; ++k) {
            ScanPoint p{coordinate(random), coordinate(random)};
            if (kind(random) == 0 && !path.empty())
                p.y = path.back().y;  // horizontal, where ties on the flat sides happen
            path.push_back(p);
        }
        if (kind(random) == 1)
            path.push_back(path.front());  // a closed loop
        const std::int64_t width = widths(random);
        Canvas canvas(area);
        ScanBox clip = area;
        if (round % 2 == 0) {
            const int a = edge(random), b = edge(random), c = edge(random), d = edge(random);
            clip = ScanBox{std::min(a, b), std::min(c, d), std::max(a, b) + 1, std::max(c, d) + 1};
        }
        canvas.clip = clip;
        // Zero subpixel bits means the points are whole pixels, the same units ModelPaints works
        // in.
        ASSERT_TRUE(ScanWidePath(path.data(), static_cast<std::int64_t>(path.size()), width, 0, clip, canvas.Sink()));
        ASSERT_FALSE(canvas.outside);
        for (std::int32_t y = area.top; y < area.bottom; ++y)
            for (std::int32_t x = area.left; x < area.right; ++x) {
                const bool inClip = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                // The expected count is 1 even where several segments cover the pixel, so the
                // union must be painted, not each segment in turn.
                ASSERT_EQ(canvas.Hits(x, y), inClip && ModelPaints(path, width, x, y) ? 1 : 0)
                    << "round " << round << " width " << width << " pixel " << x << "," << y;
            }
    }
}

TEST(WidePath, SharpTurnsUnderXorChangeEachPixelOnce)
{
    const ScanBox area{0, 0, 60, 60};
    Canvas canvas(area);
    const std::vector<ScanPoint> zigzag = {{5, 5}, {50, 8}, {6, 12}, {52, 20}, {30, 50}, {30, 2}, {5, 5}};
    ASSERT_TRUE(ScanWidePath(zigzag.data(), static_cast<std::int64_t>(zigzag.size()), 6, 0, area, canvas.Sink()));
    // The strokes cross and overlap at the turns. Under XOR a second hit would undo the first, so
    // the count may not exceed one.
    EXPECT_EQ(canvas.MaxHits(), 1);
    // A point alone paints its disc: width 4 covers the 9 pixels nearer than 2, and of the
    // four exactly 2 away the one left of the centre and the one above it.
    Canvas dot(area);
    const ScanPoint centre{20, 20};
    ASSERT_TRUE(ScanWidePath(&centre, 1, 4, 0, area, dot.Sink()));
    int painted = 0;
    for (int h : dot.hits)
        painted += h;
    EXPECT_EQ(painted, 11);
    EXPECT_EQ(dot.Hits(18, 20) + dot.Hits(20, 18), 2);
}

TEST(WidePath, HugeWidthsStayWithinTheClip)
{
    // Far more than fits the clip: the cost follows the clipped rows.
    const ScanBox clip{0, 0, 64, 48};
    Canvas canvas(clip);
    std::vector<ScanPoint> path;
    // Multiplying by a constant modulo 65536 scatters the points over -32768 to 32767 without a
    // random generator. The largest product, 1999 * 104729, is about 209 million and fits an int.
    for (int k = 0; k < 2000; ++k)
        path.push_back({(k * 7919) % 65536 - 32768, (k * 104729) % 65536 - 32768});
    ASSERT_TRUE(ScanWidePath(path.data(), static_cast<std::int64_t>(path.size()), 65535, 0, clip, canvas.Sink()));
    EXPECT_EQ(canvas.MaxHits(), 1);
    // One past the coordinate bound must be refused with a false return.
    const ScanPoint far{kWidePathCoordinateBound + 1, 0};
    EXPECT_FALSE(ScanWidePath(&far, 1, 4, 0, clip, canvas.Sink()));
}

}  // namespace
}  // namespace win32::gdi
