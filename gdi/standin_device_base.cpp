/*
 * Answers for the device layer with no device context, palette or scratch pixmap behind it:
 * getters return null and releases do nothing. Only ntfbGetColor and ntfbRegionBits compute their
 * results.
 */
#include "gdi/standin_device_base.h"

#include <cstring>

#include "windowing/pixmap.h"

win32::COLORREF ntfbGetColor(DrawableHeader*, std::uint32_t pixel)
{
    // Pixel 0x112233 gives red 0x11, green 0x22 and blue 0x33; bits above the low 24 are dropped.
    return win32::RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

void ntfbRegionBits(PixmapRecord* pixmap, std::uint8_t* buffer)
{
    const std::size_t rowBytes = 4 * ((std::size_t{pixmap->drawable.width} + 31) / 32);
    // Width 33 gives 8 bytes a row. The smaller of the two row sizes is copied, so the copy stays
    // within both rows, and the zeroing leaves spare bytes 0.
    const std::size_t stored = pixmap->bytesPerRow < rowBytes ? pixmap->bytesPerRow : rowBytes;
    const auto* bits = static_cast<const std::uint8_t*>(pixmap->bits);
    for (std::size_t y = 0; y < pixmap->drawable.height; ++y) {
        std::memset(buffer + y * rowBytes, 0, rowBytes);
        std::memcpy(buffer + y * rowBytes, bits + y * pixmap->bytesPerRow, stored);
    }
}

win32::HRGN* ntfbDCCacheClipCopy(win32::HDC)
{
    return nullptr;
}

win32::HDC ntfbGetDrawableDC(DrawableHeader*)
{
    return nullptr;
}

void ntfbReleaseDrawableDC(DrawableHeader*, win32::HDC)
{
}

win32::HDC ntfbPixmapGetDC(PixmapRecord*)
{
    return nullptr;
}

void ntfbPixmapReleaseDC(PixmapRecord*)
{
}

PixmapRecord* ntfbScratchPixmapGet(ScreenRecord*, int, int, int)
{
    return nullptr;
}

void ntfbScratchPixmapRelease(PixmapRecord*)
{
}

win32::HPALETTE ActiveWindowsPalette = nullptr;

win32::HPALETTE ntfbSetPalette(win32::HDC, DrawableHeader*)
{
    return nullptr;
}

void ntfbRestorePalette(win32::HDC, win32::HPALETTE)
{
}

bool IsDrawableMinimized(DrawableHeader*)
{
    return false;
}
