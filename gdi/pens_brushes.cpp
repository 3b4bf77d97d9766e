/*
 * Hands out GDI pens and solid brushes from two small arrays, so that repeated requests for one
 * look share one handle. A get tries the stock objects, then a matching entry, and only then
 * creates an object, stored in the entry ReplacementCandidate picks. When every entry is held, the
 * new object goes out uncached, and its release deletes it because no entry has its handle. Each
 * successful get therefore needs one matching release, which lowers the holder count that protects
 * an entry from replacement.
 */
#include "gdi/pens_brushes.h"

#include "gdi/palettes.h"
#include "server/drawable.h"

using namespace win32;

namespace {

PenCacheEntry penCache[PenCacheSize] = {};
BrushCacheEntry brushCache[BrushCacheSize] = {};

// Drops the high byte of a COLORREF, which carries palette flags, so 0x02FFFFFF also counts as
// white.
constexpr COLORREF LowColourBits = 0x00FFFFFF;

// Taken once: the platform's stock objects live as long as the process.
struct StockObjects {
    HBRUSH whiteBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    HBRUSH blackBrush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    HBRUSH nullBrush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    HPEN whitePen = static_cast<HPEN>(GetStockObject(WHITE_PEN));
    HPEN blackPen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    HPEN nullPen = static_cast<HPEN>(GetStockObject(NULL_PEN));
};

const StockObjects& Stock()
{
    static const StockObjects stock;
    return stock;
}

// Lets the release functions return before their cache search, whose fall-through would hand a
// stock object to DeleteObject.
bool IsStock(HGDIOBJ object)
{
    const StockObjects& stock = Stock();
    return object == stock.whiteBrush || object == stock.blackBrush || object == stock.nullBrush ||
           object == stock.whitePen || object == stock.blackPen || object == stock.nullPen;
}

// The entry a new object replaces: the last empty one, else the least used of those no one
// holds (the first of equal counts); null when every entry is held.
template <class Entry, class Handle>
Entry* ReplacementCandidate(Entry* entries, int count, Handle Entry::*handle)
{
    Entry* candidate = nullptr;
    for (int i = 0; i < count; ++i) {
        Entry& entry = entries[i];
        // An empty entry always takes over, and the null test below then keeps used ones from
        // displacing it. With no empty entry and unheld counts 5, 3, 3, the second is chosen.
        if (entry.*handle == nullptr) {
            candidate = &entry;
        } else if (entry.holders == 0 &&
                   (candidate == nullptr || (candidate->*handle != nullptr && entry.useCount < candidate->useCount))) {
            candidate = &entry;
        }
    }
    return candidate;
}

}  // namespace

HBRUSH ntfbStockWhiteBrush()
{
    return Stock().whiteBrush;
}

HBRUSH ntfbStockBlackBrush()
{
    return Stock().blackBrush;
}

HBRUSH ntfbStockNullBrush()
{
    return Stock().nullBrush;
}

HPEN ntfbStockWhitePen()
{
    return Stock().whitePen;
}

HPEN ntfbStockBlackPen()
{
    return Stock().blackPen;
}

HPEN ntfbStockNullPen()
{
    return Stock().nullPen;
}

HPEN ntfbGetPen(int style, int width, COLORREF color)
{
    // The stock pens are solid and one pixel wide, so any other style or width goes through the
    // cache even for black or white.
    if (style == PS_SOLID && width == 1) {
        if ((color & LowColourBits) == LowColourBits)
            return ntfbStockWhitePen();
        if ((color & LowColourBits) == 0)
            return ntfbStockBlackPen();
    }
    for (PenCacheEntry& entry : penCache) {
        if (entry.pen != nullptr && entry.style == style && entry.width == width && entry.color == color) {
            ++entry.holders;
            return entry.pen;
        }
    }
    PenCacheEntry* candidate = ReplacementCandidate(penCache, PenCacheSize, &PenCacheEntry::pen);
    HPEN pen = CreatePen(style, width, color);
    // Creation comes before eviction, so a failed CreatePen leaves the cache as it was and the
    // caller gets null, which ntfbReleasePen accepts.
    if (candidate == nullptr || pen == nullptr)
        return pen;
    if (candidate->pen != nullptr)
        DeleteObject(candidate->pen);
    *candidate = PenCacheEntry{pen, color, style, width, 0, 1};
    return pen;
}

void ntfbReleasePen(HPEN pen)
{
    if (pen == nullptr || IsStock(pen))
        return;
    for (PenCacheEntry& entry : penCache) {
        if (entry.pen == pen) {
            // The count is unsigned: going below 0 would wrap to a huge value and keep the entry
            // from ever being replaced.
            if (entry.holders > 0)
                --entry.holders;
            // Uses are counted at release, so a new entry starts at 0.
            ++entry.useCount;
            return;
        }
    }
    DeleteObject(pen);
}

HBRUSH ntfbGetSolidBrush(COLORREF color)
{
    if ((color & LowColourBits) == LowColourBits)
        return ntfbStockWhiteBrush();
    if ((color & LowColourBits) == 0)
        return ntfbStockBlackBrush();
    for (BrushCacheEntry& entry : brushCache) {
        if (entry.brush != nullptr && entry.color == color) {
            ++entry.holders;
            return entry.brush;
        }
    }
    BrushCacheEntry* candidate = ReplacementCandidate(brushCache, BrushCacheSize, &BrushCacheEntry::brush);
    HBRUSH brush = CreateSolidBrush(color);
    if (candidate == nullptr || brush == nullptr)
        return brush;
    if (candidate->brush != nullptr)
        DeleteObject(candidate->brush);
    *candidate = BrushCacheEntry{brush, color, 0, 1};
    return brush;
}

void ntfbReleaseBrush(HBRUSH brush)
{
    if (brush == nullptr || IsStock(brush))
        return;
    for (BrushCacheEntry& entry : brushCache) {
        if (entry.brush == brush) {
            if (entry.holders > 0)
                --entry.holders;
            ++entry.useCount;
            return;
        }
    }
    DeleteObject(brush);
}

HBRUSH ntfbPixelBrush(DrawableHeader* drawable, std::uint32_t pixel)
{
    const int depth = drawable->depth;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Depth 8 gives 0xFF, so
    // pixel 0x1FF is cut to 0xFF and gets the white brush.
    const std::uint32_t allPlanes = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    pixel &= allPlanes;
    if (pixel == allPlanes)
        return ntfbStockWhiteBrush();
    if (pixel == 0)
        return ntfbStockBlackBrush();
    return ntfbGetSolidBrush(ntfbGetColor(drawable, pixel));
}

void ntfbReleasePixelBrush(HBRUSH brush)
{
    ntfbReleaseBrush(brush);
}

// Forgets the handles without deleting them; a brush still held is then deleted at its release, as
// no entry matches.
void ntfbClearBrushCache()
{
    for (BrushCacheEntry& entry : brushCache)
        entry = BrushCacheEntry{};
}

// Ignores holder counts, so it must follow the last release of a cached brush.
void ntfbFreeBrushCache()
{
    for (BrushCacheEntry& entry : brushCache) {
        if (entry.brush != nullptr)
            DeleteObject(entry.brush);
        entry = BrushCacheEntry{};
    }
}

void ntfbFreePenCache()
{
    for (PenCacheEntry& entry : penCache) {
        if (entry.pen != nullptr)
            DeleteObject(entry.pen);
        entry = PenCacheEntry{};
    }
}

// Points at the live array of PenCacheSize entries, so later gets and releases show through it.
const PenCacheEntry* ntfbPenCacheEntries()
{
    return penCache;
}

const BrushCacheEntry* ntfbBrushCacheEntries()
{
    return brushCache;
}
