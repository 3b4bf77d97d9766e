#pragma once

// FIXME: stand-in for the fill-style rectangle fills, which are not written yet: the box a
// polygon clips is filled solid with the brush selected in the context and the GC function,
// whatever the fill style and the plane mask.

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;
struct GCRecord;
struct RegionRectangle;

// `box` is relative to the drawable; the context draws in drawing coordinates.
void ntfbFillPolyBox(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, const RegionRectangle& box);
