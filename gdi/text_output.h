#pragma once

// The four text operations. A font without a Windows font handle is drawn glyph by glyph by
// the rendering layer's text code, which ends in the GC's FillThroughBitmap.

#include <cstdint>

struct DrawableHeader;
struct GCRecord;

// The x after the text; the x given when nothing is drawn.
int ntfbPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters);
int ntfbPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters);
void ntfbImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters);
void ntfbImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters);
