#pragma once

// FIXME: stand-ins for what the device layer's screen, caches and colormaps provide once they
// are written: the colour of a pixel (TrueColor 8-8-8), the bits of a 1-bit pixmap read from
// its memory, and the clip copy of a cached memory context (no context is cached yet, so every
// clip is selected).

#include <cstdint>

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;
struct PixmapRecord;

[[nodiscard]] win32::COLORREF ntfbGetColor(DrawableHeader* drawable, std::uint32_t pixel);
// The whole 1-bit pixmap as rows of 4 x ceil(width / 32) bytes, most significant bit first.
void ntfbRegionBits(PixmapRecord* pixmap, std::uint8_t* buffer);
// The clip copy of a context of the device-context cache, or null for any other context.
[[nodiscard]] win32::HRGN* ntfbDCCacheClipCopy(win32::HDC dc);

// FIXME: stand-ins for the device contexts of drawables, the palette selection around drawing,
// the scratch pixmaps and the shell's minimised test, which come with the device layer's
// pixmaps and caches: no drawable has a context yet, so nothing is drawn.
[[nodiscard]] win32::HDC ntfbGetDrawableDC(DrawableHeader* drawable);
void ntfbReleaseDrawableDC(DrawableHeader* drawable, win32::HDC context);
[[nodiscard]] win32::HDC ntfbPixmapGetDC(PixmapRecord* pixmap);
void ntfbPixmapReleaseDC(PixmapRecord* pixmap);
struct ScreenRecord;
[[nodiscard]] PixmapRecord* ntfbScratchPixmapGet(ScreenRecord* screen, int width, int height, int depth);
void ntfbScratchPixmapRelease(PixmapRecord* pixmap);
extern win32::HPALETTE ActiveWindowsPalette;
win32::HPALETTE ntfbSetPalette(win32::HDC context, DrawableHeader* drawable);
void ntfbRestorePalette(win32::HDC context, win32::HPALETTE previous);
[[nodiscard]] bool IsDrawableMinimized(DrawableHeader* drawable);
