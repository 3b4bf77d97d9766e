#pragma once

// Lines, polygons, rectangles and curves as the server calls them, with Win32's names,
// signatures and values. Pens of width 0 or 1 draw one-pixel lines, wider ones round caps and
// joins; brush interiors and pens go through the ROP2 mix; everything is clipped per pixel.

#include "win32/base/types.h"

namespace win32 {

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// From the current position to (x, y), (x, y) itself left out; then moves there.
BOOL LineTo(HDC hdc, int x, int y);
// Each segment without its end, so joints are drawn once and the last point never; the
// current position is neither used nor changed.
BOOL Polyline(HDC hdc, const POINT* apt, int cpt);
// Filled by the polygon fill mode of the context, outlined by its pen.
BOOL Polygon(HDC hdc, const POINT* apt, int cpt);
// A pen outlines [left, right - 1] x [top, bottom - 1]; a brush fills
// [left, right - 1) x [top, bottom - 1).
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// Counter-clockwise on the screen from the radial through (xStartArc, yStartArc) to the one
// through (xEndArc, yEndArc); only their directions count, equal ones give the whole ellipse.
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStartArc, int yStartArc, int xEndArc, int yEndArc);
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xRadial1, int yRadial1, int xRadial2, int yRadial2);
BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xRadial1, int yRadial1, int xRadial2, int yRadial2);

}  // namespace win32
