#pragma once

// Wide pens with round caps and round joins, by the distance rule: a pixel is painted when its
// centre is nearer than half the width to the path through the points' pixel centres, or
// exactly that far with the nearest path point to its right, or straight below. One call
// paints each pixel once, however often the path passes it.

#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scan_span.h"

#include <cstdint>

namespace win32::gdi {

// Path points may be given in fractions of a pixel: point (x, y) stands for the pixel
// position (x, y) / 2^subpixelBits, pixel (i, j) being at (i, j); curves pass their
// points with kCurveSubpixelBits.
constexpr int kCurveSubpixelBits = 4;
// Points beyond this many pixels from the origin are refused; widths beyond this many pixels
// are held to it (wider pens paint every pixel a point can reach anyway).
constexpr std::int64_t kWidePathCoordinateBound = std::int64_t{1} << 24;
constexpr std::int64_t kWidePathWidthBound = std::int64_t{1} << 26;

// The stroke of the open path points[0] .. points[count - 1] (repeat the first point to close
// it; one point paints a disc), width >= 1 in pixels. Runs are handed on row by row, top down,
// each row's runs sorted and disjoint, all inside clip. False (nothing painted) for points out
// of bounds or when memory runs out. Cost follows the segments near each clipped row.
[[nodiscard]] bool ScanWidePath(const ScanPoint* points, std::int64_t count, std::int64_t width, int subpixelBits,
                                const ScanBox& clip, const SpanSink& sink);

}  // namespace win32::gdi
