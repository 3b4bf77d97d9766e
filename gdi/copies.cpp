/*
 * Copies an area, or one bit plane of it, between drawables and returns the region that
 * miCopyExposures reports once the drawing is done. A CopyArea between two windows also posts the
 * part of the source hidden on the desktop to the Windows window showing the destination, before
 * anything is drawn. A plane of a deep source is first isolated into a scratch 1-bit pixmap, which
 * is then drawn like a 1-bit source in the GC's colours.
 */
#include "gdi/copies.h"

#include <algorithm>

#include "gdi/draw_sequence.h"
#include "gdi/image_staging.h"
#include "gdi/images.h"
#include "gdi/device_caches.h"
#include "gdi/pixmaps.h"
#include "gdi/region_cache.h"
#include "render/gc/copy_exposures.h"
#include "render/region/region.h"
#include "server/drawable.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/main_window.h"
#include "shell/hwnd_records.h"
#include "shell/visible_desktop.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/messages.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// Box coordinates are 16-bit, so a value outside the range is held at its limit; a plain cast
// would turn 40000 into -25536 and put the edge on the wrong side.
std::int16_t Clamp16(std::int64_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, RegionCoordinateMin, RegionCoordinateMax));
}

// Where the uncopiable area is exposed: the Windows window that shows the destination (the
// main window, or the destination's top-level's), whose handler deletes the region after
// exposing it.
void ExposeUncopiableArea(WindowNode* source, WindowNode* destination, int sourceX, int sourceY, int width, int height,
                          int destinationX, int destinationY)
{
    HWND target = DisplayInfo.mainWindow;
    if (ServerConfig.WindowMode != 0) {
        const WindowHwndRecord* record = HwndRecordOf(destination);
        target = record != nullptr ? record->hwnd : nullptr;
    }
    if (target == nullptr)
        return;
    ScreenRecord* screen = source->drawable.screen;
    RegionRecord* lost =
        ntfbUncopiableArea(source, destination, sourceX, sourceY, width, height, destinationX, destinationY);
    if (lost == nullptr)
        return;
    // CombineRgn needs an existing region to write to, hence the empty one. Once posted, the
    // region belongs to the message handler; it is deleted here only when the copy or the post
    // fails, as no handler will then get it.
    HRGN posted = CreateRectRgn(0, 0, 0, 0);
    if (posted != nullptr && (CombineRgn(posted, ntfbBuildGdiRegion(lost), nullptr, RGN_COPY) == ERROR ||
                              PostMessage(target, ExposeRegionMessage, 0, reinterpret_cast<LPARAM>(posted)) == FALSE))
        (void)DeleteObject(posted);
    screen->RgnDestroy(lost);
}

}  // namespace

// The caller owns the region returned. With the source at root x 100 and sourceX 10 the area
// starts at 110; with the destination at 300 and destinationX 5 it lands at 305, so what is lost
// moves by 195.
RegionRecord* ntfbUncopiableArea(WindowNode* source, WindowNode* destination, int sourceX, int sourceY, int width,
                                 int height, int destinationX, int destinationY)
{
    ScreenRecord* screen = source->drawable.screen;
    const std::int64_t fromX = std::int64_t{source->drawable.x} + sourceX;
    const std::int64_t fromY = std::int64_t{source->drawable.y} + sourceY;
    // The right and bottom edges are summed in 64 bits before clamping, so a large width cannot
    // wrap.
    const Box box{Clamp16(fromX), Clamp16(fromY), Clamp16(fromX + width), Clamp16(fromY + height)};
    RegionRecord* visible = screen->RgnCreate(nullptr, 1);
    (void)ClipToVisibleDesktop(source, nullptr, visible, false);
    RegionRecord* lost = screen->RgnCreate(&box, 1);
    (void)screen->RgnSubtract(lost, lost, visible);
    if (screen->RgnNotEmpty(lost)) {
        const std::int64_t toX = std::int64_t{destination->drawable.x} + destinationX;
        const std::int64_t toY = std::int64_t{destination->drawable.y} + destinationY;
        screen->RgnTranslate(lost, static_cast<int>(toX - fromX), static_cast<int>(toY - fromY));
        // For a copy within one window the visible region computed above already is the
        // destination's.
        if (destination != source)
            (void)ClipToVisibleDesktop(destination, nullptr, visible, false);
        (void)screen->RgnIntersect(lost, lost, visible);
    }
    screen->RgnDestroy(visible);
    if (screen->RgnNotEmpty(lost))
        return lost;
    screen->RgnDestroy(lost);
    return nullptr;
}

namespace {

// A deep source's plane as a 1-bit image the size of the copied area (what of it lies in the
// source), then drawn with the GC's foreground where the plane is set and its background
// elsewhere, into a deep or a 1-bit destination alike.
void CopyPlaneThroughBitmap(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                            int sourceY, int width, int height, int destinationX, int destinationY,
                            std::uint32_t plane)
{
    // Cuts the area to the source. With sourceX -5, width 20 and a source 10 wide, columns 0 to 9
    // remain, and the drawing below shifts right by 5 to keep them in place.
    const std::int64_t x1 = std::max<std::int64_t>(sourceX, 0);
    const std::int64_t y1 = std::max<std::int64_t>(sourceY, 0);
    const std::int64_t x2 = std::min<std::int64_t>(std::int64_t{sourceX} + width, source->width);
    const std::int64_t y2 = std::min<std::int64_t>(std::int64_t{sourceY} + height, source->height);
    if (x1 >= x2 || y1 >= y2)
        return;
    const int areaWidth = static_cast<int>(x2 - x1);
    const int areaHeight = static_cast<int>(y2 - y1);
    PixmapRecord* staged = ntfbScratchPixmapGet(source->screen, areaWidth, areaHeight, source->depth);
    PixmapRecord* bits = ntfbScratchPixmapGet(source->screen, areaWidth, areaHeight, 1);
    bool ready = false;
    if (staged != nullptr && bits != nullptr) {
        // The contexts live only in this block, so all three are gone before the bitmap is drawn
        // from and the scratch pixmaps are released.
        SourceContext from(source);
        StagingContext a(staged);
        StagingContext b(bits);
        if (from.Dc() != nullptr && a.Dc() != nullptr && b.Dc() != nullptr) {
            IsolatePlane(a.Dc(), staged, from.Dc(), static_cast<int>(x1) + source->x, static_cast<int>(y1) + source->y,
                         areaWidth, areaHeight, plane, b.Dc());
            ready = true;
        }
    }
    if (ready)
        ntfbCopyBitmapArea(&bits->drawable, destination, gc, 0, 0, areaWidth, areaHeight,
                           destinationX + static_cast<int>(x1 - sourceX),
                           destinationY + static_cast<int>(y1 - sourceY), MonoToMono::GcColours);
    // One pixmap may have been obtained without the other, so each is checked by itself.
    if (bits != nullptr)
        ntfbScratchPixmapRelease(bits);
    if (staged != nullptr)
        ntfbScratchPixmapRelease(staged);
}

}  // namespace

RegionRecord* ntfbCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX, int sourceY,
                           int width, int height, int destinationX, int destinationY)
{
    if (destination->kind == DrawableWindow && IsDrawableMinimized(destination))
        return nullptr;
    // Comes before the ntfbSkipDrawing test, so the hidden part is posted even when that test ends
    // the copy. The casts hold only because both kinds were checked.
    if (source->kind == DrawableWindow && destination->kind == DrawableWindow)
        ExposeUncopiableArea(reinterpret_cast<WindowNode*>(source), reinterpret_cast<WindowNode*>(destination),
                             sourceX, sourceY, width, height, destinationX, destinationY);
    if (ntfbSkipDrawing(destination, gc))
        return nullptr;
    ntfbCopyBitmapArea(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY,
                       MonoToMono::Plain);
    // Pixmap sources too: a rectangle reaching past a pixmap's edge is reported.
    return miCopyExposures(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY, 0);
}

RegionRecord* ntfbCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                            int sourceY, int width, int height, int destinationX, int destinationY,
                            std::uint32_t plane)
{
    if (ntfbSkipDrawing(destination, gc))
        return nullptr;
    // A 1-bit source has a single plane, so it can be drawn directly in the GC's colours; the
    // plane argument is then only handed on to miCopyExposures.
    if (source->depth == 1)
        ntfbCopyBitmapArea(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY,
                           MonoToMono::GcColours);
    else
        CopyPlaneThroughBitmap(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY,
                               plane);
    return miCopyExposures(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY,
                           plane);
}
