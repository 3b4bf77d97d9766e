/*
 * Paints window backgrounds and borders, moves window pixels, marks windows as exposed and copies
 * pixels to and from backing pixmaps. The drawing paths share one pattern: reject empty work, open
 * a scoped context that sets up viewport and palette, use the GDI form of a region as shape or
 * clip, then finish that region. Window positions are root coordinates, which the viewport shifts
 * onto the device. The exposure path draws nothing itself: it fills the windows' validation
 * records first and then has the screen's ExposeMarkedWindows act on them.
 */
#include "gdi/window_paint.h"

#include <algorithm>

#include "gdi/draw_sequence.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/region_cache.h"
#include "gdi/viewport.h"
#include "render/validate/mi_validate.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/hwnd_records.h"
#include "shell/main_window.h"
#include "shell/window_stack.h"
#include "shell/visible_desktop.h"
#include "shell/window_hwnd.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/messages.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

using namespace win32;

namespace {

bool MultiWindow()
{
    return ServerConfig.WindowMode != 0;
}

std::uint32_t BackgroundState(const WindowNode* window)
{
    return window->flags & BackgroundKindMask;
}

// The nearest of the window and its ancestors whose background is not parent-relative.
WindowNode* BackgroundOwner(WindowNode* window)
{
    // Null comes back when the chain ends without a window that has a background of its own, so
    // callers test the result.
    while (window != nullptr && BackgroundState(window) == BackgroundParentRelative)
        window = window->parent;
    return window;
}

// The null tests stand first because the later ones look inside the window and the region. A
// minimized window or an empty region ends the paint before a device context is fetched.
bool NothingToPaint(WindowNode* window, RegionRecord* region)
{
    return window == nullptr || region == nullptr || IsDrawableMinimized(&window->drawable) ||
           !ntfbRgnNotEmpty(region);
}

// A window's context for one paint: root coordinates through the viewport, the colormap's
// palette, no clip.
class WindowContext {
public:
    explicit WindowContext(WindowNode* window) : drawable_(&window->drawable)
    {
        dc_ = ntfbGetDrawableDC(drawable_);
        if (dc_ == nullptr)
            return;
        const POINT viewport = ntfbDrawableViewport(drawable_);
        // The call also hands back the old origin, which the destructor restores only if this call
        // succeeded.
        viewportSet_ = SetViewportOrgEx(dc_, viewport.x, viewport.y, &previousViewport_) != FALSE;
        // Without an active palette, or on a one-bit drawable, previousPalette_ stays null and the
        // destructor has nothing to restore.
        if (ActiveWindowsPalette != nullptr && drawable_->depth > 1)
            previousPalette_ = ntfbSetPalette(dc_, drawable_);
        ntfbSelectClipRegion(dc_, nullptr, drawable_);
    }
    ~WindowContext()
    {
        if (dc_ == nullptr)
            return;
        // The undoing runs in reverse order of the setup. The clip goes first, so that no region
        // chosen by a paint method is still selected when the context is released.
        ntfbSelectClipRegion(dc_, nullptr, drawable_);
        if (previousPalette_ != nullptr)
            ntfbRestorePalette(dc_, previousPalette_);
        if (viewportSet_)
            (void)SetViewportOrgEx(dc_, previousViewport_.x, previousViewport_.y, nullptr);
        ntfbReleaseDrawableDC(drawable_, dc_);
    }
    // A copy would restore and release the same context a second time.
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;
    [[nodiscard]] HDC Dc() const { return dc_; }
    [[nodiscard]] DrawableHeader* Drawable() const { return drawable_; }

private:
    DrawableHeader* drawable_;
    // Null when no context could be had; users test Dc() before drawing, and the destructor then
    // does nothing.
    HDC dc_ = nullptr;
    HPALETTE previousPalette_ = nullptr;
    POINT previousViewport_{0, 0};
    bool viewportSet_ = false;
};

// A pixmap's context with its palette, no clip.
class PixmapContext {
public:
    // No viewport is set here, unlike in WindowContext, because ntfbDrawableViewport gives (0, 0)
    // for a pixmap: its own coordinates are the device's.
    explicit PixmapContext(PixmapRecord* pixmap) : pixmap_(pixmap)
    {
        dc_ = ntfbGetDrawableDC(&pixmap->drawable);
        if (dc_ == nullptr)
            return;
        if (ActiveWindowsPalette != nullptr && pixmap->drawable.depth > 1)
            previousPalette_ = ntfbSetPalette(dc_, &pixmap->drawable);
    }
    ~PixmapContext()
    {
        if (dc_ == nullptr)
            return;
        // ntfbSaveAreas selects a clip into this context, so it is dropped before the release.
        ntfbSelectClipRegion(dc_, nullptr, &pixmap_->drawable);
        if (previousPalette_ != nullptr)
            ntfbRestorePalette(dc_, previousPalette_);
        ntfbReleaseDrawableDC(&pixmap_->drawable, dc_);
    }
    PixmapContext(const PixmapContext&) = delete;
    PixmapContext& operator=(const PixmapContext&) = delete;
    [[nodiscard]] HDC Dc() const { return dc_; }

private:
    PixmapRecord* pixmap_;
    HDC dc_ = nullptr;
    HPALETTE previousPalette_ = nullptr;
};

// The Windows window a posted exposure of the window goes to.
HWND ExposureTarget(const WindowNode* window)
{
    // A window with a Windows window of its own gets the message there. With one main window, or
    // without such a handle, the main window takes it.
    if (MultiWindow()) {
        const auto* record = static_cast<const WindowHwndRecord*>(window->hwndRecord);
        if (record != nullptr && record->hwnd != nullptr)
            return record->hwnd;
    }
    return DisplayInfo.mainWindow;
}


// The exposed and border-exposed regions a marked window carries to its reporting.
ValidationRecord* MarkedRecord(WindowNode* window)
{
    // Marking comes before the record is read. The result can still be null, which both callers
    // check.
    window->drawable.screen->MarkForRevalidation(window);
    return ValidationOf(window);
}

}  // namespace

// ---- Backgrounds and borders ---------------------------------------------------------------

void ntfbPaintWindow(WindowNode* window, RegionRecord* region, int what)
{
    // With several Windows windows the root, the window without a parent, is not painted.
    if (window == nullptr || (MultiWindow() && window->parent == nullptr))
        return;
    if (what == 0) {
        switch (BackgroundState(window)) {
        case BackgroundParentRelative:
            // The nearest ancestor with its own background paints the same region, so a tiled
            // pattern starts at that ancestor's corner and runs on without a seam through this
            // window.
            if (WindowNode* owner = BackgroundOwner(window); owner != nullptr)
                owner->drawable.screen->PaintBackground(owner, region, 0);
            return;
        case BackgroundPixel:
            ntfbPaintRegionSolid(window, region, window->background.pixel);
            return;
        case BackgroundPixmap:
            ntfbTilePaintRegion(window, region, window->background.pixmap, window->drawable.x, window->drawable.y);
            return;
        default:
            return;
        }
    }
    if (what == 1) {
        if ((window->flags & BorderIsPixelFlag) != 0) {
            ntfbPaintRegionSolid(window, region, window->border.pixel);
            return;
        }
        // Under a parent-relative background the border's pattern lines up with the
        // background it shows.
        const WindowNode* origin = BackgroundState(window) == BackgroundParentRelative ? BackgroundOwner(window)
                                                                                       : window;
        // BackgroundOwner may find nothing; the window's own corner then serves as the pattern's
        // start.
        if (origin == nullptr)
            origin = window;
        ntfbTilePaintRegion(window, region, window->border.pixmap, origin->drawable.x, origin->drawable.y);
    }
}

// Fills the region in one colour through a GDI region in root coordinates, which the context's
// viewport shifts into place.
void ntfbPaintRegionSolid(WindowNode* window, RegionRecord* region, std::uint32_t pixel)
{
    if (NothingToPaint(window, region))
        return;
    WindowContext context(window);
    if (context.Dc() == nullptr)
        return;
    CachedBrush brush(ntfbGetColor(context.Drawable(), pixel));
    SelectedObject selected(context.Dc(), brush.Get());
    // Locals are destroyed in reverse order, so the mix mode, the selection and the brush all end
    // before the context is released.
    MixMode mix(context.Dc(), R2_COPYPEN);
    (void)PaintRgn(context.Dc(), ntfbBuildGdiRegion(region));
    ntfbFinishGdiRegion(region);
}

// The tile is laid over the region's whole bounding box and the clip cuts it to the region's true
// shape. Right and bottom edges are exclusive, so extents from 10 to 30 give a width of 20.
void ntfbTilePaintRegion(WindowNode* window, RegionRecord* region, PixmapRecord* tile, int originX, int originY)
{
    if (NothingToPaint(window, region) || tile == nullptr)
        return;
    WindowContext context(window);
    if (context.Dc() == nullptr)
        return;
    const Box extents = region->extents;
    ntfbSelectClipRegion(context.Dc(), ntfbGetGdiRegion(context.Drawable(), region), context.Drawable());
    ntfbTileBlit(context.Dc(), tile, originX, originY, extents.x1, extents.y1, extents.x2 - extents.x1,
                 extents.y2 - extents.y1, SRCCOPY);
    ntfbFinishGdiRegion(region);
}

// ---- Moving contents -------------------------------------------------------------------------

void ntfbCopyWindow(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion)
{
    // Besides empty work, this passes over the root's direct children in multi-window mode: they
    // are the top-levels, which have Windows windows of their own.
    if (window == nullptr || oldRegion == nullptr || IsDrawableMinimized(&window->drawable) ||
        (MultiWindow() && window->parent != nullptr && window->parent->parent == nullptr) ||
        !ntfbRgnNotEmpty(oldRegion))
        return;
    // The window already has its new position here. A move from x 10 to x 25 gives dx 15, which
    // carries regions of the old place to the new one.
    const int dx = window->drawable.x - oldX;
    const int dy = window->drawable.y - oldY;
    RegionRecord* visible = ntfbRgnCreate(nullptr, 1);
    RegionRecord* hidden = ntfbRgnCreate(nullptr, 1);
    RegionRecord* copied = ntfbRgnCreate(nullptr, 1);
    if (visible != nullptr && hidden != nullptr && copied != nullptr) {
        (void)ClipToVisibleDesktop(window, oldRegion, visible, false);
        // The old contents nobody could see are exposed at the new place, also when nothing
        // of the old place was visible at all.
        (void)ntfbRgnSubtract(hidden, oldRegion, visible);
        // Both regions are moved only after the subtraction, which needs them in the same
        // old-place coordinates.
        ntfbRgnTranslate(hidden, dx, dy);
        ntfbRgnTranslate(visible, dx, dy);
        (void)ntfbRgnIntersect(copied, &window->borderClip, visible);
        if (ntfbRgnNotEmpty(copied)) {
            WindowContext context(window);
            if (context.Dc() != nullptr) {
                const int border = window->borderWidth;
                // The blit covers the window with its border on both sides: width 100 and border 2
                // make 104 pixels. The clip limits the change to pixels that were visible before
                // and lie within the window's borderClip now.
                ntfbSelectClipRegion(context.Dc(), ntfbGetGdiRegion(context.Drawable(), copied), context.Drawable());
                (void)BitBlt(context.Dc(), window->drawable.x - border, window->drawable.y - border,
                             window->drawable.width + 2 * border, window->drawable.height + 2 * border, context.Dc(),
                             oldX - border, oldY - border, SRCCOPY);
                ntfbFinishGdiRegion(copied);
            }
        }
        if (ntfbRgnNotEmpty(hidden)) {
            // CombineRgn needs an existing region to write into, so an empty one is made. The
            // message gets this copy because hidden is destroyed below.
            HRGN posted = CreateRectRgn(0, 0, 0, 0);
            if (posted != nullptr) {
                // Once posted, the region belongs to whoever handles the message. If the copy or
                // the post fails, nobody will receive it and it is deleted here.
                if (CombineRgn(posted, ntfbGetGdiRegion(&window->drawable, hidden), nullptr, RGN_COPY) == ERROR ||
                    PostMessage(ExposureTarget(window), ExposeRegionMessage, 0, reinterpret_cast<LPARAM>(posted)) ==
                        FALSE)
                    DeleteObject(posted);
            }
        }
    }
    ntfbRgnDestroy(visible);
    ntfbRgnDestroy(hidden);
    ntfbRgnDestroy(copied);
}

// ---- Exposures -------------------------------------------------------------------------------

bool ntfbExposeWindowsInRegion(ScreenRecord* screen, WindowNode* window, RegionRecord* region, WindowNode* topLevel)
{
    if (region == nullptr || window == nullptr || (window->flags & RealizedFlag) == 0)
        return false;
    bool marked = false;
    // Each marked child takes its borderClip out of the region, so later siblings are tested only
    // against the rest. The recursion works on the child's own exposed region in the same way,
    // which leaves the child what its marked children do not cover.
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        if ((topLevel != nullptr && child != topLevel) || (child->flags & ViewableFlag) == 0)
            continue;
        const int border = child->borderWidth;
        // Box edges are 16-bit. A child at x 32700 with width 200 and no border would end at
        // 32900; the clamp makes that 32767 instead of letting it wrap to a negative number.
        const Box box{static_cast<std::int16_t>(std::max(-0x8000, child->drawable.x - border)),
                      static_cast<std::int16_t>(std::max(-0x8000, child->drawable.y - border)),
                      static_cast<std::int16_t>(std::min(0x7FFF, child->drawable.x + child->drawable.width + border)),
                      static_cast<std::int16_t>(
                          std::min(0x7FFF, child->drawable.y + child->drawable.height + border))};
        int inside = screen->RgnRectIn(region, &box);
        // The box can overlap the region where a shaped window has no pixels, so a partial hit is
        // tested again against the shape.
        if (inside == RegionRectPart && child->optional != nullptr && child->optional->boundingShape != nullptr)
            inside = miShapeRectIn(screen, region, child->optional->boundingShape, &box, child->drawable.x,
                                   child->drawable.y);
        if (inside == RegionRectOut)
            continue;
        ValidationRecord* record = MarkedRecord(child);
        if (record == nullptr)
            continue;
        marked = true;
        (void)screen->RgnSubtract(&record->borderExposed, &child->borderClip, &child->windowSize);
        (void)screen->RgnCopy(&record->exposed, &child->windowSize);
        // The records start out as the whole border and the whole inside. Only a partly covered
        // child needs them cut down to the region.
        if (inside == RegionRectPart) {
            (void)screen->RgnIntersect(&record->borderExposed, &record->borderExposed, region);
            (void)screen->RgnIntersect(&record->exposed, &record->exposed, region);
        }
        (void)screen->RgnSubtract(region, region, &child->borderClip);
        (void)ntfbExposeWindowsInRegion(screen, child, &record->exposed, nullptr);
    }
    // Marking the parent of every marked child leaves an unbroken chain of marks up to the window
    // where the walk began.
    if (marked)
        screen->MarkForRevalidation(window);
    return marked;
}

// Works on the first screen and its root only. In multi-window mode hwnd picks the single
// top-level to expose, and an unknown one exposes nothing.
void ntfbExposeRectangle(HWND hwnd, int x1, int y1, int x2, int y2)
{
    ScreenRecord* screen = screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
    WindowNode* root = rootWindows != nullptr ? rootWindows[0] : nullptr;
    if (screen == nullptr || root == nullptr)
        return;
    WindowNode* topLevel = nullptr;
    if (MultiWindow()) {
        topLevel = FindTopLevelByHwnd(hwnd);
        if (topLevel == nullptr)
            return;
    }
    const auto clamp = [](int v) { return static_cast<std::int16_t>(std::clamp(v, -0x8000, 0x7FFF)); };
    const Box box{clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
    // An empty or inverted rectangle becomes an empty region rather than a malformed box.
    RegionRecord* rectangle = screen->RgnCreate(box.x1 < box.x2 && box.y1 < box.y2 ? &box : nullptr, 1);
    if (rectangle == nullptr)
        return;
    (void)ntfbExposeWindowsInRegion(screen, root, rectangle, topLevel);
    // This must follow the walk: the rectangle now holds only what no marked child covers, and
    // that is the root's share. The root's border part is emptied.
    if (ValidationRecord* record = MarkedRecord(root); record != nullptr) {
        screen->RgnEmpty(&record->borderExposed);
        (void)screen->RgnCopy(&record->exposed, rectangle);
    }
    // Runs once all the records are filled, since it works from the marks and regions set above.
    screen->ExposeMarkedWindows(root);
    screen->RgnDestroy(rectangle);
}

// ---- Save areas ----------------------------------------------------------------------------

void ntfbSaveAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window)
{
    if (pixmap == nullptr || window == nullptr)
        return;
    TraceLogF(TraceGeneral, "ntfbSaveAreas: %s  xorg - %d  yorg - %d\n", WindowNameForLog(window), xOrigin, yOrigin);
    if (region == nullptr || !ntfbRgnNotEmpty(region))
        return;
    WindowContext source(window);
    if (source.Dc() == nullptr)
        return;
    PixmapContext destination(pixmap);
    if (destination.Dc() == nullptr)
        return;
    const Box extents = region->extents;
    // The region is in pixmap coordinates and clips the destination as it stands, while the source
    // adds the origin: region x 5 with xOrigin 100 reads root x 105.
    ntfbSelectClipRegion(destination.Dc(), ntfbGetGdiRegion(&pixmap->drawable, region), &pixmap->drawable);
    (void)BitBlt(destination.Dc(), extents.x1, extents.y1, extents.x2 - extents.x1, extents.y2 - extents.y1,
                 source.Dc(), xOrigin + extents.x1, yOrigin + extents.y1, SRCCOPY);
    ntfbFinishGdiRegion(region);
}

void ntfbRestoreAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window)
{
    if (pixmap == nullptr || window == nullptr)
        return;
    TraceLogF(TraceGeneral, "ntfbRestoreAreas: %s  xorg - %d  yorg - %d\n", WindowNameForLog(window), xOrigin,
              yOrigin);
    if ((MultiWindow() && window->parent == nullptr) || region == nullptr || !ntfbRgnNotEmpty(region))
        return;
    WindowContext destination(window);
    if (destination.Dc() == nullptr)
        return;
    PixmapContext source(pixmap);
    if (source.Dc() == nullptr)
        return;
    const Box extents = region->extents;
    // The reverse of ntfbSaveAreas: the region is in root coordinates, so with xOrigin 100, root x
    // 105 is filled from pixmap x 5.
    ntfbSelectClipRegion(destination.Dc(), ntfbGetGdiRegion(&window->drawable, region), &window->drawable);
    (void)BitBlt(destination.Dc(), extents.x1, extents.y1, extents.x2 - extents.x1, extents.y2 - extents.y1,
                 source.Dc(), extents.x1 - xOrigin, extents.y1 - yOrigin, SRCCOPY);
    ntfbFinishGdiRegion(region);
}

// The entries go by position, save before restore; the null ones supply no procedure.
const DeviceBackingStoreTable DeviceBackingStoreProcedures = {ntfbSaveAreas, ntfbRestoreAreas, nullptr, nullptr,
                                                              nullptr};
