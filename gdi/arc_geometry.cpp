#include "gdi/arc_geometry.h"

#include <cmath>

#include "windowing/gc.h"

namespace {

constexpr int QuarterTurn = 5760;  // 90 degrees in 1/64 degree
constexpr int FullTurn = 4 * QuarterTurn;
// How far out along its radial a point is put, in half-axes: far enough that angles 1/64
// degree apart on the smallest ellipse still give different directions, near enough that a
// 65535-wide ellipse stays inside the platform's coordinates.
constexpr double RadialReach = 1024.0;

double cosineTable[QuarterTurn + 1];
bool tableMade = false;

int Reduced(int angle)
{
    int reduced = angle % FullTurn;
    if (reduced < 0)
        reduced += FullTurn;
    return reduced;
}

}  // namespace

void ntfbCosineTableInit()
{
    if (tableMade)
        return;
    const double pi = 4.0 * std::atan2(1.0, 1.0);
    for (int i = 0; i <= QuarterTurn; ++i)
        cosineTable[i] = std::cos(i / 64.0 * pi / 180.0);
    tableMade = true;
}

double ntfbCosine(int a)
{
    ntfbCosineTableInit();
    if (a <= 5760)
        return cosineTable[a];
    if (a <= 11520)
        return -cosineTable[11520 - a];
    if (a <= 17280)
        return -cosineTable[a - 11520];
    return cosineTable[23040 - a];
}

double ntfbSine(int a)
{
    ntfbCosineTableInit();
    if (a <= 5760)
        return cosineTable[5760 - a];
    if (a <= 11520)
        return cosineTable[a - 5760];
    if (a <= 17280)
        return -cosineTable[17280 - a];
    return -cosineTable[a - 17280];
}

ArcFigure ntfbArcFigure(const GCArc& arc, int drawableX, int drawableY)
{
    ArcFigure figure{};
    figure.left = arc.x + drawableX;
    figure.top = arc.y + drawableY;
    figure.right = figure.left + arc.width + 1;
    figure.bottom = figure.top + arc.height + 1;
    if (arc.angle2 == 0) {
        figure.shape = ArcShape::Nothing;
        return figure;
    }
    if (arc.angle2 >= FullTurn || arc.angle2 <= -FullTurn) {
        figure.shape = ArcShape::Whole;
        return figure;
    }
    figure.shape = ArcShape::Part;
    const double halfWidth = arc.width / 2.0;
    const double halfHeight = arc.height / 2.0;
    const double cx = figure.left + halfWidth;
    const double cy = figure.top + halfHeight;
    auto radial = [&](int angle) {
        return win32::POINT{static_cast<win32::LONG>(std::lround(cx + RadialReach * halfWidth * ntfbCosine(angle))),
                            static_cast<win32::LONG>(std::lround(cy - RadialReach * halfHeight * ntfbSine(angle)))};
    };
    const int a1 = Reduced(arc.angle1);
    const int a2 = Reduced(arc.angle1 + arc.angle2);
    figure.start = radial(arc.angle2 > 0 ? a1 : a2);
    figure.end = radial(arc.angle2 > 0 ? a2 : a1);
    // Radials that round to one point would make GDI draw the whole ellipse: a sweep that
    // small shows nothing, one that near a full turn is the whole ellipse.
    if (figure.start.x == figure.end.x && figure.start.y == figure.end.y)
        figure.shape = (arc.angle2 > -FullTurn / 2 && arc.angle2 < FullTurn / 2) ? ArcShape::Nothing : ArcShape::Whole;
    return figure;
}
