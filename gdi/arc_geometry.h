#pragma once

// Arcs of X as GDI figures: the bounding box and the two radial points that make GDI run
// from angle1 through angle2. X measures an arc's angles on the ellipse skewed to a circle,
// so the radial of angle a runs through (cx + (w/2) cos a, cy - (h/2) sin a); the points are
// taken far out along it so that near angles stay apart after rounding.

#include <cstdint>

#include "win32/base/types.h"

struct GCArc;

// cos and sin of an angle in 1/64 degree, 0 to 23040, from a table of the first quarter.
[[nodiscard]] double ntfbCosine(int angle);
[[nodiscard]] double ntfbSine(int angle);
void ntfbCosineTableInit();

enum class ArcShape : std::uint8_t { Nothing, Whole, Part };

struct ArcFigure {
    ArcShape shape;
    int left, top, right, bottom;  // GDI's box: the figure is inscribed in [left, right - 1]
    win32::POINT start;  // GDI runs counter-clockwise from start to end
    win32::POINT end;
};

// The arc of the request at the drawable's position (x, y added).
[[nodiscard]] ArcFigure ntfbArcFigure(const GCArc& arc, int drawableX, int drawableY);
