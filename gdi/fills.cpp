#include "gdi/fills.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "gdi/device_caches.h"
#include "gdi/draw_sequence.h"
#include "gdi/gc_validate.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/raster_ops.h"
#include "gdi/region_cache.h"
#include "gdi/viewport.h"
#include "render/region/region.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/graphics.h"
#include "shell/display_info.h"
#include "win32/gdi32/regions.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

using namespace win32;

namespace {

constexpr int NoPass = -1;

// Small tiles on large areas are widened past this side first.
constexpr int WideTileSide = 32;

RectsRegionCacheEntry RectsRegionCache[RectsRegionCacheSize];

void FreeEntry(RectsRegionCacheEntry* entry)
{
    if (entry->region != nullptr)
        DeleteObject(entry->region);
    xfree(entry->rectangles);
    *entry = RectsRegionCacheEntry{};
}

HRGN BuildRectsRegion(const RegionRectangle* rectangles, int count, int xOffset, int yOffset, int mode)
{
    HRGN result = nullptr;
    for (int i = 0; i < count; ++i) {
        const RegionRectangle& r = rectangles[i];
        const int x = xOffset + r.x;
        const int y = yOffset + r.y;
        HRGN one = CreateRectRgn(x, y, x + r.width, y + r.height);
        if (one == nullptr) {
            if (result != nullptr)
                DeleteObject(result);
            return nullptr;
        }
        if (result == nullptr) {
            result = one;
            continue;
        }
        const int combined = CombineRgn(result, result, one, mode);
        DeleteObject(one);
        if (combined == ERROR) {
            DeleteObject(result);
            return nullptr;
        }
    }
    return result;
}

std::uint32_t PassPixel(const DrawableHeader* drawable, const GCRecord* gc, StipplePixel which)
{
    const std::uint32_t ones = ntfbPlanesOfDepth(drawable->depth);
    switch (which) {
    case StipplePixel::Zero:
        return 0;
    case StipplePixel::Ones:
        return ones;
    case StipplePixel::Foreground:
        return gc->foreground & ones;
    case StipplePixel::NotForeground:
        return ~gc->foreground & ones;
    }
    return 0;
}

// The blit raster operation of a function under the GC's plane mask (the plane-mask brush is
// then selected in the destination).
DWORD FillRop(const DrawableHeader* drawable, const GCRecord* gc, int function)
{
    return ntfbWritesAllPlanes(drawable, gc) ? BltRopByFunction[function & 15] : BltRopWithPlaneMask[function & 15];
}

struct Area {
    int x;
    int y;
    int width;
    int height;
};

// The part of an area (drawing coordinates) that the composite clip and the drawable can
// show: patterned fills cover no more than that.
bool VisibleArea(const DrawableHeader* drawable, GCRecord* gc, std::int64_t x, std::int64_t y, std::int64_t width,
                 std::int64_t height, Area* area)
{
    const std::int64_t originX = drawable->kind == DrawableWindow ? drawable->x : 0;
    const std::int64_t originY = drawable->kind == DrawableWindow ? drawable->y : 0;
    std::int64_t x1 = std::max(x, originX);
    std::int64_t y1 = std::max(y, originY);
    std::int64_t x2 = std::min(x + width, originX + drawable->width);
    std::int64_t y2 = std::min(y + height, originY + drawable->height);
    if (const RegionRecord* clip = ntfbGCCompositeClip(gc); clip != nullptr) {
        x1 = std::max<std::int64_t>(x1, clip->extents.x1);
        y1 = std::max<std::int64_t>(y1, clip->extents.y1);
        x2 = std::min<std::int64_t>(x2, clip->extents.x2);
        y2 = std::min<std::int64_t>(y2, clip->extents.y2);
    }
    if (x1 >= x2 || y1 >= y2)
        return false;
    *area = Area{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1)};
    return true;
}

// The rectangles as one cached region, made the context's clip (within the clip it had) for
// the fill's life; the fill then covers the region's bounding box once. Without a region the
// fill goes rectangle by rectangle.
class RectsClip {
public:
    RectsClip(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
    {
        region_ = ntfbRectsRegionCacheGet(rectangles, count, &entry_, drawable->x, drawable->y, gc->function);
        if (region_ != nullptr)
            clip_.emplace(dc, region_, drawable);
    }
    ~RectsClip()
    {
        if (region_ == nullptr)
            return;
        clip_.reset();
        ntfbRectsRegionCacheRelease(region_);
    }
    RectsClip(const RectsClip&) = delete;
    RectsClip& operator=(const RectsClip&) = delete;

    // Calls fill(area) for the region's box, or for each rectangle, cut to what can show.
    template <class Fill>
    void ForEachArea(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles,
                     Fill fill) const
    {
        Area area{};
        if (region_ != nullptr) {
            const RECT& box = entry_.box;
            if (VisibleArea(drawable, gc, box.left, box.top, std::int64_t{box.right} - box.left,
                            std::int64_t{box.bottom} - box.top, &area))
                fill(area);
            return;
        }
        for (int i = 0; i < count; ++i) {
            const RegionRectangle& r = rectangles[i];
            if (VisibleArea(drawable, gc, std::int64_t{drawable->x} + r.x, std::int64_t{drawable->y} + r.y, r.width,
                            r.height, &area))
                fill(area);
        }
    }

private:
    HRGN region_ = nullptr;
    std::optional<ClipWithin> clip_;
    RectsRegionCacheEntry entry_{};
};

// The context's text and background colours, put back at the end.
class SavedColours {
public:
    explicit SavedColours(HDC dc) : dc_(dc), text_(GetTextColor(dc)), background_(GetBkColor(dc)) {}
    ~SavedColours()
    {
        (void)SetTextColor(dc_, text_);
        (void)SetBkColor(dc_, background_);
    }
    SavedColours(const SavedColours&) = delete;
    SavedColours& operator=(const SavedColours&) = delete;

private:
    HDC dc_;
    COLORREF text_;
    COLORREF background_;
};

void FillRectsWithPixel(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles,
                        std::uint32_t pixel)
{
    const COLORREF colour = ntfbGetColor(drawable, pixel);
    if (ntfbWritesAllPlanes(drawable, gc)) {
        CachedBrush brush(colour);
        SelectedObject selected(dc, brush.Get());
        ntfbFillRectsByRop(dc, drawable, gc, count, rectangles);
        return;
    }
    // Only the planes of the mask change: a patch of the colour goes through the plane-mask
    // brush.
    PixmapRecord* patch =
        ntfbScratchPixmapGet(drawable->screen, ScratchPixmapMaxSide, ScratchPixmapMaxSide, drawable->depth);
    if (patch == nullptr)
        return;
    HDC patchDc = ntfbPixmapGetDC(patch);
    if (patchDc == nullptr) {
        ntfbScratchPixmapRelease(patch);
        return;
    }
    ntfbSelectClipRegion(patchDc, nullptr, &patch->drawable);
    HPALETTE previousPalette = nullptr;
    if (ActiveWindowsPalette != nullptr && drawable->depth > 1)
        previousPalette = ntfbSetPalette(patchDc, &patch->drawable);
    {
        CachedBrush brush(colour);
        SelectedObject selected(patchDc, brush.Get());
        (void)PatBlt(patchDc, 0, 0, ScratchPixmapMaxSide, ScratchPixmapMaxSide, PATCOPY);
    }
    if (previousPalette != nullptr)
        ntfbRestorePalette(patchDc, previousPalette);
    ntfbPixmapReleaseDC(patch);
    {
        SelectedObject planeMask(dc, gc->deviceBrush);
        const DWORD rop = BltRopWithPlaneMask[gc->function & 15];
        Area area{};
        for (int i = 0; i < count; ++i) {
            const RegionRectangle& r = rectangles[i];
            if (VisibleArea(drawable, gc, std::int64_t{drawable->x} + r.x, std::int64_t{drawable->y} + r.y, r.width,
                            r.height, &area))
                ntfbTileBlit(dc, patch, area.x, area.y, area.x, area.y, area.width, area.height, rop);
        }
    }
    ntfbScratchPixmapRelease(patch);
}

}  // namespace

// ---- The rectangle region cache ---------------------------------------------------------

const StipplePass StippleTwoPass[16][2] = {
    /* clear */ {{GXand, StipplePixel::Ones, StipplePixel::Zero}, {NoPass, {}, {}}},
    /* and */ {{GXand, StipplePixel::Ones, StipplePixel::Foreground}, {NoPass, {}, {}}},
    /* andReverse */
    {{GXxor, StipplePixel::Zero, StipplePixel::Ones}, {GXand, StipplePixel::Ones, StipplePixel::Foreground}},
    /* copy */ {{GXor, StipplePixel::Zero, StipplePixel::Ones}, {GXand, StipplePixel::Ones, StipplePixel::Foreground}},
    /* andInverted */ {{GXand, StipplePixel::Ones, StipplePixel::NotForeground}, {NoPass, {}, {}}},
    /* noop */ {{NoPass, {}, {}}, {NoPass, {}, {}}},
    /* xor */ {{GXxor, StipplePixel::Zero, StipplePixel::Foreground}, {NoPass, {}, {}}},
    /* or */ {{GXor, StipplePixel::Zero, StipplePixel::Foreground}, {NoPass, {}, {}}},
    /* nor */
    {{GXxor, StipplePixel::Zero, StipplePixel::Ones}, {GXand, StipplePixel::Ones, StipplePixel::NotForeground}},
    /* equiv */ {{GXxor, StipplePixel::Zero, StipplePixel::NotForeground}, {NoPass, {}, {}}},
    /* invert */ {{GXxor, StipplePixel::Zero, StipplePixel::Ones}, {NoPass, {}, {}}},
    /* orReverse */
    {{GXxor, StipplePixel::Zero, StipplePixel::Ones}, {GXor, StipplePixel::Zero, StipplePixel::Foreground}},
    /* copyInverted */
    {{GXor, StipplePixel::Zero, StipplePixel::Ones}, {GXand, StipplePixel::Ones, StipplePixel::NotForeground}},
    /* orInverted */ {{GXor, StipplePixel::Zero, StipplePixel::NotForeground}, {NoPass, {}, {}}},
    /* nand */
    {{GXxor, StipplePixel::Zero, StipplePixel::Ones}, {GXor, StipplePixel::Zero, StipplePixel::NotForeground}},
    /* set */ {{GXor, StipplePixel::Zero, StipplePixel::Ones}, {NoPass, {}, {}}},
};

void ntfbRectsMeanSize(const RegionRectangle* rectangles, int count, int* meanWidth, int* meanHeight)
{
    std::int64_t width = 0;
    std::int64_t height = 0;
    for (int i = 0; i < count; ++i) {
        width += rectangles[i].width;
        height += rectangles[i].height;
    }
    *meanWidth = count > 0 ? static_cast<int>(width / count) : 0;
    *meanHeight = count > 0 ? static_cast<int>(height / count) : 0;
}

HRGN ntfbRectsRegionCacheGet(const RegionRectangle* rectangles, int count, RectsRegionCacheEntry* entry, int xOffset,
                             int yOffset, int function)
{
    if (rectangles == nullptr || count < RectsRegionMinimum)
        return nullptr;
    function &= 15;
    int mode = RGN_OR;
    if (function == GXxor) {
        // Areas covered twice stay as they were, as drawing them one by one would leave them.
        int meanWidth = 0;
        int meanHeight = 0;
        ntfbRectsMeanSize(rectangles, count, &meanWidth, &meanHeight);
        if (meanWidth < RectsRegionXorMeanSide || meanHeight < RectsRegionXorMeanSide)
            return nullptr;
        mode = RGN_XOR;
    } else if (function != GXclear && function != GXcopy && function != GXcopyInverted && function != GXset) {
        return nullptr;
    }
    const std::size_t bytes = sizeof(RegionRectangle) * static_cast<std::size_t>(count);
    int candidate = -1;
    bool emptyFound = false;
    for (int i = 0; i < RectsRegionCacheSize; ++i) {
        RectsRegionCacheEntry& e = RectsRegionCache[i];
        if (e.region == nullptr) {
            candidate = i;
            emptyFound = true;
            continue;
        }
        if (e.count == count && e.combineMode == mode && e.xOffset == xOffset && e.yOffset == yOffset &&
            std::memcmp(e.rectangles, rectangles, bytes) == 0) {
            ++e.holders;
            if (i != 0)
                std::swap(RectsRegionCache[0], RectsRegionCache[i]);
            *entry = RectsRegionCache[0];
            return RectsRegionCache[0].region;
        }
        if (!emptyFound && e.holders == 0 && (candidate < 0 || e.useCount < RectsRegionCache[candidate].useCount))
            candidate = i;
    }
    if (candidate < 0)
        return nullptr;
    RectsRegionCacheEntry& e = RectsRegionCache[candidate];
    FreeEntry(&e);
    auto* copy = static_cast<RegionRectangle*>(xalloc(static_cast<std::int64_t>(bytes)));
    if (copy == nullptr)
        return nullptr;
    HRGN region = BuildRectsRegion(rectangles, count, xOffset, yOffset, mode);
    if (region == nullptr) {
        xfree(copy);
        return nullptr;
    }
    std::memcpy(copy, rectangles, bytes);
    e.region = region;
    e.rectangles = copy;
    e.count = count;
    (void)GetRgnBox(region, &e.box);
    e.xOffset = xOffset;
    e.yOffset = yOffset;
    e.useCount = 0;
    e.holders = 1;
    e.combineMode = mode;
    *entry = e;
    return region;
}

void ntfbRectsRegionCacheRelease(HRGN region)
{
    for (RectsRegionCacheEntry& e : RectsRegionCache) {
        if (e.region == region && region != nullptr) {
            ++e.useCount;
            if (e.holders > 0)
                --e.holders;
            return;
        }
    }
}

void ntfbClearRectsRegionCache()
{
    for (RectsRegionCacheEntry& e : RectsRegionCache)
        e = RectsRegionCacheEntry{};
}

void ntfbFreeRectsRegionCache()
{
    for (RectsRegionCacheEntry& e : RectsRegionCache)
        FreeEntry(&e);
}

const RectsRegionCacheEntry* ntfbRectsRegionCacheEntries()
{
    return RectsRegionCache;
}

// ---- Fills --------------------------------------------------------------------------------

void ntfbFillRectsByRop(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    const int function = gc->function & 15;
    RectsRegionCacheEntry entry{};
    if (HRGN region = ntfbRectsRegionCacheGet(rectangles, count, &entry, drawable->x, drawable->y, function);
        region != nullptr) {
        {
            MixMode mix(dc, Rop2ByFunction[function]);
            (void)PaintRgn(dc, region);
        }
        ntfbRectsRegionCacheRelease(region);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const RegionRectangle& r = rectangles[i];
        (void)PatBlt(dc, drawable->x + r.x, drawable->y + r.y, r.width, r.height, PatRopByFunction[function]);
    }
}

void ntfbFillRectsSolid(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    FillRectsWithPixel(dc, drawable, gc, count, rectangles, gc->foreground);
}

void ntfbFillRectsTiled(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    if (TileIsPixel(gc)) {
        FillRectsWithPixel(dc, drawable, gc, count, rectangles, gc->tile.pixel);
        return;
    }
    PixmapRecord* tile = gc->tile.pixmap;
    if (tile == nullptr)
        return;
    const int originX = gc->tileStipXOrigin + drawable->x;
    const int originY = gc->tileStipYOrigin + drawable->y;
    const DWORD rop = FillRop(drawable, gc, gc->function);
    SelectedObject planeMask(dc, gc->deviceBrush);
    RectsClip clip(dc, drawable, gc, count, rectangles);
    clip.ForEachArea(drawable, gc, count, rectangles, [&](const Area& a) {
        ntfbTileBlit(dc, tile, originX, originY, a.x, a.y, a.width, a.height, rop);
    });
}

namespace {

// A tile below 32 x 32 on an area above 32 x 32 both ways is first widened.
bool NeedsWidening(const PixmapRecord* tile, int width, int height)
{
    const int tileWidth = tile->drawable.width;
    const int tileHeight = tile->drawable.height;
    return !((tileWidth >= width && tileHeight >= height) || tileWidth >= WideTileSide || tileHeight >= WideTileSide ||
             width <= WideTileSide || height <= WideTileSide);
}

// A scratch pixmap covered with the tile, its sides doubled until above 32; null when none
// can be had.
PixmapRecord* WidenTile(PixmapRecord* tile)
{
    const int tileWidth = tile->drawable.width;
    const int tileHeight = tile->drawable.height;
    int wideWidth = tileWidth;
    while (wideWidth <= WideTileSide)
        wideWidth *= 2;
    int wideHeight = tileHeight;
    while (wideHeight <= WideTileSide)
        wideHeight *= 2;
    const int depth = tile->drawable.depth;
    PixmapRecord* wide = ntfbScratchPixmapGet(tile->drawable.screen, wideWidth, wideHeight, depth);
    if (wide == nullptr)
        return nullptr;
    HDC wideDc = ntfbPixmapGetDC(wide);
    if (wideDc == nullptr) {
        ntfbScratchPixmapRelease(wide);
        return nullptr;
    }
    ntfbSelectClipRegion(wideDc, nullptr, &wide->drawable);
    HPALETTE previousPalette = nullptr;
    if (ActiveWindowsPalette != nullptr && depth > 1)
        previousPalette = ntfbSetPalette(wideDc, &wide->drawable);
    {
        // A 1-bit copy goes through the colours: the defaults keep every bit.
        SavedColours colours(wideDc);
        (void)SetTextColor(wideDc, RGB(0, 0, 0));
        (void)SetBkColor(wideDc, RGB(255, 255, 255));
        ntfbTileBlitLoop(wideDc, tile, 0, 0, 0, 0, wideWidth, wideHeight, SRCCOPY);
    }
    if (previousPalette != nullptr)
        ntfbRestorePalette(wideDc, previousPalette);
    ntfbPixmapReleaseDC(wide);
    return wide;
}

// ---- Widened tiles kept between fills
//
// A widened tile depends on the tile's bits alone (a copy of the same format, or a 1-bit copy
// through black and white), so the scratch pixmap of one widening, given back marked, serves
// the next fill of a tile with the same bits, whichever pixmap holds them, as long as nobody
// has been handed that scratch pixmap since. A tile drawn into, resized or destroyed has other
// bits or none, and is widened afresh.

// A tile below 32 x 32 at 32 bits a pixel has at most this many bytes.
constexpr int KeptTileBytes = (WideTileSide - 1) * (WideTileSide - 1) * 4;
constexpr int KeptWideningCount = 4;

struct TileBits {
    bool known = false;
    int bytes = 0;
    std::uint8_t data[KeptTileBytes];
};

struct KeptWidening {
    ScratchPixmapMark mark;
    const ScreenRecord* screen = nullptr;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::uint64_t lastUse = 0;
    TileBits bits;
};

KeptWidening KeptWidenings[KeptWideningCount];
std::uint64_t KeptWideningClock = 0;

// The tile's bits as its bitmap holds them; known stays false when they cannot be read.
void ReadTileBits(PixmapRecord* tile, TileBits* bits)
{
    bits->known = false;
    ntfbPixmapGetBitmap(tile);
    if (tile->bitmap == nullptr)
        return;
    BITMAP info{};
    if (GetObject(tile->bitmap, sizeof info, &info) == static_cast<int>(sizeof info)) {
        const std::int64_t size = std::int64_t{info.bmWidthBytes} * info.bmHeight;
        if (size > 0 && size <= KeptTileBytes &&
            GetBitmapBits(tile->bitmap, static_cast<LONG>(size), bits->data) == static_cast<LONG>(size)) {
            bits->bytes = static_cast<int>(size);
            bits->known = true;
        }
    }
    ntfbPixmapReleaseBitmap(tile);
}

bool SameTile(const KeptWidening& kept, const PixmapRecord* tile, const TileBits& bits)
{
    return kept.mark.pixmap != nullptr && kept.screen == tile->drawable.screen && kept.width == tile->drawable.width &&
           kept.height == tile->drawable.height && kept.depth == tile->drawable.depth &&
           kept.bits.bytes == bits.bytes &&
           std::memcmp(kept.bits.data, bits.data, static_cast<std::size_t>(bits.bytes)) == 0;
}

// The tile widened, kept from an earlier fill of the same bits or made now; null when no
// scratch pixmap can be had. *bits is what WidenedTileRelease keeps it by.
PixmapRecord* WidenedTileGet(PixmapRecord* tile, TileBits* bits)
{
    ReadTileBits(tile, bits);
    if (bits->known) {
        for (KeptWidening& kept : KeptWidenings) {
            if (!SameTile(kept, tile, *bits))
                continue;
            if (PixmapRecord* wide = ntfbScratchPixmapTakeBack(kept.mark); wide != nullptr) {
                kept.lastUse = ++KeptWideningClock;
                return wide;
            }
            kept.mark = ScratchPixmapMark{};
        }
    }
    return WidenTile(tile);
}

// Gives the widened tile back, marked and kept by the tile's bits when they are known.
void WidenedTileRelease(PixmapRecord* wide, const PixmapRecord* tile, const TileBits& bits)
{
    if (!bits.known) {
        ntfbScratchPixmapRelease(wide);
        return;
    }
    const ScratchPixmapMark mark = ntfbScratchPixmapReleaseMarked(wide);
    if (mark.pixmap == nullptr)
        return;
    // The entry of these bits, else the one used longest ago.
    KeptWidening* chosen = &KeptWidenings[0];
    for (KeptWidening& kept : KeptWidenings) {
        if (SameTile(kept, tile, bits)) {
            chosen = &kept;
            break;
        }
        if (kept.lastUse < chosen->lastUse)
            chosen = &kept;
    }
    chosen->mark = mark;
    chosen->screen = tile->drawable.screen;
    chosen->width = tile->drawable.width;
    chosen->height = tile->drawable.height;
    chosen->depth = tile->drawable.depth;
    chosen->lastUse = ++KeptWideningClock;
    chosen->bits.known = true;
    chosen->bits.bytes = bits.bytes;
    std::memcpy(chosen->bits.data, bits.data, static_cast<std::size_t>(bits.bytes));
}

// One pass over a tile: the text and background colours it sets and its raster operation.
struct TilePass {
    COLORREF text;
    COLORREF background;
    DWORD rop;
};

// Lays the tile over the area from its origin, one band of whole tile rows at a time, with each
// of the passes in turn over the band; setColours false leaves the context's colours as they are.
void TileBandsInPasses(HDC dc, PixmapRecord* tile, int originX, int originY, int x, int y, int width, int height,
                       const TilePass* passes, int count, bool setColours = true)
{
    const int tileWidth = tile->drawable.width;
    const int tileHeight = tile->drawable.height;
    if (tileWidth == 0 || tileHeight == 0 || width <= 0 || height <= 0 || count <= 0)
        return;
    HDC tileDc = ntfbGetDrawableDC(&tile->drawable);
    if (tileDc == nullptr)
        return;
    HPALETTE previousPalette = nullptr;
    if (ActiveWindowsPalette != nullptr && tile->drawable.depth > 1)
        previousPalette = ntfbSetPalette(tileDc, &tile->drawable);
    // Non-negative remainders keep the pattern aligned above and left of the origin.
    const auto offset = [](std::int64_t delta, int side) {
        const std::int64_t r = delta % side;
        return static_cast<int>(r < 0 ? r + side : r);
    };
    const int startX = offset(std::int64_t{x} - originX, tileWidth);
    const int startY = offset(std::int64_t{y} - originY, tileHeight);
    for (int done = 0, tileY = startY; done < height; tileY = 0) {
        const int rowHeight = std::min(tileHeight - tileY, height - done);
        for (int p = 0; p < count; ++p) {
            if (setColours) {
                (void)SetTextColor(dc, passes[p].text);
                (void)SetBkColor(dc, passes[p].background);
            }
            for (int across = 0, tileX = startX; across < width; tileX = 0) {
                const int pieceWidth = std::min(tileWidth - tileX, width - across);
                (void)BitBlt(dc, x + across, y + done, pieceWidth, rowHeight, tileDc, tileX, tileY, passes[p].rop);
                across += pieceWidth;
            }
        }
        done += rowHeight;
    }
    if (previousPalette != nullptr)
        ntfbRestorePalette(tileDc, previousPalette);
    ntfbReleaseDrawableDC(&tile->drawable, tileDc);
}

}  // namespace

void ntfbFillRectsStippled(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                           const RegionRectangle* rectangles)
{
    PixmapRecord* stipple = gc->stipple;
    const StipplePass* passes = StippleTwoPass[gc->function & 15];
    if (stipple == nullptr || passes[0].function == NoPass)
        return;
    const int originX = gc->tileStipXOrigin + drawable->x;
    const int originY = gc->tileStipYOrigin + drawable->y;
    SavedColours colours(dc);
    SelectedObject planeMask(dc, gc->deviceBrush);
    RectsClip clip(dc, drawable, gc, count, rectangles);
    // A small stipple is widened once for the whole fill, not again for every pass and area:
    // the wider pattern, a whole number of stipples from the same origin, lays the same bits.
    PixmapRecord* wide = nullptr;
    bool widened = false;
    TileBits bits;
    clip.ForEachArea(drawable, gc, count, rectangles, [&](const Area& a) {
        if (a.width <= 0 || a.height <= 0 || stipple->drawable.width == 0 || stipple->drawable.height == 0)
            return;
        PixmapRecord* pattern = stipple;
        if (NeedsWidening(stipple, a.width, a.height)) {
            if (!widened) {
                wide = WidenedTileGet(stipple, &bits);
                widened = true;
            }
            if (wide == nullptr)
                return;
            pattern = wide;
        }
        TilePass tilePasses[2];
        int count = 0;
        for (int p = 0; p < 2; ++p) {
            const StipplePass& pass = passes[p];
            if (pass.function == NoPass)
                continue;
            tilePasses[count++] = TilePass{ntfbGetColor(drawable, PassPixel(drawable, gc, pass.text)),
                                           ntfbGetColor(drawable, PassPixel(drawable, gc, pass.background)),
                                           FillRop(drawable, gc, pass.function)};
        }
        // Both passes over one band of tile rows before the next band, while its pixels are
        // still in the cache: the bands are apart, so each pixel sees the passes in the same
        // order as when each pass covers the whole area. A stipple drawn into itself changes
        // under the first pass, so there the first pass covers everything before the second.
        if (&pattern->drawable == drawable) {
            for (int p = 0; p < count; ++p)
                TileBandsInPasses(dc, pattern, originX, originY, a.x, a.y, a.width, a.height, &tilePasses[p], 1);
        } else {
            TileBandsInPasses(dc, pattern, originX, originY, a.x, a.y, a.width, a.height, tilePasses, count);
        }
    });
    if (wide != nullptr)
        WidenedTileRelease(wide, stipple, bits);
}

void ntfbFillRectsOpaqueStippled(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count,
                                 const RegionRectangle* rectangles)
{
    PixmapRecord* stipple = gc->stipple;
    if (stipple == nullptr)
        return;
    const int originX = gc->tileStipXOrigin + drawable->x;
    const int originY = gc->tileStipYOrigin + drawable->y;
    const DWORD rop = FillRop(drawable, gc, gc->function);
    SavedColours colours(dc);
    // Stipple 1 bits take the background colour of the context: the foreground.
    (void)SetTextColor(dc, ntfbGetColor(drawable, gc->background));
    (void)SetBkColor(dc, ntfbGetColor(drawable, gc->foreground));
    SelectedObject planeMask(dc, gc->deviceBrush);
    RectsClip clip(dc, drawable, gc, count, rectangles);
    clip.ForEachArea(drawable, gc, count, rectangles, [&](const Area& a) {
        ntfbTileBlit(dc, stipple, originX, originY, a.x, a.y, a.width, a.height, rop);
    });
}

void ntfbFillRectsByStyle(HDC dc, DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    switch (FillStyleOf(gc)) {
    case FillTiled:
        ntfbFillRectsTiled(dc, drawable, gc, count, rectangles);
        break;
    case FillStippled:
        ntfbFillRectsStippled(dc, drawable, gc, count, rectangles);
        break;
    case FillOpaqueStippled:
        ntfbFillRectsOpaqueStippled(dc, drawable, gc, count, rectangles);
        break;
    default:
        ntfbFillRectsSolid(dc, drawable, gc, count, rectangles);
        break;
    }
}

// ---- Clips ------------------------------------------------------------------------------

ClipWithin::ClipWithin(HDC dc, HRGN region, const DrawableHeader* drawable) : dc_(dc)
{
    saved_ = CreateRectRgn(0, 0, 0, 0);
    hadClip_ = saved_ != nullptr && GetClipRgn(dc, saved_) == 1;
    // Clips are in device coordinates: a window's drawing coordinates move by its viewport.
    POINT offset{0, 0};
    if (drawable->kind == DrawableWindow)
        offset = ntfbDrawableViewport(drawable);
    (void)OffsetRgn(region, offset.x, offset.y);
    if (DisplayInfo.WindowsPlatformId == 0) {
        HRGN combined = CreateRectRgn(0, 0, 0, 0);
        if (combined != nullptr) {
            (void)CombineRgn(combined, region, hadClip_ ? saved_ : nullptr, hadClip_ ? RGN_AND : RGN_COPY);
            (void)SelectClipRgn(dc, combined);
            DeleteObject(combined);
        }
    } else {
        (void)ExtSelectClipRgn(dc, region, hadClip_ ? RGN_AND : RGN_COPY);
    }
    (void)OffsetRgn(region, -offset.x, -offset.y);
}

ClipWithin::~ClipWithin()
{
    (void)SelectClipRgn(dc_, hadClip_ ? saved_ : nullptr);
    if (saved_ != nullptr)
        DeleteObject(saved_);
}

// ---- Tiles --------------------------------------------------------------------------------


void ntfbTileBlit(HDC dc, PixmapRecord* tile, int originX, int originY, int x, int y, int width, int height, DWORD rop)
{
    if (tile == nullptr || width <= 0 || height <= 0)
        return;
    if (tile->drawable.width == 0 || tile->drawable.height == 0)
        return;
    if (!NeedsWidening(tile, width, height)) {
        ntfbTileBlitLoop(dc, tile, originX, originY, x, y, width, height, rop);
        return;
    }
    TileBits bits;
    PixmapRecord* wide = WidenedTileGet(tile, &bits);
    if (wide == nullptr)
        return;
    ntfbTileBlitLoop(dc, wide, originX, originY, x, y, width, height, rop);
    WidenedTileRelease(wide, tile, bits);
}

void ntfbTileBlitLoop(HDC dc, PixmapRecord* tile, int originX, int originY, int x, int y, int width, int height,
                      DWORD rop)
{
    const TilePass unchanged{0, 0, rop};
    TileBandsInPasses(dc, tile, originX, originY, x, y, width, height, &unchanged, 1, false);
}

// ---- Drawing operations -----------------------------------------------------------------

void ntfbPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    if (count <= 0 || rectangles == nullptr || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    ntfbFillRectsByStyle(target.Dc(), drawable, gc, count, rectangles);
}

void ntfbFillThroughBitmap(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height, int x,
                           int y)
{
    if (gc == nullptr || bitmap == nullptr || drawable == nullptr || width <= 0 || height <= 0 ||
        ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    const int relativeX = x - (drawable->kind == DrawableWindow ? drawable->x : 0);
    const int relativeY = y - (drawable->kind == DrawableWindow ? drawable->y : 0);
    PixmapRecord* stipple = gc->stipple;
    const std::int16_t originX = gc->tileStipXOrigin;
    const std::int16_t originY = gc->tileStipYOrigin;
    gc->stipple = bitmap;
    gc->tileStipXOrigin = static_cast<std::int16_t>(relativeX);
    gc->tileStipYOrigin = static_cast<std::int16_t>(relativeY);
    const RegionRectangle area{static_cast<std::int16_t>(relativeX), static_cast<std::int16_t>(relativeY),
                               static_cast<std::uint16_t>(std::min(width, 0xFFFF)),
                               static_cast<std::uint16_t>(std::min(height, 0xFFFF))};
    ntfbFillRectsStippled(target.Dc(), drawable, gc, 1, &area);
    gc->stipple = stipple;
    gc->tileStipXOrigin = originX;
    gc->tileStipYOrigin = originY;
}
