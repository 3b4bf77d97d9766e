#pragma once

// Ellipses and their parts. A figure box is GDI's: the figure is inscribed in
// [left, right - 1] x [top, bottom - 1], so w = right - left - 1 and h = bottom - top - 1.
//  - A fill paints the pixels whose centre lies inside the ellipse of that box (w = h = 2
//    paints 4 pixels); a centre on the curve counts when the inside lies to its right.
//  - An outline is one 8-connected ring through the centres of pixels left .. right - 1 and
//    top .. bottom - 1, symmetric about both axes; w or h 0 gives a line or a point.
//  - Arcs, pies and chords run counter-clockwise on the screen from the radial through
//    `start` to the radial through `end`. Only the directions of those radials count; equal
//    directions give the whole ellipse. A centre exactly on a straight edge counts when the
//    inside lies to its right, or below, so two pies that share a radial paint it once.
// Every function visits only the clipped rows, each in logarithmic time plus its runs.

#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scan_span.h"

#include <cstdint>

namespace win32::gdi {

struct FigureBox {
    std::int64_t left, top, right, bottom;
};

// Boxes and radial points beyond this many pixels from the origin paint nothing.
constexpr std::int64_t kFigureCoordinateBound = std::int64_t{1} << 27;

enum class FigurePart : std::uint8_t { Whole, Pie, Chord };

// Fill of the whole ellipse, or of its pie or chord between the radials (ignored for Whole).
void ScanEllipseFill(const FigureBox& box, FigurePart part, ScanPoint start, ScanPoint end, const ScanBox& clip,
                     const SpanSink& sink);

// The cosmetic ring, whole (arc false) or only the pixels whose direction lies in the sweep.
void ScanEllipseRing(const FigureBox& box, bool arc, ScanPoint start, ScanPoint end, const ScanBox& clip,
                     const SpanSink& sink);

// The ring's ellipse as a path for a wide pen, in units of 2^-kCurveSubpixelBits pixel: the
// arc from the start radial counter-clockwise to the end radial, or the closed ellipse when
// arc is false or the radials agree. The pixels of the arc's two ends (nearest pixel) come
// back in startPixel and endPixel, for the straight edges of pies and chords. The block comes
// from ScratchAlloc and the caller frees it with ScratchFree; false when memory runs out or
// the box is out of bounds.
[[nodiscard]] bool EllipsePath(const FigureBox& box, bool arc, ScanPoint start, ScanPoint end, ScanPoint** points,
                               std::int64_t* count, ScanPoint* startPixel, ScanPoint* endPixel);

}  // namespace win32::gdi
