// The backing-store slots that the rendering layer calls when windows are obscured, exposed,
// moved, resized, cleared or copied from, and the background fills they share.

#include <algorithm>
#include <utility>
#include <vector>

#include "render/backing/backing_internal.h"
#include "render/validate/region_boxes.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/window_geometry.h"

namespace {

// Carries a window's hidden contents through its life: obscured areas are added to savedRegion,
// exposed ones are taken out and restored, and moves and clears rework what is left. Regions
// passed in by the rendering layer are mostly in screen coordinates, while savedRegion is relative
// to the window and the pixmap has its own origin at the record's x and y, so each step translates
// between them. The status selects the path: recorded backgrounds need just the region, while
// pixmap contents go through the device's save and restore procedures. Clearing and background
// copying end in miBSFillBackgroundAt, using a scratch GC that ReturnFillGC hands back.
const DeviceBackingStoreTable* DeviceOf(const ScreenRecord* screen)
{
    const BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    return priv != nullptr ? priv->deviceProcedures : nullptr;
}

// Both background states count as something saved, although they have no pixmap.
bool HasNothingSaved(const WindowBackingRecord* record)
{
    return record == nullptr || record->status == BSStatusNone || record->status == BSStatusFailed;
}

// Pixmaps are compared by pointer, not by contents. For the kinds without a pixel or pixmap, the
// same kind is enough.
bool SameBackground(const WindowNode* window, const WindowBackingRecord* record)
{
    const std::uint32_t kind = BackgroundKind(window);
    if (kind != record->backgroundKind)
        return false;
    if (kind == BackgroundPixel)
        return window->background.pixel == record->background.pixel;
    if (kind == BackgroundPixmap)
        return window->background.pixmap == record->background.pixmap;
    return true;
}

}  // namespace

// Takes the tile out of the scratch GC before it goes back, since otherwise the GC would hold on
// to the background pixmap. The change mask and the serial bit make the next validation notice the
// new tile.
void ReturnFillGC(GCRecord* gc)
{
    if (!TileIsPixel(gc) && gc->tile.pixmap != nullptr) {
        (void)gc->screen->DestroyPixmap(gc->tile.pixmap);
        gc->tile.pixel = gc->foreground;
        SetTileIsPixel(gc, true);
        gc->changeMask |= GCTile;
        gc->serialNumber |= GCSerialChanged;
    }
    ReturnScratchGC(gc);
}

// Takes a region in screen coordinates. dx and dy are the distance the contents have moved on the
// screen; the pixels are still at the old place, so they are subtracted from the source position.
void miBSSaveObscuredAreas(WindowNode* window, RegionRecord* region, int dx, int dy)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    // On unmapping, only a window with BackingStoreAlways keeps its contents; for it a failed
    // allocation is forgotten, so that a pixmap can be tried again.
    if (!IsRealized(window)) {
        record->wasViewable = IsViewable(window) ? 1 : 0;
        if (BackingStoreAttribute(window) != BackingStoreAlways) {
            screen->RgnEmpty(&record->savedRegion);
            miBSDropPixmap(window);
            return;
        }
        if (record->status == BSStatusFailed)
            record->status = BSStatusNone;
    }
    if (record->status == BSStatusBackground && record->backgroundKind == BackgroundNone)
        return;
    if (region == nullptr || !screen->RgnNotEmpty(region))
        return;
    // The caller's region stays in place: moved there and back it would lose what lies past
    // the coordinate range.
    RegionRecord* saved = TranslatedCopy(screen, region, -window->drawable.x, -window->drawable.y);
    if (saved == nullptr)
        return;
    // A copy of the extents from before the union. A new pixmap gets its fill in this box only, as
    // the newly obscured part comes from the screen through SaveAreas.
    const Box before = *screen->RgnExtents(&record->savedRegion);
    (void)screen->RgnUnion(&record->savedRegion, &record->savedRegion, saved);
    // For a plain recorded background the larger savedRegion is enough, and no pixels are read.
    if (record->status != BSStatusBackground) {
        if (record->pixmap != nullptr)
            miBSResizePixmap(window, 0, 0, true);
        else
            miBSCreatePixmap(window, &before);
        const DeviceBackingStoreTable* device = DeviceOf(screen);
        if (record->pixmap != nullptr && device != nullptr && device->SaveAreas != nullptr) {
            // Moves the region from window to pixmap coordinates. It must follow the resize or
            // creation above, which may change x and y.
            if (record->x != 0 || record->y != 0)
                screen->RgnTranslate(saved, -record->x, -record->y);
            // With the window at 100, the pixmap at x = 10 and dx = 5, pixmap column 0 is read
            // from screen column 105.
            device->SaveAreas(record->pixmap, saved, window->drawable.x + record->x - dx,
                              window->drawable.y + record->y - dy, window);
        }
    }
    screen->RgnDestroy(saved);
}

// Returns, in screen coordinates, what the caller still has to paint. That is either the exposed
// region itself, possibly reduced, or a newly created region, so the caller must compare pointers
// to know which regions it has to destroy.
RegionRecord* miBSRestoreExposedAreas(WindowNode* window, RegionRecord* exposed)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr)
        return exposed;
    ScreenRecord* screen = window->drawable.screen;
    const int x = window->drawable.x;
    const int y = window->drawable.y;
    RegionRecord* result = exposed;
    switch (record->status) {
    case BSStatusPixmap: {
        // If the copy fails, exposed is returned unchanged, and the caller paints all of it.
        RegionRecord* saved = TranslatedCopy(screen, &record->savedRegion, x, y);
        if (saved == nullptr)
            break;
        RegionRecord* restored = screen->RgnCreate(nullptr, 1);
        (void)screen->RgnIntersect(restored, exposed, saved);
        if (screen->RgnNotEmpty(restored)) {
            // The restored part is on the screen again, so it leaves savedRegion. With 0-50 saved
            // and 30-80 exposed, 30-50 is restored, 50-80 is left to paint and 0-30 stays saved.
            if (RegionRecord* gone = TranslatedCopy(screen, exposed, -x, -y)) {
                (void)screen->RgnSubtract(&record->savedRegion, &record->savedRegion, gone);
                screen->RgnDestroy(gone);
            }
            (void)screen->RgnSubtract(exposed, exposed, restored);
            const DeviceBackingStoreTable* device = DeviceOf(screen);
            if (device != nullptr && device->RestoreAreas != nullptr)
                device->RestoreAreas(record->pixmap, restored, x + record->x, y + record->y, window);
            // Comes after RestoreAreas, because refitting moves the pixmap's origin and dropping
            // destroys the pixmap.
            if (screen->RgnNotEmpty(&record->savedRegion))
                miBSResizePixmap(window, 0, 0, true);
            else
                miBSDropPixmap(window);
        }
        screen->RgnDestroy(restored);
        screen->RgnDestroy(saved);
        break;
    }
    case BSStatusBackground:
    case BSStatusBackgroundDrawn: {
        RegionRecord* saved = TranslatedCopy(screen, &record->savedRegion, x, y);
        if (saved == nullptr)
            break;
        // With the same background, 0-50 saved and 30-80 exposed give 50-80. With another
        // background the result is 0-80, since the saved part no longer matches what the window
        // shows.
        result = screen->RgnCreate(nullptr, 1);
        if (SameBackground(window, record)) {
            // The saved part is exactly the background the caller paints.
            (void)screen->RgnSubtract(result, exposed, saved);
        } else {
            miBSTakeBackground(window);
            (void)screen->RgnUnion(result, exposed, saved);
        }
        if (RegionRecord* gone = TranslatedCopy(screen, exposed, -x, -y)) {
            (void)screen->RgnSubtract(&record->savedRegion, &record->savedRegion, gone);
            screen->RgnDestroy(gone);
        }
        screen->RgnDestroy(saved);
        break;
    }
    default:
        // Applies on the change from not viewable to viewable; wasViewable is updated at the end,
        // so later calls do not repeat it.
        if (IsViewable(window) && record->wasViewable == 0 && BackingStoreAttribute(window) != BackingStoreAlways) {
            // Viewable again: the whole window is drawn anew, and what stays hidden is kept.
            if (RegionRecord* hidden = NotVisiblePart(window)) {
                (void)screen->RgnCopy(&record->savedRegion, hidden);
                screen->RgnDestroy(hidden);
            }
            // Follows the update of savedRegion, because a parent-relative background makes a
            // pixmap at once, sized from that region.
            miBSTakeBackground(window);
            const Box whole = ClampedBoxOfRectangle(x, y, window->drawable.width, window->drawable.height);
            result = screen->RgnCreate(&whole, 1);
        }
        break;
    }
    record = BackingRecordOf(window);
    if (record != nullptr)
        record->wasViewable = IsViewable(window) ? 1 : 0;
    return result;
}

// Supplies from the backing store what a copy could not read from a partly hidden source window.
// exposed is in source window coordinates, and the part found in savedRegion is removed from it,
// so that it is not reported as missing.
void miBSExposeCopiedArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, RegionRecord* exposed,
                          int sourceX, int sourceY, int destinationX, int destinationY, std::uint32_t plane)
{
    if (source->kind != DrawableWindow)
        return;
    auto* window = reinterpret_cast<WindowNode*>(source);
    WindowBackingRecord* record = BackingRecordOf(window);
    ScreenRecord* screen = window->drawable.screen;
    if (exposed == nullptr || !screen->RgnNotEmpty(exposed) || HasNothingSaved(record))
        return;
    RegionRecord* saved = screen->RgnCreate(nullptr, 1);
    (void)screen->RgnIntersect(saved, exposed, &record->savedRegion);
    (void)screen->RgnSubtract(exposed, exposed, saved);
    // The offset from source to destination. It also serves as the tile origin, so a tiled
    // background keeps its alignment to the source window after the copy.
    const int ox = destinationX - sourceX;
    const int oy = destinationY - sourceY;
    if (record->status == BSStatusBackground || record->status == BSStatusBackgroundDrawn) {
        if (GCRecord* scratch = BorrowScratchGC(destination->depth, screen)) {
            // The fill has to combine with the destination as the caller's copy would, so the
            // raster function is taken over here and the plane mask is passed on below.
            if (scratch->function != gc->function) {
                const std::uint32_t function = gc->function;
                (void)ApplyGCValues(scratch, GCFunction, &function, GCValuesAreIds);
            }
            miBSFillBackground(destination, scratch, saved, ox, oy, record->backgroundKind, record->background.pixel,
                               record->background.pixmap, gc->planeMask);
            ReturnFillGC(scratch);
        }
    } else if (record->status == BSStatusPixmap && record->pixmap != nullptr) {
        PixmapRecord* pixmap = record->pixmap;
        const int count = RegionBoxCount(saved);
        const std::vector<Box> boxes(RegionBoxArray(saved),
                                     RegionBoxArray(saved) + (screen->RgnNotEmpty(saved) ? count : 0));
        for (const Box& box : boxes) {
            // With the pixmap at x = 20, ox = 5 and a box from 30, the copy reads pixmap column 10
            // and writes destination column 35.
            const int width = box.x2 - box.x1;
            const int height = box.y2 - box.y1;
            RegionRecord* more =
                plane != 0 ? gc->ops->CopyPlane(&pixmap->drawable, destination, gc, box.x1 - record->x,
                                                box.y1 - record->y, width, height, box.x1 + ox, box.y1 + oy, plane)
                           : gc->ops->CopyArea(&pixmap->drawable, destination, gc, box.x1 - record->x,
                                               box.y1 - record->y, width, height, box.x1 + ox, box.y1 + oy);
            if (more != nullptr)
                screen->RgnDestroy(more);
        }
    }
    screen->RgnDestroy(saved);
}

// Reworks the saved contents after a move or resize. dx and dy are the shift of the contents
// inside the window, and oldX and oldY its former screen position. The result is the hidden part
// whose contents were lost, in screen coordinates and owned by the caller, or null if there is
// none.
RegionRecord* miBSMoveBackingStore(WindowNode* window, int dx, int dy, RegionRecord* oldClip, int oldX, int oldY)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (HasNothingSaved(record))
        return nullptr;
    ScreenRecord* screen = window->drawable.screen;
    const int x = window->drawable.x;
    const int y = window->drawable.y;
    RegionRecord* hidden = NotVisiblePart(window);
    if (hidden == nullptr)
        return nullptr;
    // Without an old clip no contents survive: all that is hidden now counts as lost and is
    // returned.
    if (oldClip == nullptr) {
        (void)screen->RgnCopy(&record->savedRegion, hidden);
        screen->RgnTranslate(hidden, x, y);
        miBSResizePixmap(window, 0, 0, false);
        RegionRecord* cleared = miBSClearBacking(window, 0, 0, 0, 0, false);
        if (cleared != nullptr)
            screen->RgnDestroy(cleared);
        return hidden;
    }
    // The existing background contents must become pixels before they can be shifted. This is done
    // while savedRegion still has its old position, as the pixmap is laid out from it.
    if ((dx != 0 || dy != 0) && record->status != BSStatusPixmap)
        miBSCreatePixmap(window, nullptr);
    // The shift on the screen combines the window's move and the shift inside it: from 100 to 130
    // with dx = 0 it is 30.
    const int sdx = dx + x - oldX;
    const int sdy = dy + y - oldY;
    // Pixels still on the screen that land in the part no longer visible.
    RegionRecord* still = TranslatedCopy(screen, oldClip, dx - oldX, dy - oldY);
    if (still == nullptr) {
        screen->RgnDestroy(hidden);
        return nullptr;
    }
    (void)screen->RgnIntersect(still, still, hidden);

    screen->RgnTranslate(&record->savedRegion, dx, dy);
    // Only the inside is kept: contents the gravity moved past an edge are gone, and a later
    // move must not bring them back.
    const Box inside{0, 0, static_cast<std::int16_t>(std::min<int>(window->drawable.width, RegionCoordinateMax)),
                     static_cast<std::int16_t>(std::min<int>(window->drawable.height, RegionCoordinateMax))};
    if (RegionRecord* box = screen->RgnCreate(&inside, 1)) {
        (void)screen->RgnIntersect(&record->savedRegion, &record->savedRegion, box);
        screen->RgnDestroy(box);
    }
    (void)screen->RgnUnion(hidden, hidden, &record->savedRegion);
    // After the swap savedRegion holds the new hidden part together with the old contents, while
    // hidden holds just the old contents.
    std::swap(*hidden, record->savedRegion);
    miBSResizePixmap(window, dx, dy, true);
    // With 0-20 saved before, 0-50 hidden now and 20-35 still on the screen, savedRegion is 0-50
    // and the first subtraction leaves 20-50. Taking out the on-screen part leaves 35-50, which is
    // cleared and returned.
    RegionRecord* fresh = hidden;
    (void)screen->RgnSubtract(fresh, &record->savedRegion, fresh);
    if (screen->RgnNotEmpty(still)) {
        (void)screen->RgnSubtract(fresh, fresh, still);
        // SaveObscuredAreas expects screen coordinates. It runs after the resize, so that the
        // pixmap already covers the area to be saved.
        screen->RgnTranslate(still, x, y);
        screen->SaveObscuredAreas(window, still, sdx, sdy);
    }
    screen->RgnDestroy(still);
    if (screen->RgnNotEmpty(fresh)) {
        miBSClearRegion(window, fresh);
        screen->RgnTranslate(fresh, x, y);
        return fresh;
    }
    screen->RgnDestroy(fresh);
    return nullptr;
}

RegionRecord* miBSClearBacking(WindowNode* window, int x, int y, int width, int height, bool exposures)
{
    return miBSClearSaved(window, x, y, width, height, exposures, SavedFill::Window);
}

// Fills the part of the box that lies in savedRegion, either with the window's current background
// or with the recorded one. With exposures the filled region is returned in screen coordinates for
// the caller to destroy; otherwise the result is null.
RegionRecord* miBSClearSaved(WindowNode* window, int x, int y, int width, int height, bool exposures, SavedFill fill)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (HasNothingSaved(record))
        return nullptr;
    ScreenRecord* screen = window->drawable.screen;
    // A size of 0 means up to the window's edge: x = 10 in a window 100 wide gives 90.
    if (width == 0)
        width = window->drawable.width - x;
    if (height == 0)
        height = window->drawable.height - y;
    if (width <= 0 || height <= 0)
        return nullptr;
    const Box box = ClampedBoxOfRectangle(x, y, width, height);
    RegionRecord* cleared = screen->RgnCreate(&box, 1);
    if (cleared == nullptr)
        return nullptr;
    (void)screen->RgnIntersect(cleared, cleared, &record->savedRegion);
    if (!screen->RgnNotEmpty(cleared)) {
        screen->RgnDestroy(cleared);
        return nullptr;
    }
    // Clearing the whole window lets a background-only record take over the new background without
    // any pixels. A window without a parent gives up its pixmap first and so always takes this
    // path. Sizes of 0 have been replaced by now, so 0, 0, 0, 0 counts as the whole window.
    if (fill == SavedFill::Window && x == 0 && y == 0 && width == window->drawable.width &&
        height == window->drawable.height) {
        if (window->parent == nullptr)
            miBSDropPixmap(window);
        if (record->status != BSStatusPixmap)
            miBSTakeBackground(window);
    }

    std::uint32_t kind = fill == SavedFill::Window ? BackgroundKind(window) : record->backgroundKind;
    WindowPaint paint{};
    if (fill == SavedFill::Window) {
        paint = window->background;
    } else if (kind == BackgroundPixmap) {
        paint.pixmap = record->background.pixmap;
    } else {
        paint.pixel = record->background.pixel;
    }
    int tileX = 0;
    int tileY = 0;
    // A parent-relative background is looked up in the nearest ancestor that has one of its own,
    // and the tile is aligned to that ancestor. A window at 5 in its parent gets tileX = -5. If
    // the ancestors run out, nothing is painted.
    for (const WindowNode* at = window; kind == BackgroundParentRelative;) {
        tileX -= at->originX;
        tileY -= at->originY;
        at = at->parent;
        if (at == nullptr) {
            kind = BackgroundNone;
            break;
        }
        kind = BackgroundKind(at);
        paint = at->background;
    }
    // A record holding only a background needs no pixels while the fill matches it. A differing
    // fill of one part forces a pixmap, as one recorded background cannot describe both.
    const bool differs = kind != record->backgroundKind ||
                         (kind == BackgroundPixel && paint.pixel != record->background.pixel) ||
                         (kind == BackgroundPixmap && paint.pixmap != record->background.pixmap);
    if (kind != BackgroundNone && (record->status == BSStatusPixmap || differs)) {
        // miBSCreatePixmap calls back into this method to fill in the recorded background. The
        // nesting ends there, because the pixmap is set by then. Its x and y are used only
        // afterwards, when they are valid.
        if (record->pixmap == nullptr)
            miBSCreatePixmap(window, nullptr);
        record = BackingRecordOf(window);
        GCRecord* gc = record->pixmap != nullptr ? BorrowScratchGC(window->drawable.depth, screen) : nullptr;
        if (gc != nullptr) {
            PixmapRecord* pixmap = record->pixmap;
            miBSFillBackgroundAt(&pixmap->drawable, gc, cleared, -record->x, -record->y, static_cast<int>(kind),
                                 paint.pixel, paint.pixmap, ~std::uint32_t{0}, tileX - record->x, tileY - record->y);
            ReturnFillGC(gc);
        }
    }
    if (exposures) {
        screen->RgnTranslate(cleared, window->drawable.x, window->drawable.y);
        return cleared;
    }
    screen->RgnDestroy(cleared);
    return nullptr;
}

void miBSClearRegion(WindowNode* window, RegionRecord* region)
{
    ScreenRecord* screen = window->drawable.screen;
    if (region == nullptr || !screen->RgnNotEmpty(region))
        return;
    // Boxes in a region are never empty, so no width or height of 0 is passed on and taken to mean
    // the rest of the window.
    const std::vector<Box> boxes(RegionBoxArray(region), RegionBoxArray(region) + RegionBoxCount(region));
    for (const Box& box : boxes) {
        RegionRecord* cleared = miBSClearBacking(window, box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, false);
        if (cleared != nullptr)
            screen->RgnDestroy(cleared);
    }
}

void miBSFillBackground(DrawableHeader* drawable, GCRecord* gc, RegionRecord* region, int x, int y, int kind,
                        std::uint32_t pixel, PixmapRecord* pixmap, std::uint32_t planeMask)
{
    miBSFillBackgroundAt(drawable, gc, region, x, y, kind, pixel, pixmap, planeMask, x, y);
}

// Paints region, shifted by x and y, while the tile origin is given separately; miBSClearSaved
// needs that for parent-relative tiles. Kinds other than pixel and pixmap draw nothing.
void miBSFillBackgroundAt(DrawableHeader* drawable, GCRecord* gc, RegionRecord* region, int x, int y, int kind,
                          std::uint32_t pixel, PixmapRecord* pixmap, std::uint32_t planeMask, int tileX, int tileY)
{
    if ((kind != BackgroundPixel && kind != BackgroundPixmap) || region == nullptr)
        return;
    ScreenRecord* screen = gc->screen;
    if (!screen->RgnNotEmpty(region))
        return;
    // The values must follow the order of the mask bits from low to high, which is the order of
    // the tests below. The two arrays share one index: the tile goes into pointers, and its slot
    // in values stays 0.
    std::uint32_t mask = GCPlaneMask;
    std::uint32_t values[6] = {planeMask};
    void* pointers[6] = {};
    int count = 1;
    if (kind == BackgroundPixel) {
        if (gc->foreground != pixel) {
            mask |= GCForeground;
            values[count++] = pixel;
        }
        if (FillStyleOf(gc) != FillSolid) {
            mask |= GCFillStyle;
            values[count++] = FillSolid;
        }
    } else {
        if (FillStyleOf(gc) != FillTiled) {
            mask |= GCFillStyle;
            values[count++] = FillTiled;
        }
        if (TileIsPixel(gc) || gc->tile.pixmap != pixmap) {
            mask |= GCTile;
            pointers[count++] = pixmap;
        }
        if (gc->tileStipXOrigin != tileX) {
            mask |= GCTileStipXOrigin;
            values[count++] = static_cast<std::uint32_t>(tileX);
        }
        if (gc->tileStipYOrigin != tileY) {
            mask |= GCTileStipYOrigin;
            values[count++] = static_cast<std::uint32_t>(tileY);
        }
    }
    (void)ApplyGCValues(gc, mask, values, GCValuesArePointers, pointers);

    const int boxCount = RegionBoxCount(region);
    const Box* boxes = RegionBoxArray(region);
    std::vector<RegionRectangle> rectangles;
    rectangles.reserve(static_cast<std::size_t>(boxCount));
    for (int i = 0; i < boxCount; ++i) {
        // The sums are made in 64 bits and then clamped to the coordinate range; a box left
        // without width or height is skipped.
        const Box box = ClampedBox(std::int64_t{boxes[i].x1} + x, std::int64_t{boxes[i].y1} + y,
                                   std::int64_t{boxes[i].x2} + x, std::int64_t{boxes[i].y2} + y);
        if (box.x1 < box.x2 && box.y1 < box.y2)
            rectangles.push_back(RegionRectangle{box.x1, box.y1, static_cast<std::uint16_t>(box.x2 - box.x1),
                                                 static_cast<std::uint16_t>(box.y2 - box.y1)});
    }
    // Only a window can have a backing store, so drawing into a pixmap goes without the
    // GuaranteeDrawing calls.
    WindowNode* window = drawable->kind == DrawableWindow ? reinterpret_cast<WindowNode*>(drawable) : nullptr;
    // The call with 1 comes before validation, so that the GC is validated under it, and the call
    // with 0 follows the fill. Both depend on this one flag and therefore stay paired.
    const bool guarded = window != nullptr && window->backingStore != nullptr && screen->GuaranteeDrawing != nullptr;
    if (guarded)
        screen->GuaranteeDrawing(window, gc, 1);
    ValidateGCFor(drawable, gc);
    if (!rectangles.empty())
        gc->ops->PolyFillRectangle(drawable, gc, static_cast<int>(rectangles.size()), rectangles.data());
    if (guarded)
        screen->GuaranteeDrawing(window, gc, 0);
}
