/*
 * Changes a window's position, size, border, parent and place among its siblings. A configure
 * request is decoded and checked first, may then be handed to a redirecting client, and what
 * remains is announced and carried out through the screen's hooks. The sibling list runs from top
 * to bottom, so a stacking position is given as the sibling that will follow the window, with null
 * for the bottom. Restacking and circulating share one path that relinks the list and revalidates
 * clipping. Absolute positions derive from the parent's, so a subtree is placed from the top down.
 */
#include "windowing/window_configure.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "render/validate/mi_validate.h"
#include "server/client.h"
#include "server/os/log.h"
#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/window_stack.h"
#include "windowing/events.h"
#include "windowing/sprite.h"
#include "windowing/window.h"
#include "windowing/window_geometry.h"
#include "windowing/window_map.h"

namespace {

// Boxes are half-open, so sharing an edge is no overlap: x ranges 0 to 10 and 10 to 20 fail the
// test 10 < 10.
bool Overlap(const Box& a, const Box& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// A new region of the box, cut to the window's bounding shape when it has one.
RegionRecord* BoundingRegionOfBox(WindowNode* window, const Box& box)
{
    // The caller owns the returned region and must destroy it; null means it could not be created.
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* region = screen->RgnCreate(&box, 1);
    RegionRecord* shape = BoundingShape(window);
    if (region == nullptr || shape == nullptr)
        return region;
    screen->RgnTranslate(region, -window->originX, -window->originY);
    (void)screen->RgnIntersect(region, region, shape);
    screen->RgnTranslate(region, window->originX, window->originY);
    return region;
}

// Refines a box overlap that the callers have already established, so two unshaped windows need no
// region work. If either one is shaped, both boxes become regions and are intersected.
bool ShapesIntersect(WindowNode* window, const Box& box, WindowNode* other, const Box& otherBox)
{
    if (BoundingShape(window) == nullptr && BoundingShape(other) == nullptr)
        return true;
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* one = BoundingRegionOfBox(window, box);
    RegionRecord* two = BoundingRegionOfBox(other, otherBox);
    // Without memory for the test, assume the overlap: restacking is then merely cautious.
    bool intersect = true;
    // The intersection is written into the first region, which is a temporary of this function, so
    // no window's own region is altered.
    if (one != nullptr && two != nullptr && screen->RgnIntersect(one, one, two))
        intersect = screen->RgnNotEmpty(one);
    if (one != nullptr)
        screen->RgnDestroy(one);
    if (two != nullptr)
        screen->RgnDestroy(two);
    return intersect;
}

// Walks upwards from the window and ends before the stop window, which callers set to the saver
// child so that it does not count as covering anything. A null stop walks to the top of the list.
bool OverlappedBySiblingAbove(WindowNode* window, WindowNode* stop, const Box& box)
{
    for (WindowNode* above = window->previousSibling; above != nullptr && above != stop;
         above = above->previousSibling) {
        if (!IsMapped(above))
            continue;
        // The cheap box test runs first, so regions are built just for siblings whose outer boxes
        // really meet.
        const Box other = BorderBoxOfWindow(above);
        if (Overlap(other, box) && ShapesIntersect(window, box, above, other))
            return true;
    }
    return false;
}

bool OverlapsSiblingBelow(WindowNode* window, const Box& box)
{
    for (WindowNode* below = window->nextSibling; below != nullptr; below = below->nextSibling) {
        if (!IsMapped(below))
            continue;
        const Box other = BorderBoxOfWindow(below);
        if (Overlap(other, box) && ShapesIntersect(window, box, below, other))
            return true;
    }
    return false;
}

// 0 when the sibling lies above the window, 1 otherwise.
int SiblingStackOrder(const WindowNode* window, const WindowNode* sibling)
{
    // Scans from the top, so whichever of the two is met first is the higher one. With the order
    // A, W, B, sibling A gives 0 and sibling B gives 1.
    for (const WindowNode* child = window->parent->firstChild; child != nullptr; child = child->nextSibling) {
        if (child == sibling)
            return 0;
        if (child == window)
            return 1;
    }
    return 1;
}

// The highest place open to ordinary windows. A saver child keeps the top, and the others stack
// from the sibling after it; the result is null when the saver is the lone child.
WindowNode* FirstForStacking(WindowNode* parent)
{
    WindowNode* saver = SaverTopChild(parent);
    return saver != nullptr ? saver->nextSibling : parent->firstChild;
}

bool SaveUndersByBackingStore(const ScreenRecord* screen)
{
    return screen->saveUnderSupport == SaveUnderByBackingStore;
}

// Takes the new geometry as arguments because it is called before the window's own fields are
// updated. The window must have a parent, since the trace test reads it.
void SendConfigureNotify(WindowNode* window, std::uint32_t mask, int x, int y, unsigned width, unsigned height,
                         unsigned border, WindowNode* nextSibling)
{
    ConfigureNotifyFields event{};
    event.code = ConfigureNotify;
    event.window = window->drawable.id;
    // The event names the sibling directly below the window, or NoneId when the window goes to the
    // bottom.
    event.aboveSibling = nextSibling != nullptr ? nextSibling->drawable.id : NoneId;
    event.x = static_cast<std::int16_t>(x);
    event.y = static_cast<std::int16_t>(y);
    event.width = static_cast<std::uint16_t>(width);
    event.height = static_cast<std::uint16_t>(height);
    event.borderWidth = static_cast<std::uint16_t>(border);
    event.overrideRedirect = (window->flags & OverrideRedirectFlag) ? 1 : 0;
    WindowNode* parent = window->parent;
    // Tracing is limited to children of the root on screen 0, and to runs with this logging bit
    // set.
    if ((static_cast<std::uint32_t>(ServerConfig.LoggingMode) & 0x400) && parent->parent == nullptr &&
        window->drawable.screen->index == 0)
        TraceConfigureNotify(window, mask, event, nextSibling);
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

// Decides which screen hook finishes a configure request. Border stands for a border change that
// leaves the window's inside where it was on the screen.
enum class Action { Restack, Move, MoveResize, Border };

}  // namespace

Box BorderBoxOfWindow(const WindowNode* window)
{
    // The 64-bit border width widens the sums, so they cannot overflow before clamping. The
    // drawable's position is the inside corner: x 100, width 50 and border 2 give a box from 98 to
    // 152.
    const std::int64_t bw = window->borderWidth;
    return ClampedBox(window->drawable.x - bw, window->drawable.y - bw,
                      std::int64_t{window->drawable.x} + window->drawable.width + bw,
                      std::int64_t{window->drawable.y} + window->drawable.height + bw);
}

// Works out the position without touching the list. Returning the window's current next sibling
// means that it stays where it is, and the window itself is not returned, since relinking a window
// in front of itself would corrupt the list.
WindowNode* ComputeStackPosition(WindowNode* window, WindowNode* sibling, int x, int y, int width, int height,
                                 int mode)
{
    WindowNode* parent = window->parent;
    // An only child has no sibling to go above or below, so the bottom is also its present place.
    if (parent->firstChild == parent->lastChild)
        return nullptr;
    // Formed in 32 bits and clamped, so that no sum near the coordinate limit wraps into an
    // inverted box.
    const Box box = ClampedBoxOfRectangle(x, y, width, height);
    WindowNode* first = FirstForStacking(parent);
    WindowNode* current = window->nextSibling;
    switch (mode) {
    case StackAbove:
        if (sibling != nullptr)
            return sibling;
        // A window that is already first must answer with its own successor, because first would
        // be the window itself.
        return window == first ? current : first;
    case StackBelow:
        if (sibling == nullptr)
            return nullptr;
        // The same guard for a window already right below the sibling: in the order A, W, C,
        // placing W below A gives C, and nothing moves.
        return sibling->nextSibling == window ? current : sibling->nextSibling;
    case StackTopIf:
    case StackBottomIf:
    case StackOpposite:
        break;
    default:
        TraceLogF(TraceErrors, "Internal error in ConfigureWindow, smode = %d\n", mode);
        return current;
    }
    // The three conditional modes depend on one window hiding another, which an unmapped window
    // cannot do, so the order is kept unless BugCompatibility is set.
    if ((!IsMapped(window) || (sibling != nullptr && !IsMapped(sibling))) && !BugCompatibility)
        return current;
    ScreenRecord* screen = window->drawable.screen;
    // The sibling's present border region is tested against the window's requested box, not its
    // old one, so a move and a restack in one request are judged together.
    const bool siblingOverlaps = sibling != nullptr && screen->RgnRectIn(&sibling->borderSize, &box) != 0;
    WindowNode* saver = SaverTopChild(parent);
    switch (mode) {
    case StackTopIf:
        // The window rises only when this sibling is both above it and overlapping it; otherwise
        // it keeps its place.
        if (sibling != nullptr)
            return (SiblingStackOrder(window, sibling) == 0 && siblingOverlaps) ? first : current;
        return OverlappedBySiblingAbove(window, saver, box) ? first : current;
    case StackBottomIf:
        // The mirror case: the window sinks to the bottom only when it lies above the sibling and
        // overlaps it.
        if (sibling != nullptr)
            return (SiblingStackOrder(window, sibling) == 1 && siblingOverlaps) ? nullptr : current;
        return OverlapsSiblingBelow(window, box) ? nullptr : current;
    // Just StackOpposite gets here, as the first switch has dealt with the other modes. Being
    // covered is tested before covering, so a window that does both is raised.
    default:
        if (sibling != nullptr) {
            if (!siblingOverlaps)
                return current;
            return SiblingStackOrder(window, sibling) == 0 ? first : nullptr;
        }
        if (OverlappedBySiblingAbove(window, saver, box))
            return first;
        if (OverlapsSiblingBelow(window, box))
            return nullptr;
        return current;
    }
}

// Finds the first changed window by comparing the old and new order. The next sibling must be null
// or another child of the same parent.
WindowNode* RelinkWindowInStack(WindowNode* window, WindowNode* nextSibling)
{
    WindowNode* parent = window->parent;
    WindowNode* oldNext = window->nextSibling;
    // An unchanged successor means an unchanged order, so neither the layout note nor the stack
    // hook is triggered.
    if (nextSibling == oldNext)
        return window;
    NoteWindowLayoutChange();
    // Unlink.
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = oldNext;
    else
        parent->firstChild = oldNext;
    // Both ends of the gap are closed before linking starts, because the steps below read the
    // neighbours' pointers and the parent's last child as they are without this window.
    if (oldNext != nullptr)
        oldNext->previousSibling = window->previousSibling;
    else
        parent->lastChild = window->previousSibling;
    // Link directly above the new next sibling, or at the bottom.
    window->nextSibling = nextSibling;
    if (nextSibling != nullptr) {
        // The old upper neighbour must be read before the next line overwrites it.
        window->previousSibling = nextSibling->previousSibling;
        nextSibling->previousSibling = window;
    } else {
        window->previousSibling = parent->lastChild;
        parent->lastChild = window;
    }
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = window;
    else
        parent->firstChild = window;
    ChangeWindowStack(window, nextSibling, 0);
    // Whichever of the window and its old next sibling now comes first.
    if (oldNext == nullptr)
        return window;
    // Moving down exposes the old successor first, moving up puts the window first. If W in A, W,
    // B, C goes to the bottom, the order becomes A, B, C, W and the answer is B. A window that had
    // no successor can only have moved up, hence the early return above.
    for (WindowNode* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        if (child == window || child == oldNext)
            return child;
    }
    return window;
}

// The hooks run in a fixed order around the relinking: mark what overlaps, validate, expose, then
// do the follow-up work. The kind is passed on to validation unchanged.
void ApplyStackChange(WindowNode* window, WindowNode* nextSibling, int kind)
{
    // The root has no siblings, so there is no order to change.
    if (window->parent == nullptr)
        return;
    WindowNode* firstChange = RelinkWindowInStack(window, nextSibling);
    if (IsViewable(window)) {
        ScreenRecord* screen = window->drawable.screen;
        WindowNode* layer = window;
        const bool anyMarked = screen->MarkOverlapped(window, firstChange, &layer);
        // Marking may answer with a different window as the layer. Validation then has to start
        // from that window and its parent instead of the one that was restacked.
        if (layer != window)
            firstChange = layer;
        bool dosave = false;
        // The save-under hook is asked before validation, and its answer decides whether the
        // matching hook runs after the exposures.
        if (SaveUndersByBackingStore(screen) && screen->SaveUnderChanging != nullptr)
            dosave = screen->SaveUnderChanging(layer, firstChange);
        if (anyMarked) {
            (void)screen->ValidateTree(layer->parent, firstChange, kind);
            screen->ExposeMarkedWindows(layer->parent);
        }
        if (dosave && screen->SaveUnderChanged != nullptr)
            screen->SaveUnderChanged(layer, firstChange);
        if (anyMarked && screen->PostValidateTree != nullptr)
            screen->PostValidateTree(layer->parent, firstChange, kind);
    }
    // A new order can put a different window under a pointer that has not moved.
    if (IsRealized(window))
        RecheckPointerWindow();
}

// Values are read through one advancing pointer, so they must be taken in ascending bit order.
// Errors in the request return before any window field is written. Positions are those of the
// outer corner, border included, relative to the parent.
int ConfigureWindow(WindowNode* window, std::uint32_t mask, const std::uint32_t* values, ClientRecord* client)
{
    if (window->drawable.windowClass == InputOnly && (mask & CWBorderWidth))
        return BadMatch;
    // A sibling has meaning just as the reference for a stack mode.
    if ((mask & CWSibling) && !(mask & CWStackMode))
        return BadMatch;
    WindowNode* parent = window->parent;
    const unsigned oldBorder = window->borderWidth;
    int x = 0;
    int y = 0;
    if (parent != nullptr) {
        // The drawable holds the inside corner in screen coordinates. With the parent at 100, the
        // window at 112 and a border of 2, x is 10.
        x = window->drawable.x - parent->drawable.x - static_cast<int>(oldBorder);
        y = window->drawable.y - parent->drawable.y - static_cast<int>(oldBorder);
    } else {
        x = window->drawable.x;
        y = window->drawable.y;
    }
    const int oldX = x;
    const int oldY = y;
    unsigned width = window->drawable.width;
    unsigned height = window->drawable.height;
    unsigned border = oldBorder;
    const std::uint32_t* value = values;
    Action action = Action::Restack;
    if (mask & (CWX | CWY | CWWidth | CWHeight)) {
        // Positions are signed 16-bit values, so the word 0xFFF6 is read as -10. Sizes are
        // unsigned and are tested after narrowing, so 65536 becomes 0 and is refused.
        if (mask & CWX)
            x = static_cast<std::int16_t>(*value++);
        if (mask & CWY)
            y = static_cast<std::int16_t>(*value++);
        action = Action::Move;
        if (mask & (CWWidth | CWHeight)) {
            if (mask & CWWidth)
                width = static_cast<std::uint16_t>(*value++);
            if (mask & CWHeight)
                height = static_cast<std::uint16_t>(*value++);
            if (width == 0 || height == 0) {
                client->errorValue = 0;
                return BadValue;
            }
            action = Action::MoveResize;
        }
    }
    WindowNode* sibling = nullptr;
    int stackMode = StackAbove;
    std::uint32_t rest = mask & ~(CWX | CWY | CWWidth | CWHeight);
    while (rest != 0) {
        // Isolates the lowest set bit: 0x50 gives 0x10 first and then 0x40. This keeps the value
        // pointer in step with the mask.
        const std::uint32_t bit = rest & (~rest + 1);
        rest &= ~bit;
        switch (bit) {
        case CWBorderWidth:
            border = static_cast<std::uint16_t>(*value++);
            break;
        case CWSibling: {
            const std::uint32_t id = *value++;
            sibling = static_cast<WindowNode*>(LookupResourceByType(id, ResourceTypeWindow));
            if (sibling == nullptr) {
                client->errorValue = id;
                return BadWindow;
            }
            // The stacking code links the window next to this sibling, so it must be a different
            // child of the same parent.
            if (sibling == window || sibling->parent != parent)
                return BadMatch;
            break;
        }
        case CWStackMode:
            stackMode = static_cast<std::uint8_t>(*value++);
            if (stackMode > StackOpposite) {
                client->errorValue = static_cast<std::uint32_t>(stackMode);
                return BadValue;
            }
            break;
        // An unknown bit refuses the request, since there is no telling what its value word means.
        default:
            client->errorValue = mask;
            return BadValue;
        }
    }
    // A root window's request is checked like any other, but it changes nothing.
    if (parent == nullptr)
        return 0;
    WindowNode* nextSibling = window->nextSibling;
    // The box handed over is the requested outer one in screen coordinates. A width of 100 with a
    // border of 2 makes 104.
    if (mask & CWStackMode)
        nextSibling = ComputeStackPosition(window, sibling, x + parent->drawable.x, y + parent->drawable.y,
                                           static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border),
                                           stackMode);
    // A redirecting client on the parent gets the request in place of its execution, unless the
    // window overrides redirection. An answer of 1 ends the request here with the window
    // untouched.
    if (!(window->flags & OverrideRedirectFlag) && (CombinedEventMask(parent) & SubstructureRedirectMask)) {
        ConfigureRequestFields event{};
        event.code = ConfigureRequest;
        event.stackMode = (mask & CWStackMode) ? static_cast<std::uint8_t>(stackMode) : 0;
        event.parent = parent->drawable.id;
        event.window = window->drawable.id;
        event.sibling = sibling != nullptr ? sibling->drawable.id : NoneId;
        event.x = static_cast<std::int16_t>(x);
        event.y = static_cast<std::int16_t>(y);
        event.width = static_cast<std::uint16_t>(width);
        event.height = static_cast<std::uint16_t>(height);
        event.borderWidth = static_cast<std::uint16_t>(border);
        event.valueMask = static_cast<std::uint16_t>(mask);
        if (RedirectToSelector(parent, &event, 1, SubstructureRedirectMask, client) == 1)
            return 0;
    }
    ScreenRecord* screen = window->drawable.screen;
    // This comes after the redirect, so a ConfigureRequest carries the position as the client
    // asked for it, while the steps below work with the adjusted one.
    if (parent->parent == nullptr && screen->index == 0 && (mask & (CWX | CWY | CWBorderWidth)))
        OffsetTopLevelForFrame(&x, &y, window);
    if (action == Action::MoveResize) {
        if ((width != window->drawable.width || height != window->drawable.height) &&
            (CombinedEventMask(window) & ResizeRedirectMask)) {
            ResizeRequestFields event{};
            event.code = ResizeRequest;
            event.window = window->drawable.id;
            event.width = static_cast<std::uint16_t>(width);
            event.height = static_cast<std::uint16_t>(height);
            // Redirecting the resize cancels just the size change. Width and height fall back to
            // the present ones, and a move, border or stacking change in the same request still
            // goes ahead.
            if (RedirectToSelector(window, &event, 1, ResizeRedirectMask, client) == 1) {
                width = window->drawable.width;
                height = window->drawable.height;
            }
        }
        // With the size unchanged, the action is lowered to the cheapest one that covers the
        // remaining bits. A request that held nothing but a size is finished.
        if (width == window->drawable.width && height == window->drawable.height) {
            if (mask & (CWX | CWY))
                action = Action::Move;
            else if (mask & (CWBorderWidth | CWStackMode))
                action = Action::Restack;
            else
                return 0;
        }
    }
    // A request that changes nothing sends no event and calls no hook.
    if (x == oldX && y == oldY && width == window->drawable.width && height == window->drawable.height &&
        border == oldBorder && nextSibling == window->nextSibling)
        return 0;
    // The event goes out before the hooks run, so it precedes events caused by the change itself.
    if ((CombinedEventMask(window) & StructureNotifyMask) || (CombinedEventMask(parent) & SubstructureNotifyMask))
        SendConfigureNotify(window, mask, x, y, width, height, border, nextSibling);
    if (mask & CWBorderWidth) {
        // A border change alone alters the outer size, so it goes through the move hook even
        // though x and y stay the same.
        if (action == Action::Restack) {
            action = Action::Move;
            // Checks whether the inside stays put. With an old x of 10, a border growing from 2 to
            // 5 and a new x of 7, the inside is at 12 both times. The hook then receives the new
            // width while the window still holds the old one.
            window->borderWidth = static_cast<std::uint16_t>(border);
        } else if (action == Action::Move && oldX + static_cast<int>(oldBorder) - static_cast<int>(border) == x &&
                   oldY + static_cast<int>(oldBorder) - static_cast<int>(border) == y) {
            action = Action::Border;
            if (screen->BorderWidthChanged != nullptr)
                screen->BorderWidthChanged(window, border);
        } else {
            window->borderWidth = static_cast<std::uint16_t>(border);
        }
    }
    switch (action) {
    case Action::Move:
        // The window's position is left to the hook. A border change asks for the more general
        // validation kind, because the window is then not merely shifted.
        if (screen->MoveWindowTo != nullptr)
            screen->MoveWindowTo(window, x, y, nextSibling, (mask & CWBorderWidth) ? ValidateOther : ValidateMove);
        break;
    case Action::MoveResize:
        if (screen->MoveResizeWindow != nullptr)
            screen->MoveResizeWindow(window, x, y, width, height, nextSibling);
        break;
    // Restack and Border both arrive here, so a border change combined with a stack mode is still
    // restacked.
    default:
        if (mask & CWStackMode)
            ApplyStackChange(window, nextSibling, ValidateOther);
        break;
    }
    // A cursor confined to this window may need new limits once its geometry has changed; a pure
    // restack leaves the geometry alone.
    if (action != Action::Restack)
        ReconfineGrabCursor(window);
    return 0;
}

// Moves at most one child per call. Lowering looks from the top for a mapped child that covers
// another; raising looks from the bottom for one that is covered. If there is none, no event is
// sent.
int dixCirculateWindow(WindowNode* parent, int direction, ClientRecord* client)
{
    WindowNode* saver = SaverTopChild(parent);
    WindowNode* chosen = nullptr;
    if (direction == LowerHighest) {
        for (WindowNode* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
            if (IsMapped(child) && OverlapsSiblingBelow(child, BorderBoxOfWindow(child))) {
                chosen = child;
                break;
            }
        }
    } else {
        for (WindowNode* child = parent->lastChild; child != nullptr && child != saver;
             child = child->previousSibling) {
            if (IsMapped(child) && OverlappedBySiblingAbove(child, saver, BorderBoxOfWindow(child))) {
                chosen = child;
                break;
            }
        }
    }
    if (chosen == nullptr)
        return 0;
    CirculateFields event{};
    event.event = parent->drawable.id;
    event.window = chosen->drawable.id;
    // The same record serves as request and as notification; just its code differs between the
    // two.
    event.place = direction == RaiseLowest ? PlaceOnTop : PlaceOnBottom;
    if (CombinedEventMask(parent) & SubstructureRedirectMask) {
        event.code = CirculateRequest;
        if (RedirectToSelector(parent, &event, 1, SubstructureRedirectMask, client) == 1)
            return 0;
    }
    event.code = CirculateNotify;
    (void)NotifyWindowClients(chosen, &event, 1, nullptr);
    // Raising goes to the highest place below the saver. That cannot be the chosen child itself,
    // as the search found another sibling above it.
    ApplyStackChange(chosen, direction == RaiseLowest ? FirstForStacking(parent) : nullptr, ValidateStack);
    return 0;
}

// Shifts the position by none, half or all of the growth on each axis. With x 10 and dw 20,
// gravity 2 gives 20 and gravity 3 gives 30. Halves are cut towards zero, so a dw of 5 adds 2 and
// one of -5 takes away 2. Gravity 10 returns the old position, and values outside 2 to 10 leave
// the point as it was.
void TranslateByGravity(int x, int y, int oldX, int oldY, int dw, int dh, unsigned gravity, int* newX, int* newY)
{
    int nx = x;
    int ny = y;
    switch (gravity) {
    case 2:
        nx = x + dw / 2;
        break;
    case 3:
        nx = x + dw;
        break;
    case 4:
        ny = y + dh / 2;
        break;
    case 5:
        nx = x + dw / 2;
        ny = y + dh / 2;
        break;
    case 6:
        nx = x + dw;
        ny = y + dh / 2;
        break;
    case 7:
        ny = y + dh;
        break;
    case 8:
        nx = x + dw / 2;
        ny = y + dh;
        break;
    case 9:
        nx = x + dw;
        ny = y + dh;
        break;
    case 10:
        nx = oldX;
        ny = oldY;
        break;
    default:
        break;
    }
    *newX = nx;
    *newY = ny;
}

namespace {

// The parent's absolute position must be final before this runs. The coordinates are set before
// the two regions are rebuilt and the screen is told.
void PlaceBelowParent(WindowNode* window)
{
    WindowNode* parent = window->parent;
    window->drawable.x = ClampCoordinate(std::int64_t{parent->drawable.x} + window->originX);
    window->drawable.y = ClampCoordinate(std::int64_t{parent->drawable.y} + window->originY);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    (void)window->drawable.screen->WindowPositioned(window, window->drawable.x, window->drawable.y);
}

int PlaceDescendant(WindowNode* window, void* top)
{
    // The top of the walk was placed by the caller before the walk began, so it is skipped here.
    if (window != top)
        PlaceBelowParent(window);
    return WalkDescend;
}

}  // namespace

void ApplyChildGravity(WindowNode* window, int dx, int dy, int dw, int dh)
{
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        const unsigned gravity = (child->flags & WindowGravityMask) >> WindowGravityShift;
        // Gravity matters just when the size changed. After a pure move, children keep their place
        // relative to the parent.
        if ((dw != 0 || dh != 0) && gravity > NorthWestGravity) {
            int nx = 0;
            int ny = 0;
            // In 32 bits and clamped, so that a child near the limit does not wrap around.
            TranslateByGravity(child->originX, child->originY, child->originX - dx, child->originY - dy, dw, dh,
                               gravity, &nx, &ny);
            const std::int16_t cx = ClampCoordinate(nx);
            const std::int16_t cy = ClampCoordinate(ny);
            if (cx != child->originX || cy != child->originY) {
                GravityNotifyFields event{};
                event.code = GravityNotify;
                event.window = child->drawable.id;
                // Origins refer to the inside corner, while the event reports the outer one, so
                // the border is taken off.
                event.x = ClampCoordinate(std::int64_t{cx} - child->borderWidth);
                event.y = ClampCoordinate(std::int64_t{cy} - child->borderWidth);
                (void)NotifyWindowClients(child, &event, 1, nullptr);
                child->originX = cx;
                child->originY = cy;
            }
        }
        // This runs for children whose origin did not change too, because the window above them
        // may have moved. The child comes first, then its descendants, which build on its
        // position.
        PlaceBelowParent(child);
        (void)VisitWindowSubtree(child, PlaceDescendant, child);
    }
}

// Unmaps the window, moves it between the two sibling lists, recomputes its positions and maps it
// again if it was mapped.
int dixReparentWindow(WindowNode* window, WindowNode* newParent, int x, int y, ClientRecord* client)
{
    std::uint32_t newParentId = newParent->drawable.id;
    // A stop means that the new parent was met within the window's own subtree. Linking the window
    // there would turn the tree into a cycle.
    if (VisitWindowSubtree(window, WindowIdDiffers, &newParentId) == WalkStop)
        return BadMatch;
    // Allocated up front so that running out of memory is reported while the tree is still as it
    // was.
    if (!EnsureWindowOptional(window))
        return BadAlloc;
    const bool wasMapped = IsMapped(window);
    if (wasMapped)
        (void)dixUnmapWindow(window, false);
    // Sent while the window still hangs under its old parent; the new parent is passed along as
    // the extra argument.
    ReparentNotifyFields event{};
    event.code = ReparentNotify;
    event.window = window->drawable.id;
    event.parent = newParent->drawable.id;
    event.x = static_cast<std::int16_t>(x);
    event.y = static_cast<std::int16_t>(y);
    event.overrideRedirect = (window->flags & OverrideRedirectFlag) ? 1 : 0;
    (void)NotifyWindowClients(window, &event, 1, newParent);

    WindowNode* oldParent = window->parent;
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = window->nextSibling;
    else
        oldParent->firstChild = window->nextSibling;
    if (window->nextSibling != nullptr)
        window->nextSibling->previousSibling = window->previousSibling;
    else
        oldParent->lastChild = window->previousSibling;
    window->parent = newParent;
    MoveMarkedChildCount(window, oldParent);
    NoteWindowLayoutChange();
    // Read after the unlinking, so the neighbours are right even when the new parent is the old
    // one. The window becomes the topmost child, or the one right after the saver.
    WindowNode* saver = SaverTopChild(newParent);
    WindowNode* above = saver;
    WindowNode* below = saver != nullptr ? saver->nextSibling : newParent->firstChild;
    window->previousSibling = above;
    window->nextSibling = below;
    if (above != nullptr)
        above->nextSibling = window;
    else
        newParent->firstChild = window;
    if (below != nullptr)
        below->previousSibling = window;
    else
        newParent->lastChild = window;

    // The given position is that of the outer corner: x 10 with a border of 2 makes an origin of
    // 12.
    window->originX = ClampCoordinate(std::int64_t{x} + window->borderWidth);
    window->originY = ClampCoordinate(std::int64_t{y} + window->borderWidth);
    window->drawable.x = ClampCoordinate(std::int64_t{newParent->drawable.x} + window->originX);
    window->drawable.y = ClampCoordinate(std::int64_t{newParent->drawable.y} + window->originY);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    ScreenRecord* screen = window->drawable.screen;
    if (screen->WindowReparented != nullptr)
        screen->WindowReparented(window, oldParent);
    (void)screen->WindowPositioned(window, window->drawable.x, window->drawable.y);
    // With all deltas zero no gravity applies, but the whole subtree still gets its new absolute
    // positions and regions.
    ApplyChildGravity(window, 0, 0, 0, 0);
    DropWindowOptionalIfDefault(window);
    if (wasMapped)
        (void)dixMapWindow(window, client);
    RecomputeDeliverableMasks(window);
    return 0;
}

// Size, position and border are added just when their mask bits are set, giving for example
// "640x480 +10-5 bw 2 ". The fixed buffer takes numbers alone; window names, whose length is not
// bounded here, go straight into the string.
void TraceConfigureNotify(const WindowNode* window, std::uint32_t mask, const ConfigureNotifyFields& event,
                          const WindowNode* above)
{
    std::string line = "ConfigureNotify:  ";
    line += WindowNameForLog(window);
    line += ", ";
    char part[64];
    if (mask & (CWWidth | CWHeight)) {
        std::snprintf(part, sizeof part, "%dx%d ", event.width, event.height);
        line += part;
    }
    if (mask & (CWX | CWY)) {
        std::snprintf(part, sizeof part, "%+d%+d ", event.x, event.y);
        line += part;
    }
    if (mask & CWBorderWidth) {
        std::snprintf(part, sizeof part, "bw %d ", event.borderWidth);
        line += part;
    }
    if (above != nullptr) {
        line += "above ";
        line += WindowNameForLog(above);
        line += " ";
    }
    line += "\n";
    TraceLogF(TraceWindowsEvents, "%s", line.c_str());
}
