#pragma once

// Pixmaps as GDI bitmaps: the pixels live in the pixmap's memory block and get a bitmap and a
// memory device context only while something draws into them or reads them. Drawing code
// borrows them through the holder counts here and gives them back in reverse order.

#include <cstdint>

#include "win32/base/types.h"

struct DrawableHeader;
struct PixmapRecord;
struct ScreenRecord;

// Screen procedures CreatePixmap and DestroyPixmap. A pixmap whose pixel memory would pass
// the platform's bitmap limit or the available page file is refused (null) before anything
// is allocated.
PixmapRecord* ntfbCreatePixmap(ScreenRecord* screen, int width, int height, int depth);
bool ntfbDestroyPixmap(PixmapRecord* pixmap);

// Pixel memory layout of the device: rows of width x bits (1 for depth 1, else the display's
// planes x bits per pixel) padded to 16 bits; at least 2 bytes. 64-bit so that no size wraps.
[[nodiscard]] std::int64_t DevicePixelBytes(int width, int height, int depth);
// Bytes per row of the X image (ZPixmap of the depth, padded to 32 bits).
[[nodiscard]] std::int64_t ImageRowBytes(int width, int depth);

void ntfbPixmapGetBitmap(PixmapRecord* pixmap);
void ntfbPixmapReleaseBitmap(PixmapRecord* pixmap);
win32::HDC ntfbPixmapGetDC(PixmapRecord* pixmap);
void ntfbPixmapReleaseDC(PixmapRecord* pixmap);
void ntfbPixmapDeselectBitmap(PixmapRecord* pixmap);
void ntfbBitmapEvict(PixmapRecord* pixmap);
void ntfbPixmapUnrealizeBitmap(PixmapRecord* pixmap);

// The context of any drawable: a pixmap's through its holders, a window's through GetDC of
// the main window (single-window mode). Null when none can be had; callers then draw nothing.
win32::HDC ntfbGetDrawableDC(DrawableHeader* drawable);
void ntfbReleaseDrawableDC(DrawableHeader* drawable, win32::HDC context);
