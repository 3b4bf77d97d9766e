#pragma once

// Rectangle fills by the GC's fill style and plane mask. Many rectangles with a simple
// function become one cached GDI region, painted or used as a clip in one call; stipples are
// two blits of the 1-bit stipple under chosen text and background colours; tiles are repeated
// by blits, small tiles widened first in a scratch pixmap. A patterned fill only covers what
// the composite clip and the drawable can show, so a huge area costs what its visible part
// costs.

#include <cstdint>

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;
struct GCRecord;
struct PixmapRecord;
struct RegionRectangle;

// ---- The rectangle region cache ---------------------------------------------------------

constexpr int RectsRegionCacheSize = 5;
// Fewer rectangles than this are always filled one by one.
constexpr int RectsRegionMinimum = 16;
// xor goes through a region only when both mean sides reach this.
constexpr int RectsRegionXorMeanSide = 200;

struct RectsRegionCacheEntry {
    win32::HRGN region;
    RegionRectangle* rectangles;  // a copy of the list the region was built from
    int count;
    win32::RECT box;  // the region's bounding box
    int xOffset;
    int yOffset;
    std::uint32_t useCount;
    std::uint32_t holders;
    int combineMode;  // RGN_OR, or RGN_XOR for the xor function
};

// The region of the rectangles moved by the offsets, or null when the list is not worth one
// (or every entry is held). A region is given back with ntfbRectsRegionCacheRelease.
[[nodiscard]] win32::HRGN ntfbRectsRegionCacheGet(const RegionRectangle* rectangles, int count,
                                                  RectsRegionCacheEntry* entry, int xOffset, int yOffset,
                                                  int function);
void ntfbRectsRegionCacheRelease(win32::HRGN region);
void ntfbRectsMeanSize(const RegionRectangle* rectangles, int count, int* meanWidth, int* meanHeight);
// Process start: every entry empty. Process end: every region and copy freed.
void ntfbClearRectsRegionCache();
void ntfbFreeRectsRegionCache();
// The entries as they stand, entry 0 the one last found again; for tests.
[[nodiscard]] const RectsRegionCacheEntry* ntfbRectsRegionCacheEntries();

// ---- Stipples in two passes -------------------------------------------------------------

// The pixel a pass gives the context's text or background colour.
enum class StipplePixel : std::uint8_t { Zero, Ones, Foreground, NotForeground };

struct StipplePass {
    int function;  // GC function whose raster operation the pass uses; -1 none
    StipplePixel text;
    StipplePixel background;
};

// With the stipple as a 1-bit source (0 bits take the text colour, 1 bits the background
// colour) the two passes together write function(foreground, destination) where the stipple
// is 1 and leave the destination where it is 0.
extern const StipplePass StippleTwoPass[16][2];

// ---- Fills into a prepared context ------------------------------------------------------
//
// The context has its viewport, palette and clip; rectangles are relative to the drawable.

void ntfbFillRectsSolid(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                        const RegionRectangle* rectangles);
void ntfbFillRectsTiled(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                        const RegionRectangle* rectangles);
void ntfbFillRectsStippled(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                           const RegionRectangle* rectangles);
void ntfbFillRectsOpaqueStippled(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                                 const RegionRectangle* rectangles);
// With the brush already selected in the context and the GC function.
void ntfbFillRectsByRop(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                        const RegionRectangle* rectangles);
// The fill of the GC's fill style.
void ntfbFillRectsByStyle(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                          const RegionRectangle* rectangles);

// A region in the drawable's drawing coordinates made the context's clip, within the clip the
// context had, for the guard's life; the earlier clip comes back at the end.
class ClipWithin {
public:
    ClipWithin(win32::HDC dc, win32::HRGN region, const DrawableHeader* drawable);
    ~ClipWithin();
    ClipWithin(const ClipWithin&) = delete;
    ClipWithin& operator=(const ClipWithin&) = delete;

private:
    win32::HDC dc_;
    win32::HRGN saved_ = nullptr;
    bool hadClip_ = false;
};

// ---- Tiles ------------------------------------------------------------------------------

// Covers the area (drawing coordinates) with the tile laid from its origin.
void ntfbTileBlit(win32::HDC dc, PixmapRecord* tile, int originX, int originY, int x, int y, int width, int height,
                  win32::DWORD rop);
void ntfbTileBlitLoop(win32::HDC dc, PixmapRecord* tile, int originX, int originY, int x, int y, int width, int height,
                      win32::DWORD rop);

// ---- Drawing operations -----------------------------------------------------------------

void ntfbPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles);
// The foreground through a 1-bit bitmap, whatever the fill style; x and y are screen
// coordinates (root coordinates for windows).
void ntfbFillThroughBitmap(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height, int x,
                           int y);
