/*
 * Tracks where the pointer is, which window holds it and which cursor it shows, and sends crossing
 * events when that window changes. The physical position is the cursor's own; the logical one can
 * differ from it while frozen events are replayed. The trace lists the windows from the root down
 * to the pointer window, and InitSpriteOnRoot must set its root before a search. Motion enters at
 * TrackSpriteMotion, is held inside the limits and shape set by ConfineSpriteToWindow and
 * ApplyCursorLimits, and goes on to WindowAtPoint, GenerateCrossingEvents and ChooseSpriteCursor.
 */
#include "windowing/sprite.h"

#include <algorithm>
#include <cstring>

#include "server/client.h"
#include "server/drawable.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/protocol/event_fields.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/cursor.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/frozen_input.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"

namespace {

constexpr int StringNoSpriteTrace = 264;
constexpr int InitialTraceCapacity = 32;
constexpr int TraceGrowth = 10;
// Byte offsets into a raw event, so that a position can be read and corrected in place.
constexpr int RootXOffset = offsetof(DeviceEventFields, rootX);
constexpr int RootYOffset = offsetof(DeviceEventFields, rootY);

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

WindowNode* RootOfScreen(const ScreenRecord* screen)
{
    if (screen == nullptr || rootWindows == nullptr || screen->index < 0 || screen->index >= MaxScreens)
        return nullptr;
    return rootWindows[screen->index];
}

// The region procedures are the same on every screen; any screen that exists will do.
ScreenRecord* RegionScreen()
{
    if (sprite.physical.screen != nullptr)
        return sprite.physical.screen;
    if (sprite.logical.screen != nullptr)
        return sprite.logical.screen;
    return screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
}

GrabEntry* PointerGrab()
{
    InputDevice* pointer = inputDevices.corePointer;
    return pointer != nullptr ? pointer->grab : nullptr;
}

// True when `ancestor` lies strictly above `window`.
bool IsProperAncestor(const WindowNode* ancestor, const WindowNode* window)
{
    for (const WindowNode* w = window->parent; w != nullptr; w = w->parent) {
        if (w == ancestor)
            return true;
    }
    return false;
}

int Depth(const WindowNode* window)
{
    int depth = 0;
    for (const WindowNode* w = window; w->parent != nullptr; w = w->parent)
        ++depth;
    return depth;
}

bool GrowTrace(std::int32_t capacity)
{
    // The abort setting is changed for this one allocation and then put back as it was. The new
    // capacity is stored only with the new block, so the two stay in step.
    const bool wasAborting = abortOnAllocFailure;
    abortOnAllocFailure = true;
    void* windows = xreallocate(spriteTrace.windows, std::int64_t{capacity} * std::int64_t{sizeof(WindowNode*)});
    abortOnAllocFailure = wasAborting;
    if (windows == nullptr)
        return false;
    spriteTrace.windows = static_cast<WindowNode**>(windows);
    spriteTrace.capacity = capacity;
    return true;
}

void EnsureTraceAllocated()
{
    if (spriteTrace.capacity > 0 && spriteTrace.windows != nullptr)
        return;
    // Both fields are cleared first, so GrowTrace allocates a new block instead of resizing one
    // that does not match its capacity.
    spriteTrace.windows = nullptr;
    spriteTrace.capacity = 0;
    if (!GrowTrace(InitialTraceCapacity))
        FatalErrorById(StringNoSpriteTrace);
}

void ClampIntoPhysicalLimits(int* x, int* y)
{
    *x = Clamp(*x, sprite.physicalLimits.x1, sprite.physicalLimits.x2 - 1);
    *y = Clamp(*y, sprite.physicalLimits.y1, sprite.physicalLimits.y2 - 1);
}

// The first column at or right of `from` (up to `last`) inside the region on row y, or `none`.
int FirstInsideRightward(const Box* boxes, int count, int y, int from, int last, int none)
{
    // The boxes' x2 and y2 are exclusive. From column 5, boxes over columns 0 to 3 and 8 to 11
    // give 8, while a box over 2 to 9 holds column 5 itself and gives 5.
    int best = none;
    for (int i = 0; i < count; ++i) {
        const Box& b = boxes[i];
        if (y < b.y1 || y >= b.y2 || b.x2 - 1 < from || b.x1 > last)
            continue;
        const int candidate = std::max<int>(from, b.x1);
        if (best == none || candidate < best)
            best = candidate;
    }
    return best;
}

// The first column at or left of `from` (down to `last`) inside the region on row y, or `none`.
int FirstInsideLeftward(const Box* boxes, int count, int y, int from, int last, int none)
{
    int best = none;
    for (int i = 0; i < count; ++i) {
        const Box& b = boxes[i];
        if (y < b.y1 || y >= b.y2 || b.x1 > from || b.x2 - 1 < last)
            continue;
        // A box that reaches past the start gives the start itself, any other its last column; the
        // largest of these is the nearest.
        const int candidate = std::min<int>(from, b.x2 - 1);
        if (best == none || candidate > best)
            best = candidate;
    }
    return best;
}

// One row of the scan: rightward from `right`, then leftward from x - 1.
bool ScanRow(const Box* boxes, int count, const Box& extents, int y, int right, int x, int* found)
{
    constexpr int NoColumn = 0x7fffffff;
    // The right side wins even when the left is nearer: from x 12, with boxes over columns 0 to 9
    // and 50 to 59, the answer is 50 and not 9.
    int column = FirstInsideRightward(boxes, count, y, right, extents.x2 - 1, NoColumn);
    if (column == NoColumn)
        column = FirstInsideLeftward(boxes, count, y, x - 1, extents.x1, NoColumn);
    if (column == NoColumn)
        return false;
    *found = column;
    return true;
}

// The windows from `ancestor` (exclusive) down to `window` (exclusive), top down, into `path`;
// answers their number. Null `path` only counts.
int PathBetween(WindowNode* ancestor, WindowNode* window, WindowNode** path)
{
    int count = 0;
    for (WindowNode* w = window->parent; w != nullptr && w != ancestor; w = w->parent)
        ++count;
    // The walk goes upward, so the array is filled from its end to come out top down. It needs
    // room for the number that a call with a null path answers.
    if (path != nullptr) {
        int at = count;
        for (WindowNode* w = window->parent; w != nullptr && w != ancestor; w = w->parent)
            path[--at] = w;
    }
    return count;
}

bool FocusCoversWindow(WindowNode* window)
{
    const InputDevice* keyboard = inputDevices.coreKeyboard;
    if (keyboard == nullptr || keyboard->focus == nullptr)
        return true;  // the focus is PointerRoot until a focus class exists
    WindowNode* focus = keyboard->focus->window;
    // The focus may be one of two marker values instead of a window, so both are tested before the
    // pointer is treated as a real window.
    if (focus == FocusPointerRoot)
        return true;
    if (focus == FocusNone)
        return false;
    return focus == window || IsProperAncestor(focus, window);
}

CursorRecord* InheritedCursor(WindowNode* window)
{
    // The nearest window with a cursor of its own decides, starting with the window itself. Null
    // means that none has one up to the root; the caller gets no reference of its own.
    for (WindowNode* w = window; w != nullptr; w = w->parent) {
        if (w->optional != nullptr && w->optional->cursor != nullptr)
            return w->optional->cursor;
    }
    return nullptr;
}

// The sprite keeps one reference to the cursor it shows.
void ReplaceCurrentCursor(CursorRecord* cursor)
{
    CursorRecord* old = sprite.currentCursor;
    // The new reference is taken before the old one is dropped, so showing the same cursor again
    // cannot free it in between.
    if (cursor != nullptr)
        AddCursorReference(cursor);
    sprite.currentCursor = cursor;
    if (old != nullptr)
        (void)dixFreeCursor(old, 0);
}

bool HotSpotsDiffer(const CursorRecord* a, const CursorRecord* b)
{
    // Without both hot spots there is nothing to compare, so they count as different and the
    // caller works out the limits anew.
    if (a == nullptr || b == nullptr || a->bits == nullptr || b->bits == nullptr)
        return true;
    return a->bits->xhot != b->bits->xhot || a->bits->yhot != b->bits->yhot;
}

// What the last WindowAtPoint found, and for which point and tree.
struct FoundWindow {
    bool known = false;
    // The layout stamp at the time of the search; a different stamp now means that the tree has
    // changed since.
    std::uint64_t stamp = 0;
    int x = 0;
    int y = 0;
    WindowNode* root = nullptr;
    WindowNode* window = nullptr;
};
FoundWindow lastFound;

bool InBorderBox(const WindowNode* window, int x, int y)
{
    // The border counts as part of the window: at x 100 with width 50 and border 2, columns 98 to
    // 151 are inside.
    const int border = window->borderWidth;
    return x >= window->drawable.x - border && x < window->drawable.x + window->drawable.width + border &&
           y >= window->drawable.y - border && y < window->drawable.y + window->drawable.height + border;
}

}  // namespace

// Rebuilds the trace below its root. At each level the first sibling that holds the point is
// entered and the rest are not looked at; when no child holds it, the window reached so far is the
// answer, which may be the root itself. The first trace entry must already be a root.
WindowNode* WindowAtPoint(int x, int y)
{
    spriteTrace.count = 1;
    ScreenRecord* screen = spriteTrace.windows[0]->drawable.screen;
    WindowNode* w = spriteTrace.windows[0]->firstChild;
    while (w != nullptr) {
        Box found{};
        // The cheap tests come first; the region is asked only for a shaped window, since the
        // border box describes an unshaped one in full.
        const bool inside = IsMapped(w) && InBorderBox(w, x, y) &&
                            (BoundingShape(w) == nullptr || screen->RgnPointIn(&w->borderSize, x, y, &found));
        if (!inside) {
            w = w->nextSibling;
            continue;
        }
        // Grown before the write, by ten entries at a time: 32, 42, 52. A failure is fatal because
        // the trace cannot be left half built.
        if (spriteTrace.count == spriteTrace.capacity && !GrowTrace(spriteTrace.capacity + TraceGrowth))
            FatalErrorById(StringNoSpriteTrace);
        spriteTrace.windows[spriteTrace.count++] = w;
        w = w->firstChild;
    }
    lastFound = FoundWindow{.known = true,
                            .stamp = WindowLayoutStamp(),
                            .x = x,
                            .y = y,
                            .root = spriteTrace.windows[0],
                            .window = spriteTrace.windows[spriteTrace.count - 1]};
    return spriteTrace.windows[spriteTrace.count - 1];
}

// Answers true when the pointer window stays the same and false when it changed. A null event
// means that the windows may have moved rather than the pointer, so the position is left alone and
// only the search is repeated.
bool TrackSpriteMotion(std::uint8_t* motionEvent)
{
    // Before the sprite is placed on a root there is no pointer window to find.
    if (spriteTrace.windows == nullptr || spriteTrace.count == 0 || sprite.logical.screen == nullptr)
        return true;
    WindowNode* previous = sprite.window;
    if (motionEvent != nullptr && !ReplayingFrozenEvents()) {
        // The pointer has crossed to another screen, so the logical position and the trace's root
        // must follow before the search, which starts from that root.
        if (sprite.physical.screen != nullptr && sprite.physical.screen != sprite.logical.screen) {
            sprite.logical.screen = sprite.physical.screen;
            if (WindowNode* root = RootOfScreen(sprite.logical.screen))
                spriteTrace.windows[0] = root;
        }
        const int eventX = GetInt16(motionEvent, RootXOffset);
        const int eventY = GetInt16(motionEvent, RootYOffset);
        int x = eventX;
        int y = eventY;
        // The limits are a plain rectangle and come first; a shape can have gaps inside that
        // rectangle, so the point is then moved again if it fell into one.
        ClampIntoPhysicalLimits(&x, &y);
        if (sprite.hotShape != nullptr)
            MovePointIntoShape(sprite.hotShape, &x, &y);
        sprite.logical.x = x;
        sprite.logical.y = y;
        sprite.physical.x = x;
        sprite.physical.y = y;
        // The event named a point outside the allowed area. The visible cursor is moved back, and
        // the event is rewritten so that its later handling uses the corrected position.
        if (x != eventX || y != eventY) {
            ScreenRecord* screen = sprite.logical.screen;
            if (screen->MoveCursorTo != nullptr)
                (void)screen->MoveCursorTo(screen, x, y, false);
            PutInt16(motionEvent, RootXOffset, x);
            PutInt16(motionEvent, RootYOffset, y);
        }
    }
    sprite.window = WindowAtPoint(sprite.logical.x, sprite.logical.y);
    if (sprite.window == previous)
        return true;
    if (previous != nullptr) {
        // With no event there is no fresh input time, and the crossing events below are stamped
        // with ClockNow.
        if (motionEvent == nullptr)
            RefreshClockNowIfIdle();
        GenerateCrossingEvents(previous, sprite.window, NotifyNormal);
    }
    // Runs after sprite.window is set, because the cursor is looked up from the new window.
    ChooseSpriteCursor();
    return false;
}

void RecheckPointerWindow()
{
    (void)TrackSpriteMotion(nullptr);
}

// The walk over the window tree grows with the siblings it passes. When the pointer window was
// found for this point with nothing changed since but the mapping of a window (its mapped bit,
// one change of the stamp) whose border box does not hold the point, the walk would pass over
// that window as it passes over an unmapped one and find the same windows: the pointer window
// stands, and no event would be sent.
void RecheckPointerWindowAfterMapping(const WindowNode* window, std::uint64_t stamp)
{
    if (lastFound.known && lastFound.stamp == stamp && WindowLayoutStamp() == stamp + 1 &&
        spriteTrace.windows != nullptr && spriteTrace.count > 0 && spriteTrace.windows[0] == lastFound.root &&
        sprite.window == lastFound.window && spriteTrace.windows[spriteTrace.count - 1] == lastFound.window &&
        sprite.logical.x == lastFound.x && sprite.logical.y == lastFound.y &&
        !InBorderBox(window, sprite.logical.x, sprite.logical.y)) {
        // The earlier answer also holds for the new stamp. Moving it on, from 41 to 42 say, lets
        // the next mapping take this short way too.
        lastFound.stamp = WindowLayoutStamp();
        return;
    }
    RecheckPointerWindow();
}

void ConfineSpriteToWindow(WindowNode* window, bool generateEvents, bool confineToScreen)
{
    // During a replay just the logical position is confined and reported as motion; the real
    // cursor and its limits are not touched.
    if (ReplayingFrozenEvents()) {
        ConstrainVirtualPointer(nullptr, nullptr, window);
        InjectMotionEvent(sprite.logical.x, sprite.logical.y);
        return;
    }
    ScreenRecord* screen = window->drawable.screen;
    sprite.hotLimits = *screen->RgnExtents(&window->borderSize);
    // This points at the window's own region and is no copy, so it follows the window's changes
    // and must not outlive the window. Null stands for a plain rectangle, which the limits
    // describe completely.
    sprite.hotShape = BoundingShape(window) != nullptr ? &window->borderSize : nullptr;
    ApplyCursorLimits(sprite.currentCursor, generateEvents, confineToScreen, screen);
}

// Turns the hot limits into limits for this cursor, passes them to the screen and pulls the
// pointer inside them. The hot limits and shape must be set beforehand. A null cursor changes
// nothing, and a null screen means the one the pointer is on.
void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen)
{
    if (cursor == nullptr)
        return;
    if (screen == nullptr)
        screen = sprite.physical.screen;
    if (screen == nullptr)
        return;
    if (screen->CursorBounds != nullptr)
        screen->CursorBounds(screen, cursor, &sprite.hotLimits, &sprite.physicalLimits);
    else
        sprite.physicalLimits = sprite.hotLimits;
    sprite.confinedToScreen = confineToScreen ? 1 : 0;
    if (screen->ConfineCursor != nullptr)
        screen->ConfineCursor(screen, &sprite.physicalLimits);
    // Works on copies, so that the result can be compared with the present position to see whether
    // the pointer has to move.
    int x = sprite.physical.x;
    int y = sprite.physical.y;
    ClampIntoPhysicalLimits(&x, &y);
    if (sprite.hotShape != nullptr)
        MovePointIntoShape(sprite.hotShape, &x, &y);
    if (screen == sprite.physical.screen) {
        if (x == sprite.physical.x && y == sprite.physical.y)
            return;
    } else {
        // On a new screen the position is stored and the cursor moved even if the coordinates
        // happen to be equal, because they belong to another screen.
        sprite.physical = {x, y, screen};
    }
    if (screen->MoveCursorTo != nullptr)
        (void)screen->MoveCursorTo(screen, x, y, generateEvents);
    // With an event the pointer layer queues the motion; without one the sprite follows now.
    if (!generateEvents)
        InjectMotionEvent(x, y);
}

// Moves a point outside the shape to the first point found by a row scan, which need not be the
// nearest one. A point already inside, an empty region or the lack of a screen leaves it as it is.
void MovePointIntoShape(RegionRecord* shape, int* x, int* y)
{
    ScreenRecord* screen = RegionScreen();
    Box found{};
    if (screen == nullptr || screen->RgnPointIn(shape, *x, *y, &found))
        return;
    if (shape->data != nullptr && shape->data->count == 0)
        return;
    const Box extents = shape->extents;
    // A region without a data block is one rectangle, and its extents are that rectangle.
    const Box* boxes = shape->data != nullptr ? RegionDataBoxes(shape->data) : &shape->extents;
    const int count = shape->data != nullptr ? shape->data->count : 1;
    // Rows outside the extents hold no point of the region, so the scan starts and ends there.
    int column = 0;
    // Rows from the point downward come first. On the point's own row the scan starts at x + 1,
    // since x itself was just found to be outside; on other rows x is still a candidate.
    for (int row = std::max<int>(*y, extents.y1); row < extents.y2; ++row) {
        if (ScanRow(boxes, count, extents, row, row == *y ? *x + 1 : *x, *x, &column)) {
            *x = column;
            *y = row;
            return;
        }
    }
    // Then the rows above, going up. For a point far below the region, at y 100 with extents
    // ending before row 10, this starts at row 9.
    for (int row = std::min<int>(*y - 1, extents.y2 - 1); row >= extents.y1; --row) {
        if (ScanRow(boxes, count, extents, row, *x, *x, &column)) {
            *x = column;
            *y = row;
            return;
        }
    }
}

void ChooseSpriteCursor()
{
    if (ReplayingFrozenEvents())
        return;
    WindowNode* start = sprite.window;
    // A grab's own cursor wins over any window's. Without one the cursor comes from the pointer
    // window if that lies within the grab window, and otherwise from the grab window.
    if (GrabEntry* grab = PointerGrab()) {
        if (grab->cursor != nullptr) {
            SetSpriteCursor(grab->cursor);
            return;
        }
        if (start == nullptr || (grab->window != start && !IsProperAncestor(grab->window, start)))
            start = grab->window;
    }
    // With no cursor up to the root, the one now shown stays.
    if (CursorRecord* cursor = InheritedCursor(start))
        SetSpriteCursor(cursor);
}

void SetSpriteCursor(CursorRecord* cursor)
{
    if (cursor == sprite.currentCursor)
        return;
    // The limits depend on the hot spot, so they are set again when it moves. The new cursor is
    // passed along because sprite.currentCursor still holds the old one here.
    if (cursor != nullptr && HotSpotsDiffer(cursor, sprite.currentCursor))
        ApplyCursorLimits(cursor, false, sprite.confinedToScreen != 0, nullptr);
    ScreenRecord* screen = sprite.physical.screen;
    if (screen != nullptr && screen->DisplayCursorShape != nullptr)
        (void)screen->DisplayCursorShape(screen, cursor);
    ReplaceCurrentCursor(cursor);
}

void WindowCursorChanged(WindowNode*)
{
    ChooseSpriteCursor();
}

// Called with a window that has changed. It matters only while a pointer grab confines the cursor
// to some window.
void ReconfineGrabCursor(WindowNode* window)
{
    GrabEntry* grab = PointerGrab();
    if (grab == nullptr || grab->confineWindow == nullptr)
        return;
    WindowNode* confine = grab->confineWindow;
    ScreenRecord* screen = confine->drawable.screen;
    // Nothing is left of the confining window to hold the pointer, so the grab is ended instead of
    // being confined to an empty area.
    if (!screen->RgnNotEmpty(&confine->borderSize)) {
        InputDevice* pointer = inputDevices.corePointer;
        if (pointer->deactivateGrab != nullptr)
            pointer->deactivateGrab(pointer);
        return;
    }
    // A change reaches the confining window through itself or through a window above it; changes
    // elsewhere need no new limits.
    if (window == confine || IsProperAncestor(window, confine))
        ConfineSpriteToWindow(confine, true, true);
}

// Starts the sprite in the middle of the root's screen, at 512, 384 for 1024 x 768, free to move
// over the whole screen. No motion or crossing event is made.
void InitSpriteOnRoot(WindowNode* root)
{
    ScreenRecord* screen = root->drawable.screen;
    // Must come before the root is written into the first trace entry below.
    EnsureTraceAllocated();
    const int x = screen->width / 2;
    const int y = screen->height / 2;
    sprite.physical = {x, y, screen};
    sprite.logical = {x, y, screen};
    sprite.hotLimits = {0, 0, screen->width, screen->height};
    sprite.hotShape = nullptr;
    sprite.window = root;
    // A root flagged as having no cursor gives null. The cursor is set before the limits, since
    // CursorBounds is given it.
    ReplaceCurrentCursor((root->flags & CursorIsNoneFlag) != 0 ? nullptr : InheritedCursor(root));
    spriteTrace.windows[0] = root;
    spriteTrace.count = 1;
    if (screen->CursorBounds != nullptr)
        screen->CursorBounds(screen, sprite.currentCursor, &sprite.hotLimits, &sprite.physicalLimits);
    else
        sprite.physicalLimits = sprite.hotLimits;
    sprite.confinedToScreen = 0;
    if (screen->ConfineCursor != nullptr)
        screen->ConfineCursor(screen, &sprite.physicalLimits);
    if (screen->MoveCursorTo != nullptr)
        (void)screen->MoveCursorTo(screen, x, y, false);
    if (screen->DisplayCursorShape != nullptr)
        (void)screen->DisplayCursorShape(screen, sprite.currentCursor);
}

void SetPointerScreen(ScreenRecord* screen, int x, int y)
{
    // The coordinates are stored at once. When the screen differs, the pointer is confined to the
    // new root, and outside a replay ApplyCursorLimits then stores the new screen.
    sprite.physical.x = x;
    sprite.physical.y = y;
    if (screen != sprite.physical.screen) {
        if (WindowNode* root = RootOfScreen(screen))
            ConfineSpriteToWindow(root, true, false);
    }
}

// Builds a motion event and gives it to the pointer's current input procedure, so that a move made
// by the server takes the same way as one from the device. Without a pointer device nothing is
// sent.
void InjectMotionEvent(int x, int y)
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer == nullptr || pointer->currentInput == nullptr)
        return;
    std::uint8_t event[EventSize] = {};
    event[0] = MotionNotify;
    // Events made during a replay carry the replayed event's time, so that their times fit the
    // events around them.
    const std::uint32_t time = ReplayingFrozenEvents() ? ReplayEventTime().milliseconds : ClockNow.milliseconds;
    PutCard32(event, offsetof(DeviceEventFields, time), time);
    PutInt16(event, RootXOffset, x);
    PutInt16(event, RootYOffset, y);
    pointer->currentInput(event, pointer, 1);
}

// Works in two ways. With an event and its screen it takes the position from the event and the
// window from the current grab, ignoring the argument; without them it confines the present
// logical position to the given window.
void ConstrainVirtualPointer(std::uint8_t* event, ScreenRecord** eventScreen, WindowNode* window)
{
    if (event != nullptr && eventScreen != nullptr) {
        sprite.logical.screen = *eventScreen;
        sprite.logical.x = GetInt16(event, RootXOffset);
        sprite.logical.y = GetInt16(event, RootYOffset);
        GrabEntry* grab = PointerGrab();
        window = grab != nullptr ? grab->confineWindow : nullptr;
    }
    if (window != nullptr) {
        ScreenRecord* screen = window->drawable.screen;
        // The old coordinates mean nothing on another screen, so the position restarts at 0, 0 and
        // is clamped from there.
        if (screen != sprite.logical.screen) {
            sprite.logical = {0, 0, screen};
        }
        const Box extents = *screen->RgnExtents(&window->borderSize);
        int x = Clamp(sprite.logical.x, extents.x1, extents.x2 - 1);
        int y = Clamp(sprite.logical.y, extents.y1, extents.y2 - 1);
        if (BoundingShape(window) != nullptr)
            MovePointIntoShape(&window->borderSize, &x, &y);
        sprite.logical.x = x;
        sprite.logical.y = y;
        if (event != nullptr && eventScreen != nullptr) {
            *eventScreen = screen;
            PutInt16(event, RootXOffset, x);
            PutInt16(event, RootYOffset, y);
        }
    }
    // The trace's root follows the logical screen, so that the next WindowAtPoint searches the
    // right tree.
    if (WindowNode* root = RootOfScreen(sprite.logical.screen); root != nullptr && spriteTrace.windows != nullptr)
        spriteTrace.windows[0] = root;
}

// Sends the leave events from the old window upward, then the enter events downward to the new
// one. Moving from a window into its grandchild gives a leave with detail Inferior, an enter with
// Virtual for the child between them, and an enter with Ancestor for the grandchild.
void GenerateCrossingEvents(WindowNode* from, WindowNode* to, int mode)
{
    if (from == to)
        return;
    if (IsProperAncestor(from, to)) {
        SendCrossingEvent(LeaveNotify, mode, NotifyInferior, from, 0);
        SendEnterChain(from, to, mode, NotifyVirtual);
        SendCrossingEvent(EnterNotify, mode, NotifyAncestor, to, 0);
    } else if (IsProperAncestor(to, from)) {
        SendCrossingEvent(LeaveNotify, mode, NotifyAncestor, from, 0);
        SendLeaveChain(from, to, mode, NotifyVirtual);
        SendCrossingEvent(EnterNotify, mode, NotifyInferior, to, 0);
    } else {
        // Here neither window lies above the other. The common ancestor gets no event; it is null
        // across screens, and both chains then run as far as the roots.
        WindowNode* common = NearestCommonAncestor(from, to);
        SendCrossingEvent(LeaveNotify, mode, NotifyNonlinear, from, 0);
        SendLeaveChain(from, common, mode, NotifyNonlinearVirtual);
        SendEnterChain(common, to, mode, NotifyNonlinearVirtual);
        SendCrossingEvent(EnterNotify, mode, NotifyNonlinear, to, 0);
    }
}

void SendCrossingEvent(int type, int mode, int detail, WindowNode* window, std::uint32_t child)
{
    // The window's motion hint ends once the pointer has truly left it; going into one of its own
    // inferiors does not count.
    if (window == MotionHintWindow() && detail != NotifyInferior)
        SetMotionHintWindow(nullptr);
    GrabEntry* grab = PointerGrab();
    ClientRecord* grabClient = nullptr;
    std::uint32_t mask = 0;
    if (grab != nullptr) {
        grabClient = ClientInSlot(ClientIndexOfId(grab->resourceId));
        // Under a grab the event mask applies only to the grab window. With owner events the
        // grabbing client's own selections are added, for whichever window this is.
        mask = window == grab->window ? grab->eventMask : 0;
        if ((grab->flags & GrabOwnerEvents) && grabClient != nullptr)
            mask |= ClientEventMask(window, grabClient);
    } else {
        mask = CombinedEventMask(window);
    }
    const std::uint32_t filter = EventTypeMasks[type];
    if (mask & filter) {
        CrossingEventFields event{};
        event.code = static_cast<std::uint8_t>(type);
        event.detail = static_cast<std::uint8_t>(detail);
        event.time = ClockNow.milliseconds;
        event.rootX = static_cast<std::int16_t>(sprite.logical.x);
        event.rootY = static_cast<std::int16_t>(sprite.logical.y);
        FillEventWindowFields(&event, window, child, false);
        // The fill leaves the same-screen answer where device events keep it, which is the
        // mode's place here; crossing events have the same-screen and focus bits in the last
        // byte.
        const bool sameScreen = event.mode != 0;
        // From here on the mode byte is overwritten, so the same-screen answer has to be read out
        // before.
        event.state = PointerAndModifierState();
        event.mode = static_cast<std::uint8_t>(mode);
        event.sameScreenFocus =
            static_cast<std::uint8_t>((sameScreen ? 0x2 : 0) | (FocusCoversWindow(window) ? 0x1 : 0));
        if (grab != nullptr)
            (void)OfferEventToClient(grabClient, &event, 1, mask, filter, grab);
        else
            (void)DeliverToWindowSelectors(window, &event, 1, filter, nullptr, 0);
    }
    // The key state follows an EnterNotify for clients that asked for it, whether or not the enter
    // event itself was wanted.
    if (type == EnterNotify && (mask & KeymapStateMask)) {
        KeymapNotifyFields keymap{};
        keymap.code = KeymapNotify;
        const InputDevice* keyboard = inputDevices.coreKeyboard;
        // The first byte of the key vector is left out, as the protocol has it: it covers codes 0
        // to 7, which no key has.
        if (keyboard != nullptr && keyboard->keys != nullptr)
            std::memcpy(keymap.keys, keyboard->keys->down + 1, sizeof keymap.keys);
        if (grab != nullptr)
            (void)OfferEventToClient(grabClient, &keymap, 1, mask, KeymapStateMask, grab);
        else
            (void)DeliverToWindowSelectors(window, &keymap, 1, KeymapStateMask, nullptr, 0);
    }
}

void SendEnterChain(WindowNode* ancestor, WindowNode* window, int mode, int detail)
{
    // Top down needs the path: the tree's depth is a client's choice, so it is collected, not
    // recursed; without memory for it each step walks up again.
    const int count = PathBetween(ancestor, window, nullptr);
    if (count == 0)
        return;
    auto* path = static_cast<WindowNode**>(xalloc(std::int64_t{count} * std::int64_t{sizeof(WindowNode*)}));
    for (int i = 0; i < count; ++i) {
        WindowNode* w = nullptr;
        WindowNode* below = nullptr;
        if (path != nullptr) {
            // The path is collected once, in the first round, and read by index afterwards.
            if (i == 0)
                (void)PathBetween(ancestor, window, path);
            w = path[i];
            below = i + 1 < count ? path[i + 1] : window;
        } else {
            // With three windows between the ends, round 0 climbs three steps to the topmost and
            // round 2 climbs one. The window passed just before is kept, as the event names it as
            // the child.
            const int up = count - i;  // steps from window up to the entry
            below = window;
            w = window;
            for (int step = 0; step < up; ++step) {
                below = w;
                w = w->parent;
            }
        }
        SendCrossingEvent(EnterNotify, mode, detail, w, below->drawable.id);
    }
    xfree(path);
}

void SendLeaveChain(WindowNode* window, WindowNode* ancestor, int mode, int detail)
{
    // Going up needs no stored path: each window met is sent its event at once, with the one just
    // below it as the child.
    WindowNode* below = window;
    for (WindowNode* w = window->parent; w != nullptr && w != ancestor; w = w->parent) {
        SendCrossingEvent(LeaveNotify, mode, detail, w, below->drawable.id);
        below = w;
    }
}

// Brings the deeper window up to the level of the other, then climbs both in step until they meet.
WindowNode* NearestCommonAncestor(WindowNode* a, WindowNode* b)
{
    int depthA = Depth(a);
    int depthB = Depth(b);
    WindowNode* x = a;
    WindowNode* y = b;
    for (; depthA > depthB; --depthA)
        x = x->parent;
    for (; depthB > depthA; --depthB)
        y = y->parent;
    // Both are now at the same depth, so they reach a shared window, or null above two different
    // roots, in the same step.
    while (x != y) {
        x = x->parent;
        y = y->parent;
    }
    // x is null for windows on different screens.
    return x == a ? a->parent : x;
}

// Joins the button bits of the pointer with the modifier bits of the keyboard, as events carry
// them in one field. A missing device or class adds nothing.
std::uint16_t PointerAndModifierState()
{
    std::uint16_t state = 0;
    const InputDevice* pointer = inputDevices.corePointer;
    const InputDevice* keyboard = inputDevices.coreKeyboard;
    if (pointer != nullptr && pointer->buttons != nullptr)
        state |= pointer->buttons->state;
    if (keyboard != nullptr && keyboard->keys != nullptr)
        state |= keyboard->keys->state;
    return state;
}

CursorRecord* PointerCursor()
{
    return sprite.currentCursor;
}

// Answers the physical position, which a replay of frozen events does not change by moving the
// logical one.
void PointerPosition(int* x, int* y)
{
    *x = sprite.physical.x;
    *y = sprite.physical.y;
}

WindowNode* PointerRootWindow()
{
    return spriteTrace.windows != nullptr && spriteTrace.count > 0 ? spriteTrace.windows[0] : nullptr;
}

bool SpriteIsConfined()
{
    return sprite.confinedToScreen != 0;
}

bool WindowShowsPoint(WindowNode* window, int x, int y)
{
    Box found{};
    // Uses borderClip where WindowAtPoint uses borderSize, and asks for a realized window rather
    // than just a mapped one.
    return IsRealized(window) && window->drawable.screen->RgnPointIn(&window->borderClip, x, y, &found);
}

void ReleaseSpriteCursor()
{
    ReplaceCurrentCursor(nullptr);
}

// Returns the sprite to the state before any root is known. The trace array is kept or allocated,
// but a count of 0 makes TrackSpriteMotion and PointerRootWindow treat it as empty.
void ResetSpriteState()
{
    EnsureTraceAllocated();
    sprite.physical.screen = nullptr;
    sprite.logical.screen = nullptr;
    sprite.hotLimits = {0, 0, 0, 0};
    sprite.hotShape = nullptr;
    spriteTrace.count = 0;
    sprite.window = nullptr;
    // The pointer is only cleared here; giving up the reference behind it is the work of
    // ReleaseSpriteCursor.
    sprite.currentCursor = nullptr;
    sprite.confinedToScreen = 0;
}
