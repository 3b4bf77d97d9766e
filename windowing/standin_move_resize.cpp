/*
 * Moves, resizes and restacks a window by taking it out of the clip tree, changing its geometry
 * while it is unmapped, and putting it back. The states read at entry steer the second half: a
 * viewable window is validated and exposed at both ends, while one that is only realized just has
 * its flags cleared and restored.
 */
#include "windowing/standin_move_resize.h"

#include "render/validate/mi_validate.h"
#include "server/screen.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_geometry.h"
#include "windowing/window_map.h"

void StandinReconfigure(WindowNode* window, int x, int y, unsigned width, unsigned height, unsigned border,
                        WindowNode* nextSibling)
{
    ScreenRecord* screen = window->drawable.screen;
    // The window must have a parent, so a root cannot be passed.
    WindowNode* parent = window->parent;
    const bool viewable = IsViewable(window);
    const bool realized = IsRealized(window);
    if (viewable) {
        WindowNode* layer = window;
        window->validation = ValidationMark;
        (void)screen->MarkOverlapped(window, window->nextSibling, &layer);
        screen->MarkForRevalidation(layer->parent);
        window->flags &= ~MappedFlag;
        MarkSubtreeUnrealized(window, false);
        (void)screen->ValidateTree(layer->parent, window, ValidateUnmap);
        screen->ExposeMarkedWindows(layer->parent);
    } else if (realized) {
        window->flags &= ~MappedFlag;
        MarkSubtreeUnrealized(window, false);
    }
    (void)RelinkWindowInStack(window, nextSibling);
    // Taken before the drawable is overwritten, since child gravity needs the change: width 100 to
    // 150 gives dw 50.
    const int oldX = window->drawable.x;
    const int oldY = window->drawable.y;
    const int dw = static_cast<int>(width) - window->drawable.width;
    const int dh = static_cast<int>(height) - window->drawable.height;
    window->borderWidth = static_cast<std::uint16_t>(border);
    // The origin is the inner corner: x 10 with border 2 gives 12, and under a parent at 100 the
    // window lies at 112.
    window->originX = ClampCoordinate(std::int64_t{x} + border);
    window->originY = ClampCoordinate(std::int64_t{y} + border);
    window->drawable.x = ClampCoordinate(std::int64_t{parent->drawable.x} + window->originX);
    window->drawable.y = ClampCoordinate(std::int64_t{parent->drawable.y} + window->originY);
    window->drawable.width = static_cast<std::uint16_t>(width);
    window->drawable.height = static_cast<std::uint16_t>(height);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    (void)screen->WindowPositioned(window, window->drawable.x, window->drawable.y);
    ApplyChildGravity(window, window->drawable.x - oldX, window->drawable.y - oldY, dw, dh);
    if (!realized)
        return;
    // A window that was mapped but not realized kept its MappedFlag and has already returned.
    window->flags |= MappedFlag;
    MarkSubtreeRealized(window);
    if (!viewable)
        return;
    WindowNode* layer = window;
    if (screen->MarkOverlapped(window, window, &layer)) {
        (void)screen->ValidateTree(layer->parent, layer, ValidateMap);
        screen->ExposeMarkedWindows(layer->parent);
    }
}
