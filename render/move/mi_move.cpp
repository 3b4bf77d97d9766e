// Moves, resizes, border and shape changes of a window. Regions made here live only during
// the call, except the border-visible region, which the validation record takes over.
//
// A region is never moved to other coordinates and back in place: a move clamps at the
// coordinate limits and drops what falls beyond them, so a window near the limits would keep a
// shrunk region for good. Tests against regions in other coordinates use moved copies.

#include "render/move/mi_move.h"

#include <cstdint>

#include "render/validate/mi_validate.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "windowing/sprite.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_geometry.h"
#include "windowing/window_map.h"

namespace {

// One slot for each gravity from 0 to StaticGravity. The two gravity readers below turn larger
// values into NorthWestGravity, which keeps them valid as indices into arrays of this size.
constexpr int GravityCount = StaticGravity + 1;

bool HasBorder(const WindowNode* window)
{
    // A clip shape counts even at border width 0, because it can leave the inside smaller than the
    // bounding area, and the difference is painted as border.
    return window->borderWidth != 0 || ClipShape(window) != nullptr;
}

unsigned BitGravityOf(const WindowNode* window)
{
    const unsigned gravity = (window->flags & BitGravityMask) >> BitGravityShift;
    return gravity <= StaticGravity ? gravity : NorthWestGravity;
}

unsigned WindowGravityOf(const WindowNode* window)
{
    const unsigned gravity = (window->flags & WindowGravityMask) >> WindowGravityShift;
    return gravity <= StaticGravity ? gravity : NorthWestGravity;
}

unsigned BackingStoreModeOf(const WindowNode* window)
{
    return (window->flags & BackingStoreMask) >> BackingStoreShift;
}

bool SaveUndersByBackingStore(const ScreenRecord* screen)
{
    // The hook is part of the test, so callers can call SaveUnderChanging without checking it
    // again.
    return screen->saveUnderSupport == SaveUnderByBackingStore && screen->SaveUnderChanging != nullptr;
}

RegionRecord* NewRegion(ScreenRecord* screen)
{
    return screen->RgnCreate(nullptr, 1);
}

RegionRecord* CopyOf(ScreenRecord* screen, const RegionRecord* region)
{
    // The copy belongs to the caller, who must destroy it or hand it on.
    RegionRecord* copy = NewRegion(screen);
    (void)screen->RgnCopy(copy, region);
    return copy;
}

// region = region - (other moved by dx, dy), through a moved copy.
void SubtractMoved(ScreenRecord* screen, RegionRecord* region, const RegionRecord* other, int dx, int dy)
{
    RegionRecord* moved = CopyOf(screen, other);
    screen->RgnTranslate(moved, dx, dy);
    (void)screen->RgnSubtract(region, region, moved);
    screen->RgnDestroy(moved);
}

void IntersectMoved(ScreenRecord* screen, RegionRecord* region, const RegionRecord* other, int dx, int dy)
{
    RegionRecord* moved = CopyOf(screen, other);
    screen->RgnTranslate(moved, dx, dy);
    (void)screen->RgnIntersect(region, region, moved);
    screen->RgnDestroy(moved);
}

// The tail every procedure shares, after revalidation: the exposures reported, the save-unders
// brought up to date, the device told.
void Finish(ScreenRecord* screen, WindowNode* layer, bool any, bool dosave, WindowNode* saveFirst,
            WindowNode* validateFirst, int kind)
{
    if (any)
        screen->ExposeMarkedWindows(layer->parent);
    // This does not depend on any: SaveUnderChanging has already announced a change, and the layer
    // is told even when no window was marked.
    if (dosave && screen->SaveUnderChanged != nullptr)
        screen->SaveUnderChanged(layer, saveFirst);
    if (any && screen->PostValidateTree != nullptr)
        screen->PostValidateTree(layer->parent, validateFirst, kind);
}

// Where the contents of gravity `gravity` go in a resize from (oldX, oldY) to (newX, newY).
struct GravityPlace {
    int x;
    int y;
};

// Old and new are screen positions of the window's inside corner, and dw and dh are new size minus
// old size.
struct ResizeGeometry {
    int oldX, oldY, newX, newY, dw, dh;
    // For example, a window going from x = 100 to 120 and growing by 30 keeps north-east contents
    // at a fixed distance from its right edge: their place is x = 150, a shift of 50 from the old
    // origin.
    GravityPlace Of(unsigned gravity) const
    {
        GravityPlace place{};
        TranslateByGravity(newX, newY, oldX, oldY, dw, dh, gravity, &place.x, &place.y);
        return place;
    }
};

struct RecomputeVisit {
    WindowNode* child;
    RegionRecord* carried;
};

// The copy pass of a resize: each gravity region (old coordinates) is copied to its new place,
// and what it carried is taken out of the exposures of the windows it belongs to.
void CopyGravityRegions(WindowNode* window, RegionRecord* (&gravity)[GravityCount], RegionRecord* oldRegion,
                        const ResizeGeometry& geometry)
{
    ScreenRecord* screen = window->drawable.screen;
    ValidationRecord* record = ValidationOf(window);
    const unsigned bitGravity = BitGravityOf(window);
    // Collects the destinations filled so far, so that no later gravity writes over pixels already
    // put in place.
    RegionRecord* written = nullptr;  // new coordinates
    for (unsigned g = 0; g < GravityCount; ++g) {
        RegionRecord* region = gravity[g];
        if (region == nullptr)
            continue;
        const GravityPlace place = geometry.Of(g);
        // dx and dy lead from a pixel's old place to its new one, and their negatives lead back.
        // With a shift of 50, a destination already written at 200 to 210 rules out the source
        // pixels at 150 to 160. The source is also cut to oldRegion, which loses each region once
        // it is handled, so no old pixel is used twice.
        const int dx = place.x - geometry.oldX;
        const int dy = place.y - geometry.oldY;
        (void)screen->RgnIntersect(region, region, oldRegion);
        if (written != nullptr)
            SubtractMoved(screen, region, written, -dx, -dy);
        if (dx != 0 || dy != 0) {
            // Nothing is written over pixels that a later region still has to read; what is
            // left out here is exposed instead.
            for (unsigned later = g + 1; later < GravityCount; ++later) {
                if (gravity[later] != nullptr)
                    SubtractMoved(screen, region, gravity[later], -dx, -dy);
            }
            // The origin passed is the one from which the window's present position gives the
            // shift wanted for this gravity. With old 100, new 120 and place 150 it is 70, and 120
            // - 70 = 50 = dx.
            if (screen->CopyWindowBits != nullptr && screen->RgnNotEmpty(region))
                screen->CopyWindowBits(window, geometry.oldX + geometry.newX - place.x,
                                       geometry.oldY + geometry.newY - place.y, region);
        }
        (void)screen->RgnSubtract(oldRegion, oldRegion, region);
        // From here on the region stands for the pixels at their new place. It is a scratch
        // region: what a move drops beyond the coordinate limits was never on the screen.
        screen->RgnTranslate(region, dx, dy);
        // Children of this gravity moved along with the region, so the part of their new border
        // clip inside it already shows the right pixels. The visit removes that part from the
        // exposures of the child and its marked descendants.
        for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
            if (WindowGravityOf(child) != g || !IsViewable(child))
                continue;
            RegionRecord* carried = NewRegion(screen);
            (void)screen->RgnIntersect(carried, &child->borderClip, region);
            (void)VisitWindowSubtree(child, miRecomputeExposureVisit, carried);
            screen->RgnDestroy(carried);
        }
        // Only the bit gravity carries the window's own contents. Regions of other gravities hold
        // pixels of children, which say nothing about what the window itself must repaint.
        if (g == bitGravity && record != nullptr)
            (void)screen->RgnSubtract(&record->exposed, &record->exposed, region);
        if (written == nullptr)
            written = CopyOf(screen, region);
        else
            (void)screen->RgnUnion(written, written, region);
    }
    screen->RgnDestroy(written);
}

}  // namespace

int miRecomputeExposureVisit(WindowNode* window, void* data)
{
    // A window without a validation record was not marked, so it has no exposures to correct, and
    // its subtree is skipped with it.
    ValidationRecord* record = ValidationOf(window);
    if (record == nullptr)
        return WalkSkipChildren;
    ScreenRecord* screen = window->drawable.screen;
    // carried is in new screen coordinates, like the clips it is taken from. Both exposure regions
    // are rebuilt from those clips, not reduced step by step, so what they held before does not
    // matter.
    const auto* carried = static_cast<const RegionRecord*>(data);
    (void)screen->RgnSubtract(&record->exposed, &window->clipList, carried);
    (void)screen->RgnSubtract(&record->borderExposed, &window->borderClip, &window->windowSize);
    (void)screen->RgnSubtract(&record->borderExposed, &record->borderExposed, carried);
    return WalkDescend;
}

// Marks the windows affected at the old place, changes position and stacking, marks those affected
// at the new place, then revalidates and copies the pixels. The marking before the change needs
// the old geometry still in the window, so these steps cannot be swapped. A window without a
// parent is left as it is.
void miMoveWindowTo(WindowNode* window, int x, int y, WindowNode* nextSibling, int kind)
{
    WindowNode* parent = window->parent;
    if (parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool viewable = IsViewable(window);
    const int oldX = window->drawable.x;
    const int oldY = window->drawable.y;
    const int border = window->borderWidth;
    RegionRecord* oldRegion = nullptr;
    WindowNode* layer = window;
    bool any = false;
    if (viewable) {
        // Validation replaces the border clip, so the pixels that can be copied afterwards have to
        // be remembered here.
        oldRegion = CopyOf(screen, &window->borderClip);
        any = screen->MarkOverlapped(window, window, &layer);
    }

    // x and y name the outer corner of the border, relative to the parent. With x = 10, a border
    // of 2 and the parent at 100, the origin becomes 12 and the screen position 112. The sums are
    // 64-bit so that an extreme x is clamped and does not overflow first.
    window->originX = ClampCoordinate(std::int64_t{x} + border);
    window->originY = ClampCoordinate(std::int64_t{y} + border);
    window->drawable.x = ClampCoordinate(std::int64_t{parent->drawable.x} + window->originX);
    window->drawable.y = ClampCoordinate(std::int64_t{parent->drawable.y} + window->originY);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    (void)screen->WindowPositioned(window, window->drawable.x, window->drawable.y);
    WindowNode* first = RelinkWindowInStack(window, nextSibling);
    ApplyChildGravity(window, window->drawable.x - oldX, window->drawable.y - oldY, 0, 0);

    if (viewable) {
        // If the first marking found no layer other than the window itself, marking starts at the
        // window the restacking returned; otherwise it starts at that layer.
        any |= screen->MarkOverlapped(window, layer == window ? first : layer, nullptr);
        bool dosave = false;
        if (SaveUndersByBackingStore(screen))
            dosave = screen->SaveUnderChanging(layer, first);
        // The copy has to follow validation, since only then do the clip lists say what is visible
        // at the new place. If nothing was marked, no clip changed and there is nothing to copy.
        if (any) {
            (void)screen->ValidateTree(layer->parent, nullptr, kind);
            if (screen->CopyWindowBits != nullptr)
                screen->CopyWindowBits(window, oldX, oldY, oldRegion);
        }
        screen->RgnDestroy(oldRegion);
        Finish(screen, layer, any, dosave, first, nullptr, kind);
    }
    // The window under the pointer can change although the pointer did not move.
    if (IsRealized(window))
        RecheckPointerWindow();
}

// Resizes in four stages: remember the old regions by gravity, store the new geometry, revalidate,
// then carry old pixels over and take them out of the exposures. The remembered regions stay in
// old screen coordinates until CopyGravityRegions moves them, which is why the later offsets run
// from new back to old.
void miMoveResizeWindow(WindowNode* window, int x, int y, unsigned width, unsigned height, WindowNode* nextSibling)
{
    WindowNode* parent = window->parent;
    if (parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool viewable = IsViewable(window);
    const int border = window->borderWidth;
    const int oldWidth = window->drawable.width;
    const int oldHeight = window->drawable.height;
    ResizeGeometry geometry{};
    geometry.oldX = window->drawable.x;
    geometry.oldY = window->drawable.y;
    // The new position is worked out here but stored only after the old regions are saved and the
    // first marking is done, as both read the geometry still in the window.
    const std::int16_t originX = ClampCoordinate(std::int64_t{x} + border);
    const std::int16_t originY = ClampCoordinate(std::int64_t{y} + border);
    geometry.newX = ClampCoordinate(std::int64_t{parent->drawable.x} + originX);
    geometry.newY = ClampCoordinate(std::int64_t{parent->drawable.y} + originY);
    geometry.dw = static_cast<int>(width) - oldWidth;
    geometry.dh = static_cast<int>(height) - oldHeight;
    const unsigned bitGravity = BitGravityOf(window);

    RegionRecord* oldRegion = nullptr;
    // Null means that no contents move with that gravity.
    RegionRecord* gravity[GravityCount] = {};
    RegionRecord* oldWindowClip = nullptr;
    RegionRecord* borderVisible = nullptr;
    WindowNode* layer = window;
    bool any = false;
    if (viewable) {
        oldRegion = CopyOf(screen, &window->windowSize);
        for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
            const unsigned g = WindowGravityOf(child);
            // Such a child is unmapped before the regions are gathered, so its pixels are not
            // carried along, and setting any makes sure the area it uncovers is revalidated.
            if (g == UnmapGravity) {
                (void)dixUnmapWindow(child, true);
                any = true;
                continue;
            }
            if (gravity[g] == nullptr)
                gravity[g] = NewRegion(screen);
            (void)screen->RgnUnion(gravity[g], gravity[g], &child->borderClip);
        }
        any |= screen->MarkOverlapped(window, window, &layer);
        // With ForgetGravity none of the window's own contents survive. oldWindowClip then stays
        // null, and the step that would merge it into the gravity regions is skipped.
        if (bitGravity != ForgetGravity)
            oldWindowClip = CopyOf(screen, &window->clipList);
        const bool shrunk = static_cast<int>(height) < oldHeight || static_cast<int>(width) < oldWidth;
        const bool moved = geometry.newX != geometry.oldX || geometry.newY != geometry.oldY;
        if ((geometry.dw != 0 || geometry.dh != 0) && HasBorder(window)) {
            // What of the border may stay: a pixel border's pixels are right anywhere on the new
            // ring; a tiled one's only where the window did not move.
            borderVisible = NewRegion(screen);
            if (BorderIsPixel(window) || !moved) {
                // If the window shrinks or moves, old inside pixels can end up under the new
                // border and must not pass for border pixels: narrowing from 100 to 80 with a
                // border of 5 puts the right border over inside columns 80 to 84. Growing in place
                // keeps the old inside within the new one, so the whole clip can be taken.
                if (shrunk || moved)
                    (void)screen->RgnSubtract(borderVisible, &window->borderClip, &window->windowSize);
                else
                    (void)screen->RgnCopy(borderVisible, &window->borderClip);
            }
        }
    }

    window->originX = originX;
    window->originY = originY;
    window->drawable.width = static_cast<std::uint16_t>(width);
    window->drawable.height = static_cast<std::uint16_t>(height);
    window->drawable.x = static_cast<std::int16_t>(geometry.newX);
    window->drawable.y = static_cast<std::int16_t>(geometry.newY);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    ApplyChildGravity(window, geometry.newX - geometry.oldX, geometry.newY - geometry.oldY, geometry.dw, geometry.dh);
    (void)screen->WindowPositioned(window, geometry.newX, geometry.newY);
    WindowNode* first = RelinkWindowInStack(window, nextSibling);

    RegionRecord* scratch = nullptr;
    bool dosave = false;
    if (viewable) {
        scratch = NewRegion(screen);
        // The clip list as it stands before validation, which MoveBackingStore gets as the old
        // visible area.
        if (window->backingStore != nullptr)
            (void)screen->RgnCopy(scratch, &window->clipList);
        any |= screen->MarkOverlapped(window, layer == window ? first : layer, nullptr);
        if (ValidationRecord* record = ValidationOf(window)) {
            record->resized = true;
            screen->RgnDestroy(record->borderVisible);
            // The record takes the region over, and the local pointer is cleared so that the
            // destroy further down does not free it. If there is no record, that destroy releases
            // it.
            record->borderVisible = borderVisible;
            borderVisible = nullptr;
        }
        if (SaveUndersByBackingStore(screen))
            dosave = screen->SaveUnderChanging(layer, first);
        if (any)
            (void)screen->ValidateTree(layer->parent, first, ValidateOther);
        // The whole window counts as exposed until the bit gravity carries parts of it over.
        if (ValidationRecord* record = ValidationOf(window))
            (void)screen->RgnCopy(&record->exposed, &window->clipList);
    }
    screen->RgnDestroy(borderVisible);

    const GravityPlace place = geometry.Of(bitGravity);
    RegionRecord* backingExposed = nullptr;
    // A backing store kept always has to follow the resize even when the window is not viewable.
    if (window->backingStore != nullptr && screen->MoveBackingStore != nullptr &&
        (BackingStoreModeOf(window) == BackingStoreAlways || viewable)) {
        // Apart from ForgetGravity, the shift passed is measured from the new origin: a place of
        // 150 with a new x of 120 gives 30, the width gained under north-east gravity.
        if (bitGravity == ForgetGravity)
            backingExposed = screen->MoveBackingStore(window, 0, 0, nullptr, geometry.oldX, geometry.oldY);
        else
            backingExposed = screen->MoveBackingStore(window, place.x - geometry.newX, place.y - geometry.newY,
                                                      viewable ? scratch : &window->clipList, geometry.oldX,
                                                      geometry.oldY);
    }

    if (viewable) {
        if (HasBorder(window)) {
            // Children's pixels may only land inside the new window, not on its border.
            for (unsigned g = 0; g < GravityCount; ++g) {
                if (gravity[g] == nullptr)
                    continue;
                const GravityPlace at = geometry.Of(g);
                // The new inside is brought back to old coordinates to match the gravity region:
                // with an old x of 100 and a place of 150 it moves by -50.
                IntersectMoved(screen, gravity[g], &window->windowSize, geometry.oldX - at.x, geometry.oldY - at.y);
            }
        }
        if (oldWindowClip != nullptr) {
            // The old clip list, moved with the contents and cut to the new one, back in old
            // coordinates; pixels that later gravity regions read from are left to be exposed.
            IntersectMoved(screen, oldWindowClip, &window->clipList, geometry.oldX - place.x, geometry.oldY - place.y);
            // Only higher slots matter, because CopyGravityRegions works upwards and has already
            // read the lower ones when this slot's turn comes.
            for (unsigned g = bitGravity + 1; g < GravityCount; ++g) {
                if (gravity[g] != nullptr)
                    SubtractMoved(screen, oldWindowClip, gravity[g], geometry.oldX - place.x, geometry.oldY - place.y);
            }
            // The window's own contents and the children of the same gravity move by the same
            // amount, so they share one slot and one copy. When the slot takes the region itself,
            // the local pointer is cleared, or the region would be destroyed twice below.
            if (gravity[bitGravity] == nullptr) {
                gravity[bitGravity] = oldWindowClip;
                oldWindowClip = nullptr;
            } else {
                (void)screen->RgnUnion(gravity[bitGravity], gravity[bitGravity], oldWindowClip);
            }
        }
        CopyGravityRegions(window, gravity, oldRegion, geometry);
        screen->RgnDestroy(oldRegion);
        screen->RgnDestroy(scratch);
        screen->RgnDestroy(oldWindowClip);
        for (RegionRecord* region : gravity)
            screen->RgnDestroy(region);
        if (backingExposed != nullptr) {
            ValidationRecord* record = ValidationOf(window);
            // Exposures from the backing store and from validation are reported in one call; the
            // record's region is emptied afterwards so that Finish does not report the same area
            // again.
            screen->ExposeWindowRegion(window, record != nullptr ? &record->exposed : nullptr, backingExposed);
            if (record != nullptr)
                screen->RgnEmpty(&record->exposed);
            screen->RgnDestroy(backingExposed);
            backingExposed = nullptr;
        }
        Finish(screen, layer, any, dosave, first, first, ValidateOther);
    }
    // Still set only for a window that is not viewable, since the viewable branch reports it,
    // destroys it and clears the pointer.
    if (backingExposed != nullptr) {
        screen->ExposeWindowRegion(window, nullptr, backingExposed);
        screen->RgnDestroy(backingExposed);
    }
    if (IsRealized(window))
        RecheckPointerWindow();
}

// Marks, changes the width and revalidates; position, size and stacking stay as they are. Equal
// widths and windows without a parent return before anything is marked.
void miBorderWidthChanged(WindowNode* window, unsigned width)
{
    const unsigned oldWidth = window->borderWidth;
    if (oldWidth == width || window->parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    // Read before the width is stored: a border growing from 0 on an unshaped window has no old
    // ring to keep.
    const bool hadBorder = HasBorder(window);
    const bool viewable = IsViewable(window);
    WindowNode* layer = window;
    bool any = false;
    // A shrinking border marks what its old ring covers, a growing one what its new ring will.
    if (viewable && width < oldWidth)
        any = screen->MarkOverlapped(window, window, &layer);
    window->borderWidth = static_cast<std::uint16_t>(width);
    UpdateBorderSizeRegion(window);
    if (viewable) {
        if (width > oldWidth) {
            any = screen->MarkOverlapped(window, window, &layer);
            ValidationRecord* record = ValidationOf(window);
            if (record != nullptr && hadBorder) {
                screen->RgnDestroy(record->borderVisible);
                record->borderVisible = NewRegion(screen);
                (void)screen->RgnSubtract(record->borderVisible, &window->borderClip, &window->windowSize);
            }
        }
        bool dosave = false;
        // The stacking order is unchanged, so the next sibling serves as the first window whose
        // save-unders are looked at.
        if (SaveUndersByBackingStore(screen))
            dosave = screen->SaveUnderChanging(layer, window->nextSibling);
        if (any)
            (void)screen->ValidateTree(layer->parent, layer, ValidateOther);
        Finish(screen, layer, any, dosave, window->nextSibling, layer, ValidateOther);
    }
    if (IsRealized(window))
        RecheckPointerWindow();
}

// Applies a shape that has already been changed: it marks with the old regions, rebuilds them,
// marks again with the new ones and revalidates. Position and size do not change, so all the
// offsets passed on are 0.
void miShapeChanged(WindowNode* window)
{
    if (window->parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool viewable = IsViewable(window);
    WindowNode* layer = window;
    bool any = false;
    if (viewable) {
        any = screen->MarkOverlapped(window, window, &layer);
        // This has to happen before the size regions are rebuilt, because the old border is the
        // old border clip less the old inside.
        if (ValidationRecord* record = ValidationOf(window)) {
            if (HasBorder(window)) {
                screen->RgnDestroy(record->borderVisible);
                record->borderVisible = NewRegion(screen);
                (void)screen->RgnSubtract(record->borderVisible, &window->borderClip, &window->windowSize);
            }
            record->resized = true;
        }
    }
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    ApplyChildGravity(window, 0, 0, 0, 0);

    RegionRecord* oldClip = nullptr;
    bool dosave = false;
    if (viewable) {
        // Only the backing store needs the clip list from before validation, so no copy is made
        // without one.
        if (window->backingStore != nullptr)
            oldClip = CopyOf(screen, &window->clipList);
        any |= screen->MarkOverlapped(window, window, nullptr);
        if (SaveUndersByBackingStore(screen))
            dosave = screen->SaveUnderChanging(layer, layer);
        if (any)
            (void)screen->ValidateTree(layer->parent, nullptr, ValidateOther);
    }
    if (window->backingStore != nullptr && screen->MoveBackingStore != nullptr &&
        (BackingStoreModeOf(window) == BackingStoreAlways || viewable)) {
        RegionRecord* exposed = screen->MoveBackingStore(window, 0, 0, viewable ? oldClip : &window->clipList,
                                                         window->drawable.x, window->drawable.y);
        // As in a resize, the record's exposures go out with those of the backing store and are
        // then emptied, so that Finish does not repeat them. An empty result reports nothing here
        // and leaves the record for Finish.
        if (exposed != nullptr && screen->RgnNotEmpty(exposed)) {
            ValidationRecord* record = ValidationOf(window);
            screen->ExposeWindowRegion(window, record != nullptr ? &record->exposed : nullptr, exposed);
            if (record != nullptr)
                screen->RgnEmpty(&record->exposed);
        }
        screen->RgnDestroy(exposed);
    }
    screen->RgnDestroy(oldClip);
    if (viewable)
        Finish(screen, layer, any, dosave, layer, nullptr, ValidateOther);
    if (IsRealized(window))
        RecheckPointerWindow();
    // A pointer grab may confine the cursor to this window, and the area it may move in follows
    // the shape.
    ReconfineGrabCursor(window);
}
