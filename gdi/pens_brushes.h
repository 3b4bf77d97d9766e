#pragma once

// Small caches of GDI pens and solid brushes, so that a typical drawing request makes no GDI
// object. A cached object is held while a drawing operation (or a GC, for its device brush)
// uses it; an object that finds no free entry is made for the one use and deleted at its
// release. The stock white and black pens and brushes stand for the two extreme colours and
// are never cached or deleted.

#include <cstdint>

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;

struct PenCacheEntry {
    win32::HPEN pen;
    win32::COLORREF color;
    int style;
    int width;
    std::uint32_t useCount;
    std::uint32_t holders;
};

struct BrushCacheEntry {
    win32::HBRUSH brush;
    win32::COLORREF color;
    std::uint32_t useCount;
    std::uint32_t holders;
};

constexpr int PenCacheSize = 8;
constexpr int BrushCacheSize = 8;

// The pen of the style, width and colour; give it back with ntfbReleasePen.
[[nodiscard]] win32::HPEN ntfbGetPen(int style, int width, win32::COLORREF color);
void ntfbReleasePen(win32::HPEN pen);

[[nodiscard]] win32::HBRUSH ntfbGetSolidBrush(win32::COLORREF color);
void ntfbReleaseBrush(win32::HBRUSH brush);

// The solid brush of a pixel value of the drawable's depth (the all-planes pixel white, 0
// black, any other the colour the colormap gives it).
[[nodiscard]] win32::HBRUSH ntfbPixelBrush(DrawableHeader* drawable, std::uint32_t pixel);
void ntfbReleasePixelBrush(win32::HBRUSH brush);

// Empties the brush cache (process start) / deletes every cached brush (process end).
void ntfbClearBrushCache();
void ntfbFreeBrushCache();
// Deletes every cached pen (process end), so that nothing the caches made outlives them.
void ntfbFreePenCache();

// The stock objects the caches stand in with.
[[nodiscard]] win32::HBRUSH ntfbStockWhiteBrush();
[[nodiscard]] win32::HBRUSH ntfbStockBlackBrush();
[[nodiscard]] win32::HPEN ntfbStockWhitePen();
[[nodiscard]] win32::HPEN ntfbStockBlackPen();
[[nodiscard]] win32::HBRUSH ntfbStockNullBrush();
[[nodiscard]] win32::HPEN ntfbStockNullPen();

// The caches as they stand, for tests.
[[nodiscard]] const PenCacheEntry* ntfbPenCacheEntries();
[[nodiscard]] const BrushCacheEntry* ntfbBrushCacheEntries();
