#pragma once

// Every region of the server carries a slot for a GDI region built from its boxes the first
// time a drawing operation clips by it. The screen's region slots are wrappers that drop the
// cached handle whenever they change a region, so a handle always describes its region. The
// handle stays in the region's own coordinates (root coordinates for windows): selecting it
// as a clip moves it into the device context's coordinates and back at once.

#include <cstdint>

#include "render/region/region.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"

struct DrawableHeader;
struct PixmapRecord;
struct ScreenRecord;

// Builds the region's GDI region from its boxes and caches it (a cached one is replaced).
win32::HRGN ntfbBuildGdiRegion(RegionRecord* region);
// The cached handle, built when missing, in the region's coordinates. The drawable is the one
// the handle will clip.
[[nodiscard]] win32::HRGN ntfbGetGdiRegion(DrawableHeader* drawable, RegionRecord* region);
// Deletes the cached handle; null regions and regions without one are ignored.
void ntfbDropGdiRegion(RegionRecord* region);
// What a drawing operation does with the clip's handle when it is done: with DestroyRegions
// on the handle is dropped, otherwise it stays cached for the next operation.
void ntfbFinishGdiRegion(RegionRecord* region);

// SelectClipRgn of the handle (null: no clip) into a drawable's context. A window's handle is
// moved into the context's device coordinates for the selection, which copies it, and moved
// back at once. A cached memory context remembers a copy of its last clip and skips a
// selection that would change nothing.
void ntfbSelectClipRegion(win32::HDC dc, win32::HRGN region, DrawableHeader* drawable);

// The region slots.
[[nodiscard]] RegionRecord* ntfbRgnCreate(const Box* box, int sizeHint);
void ntfbRgnInit(RegionRecord* region, const Box* box, int sizeHint);
bool ntfbRgnCopy(RegionRecord* destination, const RegionRecord* source);
void ntfbRgnDestroy(RegionRecord* region);
void ntfbRgnUninit(RegionRecord* region);
bool ntfbRgnIntersect(RegionRecord* destination, const RegionRecord* region1, const RegionRecord* region2);
bool ntfbRgnUnion(RegionRecord* destination, const RegionRecord* region1, const RegionRecord* region2);
bool ntfbRgnSubtract(RegionRecord* destination, const RegionRecord* minuend, const RegionRecord* subtrahend);
bool ntfbRgnInverse(RegionRecord* destination, const RegionRecord* region, const Box* box);
void ntfbRgnReset(RegionRecord* region, const Box* box);
void ntfbRgnTranslate(RegionRecord* region, int dx, int dy);
int ntfbRgnRectIn(const RegionRecord* region, const Box* box);
bool ntfbRgnPointIn(const RegionRecord* region, int x, int y, Box* found);
bool ntfbRgnNotEmpty(const RegionRecord* region);
void ntfbRgnEmpty(RegionRecord* region);
Box* ntfbRgnExtents(RegionRecord* region);
bool ntfbRgnAppend(RegionRecord* destination, const RegionRecord* source);
bool ntfbRgnValidate(RegionRecord* region, bool* overlap);
[[nodiscard]] RegionRecord* ntfbRgnFromRects(int count, const RegionRectangle* rectangles, int ordering);
// The region of the set pixels of a 1-bit pixmap, or null when memory runs out.
[[nodiscard]] RegionRecord* ntfbBitmapToRegion(PixmapRecord* bitmap);
// The same from rows of bits (most significant bit first, `rowBytes` apart), the result made
// through the screen's RgnCreate.
[[nodiscard]] RegionRecord* ntfbBitsToRegion(ScreenRecord* screen, const std::uint8_t* rows, int width, int height,
                                             int rowBytes);

// Installs the region slots but RgnFromBitmap, which the screen's set-up fills with
// ntfbBitmapToRegion among its own procedures.
void ntfbFillRegionSlots(ScreenRecord* screen);

// GDI regions built in total, the most alive at once, alive now.
struct GdiRegionCounts {
    int total;
    int maximum;
    int inUse;
};
[[nodiscard]] GdiRegionCounts ntfbGdiRegionCounts();
void ntfbRegionStatistics();
void ntfbResetRegionStatistics();

// Whether each use of a cached handle checks that the region's boxes are still those it was
// built from (on in sanitizer builds and under XSERVER_CHECK_REGIONS=1), and the fault it
// reports when they are not: a region changed behind its slots' back.
[[nodiscard]] bool ntfbCheckingGdiRegions();
void ntfbSetCheckingGdiRegions(bool on);
using StaleGdiRegionHandler = void (*)(const RegionRecord* region);
// The default handler logs and aborts; tests may catch the fault instead.
StaleGdiRegionHandler ntfbSetStaleGdiRegionHandler(StaleGdiRegionHandler handler);
