#include "windowing/pixmap.h"

#include "server/os/memory.h"

PixmapRecord* AllocPixmapRecord(ScreenRecord* screen, std::int64_t bitsSize)
{
    // The bits size is kept in 32 bits; anything larger is refused rather than truncated.
    if (bitsSize < 0 || bitsSize > std::int64_t{0x7FFFFFFF} - std::int64_t{sizeof(PixmapRecord)})
        return nullptr;
    auto* pixmap = static_cast<PixmapRecord*>(xallocZeroed(std::int64_t{sizeof(PixmapRecord)} + bitsSize));
    if (pixmap == nullptr)
        return nullptr;
    pixmap->drawable.kind = DrawablePixmap;
    pixmap->drawable.screen = screen;
    pixmap->bitsSize = static_cast<std::uint32_t>(bitsSize);
    pixmap->bits = pixmap + 1;
    return pixmap;
}
