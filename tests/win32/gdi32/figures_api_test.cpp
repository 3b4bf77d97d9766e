// Lines, rectangles, polygons and curves through the platform's entry points: the pixel
// rules seen through a context, its pen, brush, mix, viewport and clip.

#include "memory_canvas.h"

#include "win32/gdi32/figures.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/regions.h"
#include "win32/gdi32/scan_ellipse.h"
#include "win32/gdi32/scan_wide_pen.h"

#include <cmath>
#include <vector>

namespace {

using namespace gdi_test;
using namespace win32;

constexpr std::uint32_t kWhite = 0xFFFFFF;

// Draws with the white pen and no brush unless a test selects others.
struct Canvas32 : MemoryCanvas32 {
    Canvas32(int w, int h) : MemoryCanvas32(w, h)
    {
        oldPen = SelectObject(dc, GetStockObject(WHITE_PEN));
        oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    }
    ~Canvas32()
    {
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    }
    HGDIOBJ oldPen, oldBrush;
};

class Figures : public GdiTest {};

TEST_F(Figures, LinesLeaveOutTheirLastPixel)
{
    Canvas32 canvas(32, 16);
    struct Case {
        int toX;
        int lastLit;
    };
    for (const Case c : {Case{21, 20}, Case{20, 19}}) {
        canvas.Clear();
        MoveToEx(canvas.dc, 10, 10, nullptr);
        ASSERT_TRUE(LineTo(canvas.dc, c.toX, 10));
        const auto lit = canvas.Lit();
        ASSERT_EQ(static_cast<int>(lit.size()), c.lastLit - 9);
        EXPECT_EQ(lit.front(), std::make_pair(10, 10));
        EXPECT_EQ(lit.back(), std::make_pair(c.lastLit, 10));
        POINT position{};
        MoveToEx(canvas.dc, 0, 0, &position);
        EXPECT_EQ(position.x, c.toX);  // LineTo moved there
    }
    canvas.Clear();
    MoveToEx(canvas.dc, 5, 5, nullptr);
    LineTo(canvas.dc, 5, 5);
    EXPECT_TRUE(canvas.Lit().empty());

    // A polyline lights each joint once and never its last point, and leaves the current
    // position alone.
    SetROP2(canvas.dc, R2_XORPEN);
    MoveToEx(canvas.dc, 1, 1, nullptr);
    const POINT points[] = {{2, 2}, {12, 2}, {12, 9}, {4, 9}};
    ASSERT_TRUE(Polyline(canvas.dc, points, 4));
    EXPECT_EQ(canvas.At(12, 2), kWhite);
    EXPECT_EQ(canvas.At(12, 9), kWhite);
    EXPECT_EQ(canvas.At(4, 9), 0u);
    EXPECT_EQ(canvas.At(5, 9), kWhite);
    EXPECT_EQ(canvas.Lit().size(), 10u + 7u + 8u);
    POINT position{};
    MoveToEx(canvas.dc, 0, 0, &position);
    EXPECT_EQ(std::make_pair(position.x, position.y), std::make_pair(1, 1));
    EXPECT_FALSE(Polyline(canvas.dc, points, 1));
}

TEST_F(Figures, RectanglesOutlineAndFill)
{
    Canvas32 canvas(16, 16);
    ASSERT_TRUE(Rectangle(canvas.dc, 3, 4, 4, 5));  // X's 0 x 0 rectangle
    EXPECT_EQ(canvas.Lit(), (std::vector<std::pair<int, int>>{{3, 4}}));

    // Pen and brush with the xor mix: the border in the pen, the inside in the brush, no
    // pixel changed twice.
    canvas.Clear();
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 0xFF));
    SelectObject(canvas.dc, blue);
    SetROP2(canvas.dc, R2_XORPEN);
    ASSERT_TRUE(Rectangle(canvas.dc, 2, 3, 9, 8));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool box = x >= 2 && x <= 8 && y >= 3 && y <= 7;
            const bool border = box && (x == 2 || x == 8 || y == 3 || y == 7);
            ASSERT_EQ(canvas.At(x, y), border ? kWhite : box ? 0xFFu : 0u) << x << "," << y;
        }
    // The brush alone fills one pixel less to the right and below.
    canvas.Clear();
    SetROP2(canvas.dc, R2_COPYPEN);
    SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    ASSERT_TRUE(Rectangle(canvas.dc, 9, 8, 2, 3));  // corners swapped
    EXPECT_EQ(canvas.Lit().size(), 6u * 4u);
    EXPECT_EQ(canvas.At(8, 7), 0u);
    EXPECT_EQ(canvas.At(7, 6), 0xFFu);
    SelectObject(canvas.dc, GetStockObject(WHITE_PEN));
    SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
    DeleteObject(blue);
}

TEST_F(Figures, EllipsesWithPenAndBrushTouchEachPixelOnce)
{
    Canvas32 canvas(48, 40);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 0xFF));
    SelectObject(canvas.dc, blue);
    SetROP2(canvas.dc, R2_XORPEN);
    for (int width : {1, 5}) {
        canvas.Clear();
        HPEN pen = CreatePen(PS_SOLID, width, RGB(0xFF, 0xFF, 0xFF));
        HGDIOBJ previous = SelectObject(canvas.dc, pen);
        ASSERT_TRUE(Ellipse(canvas.dc, 4, 3, 4 + 30 + 1, 3 + 25 + 1));
        int ring = 0, inside = 0;
        for (std::uint32_t p : canvas.Pixels()) {
            ASSERT_TRUE(p == 0 || p == kWhite || p == 0xFFu) << std::hex << p;
            ring += p == kWhite;
            inside += p == 0xFFu;
        }
        EXPECT_GT(ring, 0);
        EXPECT_GT(inside, 0);
        SelectObject(canvas.dc, previous);
        DeleteObject(pen);
    }
    // A pie and the pie of the reverse radials make the whole ellipse, each pixel once.
    canvas.Clear();
    SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    Pie(canvas.dc, 2, 2, 33, 31, 40, 3, 1, 30);
    Pie(canvas.dc, 2, 2, 33, 31, 1, 30, 40, 3);
    const std::vector<std::uint32_t> pies = canvas.Pixels();
    canvas.Clear();
    Ellipse(canvas.dc, 2, 2, 33, 31);
    EXPECT_EQ(canvas.Pixels(), pies);
    SelectObject(canvas.dc, GetStockObject(WHITE_PEN));
    SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
    DeleteObject(blue);
}

// The end points the device layer computes for an X arc: on a circle of radius max(w, h) / 2
// around the box's centre, in 1/64 degrees.
POINT ArcPoint(int x, int y, int w, int h, int angle)
{
    const double radians = angle / 64.0 * std::acos(-1.0) / 180.0;
    const int r = std::max(w, h) / 2;
    return POINT{x + w / 2 + static_cast<int>(std::trunc(r * std::cos(radians))),
                 y + h / 2 + static_cast<int>(std::trunc(-r * std::sin(radians)))};
}

TEST_F(Figures, ClockwiseArcFromThreeToSixOClockIsTheBottomRightQuarter)
{
    Canvas32 canvas(40, 40);
    const int x = 5, y = 6, w = 24, h = 20;
    // angle1 0, angle2 -5760: the end of a2 = 17280 becomes GDI's start, a1's its end.
    const POINT start = ArcPoint(x, y, w, h, 17280), end = ArcPoint(x, y, w, h, 0);
    ASSERT_TRUE(Arc(canvas.dc, x, y, x + w + 1, y + h + 1, start.x, start.y, end.x, end.y));
    const auto arc = canvas.Lit();
    canvas.Clear();
    ASSERT_TRUE(Ellipse(canvas.dc, x, y, x + w + 1, y + h + 1));
    std::vector<std::pair<int, int>> quarter;
    for (const auto& [px, py] : canvas.Lit())
        if (px >= x + w / 2 && py >= y + h / 2)
            quarter.push_back({px, py});
    EXPECT_EQ(arc, quarter);
    // A full turn of equal radials is the whole ellipse.
    const auto whole = canvas.Lit();
    canvas.Clear();
    ASSERT_TRUE(Arc(canvas.dc, x, y, x + w + 1, y + h + 1, end.x, end.y, end.x + 3, end.y));
    EXPECT_EQ(canvas.Lit(), whole);
}

TEST_F(Figures, WidePolylinesUnderXorMatchTheDistanceRuleOnce)
{
    Canvas32 canvas(48, 48);
    HPEN pen = CreatePen(PS_SOLID, 7, RGB(0xFF, 0xFF, 0xFF));
    SelectObject(canvas.dc, pen);
    SetROP2(canvas.dc, R2_XORPEN);
    SetViewportOrgEx(canvas.dc, 2, 1, nullptr);
    const POINT points[] = {{3, 3}, {40, 5}, {5, 12}, {38, 30}, {20, 44}, {20, 2}, {3, 3}};
    ASSERT_TRUE(Polyline(canvas.dc, points, 7));
    // The same path straight through the scan converter, moved by the viewport.
    std::vector<gdi::ScanPoint> path;
    for (const POINT& p : points)
        path.push_back({p.x + 2, p.y + 1});
    std::vector<int> hits(48 * 48);
    const gdi::SpanSink sink{[](void* context, std::int32_t row, std::int32_t x1, std::int32_t x2) {
                                 for (std::int32_t x = x1; x < x2; ++x)
                                     ++(*static_cast<std::vector<int>*>(
                                         context))[static_cast<std::size_t>(row) * 48 + x];
                             },
                             &hits};
    ASSERT_TRUE(gdi::ScanWidePath(path.data(), 7, 7, 0, gdi::ScanBox{0, 0, 48, 48}, sink));
    const std::vector<std::uint32_t> pixels = canvas.Pixels();
    for (std::size_t k = 0; k < pixels.size(); ++k)
        ASSERT_EQ(pixels[k], hits[k] == 1 ? kWhite : 0u) << k % 48 << "," << k / 48;
    SelectObject(canvas.dc, GetStockObject(WHITE_PEN));
    DeleteObject(pen);
}

TEST_F(Figures, HugeWidthsAndFiguresStayInsideTheSurface)
{
    Canvas32 canvas(32, 24);
    HPEN pen = CreatePen(PS_SOLID, 65535, RGB(0xFF, 0xFF, 0xFF));
    SelectObject(canvas.dc, pen);
    SetROP2(canvas.dc, R2_XORPEN);
    std::vector<POINT> points;
    for (int k = 0; k < 4000; ++k)
        points.push_back(POINT{(k * 7919) % 65536 - 32768, (k * 7717) % 65536 - 32768});
    ASSERT_TRUE(Polyline(canvas.dc, points.data(), static_cast<int>(points.size())));
    EXPECT_EQ(canvas.Lit().size(), 32u * 24u);  // every pixel once
    SelectObject(canvas.dc, GetStockObject(WHITE_PEN));
    DeleteObject(pen);
    canvas.Clear();
    // The left end of an arc 60,000 pixels wide, and the long top and bottom of an ellipse.
    ASSERT_TRUE(Arc(canvas.dc, 10, -30000, 70001, 30001, 0, -50, 0, 50));
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(canvas.At(10, y), kWhite) << y;
    canvas.Clear();
    ASSERT_TRUE(Ellipse(canvas.dc, -60000, 2, 60000, 22));
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(canvas.At(x, 2) & canvas.At(x, 21), kWhite) << x;
}

}  // namespace
