#pragma once

// Text in fonts without a Windows font handle, drawn glyph by glyph: each glyph's bitmap goes
// into a 1-bit scratch pixmap and is pushed through the GC onto the drawable with the GC's
// fill (the device layer's FillThroughBitmap). The device layer's text slots call the four
// string procedures; PolyGlyphs and ImageGlyphs are its glyph operations.

#include <cstdint>

struct DrawableHeader;
struct GCRecord;

// The x after the string; the string's characters are one byte each.
int miDrawPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters);
// Two bytes each, high byte first, as they lie in the request (not necessarily aligned).
int miDrawPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters);
void miDrawImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters);
void miDrawImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count,
                       const std::uint16_t* characters);

// `glyphs` holds `count` GlyphRecord pointers of the GC's font.
void miPolyGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                  void* glyphBase);
// Fills the text's background box with the GC's background pixel, then draws the glyphs; the
// GC's function, foreground and fill style are the client's again afterwards.
void miImageGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                   void* glyphBase);
