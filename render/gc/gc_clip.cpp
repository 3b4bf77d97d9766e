/*
 * Turns the clip a client sets on a GC into a region, and combines that region with the drawable's
 * visible area into the composite clip held in the GC's device private. miSetGCClip stores the
 * client clip and marks it changed; miComputeGCClip reads it back and works in the drawable's own
 * coordinates for pixmaps, in screen coordinates for windows. The GCPrivateOwnsClip flag records
 * whether the composite region belongs to the GC or is borrowed from a window. The private is
 * reached through an index that monoAllocPrivates stores, so the reservation has to come before
 * any clip is computed.
 */
#include "render/gc/gc_clip.h"

#include "gdi/gc_private.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

// Stays -1 until monoSetGCPrivateIndex runs; GCDrawPrivate then answers null and the clip
// functions leave the device side alone.
int gcPrivateIndex = -1;
int rememberedWindowIndex = -1;
int rememberedGCIndex = -1;
std::uint32_t indexGeneration = 0;
bool indicesMade = false;

// A copy of the client clip at the given offset; the stored clip is never moved, since a move
// clamps at the coordinate limits and would lose boxes for good.
RegionRecord* PlacedClientClip(GCRecord* gc, int dx, int dy)
{
    ScreenRecord* screen = gc->screen;
    RegionRecord* placed = screen->RgnCreate(nullptr, 1);
    (void)screen->RgnCopy(placed, static_cast<RegionRecord*>(gc->clientClip));
    screen->RgnTranslate(placed, dx, dy);
    return placed;
}

}  // namespace

ntfbGCPrivate* GCDrawPrivate(GCRecord* gc)
{
    if (gcPrivateIndex < 0 || gc->privates == nullptr || gcPrivateIndex >= gc->screen->gcPrivateCount)
        return nullptr;
    return static_cast<ntfbGCPrivate*>(gc->privates[gcPrivateIndex]);
}

// Whatever the kind, value belongs to this function afterwards: a pixmap loses one reference, a
// region is kept as it is, and a rectangle array is freed once converted.
void miSetGCClip(GCRecord* gc, int kind, void* value, int count)
{
    ScreenRecord* screen = gc->screen;
    // The old clip has to go before clientClip is overwritten, or its region would have no owner
    // left.
    gc->functions->DestroyClip(gc);
    RegionRecord* region = nullptr;
    if (kind == ClipKindPixmap) {
        auto* bitmap = static_cast<PixmapRecord*>(value);
        region = screen->RgnFromBitmap(bitmap);
        (void)screen->DestroyPixmap(bitmap);
        // The client asked for a clip: without memory for it nothing is drawn, never all.
        if (region == nullptr) {
            TraceLogF(TraceGeneral, "miSetGCClip: no region for the clip mask, clipping everything\n");
            region = screen->RgnCreate(nullptr, 1);
        }
    } else if (kind == ClipKindRegion) {
        region = static_cast<RegionRecord*>(value);
    } else if (kind != ClipKindNone) {
        // A kind other than the three named ones means rectangles, and the number itself is passed
        // on as their ordering.
        region = screen->RgnFromRects(count, static_cast<const RegionRectangle*>(value), kind);
        xfree(value);
    }
    gc->clientClip = region;
    // ClipKindRegion is stored only together with a region, so code that finds this kind can use
    // clientClip without a null test.
    SetClipKind(gc, kind != ClipKindNone && region != nullptr ? ClipKindRegion : ClipKindNone);
    gc->changeMask |= GCClipMask;
}

void miClearGCClip(GCRecord* gc)
{
    switch (ClipKindOf(gc)) {
    case ClipKindNone:
        return;
    case ClipKindPixmap:
        (void)gc->screen->DestroyPixmap(static_cast<PixmapRecord*>(gc->clientClip));
        break;
    default:
        gc->screen->RgnDestroy(static_cast<RegionRecord*>(gc->clientClip));
        break;
    }
    // Pointer and kind are reset together, so a second call returns at the first case and frees
    // nothing twice.
    gc->clientClip = nullptr;
    SetClipKind(gc, ClipKindNone);
}

void miDuplicateGCClip(GCRecord* destination, GCRecord* source)
{
    switch (ClipKindOf(source)) {
    case ClipKindNone:
        destination->functions->ChangeClip(destination, ClipKindNone, nullptr, 0);
        break;
    case ClipKindPixmap: {
        auto* pixmap = static_cast<PixmapRecord*>(source->clientClip);
        // The receiver gives up one reference, as miSetGCClip does; this extra one pays for it and
        // the source keeps its own.
        ++pixmap->referenceCount;
        destination->functions->ChangeClip(destination, ClipKindPixmap, pixmap, 0);
        break;
    }
    case ClipKindRegion: {
        // The destination keeps the region it is handed, so it gets a copy; a shared one would be
        // destroyed by both GCs.
        RegionRecord* copy = source->screen->RgnCreate(nullptr, 1);
        (void)destination->screen->RgnCopy(copy, static_cast<RegionRecord*>(source->clientClip));
        destination->functions->ChangeClip(destination, ClipKindRegion, copy, 0);
        break;
    }
    default:
        break;
    }
}

void miCopyGCNoop(GCRecord*, std::uint32_t, GCRecord*)
{
}

void miComputeGCClip(GCRecord* gc, DrawableHeader* drawable)
{
    ntfbGCPrivate* device = GCDrawPrivate(gc);
    if (device == nullptr)
        return;
    ScreenRecord* screen = gc->screen;
    const bool hasClientClip = ClipKindOf(gc) == ClipKindRegion;
    const bool owned = (device->flags & GCPrivateOwnsClip) != 0;
    if (drawable->kind != DrawableWindow) {
        const Box box{0, 0, static_cast<std::int16_t>(drawable->width), static_cast<std::int16_t>(drawable->height)};
        // Only an owned region may be overwritten. A borrowed one is some window's clip list, so
        // it is dropped and a new region made.
        if (owned && device->compositeClip != nullptr) {
            screen->RgnReset(device->compositeClip, &box);
        } else {
            device->compositeClip = screen->RgnCreate(&box, 1);
            device->flags |= GCPrivateOwnsClip;
        }
        if (hasClientClip) {
            RegionRecord* placed = PlacedClientClip(gc, gc->clipXOrigin, gc->clipYOrigin);
            (void)screen->RgnIntersect(device->compositeClip, device->compositeClip, placed);
            screen->RgnDestroy(placed);
        }
        return;
    }
    auto* window = reinterpret_cast<WindowNode*>(drawable);
    // IncludeInferiors yields a region made for this call, which must be stored or destroyed
    // below; otherwise visible is the window's own clip list and must not be changed.
    const bool temporary = SubwindowModeOf(gc) == IncludeInferiors;
    RegionRecord* visible = temporary ? VisibleAreaIgnoringChildren(window) : &window->clipList;
    if (!hasClientClip) {
        if (owned && device->compositeClip != nullptr)
            screen->RgnDestroy(device->compositeClip);
        // Without a client clip the window's list is used directly. Clearing the flag keeps later
        // calls and monoDestroyGC from destroying a region the window still needs.
        device->compositeClip = visible;
        if (temporary)
            device->flags |= GCPrivateOwnsClip;
        else
            device->flags &= ~GCPrivateOwnsClip;
        return;
    }
    // Window clips are in screen coordinates: with the window at x = 100 and a clip origin of 5,
    // the client clip moves by 105.
    RegionRecord* placed = PlacedClientClip(gc, drawable->x + gc->clipXOrigin, drawable->y + gc->clipYOrigin);
    // The result goes into the region already owned, else into the temporary one, else into a new
    // one, so the window's clip list is only read.
    if (owned && device->compositeClip != nullptr) {
        (void)screen->RgnIntersect(device->compositeClip, visible, placed);
        if (temporary)
            screen->RgnDestroy(visible);
    } else if (temporary) {
        (void)screen->RgnIntersect(visible, visible, placed);
        device->compositeClip = visible;
    } else {
        device->compositeClip = screen->RgnCreate(nullptr, 0);
        (void)screen->RgnIntersect(device->compositeClip, visible, placed);
    }
    device->flags |= GCPrivateOwnsClip;
    screen->RgnDestroy(placed);
}

void miFreeGCOps(GCDrawingOps* ops)
{
    if (ops != nullptr && ops->privateWord != 0)
        xfree(ops);
}

void monoDestroyGC(GCRecord* gc)
{
    ntfbGCPrivate* device = GCDrawPrivate(gc);
    if (device != nullptr) {
        if (device->rotatedPixmap != nullptr)
            (void)gc->screen->DestroyPixmap(device->rotatedPixmap);
        device->rotatedPixmap = nullptr;
        if ((device->flags & GCPrivateOwnsClip) && device->compositeClip != nullptr)
            gc->screen->RgnDestroy(device->compositeClip);
        device->compositeClip = nullptr;
        device->flags &= ~GCPrivateOwnsClip;
    }
    miFreeGCOps(gc->ops);
    gc->ops = nullptr;
}

void monoSetGCPrivateIndex(int index)
{
    gcPrivateIndex = index;
}

bool monoAllocPrivates(ScreenRecord* screen, int* windowIndex, int* gcIndex)
{
    static int windowPrivate = -1;
    static int gcPrivate = -1;
    // Indices are made once per server generation and shared by its screens. On failure the
    // generation is not recorded, so the next call tries again.
    if (!indicesMade || indexGeneration != serverGeneration) {
        windowPrivate = NewWindowPrivateIndex();
        gcPrivate = NewGCPrivateIndex();
        if (windowPrivate < 0 || gcPrivate < 0)
            return false;
        indexGeneration = serverGeneration;
        indicesMade = true;
        monoSetGCPrivateIndex(gcPrivate);
    }
    if (windowIndex != nullptr)
        *windowIndex = windowPrivate;
    if (gcIndex != nullptr)
        *gcIndex = gcPrivate;
    return ReserveWindowPrivate(screen, windowPrivate, DrawWindowPrivateSize) &&
           ReserveGCPrivate(screen, gcPrivate, DrawGCPrivateFirstSize);
}

bool ReserveDrawPrivates(ScreenRecord* screen, int* windowIndex, int* gcIndex)
{
    // Null pointers or a pair of -1 ask for new indices. Any other pair is taken as given, and
    // gcPrivateIndex then stays as an earlier call set it.
    if (windowIndex == nullptr || gcIndex == nullptr || (*windowIndex == -1 && *gcIndex == -1)) {
        if (!monoAllocPrivates(screen, &rememberedWindowIndex, &rememberedGCIndex))
            return false;
        if (windowIndex != nullptr)
            *windowIndex = rememberedWindowIndex;
        if (gcIndex != nullptr)
            *gcIndex = rememberedGCIndex;
    } else {
        rememberedWindowIndex = *windowIndex;
        rememberedGCIndex = *gcIndex;
    }
    return ReserveWindowPrivate(screen, rememberedWindowIndex, DrawWindowPrivateSize) &&
           ReserveGCPrivate(screen, rememberedGCIndex, DrawGCPrivateSize);
}
