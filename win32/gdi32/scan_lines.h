#pragma once

// One-pixel (cosmetic) lines: one pixel per step of the major axis, the minor coordinate the
// one nearest the ideal line (halves rounded away from the start), the last pixel left out.
// Only differences of the end points matter, so a line moved by whole pixels moves its
// pixels; under a clip it lights exactly the unclipped line's pixels inside the clip.

#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scan_span.h"

namespace win32::gdi {

// From `from` towards `to`, `to` itself not lit; a zero-length line lights nothing. Cost
// follows the pixels inside clip.
void ScanCosmeticLine(ScanPoint from, ScanPoint to, const ScanBox& clip, const SpanSink& sink);

}  // namespace win32::gdi
