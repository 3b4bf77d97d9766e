/*
 * Changes which window, if any, receives a device's key events, and sends the FocusOut and FocusIn
 * events that such a change requires. A request is validated and checked against the clock and the
 * last change. The events for the step from old to new focus go out next, and only then are the
 * new focus and its ancestor trace stored. Special pointer values (none, pointer root, follow
 * keyboard) share the field that holds a real window, so code must sort them out before following
 * parent links. Key delivery resolves the focus first, then tries the windows between pointer and
 * focus before the focus itself. When the focus window goes away, the same event generator runs
 * and the stored trace is shortened or emptied.
 */
#include "windowing/focus.h"

#include <cstring>

#include "server/client.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/timestamps.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

namespace {

// The special focus values are not real nodes, so this test has to pass before anything reads
// parent or drawable through a focus pointer.
bool IsWindow(const WindowNode* focus)
{
    return focus != FocusNone && focus != FocusPointerRoot && focus != FocusFollowKeyboard;
}

}  // namespace

// Following goes one level only: if the core keyboard's own focus is the follow value too, or the
// device is itself the core keyboard, the answer is FocusNone. Callers therefore never get
// FocusFollowKeyboard back and have just None, PointerRoot or a window to handle.
WindowNode* ResolvedFocus(const InputDevice* device)
{
    // A device without a focus class sends its key events where the pointer is.
    if (device->focus == nullptr)
        return FocusPointerRoot;
    WindowNode* focus = device->focus->window;
    if (focus == FocusFollowKeyboard) {
        const InputDevice* keyboard = inputDevices.coreKeyboard;
        focus = keyboard != nullptr && keyboard != device && keyboard->focus != nullptr ? keyboard->focus->window
                                                                                        : FocusNone;
    }
    return focus == FocusFollowKeyboard ? FocusNone : focus;
}

namespace {

WindowNode* RootOf(WindowNode* window)
{
    while (window->parent != nullptr)
        window = window->parent;
    return window;
}

// The root of the pointer's screen, and the pointer window (null before a sprite exists).
WindowNode* PointerWindow()
{
    return sprite.window;
}

// Falls back to climbing from the sprite's window when no pointer root is recorded; null means
// neither is known, and callers test for that before starting a chain.
WindowNode* PointerRoot()
{
    if (WindowNode* root = PointerRootWindow())
        return root;
    return sprite.window != nullptr ? RootOf(sprite.window) : nullptr;
}

// With None or PointerRoot there is no single focus window, so the root of each screen gets the
// event. Empty slots are passed over.
void SendOnEveryRoot(InputDevice* device, int type, int mode, int detail)
{
    if (rootWindows == nullptr)
        return;
    for (int i = 0; i < screenTable.screenCount && i < MaxScreens; ++i) {
        if (rootWindows[i] != nullptr)
            SendFocusEvent(device, type, mode, detail, rootWindows[i]);
    }
}

// The details of the events on every root for a focus of None or PointerRoot.
int RootDetail(const WindowNode* focus)
{
    return focus == FocusPointerRoot ? NotifyPointerRoot : NotifyDetailNone;
}

// The from and to focus is None or PointerRoot on at least one side.
void FocusOutFromNoWindow(InputDevice* device, WindowNode* from, int mode)
{
    // The Pointer chain precedes the root events so that FocusOut runs from the inside outwards;
    // the null stop carries it up through the root.
    if (from == FocusPointerRoot && PointerWindow() != nullptr)
        SendFocusOutChain(device, PointerWindow(), nullptr, mode, NotifyPointer, true);
    SendOnEveryRoot(device, FocusOut, mode, RootDetail(from));
}

// FocusIn Pointer on the windows below `focus` down to the pointer window, when the pointer
// lies inside the focus.
void FocusInTowardsPointer(InputDevice* device, WindowNode* focus, int mode)
{
    // IsAncestorOf is strict, so nothing is sent when the pointer window is the focus itself; that
    // window gets its own event from the caller.
    WindowNode* pointer = PointerWindow();
    if (pointer != nullptr && IsAncestorOf(focus, pointer))
        (void)SendFocusInChain(device, focus, pointer, nullptr, mode, NotifyPointer, false);
}

// FocusOut Pointer from the pointer window up to (not including) `focus` when the pointer
// lies inside it.
void FocusOutFromPointer(InputDevice* device, WindowNode* focus, int mode)
{
    WindowNode* pointer = PointerWindow();
    if (pointer != nullptr && IsAncestorOf(focus, pointer))
        SendFocusOutChain(device, pointer, focus, mode, NotifyPointer, false);
}

// True when the two are the same window or one lies above the other. Moves between a window and
// its ancestor use it to leave out the Pointer events when the pointer is on the inner window's
// own line.
bool RelatedToPointer(const WindowNode* window, const WindowNode* pointer)
{
    return pointer == window || IsAncestorOf(pointer, window) || IsAncestorOf(window, pointer);
}

// Grows the device's focus trace to hold `entries`; an allocation failure ends the server.
void EnsureTraceCapacity(FocusState* focus, std::int32_t entries)
{
    if (focus->traceSize >= entries)
        return;
    // FillFocusTrace writes through the result without a null check, so failure must not return
    // here. The flag is global, hence saved and restored around this one call.
    const bool wasAborting = abortOnAllocFailure;
    abortOnAllocFailure = true;
    void* grown = xreallocate(focus->trace, std::int64_t{entries + 1} * std::int64_t{sizeof(WindowNode*)});
    abortOnAllocFailure = wasAborting;
    focus->trace = static_cast<WindowNode**>(grown);
    // One slot is allocated beyond the request and counted: asking for 4 gives room for 5, so a
    // focus one level deeper needs no new allocation.
    focus->traceSize = entries + 1;
}

// Stores the path root first, with the focus window at traceGood - 1. That order lets
// RevertFocusFromWindow move the trace to an ancestor merely by lowering traceGood. A focus that
// is no window leaves an empty trace but keeps the buffer.
void FillFocusTrace(FocusState* focus)
{
    WindowNode* window = focus->window;
    if (!IsWindow(window)) {
        focus->traceGood = 0;
        return;
    }
    std::int32_t depth = 0;
    for (WindowNode* w = window; w != nullptr; w = w->parent)
        ++depth;
    EnsureTraceCapacity(focus, depth);
    // Filling from the back turns the upward walk into top-down order: for depth 3 the window
    // lands in slot 2, its parent in 1 and the root in 0.
    std::int32_t at = depth;
    for (WindowNode* w = window; w != nullptr; w = w->parent)
        focus->trace[--at] = w;
    focus->traceGood = depth;
}

int ChangeMode(const InputDevice* device)
{
    return device->grab != nullptr ? NotifyWhileGrabbed : NotifyNormal;
}

}  // namespace

// A window is not its own ancestor, and null on either side answers false, so callers that accept
// equality test for it separately.
bool IsAncestorOf(const WindowNode* a, const WindowNode* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    for (const WindowNode* w = b->parent; w != nullptr; w = w->parent) {
        if (w == a)
            return true;
    }
    return false;
}

int dixSetInputFocus(ClientRecord* client, InputDevice* device, std::uint32_t focusId, int revertTo,
                     std::uint32_t clientTime, bool followAllowed)
{
    // The clock has to be current before the client's time is converted and compared below, or a
    // valid recent time could look like the future.
    RefreshClockNow();
    if (revertTo != RevertToNone && revertTo != RevertToPointerRoot && revertTo != RevertToParent &&
        !(revertTo == RevertToFollowKeyboard && followAllowed)) {
        client->errorValue = static_cast<std::uint32_t>(revertTo);
        return BadValue;
    }
    if (device == nullptr || device->focus == nullptr)
        return BadMatch;
    const WideTimeStamp time = StampFromClientTime(clientTime);
    WindowNode* target = nullptr;
    bool follow = false;
    if (focusId == 0) {
        target = FocusNone;
    } else if (focusId == 1) {
        target = FocusPointerRoot;
    } else if (focusId == FocusFollowKeyboardId && followAllowed) {
        follow = true;
        const InputDevice* keyboard = inputDevices.coreKeyboard;
        // The keyboard's present focus is the target for the events, while the follow value is
        // what gets stored further down.
        target = keyboard != nullptr && keyboard->focus != nullptr ? keyboard->focus->window : FocusNone;
        // The core keyboard cannot follow itself: it keeps the focus it has.
        if (keyboard == device)
            follow = false;
    } else {
        target = LookupWindowById(focusId, client);
        if (target == nullptr)
            return BadWindow;
        // A window that is not realized cannot take the focus; RevertFocusFromWindow keeps the
        // same rule for the core keyboard when a window stops being realized.
        if (!IsRealized(target))
            return BadMatch;
    }
    FocusState* focus = device->focus;
    // Times later than now or earlier than the last change are ignored with success. With a last
    // change at 100 and a clock of 200, 99 and 201 do nothing, while 100 and 200 are accepted.
    if (TimeStampOrder(time, ClockNow) > 0 || TimeStampOrder(time, focus->time) < 0)
        return 0;
    // Must run before the fields change, because ResolvedFocus reads the old focus from them.
    GenerateFocusEvents(device, ResolvedFocus(device), target, ChangeMode(device));
    focus->time = time;
    focus->revert = revertTo;
    focus->window = follow ? FocusFollowKeyboard : target;
    FillFocusTrace(focus);
    if (follow)
        focus->traceGood = 0;
    return 0;
}

// Picks one of five cases: the new focus is no window, the old one is no window, the old lies
// inside the new, the new lies inside the old, or neither contains the other. In each, FocusOut
// events go from the inside outwards before FocusIn events go from the outside inwards. An
// unchanged focus sends nothing.
void GenerateFocusEvents(InputDevice* device, WindowNode* from, WindowNode* to, int mode)
{
    if (from == to)
        return;
    WindowNode* pointer = PointerWindow();
    if (!IsWindow(to)) {
        if (IsWindow(from)) {
            FocusOutFromPointer(device, from, mode);
            SendFocusEvent(device, FocusOut, mode, NotifyNonlinear, from);
            if (from->parent != nullptr)
                SendFocusOutChain(device, from->parent, nullptr, mode, NotifyNonlinearVirtual, true);
        } else {
            FocusOutFromNoWindow(device, from, mode);
        }
        SendOnEveryRoot(device, FocusIn, mode, RootDetail(to));
        // PointerRoot means keys go where the pointer is, so the windows from the pointer's root
        // down to the pointer window are told as well.
        if (to == FocusPointerRoot && pointer != nullptr && PointerRoot() != nullptr)
            (void)SendFocusInChain(device, PointerRoot(), pointer, nullptr, mode, NotifyPointer, true);
        return;
    }
    if (!IsWindow(from)) {
        FocusOutFromNoWindow(device, from, mode);
        if (to->parent != nullptr && PointerRoot() != nullptr)
            (void)SendFocusInChain(device, PointerRoot(), to->parent, nullptr, mode, NotifyNonlinearVirtual, true);
        SendFocusEvent(device, FocusIn, mode, NotifyNonlinear, to);
        FocusInTowardsPointer(device, to, mode);
        return;
    }
    if (IsAncestorOf(to, from)) {
        SendFocusEvent(device, FocusOut, mode, NotifyAncestor, from);
        // The windows strictly between the two get Virtual; `to` is left out because it receives
        // Inferior next.
        SendFocusOutChain(device, from->parent, to, mode, NotifyVirtual, false);
        SendFocusEvent(device, FocusIn, mode, NotifyInferior, to);
        // If the pointer is in another branch of `to`, keys there now reach it, so that branch is
        // told. On the line of `from` no Pointer events are sent.
        if (pointer != nullptr && !RelatedToPointer(from, pointer))
            FocusInTowardsPointer(device, to, mode);
        return;
    }
    if (IsAncestorOf(from, to)) {
        if (pointer != nullptr && !RelatedToPointer(to, pointer))
            FocusOutFromPointer(device, from, mode);
        SendFocusEvent(device, FocusOut, mode, NotifyInferior, from);
        (void)SendFocusInChain(device, from, to->parent, nullptr, mode, NotifyVirtual, false);
        SendFocusEvent(device, FocusIn, mode, NotifyAncestor, to);
        return;
    }
    // Null when the two lie on different screens: then both chains run to their roots.
    WindowNode* common = NearestCommonAncestor(from, to);
    // Pointer events below the old focus come first, then the old focus, then its ancestors. The
    // common ancestor is excluded from both chains, since the focus stays beneath it.
    FocusOutFromPointer(device, from, mode);
    SendFocusEvent(device, FocusOut, mode, NotifyNonlinear, from);
    if (from->parent != nullptr)
        SendFocusOutChain(device, from->parent, common, mode, NotifyNonlinearVirtual, false);
    if (to->parent != nullptr) {
        if (common != nullptr)
            (void)SendFocusInChain(device, common, to->parent, nullptr, mode, NotifyNonlinearVirtual, false);
        else
            (void)SendFocusInChain(device, RootOf(to), to->parent, nullptr, mode, NotifyNonlinearVirtual, true);
    }
    SendFocusEvent(device, FocusIn, mode, NotifyNonlinear, to);
    FocusInTowardsPointer(device, to, mode);
}

void SendFocusEvent(InputDevice* device, int type, int mode, int detail, WindowNode* window)
{
    FocusEventFields event{};
    event.code = static_cast<std::uint8_t>(type);
    event.detail = static_cast<std::uint8_t>(detail);
    event.event = window->drawable.id;
    event.mode = static_cast<std::uint8_t>(mode);
    (void)DeliverToWindowSelectors(window, &event, 1, FocusChangeMask, nullptr, 0);
    // A client that selects KeymapState gets the key state directly after FocusIn, so it knows
    // which keys were already down when the focus arrived.
    if (type != FocusIn || !(CombinedEventMask(window) & KeymapStateMask))
        return;
    KeymapNotifyFields keymap{};
    keymap.code = KeymapNotify;
    // The copy starts at the second byte because the event has no room for keycodes 0 to 7.
    // Without a key class the map stays all zero.
    if (device != nullptr && device->keys != nullptr)
        std::memcpy(keymap.keys, device->keys->down + 1, sizeof keymap.keys);
    (void)DeliverToWindowSelectors(window, &keymap, 1, KeymapStateMask, nullptr, 0);
}

void SendFocusOutChain(InputDevice* device, WindowNode* first, WindowNode* stop, int mode, int detail,
                       bool includeStop)
{
    for (WindowNode* w = first; w != nullptr; w = w->parent) {
        if (w == stop) {
            if (includeStop)
                SendFocusEvent(device, FocusOut, mode, detail, w);
            return;
        }
        SendFocusEvent(device, FocusOut, mode, detail, w);
    }
}

bool SendFocusInChain(InputDevice* device, WindowNode* ancestor, WindowNode* window, WindowNode* skip, int mode,
                      int detail, bool includeAncestor)
{
    // Top down needs the path: the tree's depth is a client's choice, so it is collected, not
    // recursed; without memory for it each step walks up again.
    int steps = 0;
    WindowNode* w = window;
    for (; w != nullptr && w != ancestor; w = w->parent)
        ++steps;
    // Running off the root without meeting the ancestor means the window is not below it, and this
    // is found before any event goes out. A null ancestor instead takes the chain from the root
    // down.
    if (w == nullptr && ancestor != nullptr)
        return false;
    // For a path R, A, B, C with ancestor R and window C, steps is 3; count is 4 with R included
    // and 3 without. A count of 0 is a chain with nothing between its ends and counts as success.
    const int count = steps + (ancestor != nullptr && includeAncestor ? 1 : 0);
    if (count == 0)
        return true;
    auto* path = static_cast<WindowNode**>(xalloc(std::int64_t{count} * std::int64_t{sizeof(WindowNode*)}));
    if (path != nullptr) {
        int at = count;
        for (WindowNode* v = window; at > 0; v = v->parent)
            path[--at] = v;
    }
    for (int i = 0; i < count; ++i) {
        WindowNode* target = nullptr;
        if (path != nullptr) {
            target = path[i];
        } else {
            target = window;
            // Finds the same window as path[i] would: with count 4, i = 0 climbs 3 parents and i =
            // 3 stays at the window. This costs time quadratic in the depth but needs no memory,
            // so the events still go out.
            for (int up = count - 1 - i; up > 0; --up)
                target = target->parent;
        }
        if (target != skip)
            SendFocusEvent(device, FocusIn, mode, detail, target);
    }
    xfree(path);
    return true;
}

int DeliverToFocus(InputDevice* device, void* event, WindowNode* pointerWindow, int count)
{
    WindowNode* focus = ResolvedFocus(device);
    if (focus == FocusNone)
        return 0;
    if (focus == FocusPointerRoot)
        return pointerWindow != nullptr ? PropagateDeviceEvent(pointerWindow, event, nullptr, nullptr, device, count)
                                        : 0;
    // With the pointer at or below the focus, the event first travels up from the pointer window,
    // with the focus as the stop. Zero deliveries fall through to the focus window itself, as does
    // a pointer outside the focus.
    if (pointerWindow != nullptr && (pointerWindow == focus || IsAncestorOf(focus, pointerWindow))) {
        const int deliveries = PropagateDeviceEvent(pointerWindow, event, nullptr, focus, device, count);
        if (deliveries != 0)
            return deliveries;
    }
    // The sent-event bit has to go before the type can index EventTypeMasks.
    const std::uint8_t type = static_cast<std::uint8_t*>(event)[0] & ~SentEventBit;
    FillEventWindowFields(event, focus, 0, true);
    return DeliverToWindowSelectors(focus, event, count, EventTypeMasks[type], nullptr, 0);
}

// Acts just on the core keyboard, and only if its focus is exactly this window; a root is ignored,
// having no parent to revert to. The time of the last change is left alone, so later requests are
// still ordered against the last accepted one.
void RevertFocusFromWindow(WindowNode* window)
{
    InputDevice* keyboard = inputDevices.coreKeyboard;
    if (keyboard == nullptr || keyboard->focus == nullptr || keyboard->focus->window != window ||
        window->parent == nullptr)
        return;
    FocusState* focus = keyboard->focus;
    const int mode = ChangeMode(keyboard);
    switch (focus->revert) {
    case RevertToParent: {
        WindowNode* parent = window->parent;
        // Climbs past ancestors that are not realized, stopping at the root at the latest. Each
        // step drops one trace entry and the line after the loop drops the window's own: from
        // depth 5 with one unrealized parent, traceGood goes 5, 4, 3, the depth of the grandparent
        // that is chosen.
        while (parent->parent != nullptr && !IsRealized(parent)) {
            parent = parent->parent;
            if (focus->traceGood > 0)
                --focus->traceGood;
        }
        if (focus->traceGood > 0)
            --focus->traceGood;
        GenerateFocusEvents(keyboard, window, parent, mode);
        focus->window = parent;
        // The revert mode is used up by this one step: if the chosen parent goes away too, the
        // focus becomes None.
        focus->revert = RevertToNone;
        break;
    }
    case RevertToPointerRoot:
        GenerateFocusEvents(keyboard, window, FocusPointerRoot, mode);
        focus->window = FocusPointerRoot;
        focus->traceGood = 0;
        break;
    // Any remaining revert mode ends with no focus, and the emptied trace leaves no ancestors to
    // look along.
    default:
        GenerateFocusEvents(keyboard, window, FocusNone, mode);
        focus->window = FocusNone;
        focus->traceGood = 0;
        break;
    }
}
