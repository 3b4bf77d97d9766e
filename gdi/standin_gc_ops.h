#pragma once

// FIXME: stand-in for the device layer's rectangle fills, which are not written yet.

struct DrawableHeader;
struct GCRecord;
struct RegionRectangle;

void ntfbPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles);
