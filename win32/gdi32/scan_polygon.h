#pragma once

// Polygon fill by the pixel-centre rule: a pixel is painted when its centre lies inside the
// polygon; a centre on an edge counts only when the inside lies to its right (or below, on a
// horizontal edge), so polygons that share an edge paint its pixels once between them.

#include "win32/gdi32/scan_span.h"

#include <cstdint>

namespace win32::gdi {

// Fill modes, with the platform's values.
constexpr int kFillAlternate = 1;
constexpr int kFillWinding = 2;

// A vertex in device coordinates; pixel (x, y) has its centre at (x + 1/2, y + 1/2).
struct ScanPoint {
    std::int64_t x;
    std::int64_t y;
};

// Hands on the painted runs inside clip, rows top to bottom and each row's runs left to right,
// disjoint. The last vertex joins the first; under 3 vertices nothing is painted. False (and
// nothing painted) when memory for the edges runs out or the mode is unknown.
[[nodiscard]] bool ScanPolygon(const ScanPoint* points, std::int64_t count, int fillMode, const ScanBox& clip,
                               const SpanSink& sink);

}  // namespace win32::gdi
