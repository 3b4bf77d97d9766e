/*
 * Checks the figure an arc is turned into before GDI draws it, by filling it white on a black
 * in-memory canvas and reading pixels back. FillPie asks ntfbArcFigure for the shape and draws
 * nothing, an ellipse or a pie; the tests then probe pixels on both sides of an expected edge.
 * Pixels stay between fills, so the canvas is cleared before an unrelated arc is judged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gdi/arc_geometry.h"
#include "tests/win32/gdi32/memory_canvas.h"
#include "win32/gdi32/figures.h"
#include "windowing/gc.h"

namespace {

using namespace win32;

// Arc angles count in 64ths of a degree, so 45 * Degrees is 2880.
constexpr int Degrees = 64;

// Fills the arc as PieSlice would, on a black canvas; false when the arc draws nothing.
bool FillPie(gdi_test::MemoryCanvas32& canvas, const GCArc& arc)
{
    const ArcFigure figure = ntfbArcFigure(arc, 0, 0);
    if (figure.shape == ArcShape::Nothing)
        return false;
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldBrush = SelectObject(canvas.dc, white);
    // Without a pen no outline is stroked, so the brush alone decides which pixels light up.
    HGDIOBJ oldPen = SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    if (figure.shape == ArcShape::Whole)
        Ellipse(canvas.dc, figure.left, figure.top, figure.right, figure.bottom);
    else
        Pie(canvas.dc, figure.left, figure.top, figure.right, figure.bottom, figure.start.x, figure.start.y,
            figure.end.x, figure.end.y);
    SelectObject(canvas.dc, oldPen);
    SelectObject(canvas.dc, oldBrush);
    return true;
}

TEST(ArcGeometry, AnglesAreSkewedWithTheEllipse)
{
    gdi_test::MemoryCanvas32 canvas(220, 120);
    ASSERT_TRUE(FillPie(canvas, GCArc{10, 10, 200, 100, 0, 45 * Degrees}));
    const int cx = 110, cy = 60;
    // The sweep ends at (100 cos 45, 50 sin 45), about (71, 35) from the centre, a slope of 0.5.
    // This probe has slope 0.33 and is inside; the next has 0.67 and is outside.
    EXPECT_NE(canvas.At(cx + 60, cy - 20), 0u);
    EXPECT_EQ(canvas.At(cx + 45, cy - 30), 0u) << "45 degrees on the circle would take it";
}

TEST(ArcGeometry, SweepsOfTheEdges)
{
    gdi_test::MemoryCanvas32 canvas(60, 60);
    EXPECT_FALSE(FillPie(canvas, GCArc{10, 10, 40, 40, 30 * Degrees, 0})) << "angle2 0 is nothing";

    ASSERT_TRUE(FillPie(canvas, GCArc{10, 10, 40, 40, 17 * Degrees, 360 * Degrees}));
    EXPECT_EQ(ntfbArcFigure(GCArc{10, 10, 40, 40, 17 * Degrees, 360 * Degrees}, 0, 0).shape, ArcShape::Whole);
    EXPECT_NE(canvas.At(30, 12), 0u);
    EXPECT_NE(canvas.At(30, 48), 0u);

    // From 3 o'clock clockwise to 6 o'clock: the lower-right quarter only.
    canvas.Clear();
    ASSERT_TRUE(FillPie(canvas, GCArc{10, 10, 40, 40, 0, -90 * Degrees}));
    EXPECT_NE(canvas.At(38, 38), 0u);
    EXPECT_EQ(canvas.At(22, 38), 0u);
    EXPECT_EQ(canvas.At(38, 22), 0u);
    EXPECT_EQ(canvas.At(22, 22), 0u);

    // One degree of a tiny ellipse is a sliver, never the whole ellipse.
    canvas.Clear();
    // At radius 2 one degree spans about 0.03 pixel, so both ends can round to the same point,
    // which GDI takes as a full turn. The whole ellipse would light 12 pixels, well over the limit
    // below.
    const GCArc tiny{10, 10, 4, 4, 10 * Degrees, 1 * Degrees};
    const ArcFigure figure = ntfbArcFigure(tiny, 0, 0);
    EXPECT_NE(figure.shape, ArcShape::Whole);
    FillPie(canvas, tiny);
    EXPECT_LT(canvas.Lit().size(), 4u);
}

TEST(ArcGeometry, WholeEllipsesFillThePixelsWhoseCentresAreInside)
{
    for (int w = 1; w <= 40; ++w) {
        for (int h : {w, (w * 2) / 3 + 1}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            gdi_test::MemoryCanvas32 canvas(50, 50);
            ASSERT_TRUE(FillPie(canvas, GCArc{3, 4, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                                              360 * Degrees}));
            const double cx = 3 + w / 2.0, cy = 4 + h / 2.0;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 50; ++x) {
                    // Scales pixel centres so that the ellipse becomes the unit circle. For 1 x 1
                    // the centre is (3.5, 4.5): pixel (3, 4) gives d = 0, its neighbour (4, 4)
                    // gives d = 4.
                    const double u = (x + 0.5 - cx) / (w / 2.0), v = (y + 0.5 - cy) / (h / 2.0);
                    const double d = u * u + v * v;
                    if (std::fabs(d - 1.0) < 1e-9)
                        continue;  // on the curve: either way
                    ASSERT_EQ(canvas.At(x, y) != 0, d < 1.0) << x << "," << y;
                }
        }
    }
}

}  // namespace
