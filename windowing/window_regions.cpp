/*
 * Works out which part of the screen a window's inside and its border may cover, from its box, its
 * parent's region and its shapes. Regions depend on each other downward: the parent's windowSize
 * must be current before a child's, and a window's windowSize before its borderSize, which copies
 * or adds it. The last two functions return new regions that the caller has to destroy.
 */
#include <algorithm>

#include "server/screen.h"
#include "windowing/screen_saver.h"
#include "windowing/window.h"
#include "windowing/window_geometry.h"

namespace {

// Intersects the region with a copy of the shape moved to the window's position. Moving the
// region into window coordinates and back instead would clamp, and drop area of, windows
// near the edges of the coordinate range.
void IntersectWithMovedShape(ScreenRecord* screen, RegionRecord* region, const RegionRecord* shape, int x, int y)
{
    RegionRecord moved;
    screen->RgnInit(&moved, nullptr, 1);
    (void)screen->RgnCopy(&moved, shape);
    screen->RgnTranslate(&moved, x, y);
    (void)screen->RgnIntersect(region, region, &moved);
    screen->RgnUninit(&moved);
}

}  // namespace

void RegionFromBoxInParent(WindowNode* parent, RegionRecord* region, int x, int y, int width, int height)
{
    ScreenRecord* screen = parent->drawable.screen;
    const Box* extents = screen->RgnExtents(&parent->windowSize);
    const std::int64_t x1 = std::max<std::int64_t>(extents->x1, x);
    const std::int64_t y1 = std::max<std::int64_t>(extents->y1, y);
    // The far edges never fall below the near ones, so a window outside its parent gives an empty
    // box: with extents 0 to 100, x 150 and width 20, both edges become 150.
    const std::int64_t x2 = std::max(std::min<std::int64_t>(extents->x2, std::int64_t{x} + width), x1);
    const std::int64_t y2 = std::max(std::min<std::int64_t>(extents->y2, std::int64_t{y} + height), y1);
    const Box box = ClampedBox(x1, y1, x2, y2);
    screen->RgnReset(region, &box);
    (void)screen->RgnIntersect(region, region, &parent->windowSize);
}

// Needs a parent, so it cannot be used on a root.
void UpdateWindowSizeRegion(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    const int x = window->drawable.x;
    const int y = window->drawable.y;
    RegionFromBoxInParent(window->parent, &window->windowSize, x, y, window->drawable.width, window->drawable.height);
    if (const RegionRecord* bounding = BoundingShape(window))
        IntersectWithMovedShape(screen, &window->windowSize, bounding, x, y);
    if (const RegionRecord* clip = ClipShape(window))
        IntersectWithMovedShape(screen, &window->windowSize, clip, x, y);
}

void UpdateBorderSizeRegion(WindowNode* window)
{
    // Where an unmapped window lies decides nothing under the pointer until it is mapped.
    if (IsMapped(window))
        NoteWindowLayoutChange();
    ScreenRecord* screen = window->drawable.screen;
    const RegionRecord* bounding = BoundingShape(window);
    // Without border or bounding shape both regions are the same.
    if (window->borderWidth == 0 && bounding == nullptr) {
        (void)screen->RgnCopy(&window->borderSize, &window->windowSize);
        return;
    }
    const int x = window->drawable.x;
    const int y = window->drawable.y;
    const int border = window->borderWidth;
    // With x 10, width 100 and border 2, the box runs from 8 to 112.
    RegionFromBoxInParent(window->parent, &window->borderSize, x - border, y - border,
                          window->drawable.width + 2 * border, window->drawable.height + 2 * border);
    if (bounding != nullptr) {
        // The shape's origin is the inside corner, not the border's, so its negative coordinates
        // reach the border. The union then keeps the inside within the border region.
        IntersectWithMovedShape(screen, &window->borderSize, bounding, x, y);
        (void)screen->RgnUnion(&window->borderSize, &window->borderSize, &window->windowSize);
    }
}

// Leaves out the parent's region, so parts hanging outside the parent stay in.
RegionRecord* UnclippedWindowRegion(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    const Box box =
        ClampedBoxOfRectangle(window->drawable.x, window->drawable.y, window->drawable.width, window->drawable.height);
    RegionRecord* region = screen->RgnCreate(&box, 1);
    if (const RegionRecord* bounding = BoundingShape(window))
        IntersectWithMovedShape(screen, region, bounding, window->drawable.x, window->drawable.y);
    if (const RegionRecord* clip = ClipShape(window))
        IntersectWithMovedShape(screen, region, clip, window->drawable.x, window->drawable.y);
    return region;
}

RegionRecord* VisibleAreaIgnoringChildren(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* region = screen->RgnCreate(nullptr, 1);
    // In this case the root's area is reported as empty.
    if (window->parent == nullptr && ScreenSaverMode == 0 && ScreenSaverSlots[screen->index].window != nullptr)
        return region;
    (void)screen->RgnIntersect(region, &window->borderClip, &window->windowSize);
    return region;
}
