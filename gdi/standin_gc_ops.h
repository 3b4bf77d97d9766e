#pragma once

// FIXME: stand-ins for the device layer's spans, images and copies, which are not
// written yet.

#include <cstdint>

struct DrawableHeader;
struct GCRecord;
struct RegionRecord;
struct RegionRectangle;
struct SpanPoint;

void ntfbFillSpans(DrawableHeader* drawable, GCRecord* gc, int count, const SpanPoint* points, const int* widths,
                   bool sorted);
void ntfbSetSpans(DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* source, const SpanPoint* points,
                  const int* widths, int count, bool sorted);

void ntfbPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                  int format, const std::uint8_t* bits);
RegionRecord* ntfbCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX, int sourceY,
                           int width, int height, int destinationX, int destinationY);
RegionRecord* ntfbCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                            int sourceY, int width, int height, int destinationX, int destinationY,
                            std::uint32_t plane);
