/*
 * Finds the part of a copy's destination that got no pixels because the source was hidden or ended
 * there, and paints a window's background over it. The missing area is computed in source
 * coordinates, offered to backing store, moved to the destination and clipped. When the GC asks
 * for graphics exposures, the region is returned and belongs to the caller. Null means that the
 * whole source was available or that no report is wanted.
 */
#include "render/gc/copy_exposures.h"

#include "render/region/region.h"
#include "server/drawable.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/window.h"

namespace {

// A region of 25 boxes is kept as it is; 26 are collapsed into their bounding box.
constexpr int CollapseAbove = 25;

// The cast relies on the drawable header being the first member of WindowNode.
WindowNode* AsWindow(DrawableHeader* drawable)
{
    return drawable->kind == DrawableWindow ? reinterpret_cast<WindowNode*>(drawable) : nullptr;
}

// Clamping before the narrowing keeps a far edge such as 40000 at the coordinate limit instead of
// letting it wrap to a negative value.
Box ClampedBox(long long x1, long long y1, long long x2, long long y2)
{
    const auto clamp = [](long long v) {
        return static_cast<std::int16_t>(v < RegionCoordinateMin   ? RegionCoordinateMin
                                         : v > RegionCoordinateMax ? RegionCoordinateMax
                                                                   : v);
    };
    return Box{clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
}

// The window's visible area in window coordinates, as a new region.
RegionRecord* VisibleInWindow(WindowNode* window, GCRecord* gc)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* area;
    // With IncludeInferiors the children do not hide their parent's pixels. Either branch must
    // yield a region of its own, since it is translated here and destroyed by the caller.
    if (SubwindowModeOf(gc) == IncludeInferiors) {
        area = VisibleAreaIgnoringChildren(window);
    } else {
        area = screen->RgnCreate(nullptr, 1);
        (void)screen->RgnCopy(area, &window->clipList);
    }
    screen->RgnTranslate(area, -window->drawable.x, -window->drawable.y);
    return area;
}

int BoxCount(const RegionRecord* region)
{
    if (region->data == nullptr)
        return region->extents.x1 < region->extents.x2 ? 1 : 0;
    return region->data->count;
}

// The clip shape takes precedence over the bounding shape; a window with neither holds any box.
bool ShapeHoldsBox(WindowNode* window, const Box& box)
{
    if (window == nullptr || window->optional == nullptr)
        return true;
    RegionRecord* shape = window->optional->clipShape != nullptr ? window->optional->clipShape
                                                                 : window->optional->boundingShape;
    if (shape == nullptr)
        return true;
    return window->drawable.screen->RgnRectIn(shape, &box) == RegionRectIn;
}

}  // namespace

RegionRecord* miCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                              int sourceY, int width, int height, int destinationX, int destinationY,
                              std::uint32_t plane)
{
    WindowNode* sourceWindow = AsWindow(source);
    WindowNode* destinationWindow = AsWindow(destination);
    const bool exposures = GraphicsExposuresOf(gc);
    // Nothing to do: no events are wanted, there is no window to paint and no backing store to
    // copy from.
    if (!exposures && destinationWindow == nullptr &&
        (sourceWindow == nullptr || sourceWindow->backingStore == nullptr))
        return nullptr;
    ScreenRecord* screen = destination->screen;
    const Box sourceBox = ClampedBox(sourceX, sourceY, std::int64_t{sourceX} + width, std::int64_t{sourceY} + height);

    RegionRecord* sourceClip;
    if (sourceWindow != nullptr) {
        sourceClip = VisibleInWindow(sourceWindow, gc);
        if (screen->RgnRectIn(sourceClip, &sourceBox) == RegionRectIn) {
            screen->RgnDestroy(sourceClip);
            return nullptr;
        }
    } else {
        // Only a source rectangle that sticks out of the pixmap goes on. In a pixmap 100 wide, x
        // 80 with width 30 ends at 110, so columns 100 to 110 are missing.
        if (sourceX >= 0 && sourceY >= 0 && std::int64_t{sourceX} + width <= source->width &&
            std::int64_t{sourceY} + height <= source->height)
            return nullptr;
        const Box whole{0, 0, static_cast<std::int16_t>(source->width), static_cast<std::int16_t>(source->height)};
        sourceClip = screen->RgnCreate(&whole, 1);
    }

    // A copy within one drawable shares a single clip region, which is why the release at the end
    // compares the two pointers.
    RegionRecord* destinationClip = sourceClip;
    if (destination != source) {
        if (destinationWindow != nullptr) {
            destinationClip = VisibleInWindow(destinationWindow, gc);
        } else {
            const Box whole{0, 0, static_cast<std::int16_t>(destination->width),
                            static_cast<std::int16_t>(destination->height)};
            destinationClip = screen->RgnCreate(&whole, 1);
        }
    }

    RegionRecord* exposed = screen->RgnCreate(&sourceBox, 1);
    (void)screen->RgnSubtract(exposed, exposed, sourceClip);
    // This must come before the translation, as backing store is given the area in source
    // coordinates.
    if (sourceWindow != nullptr && sourceWindow->backingStore != nullptr && screen->ExposeCopiedArea != nullptr)
        screen->ExposeCopiedArea(source, destination, gc, exposed, sourceX, sourceY, destinationX, destinationY,
                                 plane);
    // A missing source area from 30 to 50, copied from x 0 to x 100, becomes 130 to 150 in the
    // destination.
    screen->RgnTranslate(exposed, destinationX - sourceX, destinationY - sourceY);
    (void)screen->RgnIntersect(exposed, exposed, destinationClip);

    const bool extents = exposures && BoxCount(exposed) > CollapseAbove && destinationWindow != nullptr &&
                         (sourceWindow == nullptr || ShapeHoldsBox(sourceWindow, sourceBox));
    // A copy, because the region is reset below and this box is needed again after painting.
    Box box = exposed->extents;
    if (extents) {
        screen->RgnReset(exposed, &box);
        // The box is already window-relative here, so no window position is taken off.
        if (destinationWindow->backingStore != nullptr && screen->ClearBacking != nullptr) {
            RegionRecord* cleared =
                screen->ClearBacking(destinationWindow, box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, false);
            if (cleared != nullptr)
                screen->RgnDestroy(cleared);
        }
    }
    if (destinationWindow != nullptr && BackgroundKind(destinationWindow) != BackgroundNone &&
        screen->PaintBackground != nullptr) {
        // PaintBackground and the clip list work in screen coordinates.
        screen->RgnTranslate(exposed, destination->x, destination->y);
        // The bounding box can cover hidden parts again; an uncollapsed region was already cut to
        // the destination's clip.
        if (extents)
            (void)screen->RgnIntersect(exposed, exposed, &destinationWindow->clipList);
        screen->PaintBackground(destinationWindow, exposed, 0);
        // The intersection cannot be undone by translating back, so a collapsed region is rebuilt
        // from the saved box.
        if (extents)
            screen->RgnReset(exposed, &box);
        else
            screen->RgnTranslate(exposed, -destination->x, -destination->y);
    }

    if (destinationClip != sourceClip)
        screen->RgnDestroy(destinationClip);
    screen->RgnDestroy(sourceClip);
    // The region may be empty, which miSendGraphicsExposures answers with one NoExpose.
    if (exposures)
        return exposed;
    screen->RgnDestroy(exposed);
    return nullptr;
}
