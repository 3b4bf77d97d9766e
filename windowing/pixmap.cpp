/*
 * Builds pixmaps as single heap blocks, record first and pixels behind it; the memory pixmap
 * function works out the row layout, then leaves the size limit and allocation to the general one.
 */
#include "windowing/pixmap.h"

#include <cstring>

#include "server/os/memory.h"
#include "windowing/serial_number.h"

PixmapRecord* AllocPixmapRecord(ScreenRecord* screen, std::int64_t bitsSize, PixmapBits bits)
{
    // The bits size is kept in 32 bits; anything larger is refused rather than truncated.
    if (bitsSize < 0 || bitsSize > std::int64_t{0x7FFFFFFF} - std::int64_t{sizeof(PixmapRecord)})
        return nullptr;
    const std::int64_t size = std::int64_t{sizeof(PixmapRecord)} + bitsSize;
    auto* pixmap = static_cast<PixmapRecord*>(bits == PixmapBits::Zeroed ? xallocZeroed(size) : xalloc(size));
    if (pixmap == nullptr)
        return nullptr;
    // Only the record is cleared here, so the cost does not grow with the bitmap and the pixels
    // stay undefined.
    if (bits == PixmapBits::Uncleared)
        std::memset(static_cast<void*>(pixmap), 0, sizeof(PixmapRecord));
    pixmap->drawable.kind = DrawablePixmap;
    pixmap->drawable.screen = screen;
    pixmap->bitsSize = static_cast<std::uint32_t>(bitsSize);
    pixmap->bits = pixmap + 1;
    return pixmap;
}

PixmapRecord* AllocMemoryPixmap(ScreenRecord* screen, int width, int height, int depth, int bitsPerPixel)
{
    // Zero width or height passes and gives a record with no pixel bytes.
    if (width < 0 || height < 0 || width > 32767 || height > 32767 || bitsPerPixel <= 0)
        return nullptr;
    // At 24 bits, width 3 gives (72 + 31) / 32 = 3 words, so 12 bytes. The 64-bit type keeps the
    // product with height from overflowing before the allocator checks it.
    const std::int64_t bytesPerRow = 4 * ((std::int64_t{bitsPerPixel} * width + 31) / 32);
    PixmapRecord* pixmap = AllocPixmapRecord(screen, bytesPerRow * height);
    if (pixmap == nullptr)
        return nullptr;
    pixmap->drawable.depth = static_cast<std::uint8_t>(depth);
    pixmap->drawable.bitsPerPixel = static_cast<std::uint8_t>(bitsPerPixel);
    pixmap->drawable.width = static_cast<std::uint16_t>(width);
    pixmap->drawable.height = static_cast<std::uint16_t>(height);
    pixmap->drawable.serialNumber = NextSerialNumber();
    pixmap->bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
    pixmap->referenceCount = 1;
    return pixmap;
}
