/*
 * Holds what a drawing operation does around its GDI calls: deciding whether anything can be
 * drawn, preparing the drawable's context, and undoing each change afterwards. The classes change
 * the context in their constructors and restore it in their destructors, so the order of
 * declaration in a caller is the order of setup, and its reverse the order of cleanup. A
 * DrawingContext comes first, and pens, mixes and a PlaneMaskedFigure work on top of it and must
 * end before it does.
 */
#include "gdi/draw_sequence.h"

#include <algorithm>

#include "gdi/gc_validate.h"
#include "gdi/pens_brushes.h"
#include "gdi/raster_ops.h"
#include "gdi/region_cache.h"
#include "gdi/device_caches.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/viewport.h"
#include "render/region/mi_region.h"
#include "server/drawable.h"
#include "server/protocol/graphics.h"
#include "shell/visible_desktop.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

using namespace win32;

std::uint32_t ntfbPlanesOfDepth(int depth)
{
    // Depth 8 gives 0xFF. Depth 32 is answered apart because shifting a 32-bit value by 32 is
    // undefined.
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}

bool ntfbSkipDrawing(DrawableHeader* drawable, GCRecord* gc)
{
    if (drawable->kind == DrawableWindow && IsDrawableMinimized(drawable))
        return true;
    const RegionRecord* clip = ntfbGCCompositeClip(gc);
    if (clip == nullptr || !miRgnNotEmpty(clip))
        return true;
    // Mask bits above the depth do not count: at depth 8 a mask of 0xFF00 selects no plane and
    // nothing is drawn.
    if ((gc->planeMask & ntfbPlanesOfDepth(drawable->depth)) == 0)
        return true;
    return gc->function == GXnoop;
}

bool ntfbWritesAllPlanes(const DrawableHeader* drawable, const GCRecord* gc)
{
    const std::uint32_t planes = ntfbPlanesOfDepth(drawable->depth);
    // At depth 8, mask 0x0F gives false, and 0xFFFFFFFF gives true despite its extra bits.
    return (gc->planeMask & planes) == planes;
}

// ---- The drawable's context ------------------------------------------------------------

DrawingContext::DrawingContext(DrawableHeader* drawable, GCRecord* gc) : drawable_(drawable), gc_(gc)
{
    dc_ = ntfbGetDrawableDC(drawable);
    // Callers have to check for a null context; the destructor then has nothing to undo.
    if (dc_ == nullptr)
        return;
    if (drawable->kind == DrawableWindow) {
        const POINT viewport = ntfbDrawableViewport(drawable);
        viewportSet_ = SetViewportOrgEx(dc_, viewport.x, viewport.y, &previousViewport_) != FALSE;
    }
    if (ActiveWindowsPalette != nullptr && drawable->depth > 1)
        previousPalette_ = ntfbSetPalette(dc_, drawable);
    clip_ = ntfbGCCompositeClip(gc);
    ntfbSelectClipRegion(dc_, ntfbGetGdiRegion(drawable, clip_), drawable);
}

// The context goes back last, since the palette and viewport are restored through it.
DrawingContext::~DrawingContext()
{
    if (dc_ == nullptr)
        return;
    ntfbFinishGdiRegion(clip_);
    if (previousPalette_ != nullptr)
        ntfbRestorePalette(dc_, previousPalette_);
    // previousViewport_ holds a value only if setting the viewport succeeded.
    if (viewportSet_)
        (void)SetViewportOrgEx(dc_, previousViewport_.x, previousViewport_.y, nullptr);
    ntfbReleaseDrawableDC(drawable_, dc_);
}

// ---- Objects and mixes -----------------------------------------------------------------

SelectedObject::SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc)
{
    if (dc_ != nullptr && object != nullptr)
        previous_ = SelectObject(dc_, object);
}

SelectedObject::~SelectedObject()
{
    // SelectObject reports failure as null or HGDI_ERROR, and neither may be selected back.
    if (previous_ != nullptr && previous_ != HGDI_ERROR)
        (void)SelectObject(dc_, previous_);
}

MixMode::MixMode(HDC dc, int rop2) : dc_(dc), previous_(SetROP2(dc, rop2))
{
}

MixMode::~MixMode()
{
    // SetROP2 returns 0 on failure, which is no mix to restore.
    if (previous_ != 0)
        (void)SetROP2(dc_, previous_);
}

// Declare it before the SelectedObject that uses it, so that the pen leaves the context before it
// is released.
CachedPen::CachedPen(int style, int width, COLORREF color) : pen_(ntfbGetPen(style, width, color))
{
}

CachedPen::~CachedPen()
{
    ntfbReleasePen(pen_);
}

CachedBrush::CachedBrush(COLORREF color) : brush_(ntfbGetSolidBrush(color))
{
}

CachedBrush::~CachedBrush()
{
    ntfbReleaseBrush(brush_);
}

// The right and bottom edges are exclusive. Points (3,4) and (10,4) give 3,4 to 11,5, and Grow(2)
// makes that 1,2 to 13,7.
void FigureBounds::Add(std::int64_t x, std::int64_t y)
{
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x + 1);
    y2 = std::max(y2, y + 1);
}

void FigureBounds::Grow(std::int64_t margin)
{
    // Bounds without a point have x1 above x2; a large margin could turn them into a box that
    // looks real.
    if (x1 > x2)
        return;
    x1 -= margin;
    y1 -= margin;
    x2 += margin;
    y2 += margin;
}

// ---- Figures under a partial plane mask ------------------------------------------------

PlaneMaskedFigure::PlaneMaskedFigure(const DrawingContext& target, const FigureBounds& bounds) : target_(target)
{
    // Copies the affected part of the target to a scratch pixmap, where the figure is drawn in the
    // target's coordinates: with x_ 100 and y_ 50, the viewport puts point (110,60) at (10,10).
    // Cutting to the clip extents keeps the copy small and makes the sides fit an int.
    const Box& extents = target.Clip()->extents;
    const std::int64_t x1 = std::max<std::int64_t>(bounds.x1, extents.x1);
    const std::int64_t y1 = std::max<std::int64_t>(bounds.y1, extents.y1);
    const std::int64_t x2 = std::min<std::int64_t>(bounds.x2, extents.x2);
    const std::int64_t y2 = std::min<std::int64_t>(bounds.y2, extents.y2);
    if (x1 >= x2 || y1 >= y2)
        return;
    x_ = static_cast<int>(x1);
    y_ = static_cast<int>(y1);
    width_ = static_cast<int>(x2 - x1);
    height_ = static_cast<int>(y2 - y1);
    DrawableHeader* drawable = target.Drawable();
    scratch_ = ntfbScratchPixmapGet(drawable->screen, width_, height_, drawable->depth);
    if (scratch_ == nullptr)
        return;
    dc_ = ntfbPixmapGetDC(scratch_);
    // dc_ stays null on each early exit, which tells the destructor that there is nothing to copy
    // back.
    if (dc_ == nullptr) {
        ntfbScratchPixmapRelease(scratch_);
        scratch_ = nullptr;
        return;
    }
    // A cached context keeps the clip of its last pixmap.
    ntfbSelectClipRegion(dc_, nullptr, &scratch_->drawable);
    if (ActiveWindowsPalette != nullptr && drawable->depth > 1)
        previousPalette_ = ntfbSetPalette(dc_, &scratch_->drawable);
    (void)BitBlt(dc_, 0, 0, width_, height_, target.Dc(), x_, y_, SRCCOPY);
    (void)SetViewportOrgEx(dc_, -x_, -y_, &previousViewport_);
}

PlaneMaskedFigure::~PlaneMaskedFigure()
{
    if (dc_ == nullptr)
        return;
    (void)SetViewportOrgEx(dc_, previousViewport_.x, previousViewport_.y, nullptr);
    {
        // The device brush serves as the plane mask of the copy back. GXcopy is enough, as the
        // scratch began with the target's own pixels and any mix was worked out there.
        SelectedObject planeMask(target_.Dc(), target_.Gc()->deviceBrush);
        (void)BitBlt(target_.Dc(), x_, y_, width_, height_, dc_, 0, 0, BltRopWithPlaneMask[GXcopy]);
    }
    if (previousPalette_ != nullptr)
        ntfbRestorePalette(dc_, previousPalette_);
    // The context is returned while the scratch still belongs to this object; its release may
    // destroy it.
    ntfbPixmapReleaseDC(scratch_);
    ntfbScratchPixmapRelease(scratch_);
}
