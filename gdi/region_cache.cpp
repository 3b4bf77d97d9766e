/*
 * Keeps a GDI region beside each server region, so that clipping does not rebuild it for every
 * drawing. A handle is built from the boxes when first asked for and stored in the region's
 * gdiRegion; the region procedures wrap the mi ones and drop the handle before a change. An
 * optional check stores a checksum per handle and compares it at later uses, to catch changes that
 * went around these procedures. Selecting a clip also remembers the last region of cached
 * contexts, so that a selection that changes nothing can be skipped.
 */
#include "gdi/region_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "gdi/device_caches.h"
#include "gdi/viewport.h"
#include "render/region/mi_region.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "shell/config.h"
#include "win32/kernel32/system_info.h"
#include "windowing/pixmap.h"

using namespace win32;

namespace {

// Shared by all regions: total and maximum only grow until a reset, while inUse follows builds and
// drops.
GdiRegionCounts counts = {};

// ---- The stale-handle check ------------------------------------------------------------

bool DefaultChecking()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    char value[8] = {};
    // The call returns 0 for an unset variable and the needed size when the buffer is too small,
    // so both leave checking off. Only the first character is compared: "1" and "10" turn it on,
    // "yes" does not.
    const DWORD length = GetEnvironmentVariable("XSERVER_CHECK_REGIONS", value, sizeof value);
    return length > 0 && length < sizeof value && value[0] == '1';
#endif
}

// Returns a reference so that ntfbSetCheckingGdiRegions can write the same flag. The environment
// is read once, at the first use.
bool& Checking()
{
    static bool checking = DefaultChecking();
    return checking;
}

// The checksum of the boxes each cached handle was built from, while checking is on.
std::unordered_map<HRGN, std::uint32_t>& BuiltFrom()
{
    static std::unordered_map<HRGN, std::uint32_t> table;
    return table;
}

void AbortOnStaleHandle(const RegionRecord* region)
{
    TraceLogF(TraceErrors, "A region was changed behind its slots: its GDI region is stale.\n");
    std::fprintf(stderr, "xserver: region %p was changed behind its slots; its cached GDI region is stale\n",
                 static_cast<const void*>(region));
    std::abort();
}

// Replaceable, so that a caller can observe a stale handle without ending the process. A handler
// may return; the code after the check then carries on with the handle.
StaleGdiRegionHandler staleHandler = AbortOnStaleHandle;

// Mixes the extents and then the boxes in order, so a moved, resized, added or reordered box
// changes the sum in practice. Coordinates go through 16 bits without a sign: -1 enters as 0xFFFF,
// not as 0xFFFFFFFF.
std::uint32_t Checksum(const RegionRecord* region)
{
    std::uint32_t sum = 2166136261u;
    auto add = [&sum](const Box& box) {
        for (std::int16_t value : {box.x1, box.y1, box.x2, box.y2})
            sum = (sum ^ static_cast<std::uint16_t>(value)) * 16777619u;
    };
    add(region->extents);
    if (region->data != nullptr) {
        const Box* boxes = RegionDataBoxes(region->data);
        for (int i = 0; i < region->data->count; ++i)
            add(boxes[i]);
    }
    return sum;
}

// Compares the region with the checksum taken when its handle was built. A handle without an entry
// counts as stale too, which includes one built while checking was off. A region without a handle
// has nothing to go stale and passes.
void CheckHandle(const RegionRecord* region)
{
    if (!Checking() || region == nullptr || region->gdiRegion == nullptr)
        return;
    auto found = BuiltFrom().find(static_cast<HRGN>(region->gdiRegion));
    if (found == BuiltFrom().end() || found->second != Checksum(region))
        staleHandler(region);
}

// ---- Building --------------------------------------------------------------------------

void CountBuilt()
{
    ++counts.total;
    ++counts.inUse;
    if (counts.inUse > counts.maximum)
        counts.maximum = counts.inUse;
}

void AddBox(HRGN handle, const Box& box)
{
    // A server box and a GDI rectangle both leave out their right and bottom edges, so the
    // coordinates pass unchanged: 0, 0, 10, 5 covers 10 x 5 pixels.
    HRGN part = CreateRectRgn(box.x1, box.y1, box.x2, box.y2);
    if (part == nullptr)
        return;
    (void)CombineRgn(handle, handle, part, RGN_OR);
    // CombineRgn has copied the rectangle into the handle, so the part is no longer needed.
    DeleteObject(part);
}

// The clip copy of a context of the device-context cache; null for any other context.
HRGN* CachedClipCopy(HDC dc)
{
    // Unused entries have a null context and are passed over, so a null dc matches none. The
    // result points into the entry, which lets the caller replace the copy in place.
    for (DCCacheEntry& entry : DCCache) {
        if (entry.deviceContext != nullptr && entry.deviceContext == dc)
            return &entry.clipCopy;
    }
    return nullptr;
}

// Whether selecting `region` into a context whose last clip is `copy` changes nothing:
// both none, both empty, or both one rectangle with the same bounds. Complex regions are
// never compared.
bool SameClip(HRGN copy, HRGN region)
{
    // Null means no clipping at all, which differs from an empty region, where nothing is drawn.
    if (region == nullptr || copy == nullptr)
        return region == copy;
    RECT copyBox{}, regionBox{};
    const int copyType = GetRgnBox(copy, &copyBox);
    const int regionType = GetRgnBox(region, &regionBox);
    if (copyType != regionType)
        return false;
    if (copyType == NULLREGION)
        return true;
    // For one rectangle the bounds are the whole shape. Two complex regions can share their bounds
    // and still differ, so they count as different and are selected again.
    return copyType == SIMPLEREGION && copyBox.left == regionBox.left && copyBox.top == regionBox.top &&
           copyBox.right == regionBox.right && copyBox.bottom == regionBox.bottom;
}

}  // namespace

// ---- Handles ---------------------------------------------------------------------------

HRGN ntfbBuildGdiRegion(RegionRecord* region)
{
    // Starts empty and grows by union. The old handle is dropped even if this fails, so the region
    // never keeps a handle from an earlier build.
    HRGN handle = CreateRectRgn(0, 0, 0, 0);
    ntfbDropGdiRegion(region);
    if (handle == nullptr)
        return nullptr;
    CountBuilt();
    region->gdiRegion = handle;
    // Without a data block the region is the single box in its extents. With one, its boxes count,
    // and a count of 0 leaves the handle empty.
    if (region->data == nullptr) {
        AddBox(handle, region->extents);
    } else {
        const Box* boxes = RegionDataBoxes(region->data);
        for (int i = 0; i < region->data->count; ++i)
            AddBox(handle, boxes[i]);
    }
    if (Checking())
        BuiltFrom()[handle] = Checksum(region);
    return handle;
}

// The usual way to a handle: the cached one, checked first, or a new one. The result is valid only
// until the region changes, as every change drops it.
HRGN ntfbGetGdiRegion(DrawableHeader*, RegionRecord* region)
{
    if (region == nullptr)
        return nullptr;
    if (region->gdiRegion != nullptr) {
        CheckHandle(region);
        return static_cast<HRGN>(region->gdiRegion);
    }
    return ntfbBuildGdiRegion(region);
}

// Deletes the cached handle and its checksum; a region without one is left alone, so repeated
// calls do no harm.
void ntfbDropGdiRegion(RegionRecord* region)
{
    if (region == nullptr || region->gdiRegion == nullptr)
        return;
    CheckHandle(region);
    auto* handle = static_cast<HRGN>(region->gdiRegion);
    // GDI may give the same handle value to a later region, which must not meet the old checksum.
    if (Checking())
        BuiltFrom().erase(handle);
    DeleteObject(handle);
    region->gdiRegion = nullptr;
    // Can go below 0 after ntfbResetRegionStatistics, which sets the count to 0 while handles
    // built before it still exist.
    if (--counts.inUse < 0)
        TraceLogF(TraceGeneral, "Number of regions in use %d\n", counts.inUse);
}

// Called when a drawing is done with the region. With DestroyRegions set the handle is not kept
// for the next drawing; otherwise it stays until the region changes.
void ntfbFinishGdiRegion(RegionRecord* region)
{
    if (ServerConfig.DestroyRegions)
        ntfbDropGdiRegion(region);
}

// Selects the region as the clip of a context; null removes the clip. Windows take the viewport
// path and select each time, while contexts from the cache skip a selection that SameClip finds
// unchanged.
void ntfbSelectClipRegion(HDC dc, HRGN region, DrawableHeader* drawable)
{
    if (drawable != nullptr && drawable->kind == DrawableWindow) {
        // SelectClipRgn takes device units and ignores the viewport, so the shift is applied by
        // hand. With an offset of -100, -50 a box at 100, 50 is selected at 0, 0.
        const POINT offset = ntfbDrawableViewport(drawable);
        if (region == nullptr || (offset.x == 0 && offset.y == 0)) {
            (void)SelectClipRgn(dc, region);
            return;
        }
        // The selection copies the region, so the cached handle goes back to root
        // coordinates at once and no way out of the drawing operation can leave it moved.
        (void)OffsetRgn(region, offset.x, offset.y);
        (void)SelectClipRgn(dc, region);
        (void)OffsetRgn(region, -offset.x, -offset.y);
        return;
    }
    HRGN* copy = ServerConfig.AllowDCCache ? CachedClipCopy(dc) : nullptr;
    if (copy == nullptr) {
        (void)SelectClipRgn(dc, region);
        return;
    }
    if (SameClip(*copy, region))
        return;
    if (*copy != nullptr)
        DeleteObject(*copy);
    *copy = nullptr;
    if (region != nullptr) {
        *copy = CreateRectRgn(0, 0, 0, 0);
        // The entry needs a region of its own: the one passed in belongs to its server region and
        // is deleted at that region's next change.
        if (*copy != nullptr && CombineRgn(*copy, region, nullptr, RGN_COPY) == ERROR) {
            DeleteObject(*copy);
            *copy = nullptr;
        }
    }
    (void)SelectClipRgn(dc, region);
}

// ---- The region slots ------------------------------------------------------------------
//
// A slot that changes a region drops its handle first: a handle built from the old boxes
// would clip the next drawing to the region as it was. Slots that only read a region check
// its handle, so a change made behind the slots is caught at the next slot, not at the next
// drawing.

RegionRecord* ntfbRgnCreate(const Box* box, int sizeHint)
{
    RegionRecord* region = miRgnCreate(box, sizeHint);
    if (region != nullptr)
        region->gdiRegion = nullptr;
    return region;
}

// The handle field is overwritten, not dropped, because the record may hold anything before this
// call. A region that still has a handle must go through ntfbRgnUninit first, or the handle is
// lost.
void ntfbRgnInit(RegionRecord* region, const Box* box, int sizeHint)
{
    miRgnInit(region, box, sizeHint);
    region->gdiRegion = nullptr;
}

// The source is only read and keeps its handle. The destination builds its own when it is next
// asked for, so the two never share one.
bool ntfbRgnCopy(RegionRecord* destination, const RegionRecord* source)
{
    CheckHandle(source);
    ntfbDropGdiRegion(destination);
    return miRgnCopy(destination, source);
}

void ntfbRgnDestroy(RegionRecord* region)
{
    // Must come first: the handle is known only through the record, which is gone after the next
    // call.
    ntfbDropGdiRegion(region);
    miRgnDestroy(region);
}

void ntfbRgnUninit(RegionRecord* region)
{
    ntfbDropGdiRegion(region);
    miRgnUninit(region);
}

namespace {

// Intersection, union and subtraction read both inputs and change the result.
template <bool (*Operation)(RegionRecord*, const RegionRecord*, const RegionRecord*)>
bool Combined(RegionRecord* destination, const RegionRecord* region1, const RegionRecord* region2)
{
    // Both inputs are checked before the destination loses its handle, since it may be one of
    // them. The handle is dropped whatever the operation returns; at worst it is built again.
    CheckHandle(region1);
    CheckHandle(region2);
    ntfbDropGdiRegion(destination);
    return Operation(destination, region1, region2);
}

}  // namespace

bool ntfbRgnIntersect(RegionRecord* destination, const RegionRecord* region1, const RegionRecord* region2)
{
    return Combined<miRgnIntersect>(destination, region1, region2);
}

bool ntfbRgnUnion(RegionRecord* destination, const RegionRecord* region1, const RegionRecord* region2)
{
    return Combined<miRgnUnion>(destination, region1, region2);
}

bool ntfbRgnSubtract(RegionRecord* destination, const RegionRecord* minuend, const RegionRecord* subtrahend)
{
    return Combined<miRgnSubtract>(destination, minuend, subtrahend);
}

bool ntfbRgnInverse(RegionRecord* destination, const RegionRecord* region, const Box* box)
{
    CheckHandle(region);
    ntfbDropGdiRegion(destination);
    return miRgnInverse(destination, region, box);
}

void ntfbRgnReset(RegionRecord* region, const Box* box)
{
    ntfbDropGdiRegion(region);
    miRgnReset(region, box);
}

// A moved region is not offset in GDI but built anew at the next request, which also takes a new
// checksum.
void ntfbRgnTranslate(RegionRecord* region, int dx, int dy)
{
    ntfbDropGdiRegion(region);
    miRgnTranslate(region, dx, dy);
}

int ntfbRgnRectIn(const RegionRecord* region, const Box* box)
{
    CheckHandle(region);
    return miRgnRectIn(region, box);
}

bool ntfbRgnPointIn(const RegionRecord* region, int x, int y, Box* found)
{
    CheckHandle(region);
    return miRgnPointIn(region, x, y, found);
}

bool ntfbRgnNotEmpty(const RegionRecord* region)
{
    CheckHandle(region);
    return miRgnNotEmpty(region);
}

void ntfbRgnEmpty(RegionRecord* region)
{
    ntfbDropGdiRegion(region);
    miRgnEmpty(region);
}

// Counts as a read, so the handle stays. A caller must not change the region through the returned
// pointer, as nothing would drop the handle then.
Box* ntfbRgnExtents(RegionRecord* region)
{
    CheckHandle(region);
    return miRgnExtents(region);
}

bool ntfbRgnAppend(RegionRecord* destination, const RegionRecord* source)
{
    CheckHandle(source);
    ntfbDropGdiRegion(destination);
    return miRgnAppend(destination, source);
}

// Counts as a change although it may alter nothing, because the region is handed over for writing.
bool ntfbRgnValidate(RegionRecord* region, bool* overlap)
{
    ntfbDropGdiRegion(region);
    return miRgnValidate(region, overlap);
}

RegionRecord* ntfbRgnFromRects(int count, const RegionRectangle* rectangles, int ordering)
{
    RegionRecord* region = miRgnFromRects(count, rectangles, ordering);
    if (region != nullptr)
        region->gdiRegion = nullptr;
    return region;
}

// Installs the wrappers as the screen's region procedures. Code that changes a region must go
// through them; calling the mi functions directly would leave an old handle in place.
void ntfbFillRegionSlots(ScreenRecord* screen)
{
    screen->RgnCreate = ntfbRgnCreate;
    screen->RgnInit = ntfbRgnInit;
    screen->RgnCopy = ntfbRgnCopy;
    screen->RgnDestroy = ntfbRgnDestroy;
    screen->RgnUninit = ntfbRgnUninit;
    screen->RgnIntersect = ntfbRgnIntersect;
    screen->RgnUnion = ntfbRgnUnion;
    screen->RgnSubtract = ntfbRgnSubtract;
    screen->RgnInverse = ntfbRgnInverse;
    screen->RgnReset = ntfbRgnReset;
    screen->RgnTranslate = ntfbRgnTranslate;
    screen->RgnRectIn = ntfbRgnRectIn;
    screen->RgnPointIn = ntfbRgnPointIn;
    screen->RgnNotEmpty = ntfbRgnNotEmpty;
    screen->RgnEmpty = ntfbRgnEmpty;
    screen->RgnExtents = ntfbRgnExtents;
    screen->RgnAppend = ntfbRgnAppend;
    screen->RgnValidate = ntfbRgnValidate;
    screen->RgnFromRects = ntfbRgnFromRects;
}

// ---- Statistics and checking -----------------------------------------------------------

GdiRegionCounts ntfbGdiRegionCounts()
{
    return counts;
}

void ntfbRegionStatistics()
{
    TraceLogF(TraceStatistics,
              "Region Statistics\nTotal Regions Used:  %d\nMax Regions Used:    %d\nRegions Still Used:  %d\n",
              counts.total, counts.maximum, counts.inUse);
}

void ntfbResetRegionStatistics()
{
    counts = GdiRegionCounts{};
}

bool ntfbCheckingGdiRegions()
{
    return Checking();
}

// Switching off empties the table, and switching on does not fill it for handles that already
// exist. Turn checking on before the first handle is built, or those handles are reported at their
// next check.
void ntfbSetCheckingGdiRegions(bool on)
{
    Checking() = on;
    if (!on)
        BuiltFrom().clear();
}

// Returns the handler in force before, so that a caller can put it back. Null restores the
// default, which logs the region and aborts.
StaleGdiRegionHandler ntfbSetStaleGdiRegionHandler(StaleGdiRegionHandler handler)
{
    StaleGdiRegionHandler previous = staleHandler;
    staleHandler = handler != nullptr ? handler : AbortOnStaleHandle;
    return previous;
}
