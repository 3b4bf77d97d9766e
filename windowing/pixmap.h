#pragma once

// The pixmap record that the core shares with the device layer: one block holding the
// record and, directly after it, the pixel bits.

#include <cstdint>

#include "server/drawable.h"
#include "win32/base/types.h"

struct PixmapRecord {
    DrawableHeader drawable;  // kind DrawablePixmap
    // Resources, GCs and window backgrounds and borders each hold one; the screen's
    // DestroyPixmap drops one and frees the record at 0.
    std::int32_t referenceCount;
    // The device layer's bookkeeping; the core never touches it.
    win32::HDC deviceContext;  // while the bitmap is selected
    win32::HBITMAP bitmap;
    std::uint32_t contextUseCount;
    std::int32_t contextCacheSlot;  // -1: none, or a context outside the cache
    std::int32_t scratchCacheSlot;  // -1: not a cached scratch pixmap
    std::int32_t bitmapTableSlot;  // -1: no slot in the bitmap cache
    std::uint32_t bitmapUseCount;
    // The pixels are all zeros as the pixmap came (no bitmap was made yet), whatever the bits
    // after the record hold: the first bitmap, made zeroed, needs no copy of them.
    bool bitsAllZero;
    std::uint32_t bitsSize;  // bytes after the record
    std::uint32_t bytesPerRow;
    void* bits;  // normally right after the record
};

// One block of the record plus `bitsSize` bytes, with `bits` pointing at them and the screen
// and sizes filled in; null when the size is negative or memory runs out. The record is
// zeroed; the bits too unless the caller keeps what they hold by other means (a device
// pixmap's bits stand for zeros until its first bitmap is made, see `bitsAllZero`).
enum class PixmapBits { Zeroed, Uncleared };
[[nodiscard]] PixmapRecord* AllocPixmapRecord(ScreenRecord* screen, std::int64_t bitsSize,
                                              PixmapBits bits = PixmapBits::Zeroed);

// A pixmap of the size with its bits in memory (rows padded to 32 bits), one reference and a
// new serial number; null for a size outside 0..32767 or when memory runs out.
[[nodiscard]] PixmapRecord* AllocMemoryPixmap(ScreenRecord* screen, int width, int height, int depth,
                                              int bitsPerPixel);
