// The record of a window with backing store: making and refreshing it, its background, and
// the backing pixmap's making, fitting and dropping.

#include "render/backing/backing_internal.h"
#include "render/expose/mi_expose.h"
#include "server/os/memory.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"

namespace {

// Keeps a per-window record whose status tells how hidden contents are held: not at all, as a
// recorded background, or as pixels in a pixmap. Setup makes the record and notes the first
// background, miBSCreatePixmap turns that into pixels, and miBSResizePixmap refits them after a
// caller has changed savedRegion. That region is in window coordinates, and the record's x and y
// are the window position of the pixmap's top left corner. State changes give the window a new
// serial number, so that GCs validated earlier look again.
void ReleaseRecordedBackground(ScreenRecord* screen, WindowBackingRecord* record)
{
    if (record->backgroundKind == BackgroundPixmap && record->background.pixmap != nullptr)
        (void)screen->DestroyPixmap(record->background.pixmap);
    record->background.pixmap = nullptr;
    record->backgroundKind = BackgroundNone;
}

// The size a backing pixmap for savedRegion gets; never 0, so that an empty savedRegion still
// has a pixmap to grow.
int PixmapSide(int length)
{
    // An empty savedRegion has extents of length 0 and so gets a side of 1.
    return length > 0 ? length : 1;
}

}  // namespace

// May be called repeatedly: an existing record is kept, and the hidden part is recorded afresh
// only while the status is BSStatusNone.
void miBSWindowRecordSetup(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    if (screen->backingStoreSupport == 0 || BackingScreenPrivateOf(screen) == nullptr)
        return;
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr) {
        record = static_cast<WindowBackingRecord*>(xalloc(sizeof(WindowBackingRecord)));
        if (record == nullptr)
            return;
        record->pixmap = nullptr;
        record->x = 0;
        record->y = 0;
        screen->RgnInit(&record->savedRegion, nullptr, 1);
        record->wasViewable = IsViewable(window) ? 1 : 0;
        record->status = BSStatusNone;
        record->backgroundKind = BackgroundNone;
        record->background.pixmap = nullptr;
        window->backingStore = record;
        // A GC validated for the window before must look again, or its drawing would miss
        // the backing store.
        GiveNewSerialNumber(window);
    }
    const unsigned attribute = BackingStoreAttribute(window);
    if (record->status == BSStatusNone &&
        ((attribute == BackingStoreWhenMapped && IsViewable(window)) || attribute == BackingStoreAlways)) {
        RegionRecord* hidden = NotVisiblePart(window);
        if (hidden != nullptr) {
            (void)screen->RgnCopy(&record->savedRegion, hidden);
            screen->RgnDestroy(hidden);
        }
        // The status must be set before miBSTakeBackground, which keeps BSStatusBackgroundDrawn
        // but turns any other status into BSStatusBackground. miBSSaveObscuredAreas treats the two
        // differently: plain background never leads it to a pixmap.
        if (IsViewable(window))
            record->status = BSStatusBackgroundDrawn;
        miBSTakeBackground(window);
        GiveNewSerialNumber(window);
        // The offsets are 0 because savedRegion is already relative to the window;
        // miBSCreatePixmap passes the window origin since its region is in screen coordinates.
        miSendExposeEvents(window, &record->savedRegion, 0, 0);
        return;
    }
    if (!IsViewable(window) && record->status != BSStatusNone) {
        screen->RgnEmpty(&record->savedRegion);
        miBSDropPixmap(window);
    }
}

void miBSFreeWindowRecord(WindowNode* window)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr)
        return;
    // Must precede xfree: it destroys the pixmap and the background reference that are reachable
    // only through the record.
    miBSDropPixmap(window);
    window->drawable.screen->RgnUninit(&record->savedRegion);
    xfree(record);
    window->backingStore = nullptr;
}

// Leaves savedRegion alone, so a caller that wants nothing remembered has to empty it as well. The
// status returns to BSStatusNone, which also clears an earlier BSStatusFailed.
void miBSDropPixmap(WindowNode* window)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    if (record->pixmap != nullptr)
        (void)screen->DestroyPixmap(record->pixmap);
    record->pixmap = nullptr;
    record->x = 0;
    record->y = 0;
    ReleaseRecordedBackground(screen, record);
    record->status = BSStatusNone;
    GiveNewSerialNumber(window);
}

void miBSTakeBackground(WindowNode* window)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr)
        return;
    ReleaseRecordedBackground(window->drawable.screen, record);
    record->backgroundKind = static_cast<std::uint8_t>(BackgroundKind(window));
    if (record->backgroundKind == BackgroundPixmap) {
        // The record holds its own reference to the tile, so the window may change its background
        // while the old one is still needed. ReleaseRecordedBackground gives the reference back.
        record->background.pixmap = window->background.pixmap;
        if (record->background.pixmap != nullptr)
            ++record->background.pixmap->referenceCount;
    } else {
        record->background.pixel = window->background.pixel;
    }
    if (record->status == BSStatusNone || record->status == BSStatusFailed)
        GiveNewSerialNumber(window);
    if (record->status != BSStatusBackgroundDrawn)
        record->status = BSStatusBackground;
    // Contents that depend on the parent cannot stay background only.
    if (record->backgroundKind == BackgroundParentRelative)
        miBSCreatePixmap(window, nullptr);
}

// Sizes the pixmap from the extents of savedRegion, so that region must be up to date first. A
// null area fills the whole extents; otherwise only that box is filled. After BSStatusFailed
// nothing is tried until another method resets the status.
void miBSCreatePixmap(WindowNode* window, const Box* area)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr || record->status == BSStatusFailed)
        return;
    ScreenRecord* screen = window->drawable.screen;
    // Read before the status is overwritten below, because it decides both the fill and the
    // release at the end.
    const bool backgroundOnly = record->status == BSStatusBackground || record->status == BSStatusBackgroundDrawn;
    const Box extents = *screen->RgnExtents(&record->savedRegion);
    if (record->pixmap == nullptr) {
        // Extents of (10,20)-(110,70) give a 100 by 50 pixmap with x = 10 and y = 20.
        record->x = extents.x1;
        record->y = extents.y1;
        record->pixmap = screen->CreatePixmap(screen, PixmapSide(extents.x2 - extents.x1),
                                              PixmapSide(extents.y2 - extents.y1), window->drawable.depth);
        if (record->pixmap == nullptr) {
            record->x = 0;
            record->y = 0;
            record->status = BSStatusFailed;
            return;
        }
    }
    if (record->status != BSStatusPixmap)
        GiveNewSerialNumber(window);
    // Has to be set before miBSClearSaved, which returns at once for BSStatusNone and would skip a
    // fill that matches the recorded background in the background states.
    record->status = BSStatusPixmap;
    const Box fill = area != nullptr ? *area : extents;
    // An empty box must not get through: miBSClearSaved reads a height of 0 as "down to the
    // window's bottom edge".
    if (fill.y1 != fill.y2) {
        // Background-only contents are filled with the recorded background, silently; other
        // contents with the window's, and the client is asked to draw them.
        RegionRecord* cleared = miBSClearSaved(window, fill.x1, fill.y1, fill.x2 - fill.x1, fill.y2 - fill.y1,
                                               !backgroundOnly,
                                               backgroundOnly ? SavedFill::Recorded : SavedFill::Window);
        if (cleared != nullptr) {
            miSendExposeEvents(window, cleared, window->drawable.x, window->drawable.y);
            screen->RgnDestroy(cleared);
        }
    }
    // The pixels now stand for the background, and the fill above was the last use of the recorded
    // copy.
    if (backgroundOnly)
        ReleaseRecordedBackground(screen, record);
}

// Refits the pixmap to savedRegion, which the caller has already changed; dx and dy tell how far
// the contents moved within the window. Without keepContents a pixmap of another size is dropped,
// while one of the same size stays with its old pixels.
void miBSResizePixmap(WindowNode* window, int dx, int dy, bool keepContents)
{
    WindowBackingRecord* record = BackingRecordOf(window);
    if (record == nullptr || record->pixmap == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const Box extents = *screen->RgnExtents(&record->savedRegion);
    const int width = PixmapSide(extents.x2 - extents.x1);
    const int height = PixmapSide(extents.y2 - extents.y1);
    PixmapRecord* old = record->pixmap;
    PixmapRecord* fresh = nullptr;
    if (old->drawable.width == width && old->drawable.height == height) {
        fresh = old;
    } else if (keepContents) {
        fresh = screen->CreatePixmap(screen, width, height, window->drawable.depth);
        if (fresh == nullptr)
            record->status = BSStatusFailed;
    } else {
        record->status = BSStatusNone;
    }
    if (fresh != nullptr) {
        const int oldX = record->x;
        const int oldY = record->y;
        record->x = extents.x1;
        record->y = extents.y1;
        // A pixel's new column is its old one plus toX. With dx = 5, an old x of 10 and new
        // extents from 9, toX is 6: window column 12 was pixmap column 2, becomes 8, and 9 + 8 is
        // 17, which is 12 + 5.
        const int toX = dx + oldX - extents.x1;
        const int toY = dy + oldY - extents.y1;
        // The same pixmap with no shift already holds the right pixels; with a shift it is copied
        // onto itself.
        if (keepContents && (fresh != old || toX != 0 || toY != 0)) {
            if (GCRecord* gc = BorrowScratchGC(fresh->drawable.depth, screen)) {
                ValidateGCFor(&fresh->drawable, gc);
                RegionRecord* exposed = gc->ops->CopyArea(&old->drawable, &fresh->drawable, gc, 0, 0,
                                                          old->drawable.width, old->drawable.height, toX, toY);
                if (exposed != nullptr)
                    screen->RgnDestroy(exposed);
                ReturnScratchGC(gc);
            }
        }
    } else {
        record->x = 0;
        record->y = 0;
    }
    GiveNewSerialNumber(window);
    // The old pixmap was the source of the copy, so it goes last. When no new one was made, the
    // record's pointer becomes null here.
    if (fresh != old) {
        (void)screen->DestroyPixmap(old);
        record->pixmap = fresh;
    }
}
