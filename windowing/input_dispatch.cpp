#include "windowing/input_dispatch.h"

#include <cstring>

#include "server/os/log.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "shell/event/input_devices.h"
#include "windowing/events.h"
#include "windowing/focus.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/frozen_input.h"
#include "windowing/grabs.h"

namespace {

constexpr int StateOffset = offsetof(DeviceEventFields, state);
constexpr int RootXOffset = 20;
constexpr int RootYOffset = 22;
constexpr std::uint16_t ButtonStateBits = 0x1F00;
constexpr int LastStateButton = 5;

bool BitSet(const std::uint8_t* bits, int index)
{
    return (bits[index >> 3] & (1u << (index & 7))) != 0;
}

void SetBit(std::uint8_t* bits, int index)
{
    bits[index >> 3] = static_cast<std::uint8_t>(bits[index >> 3] | (1u << (index & 7)));
}

void ClearBit(std::uint8_t* bits, int index)
{
    bits[index >> 3] = static_cast<std::uint8_t>(bits[index >> 3] & ~(1u << (index & 7)));
}

const char* ToggleStatus(int key)
{
    return BitSet(ToggleKeysOn, key) ? "On" : "Off";
}

// The time and state every device event starts with; replayed events had their times fixed
// when they were queued.
void StampEvent(std::uint8_t* event)
{
    if (!ReplayingFrozenEvents())
        TakeInputEventTime(event);
    const std::uint16_t state = PointerAndModifierState();
    std::memcpy(event + StateOffset, &state, sizeof state);
}

void PutLogicalPosition(std::uint8_t* event)
{
    const auto x = static_cast<std::int16_t>(sprite.logical.x);
    const auto y = static_cast<std::int16_t>(sprite.logical.y);
    std::memcpy(event + RootXOffset, &x, sizeof x);
    std::memcpy(event + RootYOffset, &y, sizeof y);
}

void ForgetMotionHint()
{
    SetMotionHintWindow(nullptr);
}

bool AutoRepeats(const KeyState* keys, int key)
{
    return CurrentKeyboardControl.autoRepeat != 0 && BitSet(CurrentKeyboardControl.autoRepeats, key) &&
           keys->modifierMap[key] == 0;
}

// False when the press goes no further.
bool PressKey(std::uint8_t* events, InputDevice* keyboard, int count)
{
    KeyState* keys = keyboard->keys;
    const int key = events[1];
    if (BitSet(ToggleKeys, key)) {
        TraceLogF(TraceWindowsEvents, "Toggle key %d down, status %s\n", key, ToggleStatus(key));
        if (BitSet(ToggleKeysOn, key)) {
            ClearBit(ToggleKeysOn, key);
            return false;
        }
        SetBit(ToggleKeysOn, key);
    }
    if (BitSet(keys->down, key)) {
        if (AutoRepeats(keys, key)) {
            events[0] = KeyRelease;
            keyboard->currentInput(events, keyboard, count);
            events[0] = KeyPress;
            keyboard->currentInput(events, keyboard, count);
        }
        return false;
    }
    ForgetMotionHint();
    SetBit(keys->down, key);
    keys->prevState = keys->state;
    for (int m = 0; m < 8; ++m) {
        if (keys->modifierMap[key] & (1u << m)) {
            ++keys->modifierKeyCount[m];
            keys->state = static_cast<std::uint16_t>(keys->state | (1u << m));
        }
    }
    if (keyboard->grab == nullptr && TryPassiveGrabs(keyboard, events, 0, count)) {
        keyboard->activatingKey = static_cast<std::uint8_t>(key);
        return false;
    }
    return true;
}

// False when the release goes no further; *grabEnds when it ends a passive grab.
bool ReleaseKey(std::uint8_t* events, InputDevice* keyboard, bool* grabEnds)
{
    KeyState* keys = keyboard->keys;
    const int key = events[1];
    if (BitSet(ToggleKeys, key)) {
        TraceLogF(TraceWindowsEvents, "Toggle key %d up, status %s\n", key, ToggleStatus(key));
        // A lock key stays down in the key state while its lock is on.
        if (BitSet(ToggleKeysOn, key))
            return false;
    }
    if (!BitSet(keys->down, key))
        return false;
    ForgetMotionHint();
    ClearBit(keys->down, key);
    keys->prevState = keys->state;
    for (int m = 0; m < 8; ++m) {
        if (!(keys->modifierMap[key] & (1u << m)))
            continue;
        if (--keys->modifierKeyCount[m] <= 0) {
            keys->modifierKeyCount[m] = 0;
            keys->state = static_cast<std::uint16_t>(keys->state & ~(1u << m));
        }
    }
    *grabEnds = keyboard->grab != nullptr && keyboard->fromPassiveGrab != 0 && key == keyboard->activatingKey;
    return true;
}

std::uint16_t StateBitOf(int logicalButton)
{
    return logicalButton >= 1 && logicalButton <= LastStateButton
               ? static_cast<std::uint16_t>(0x100u << (logicalButton - 1))
               : std::uint16_t{0};
}

// Button-motion selections receive motion while their buttons are down.
void RecomputeMotionFilter(const ButtonState* buttons)
{
    EventTypeMasks[MotionNotify] = buttons->state | buttons->motionMask | PointerMotionMask;
}

// False when the press goes no further.
bool PressButton(std::uint8_t* events, InputDevice* pointer, int count)
{
    ButtonState* buttons = pointer->buttons;
    const int button = events[1];
    ForgetMotionHint();
    // A press of a button that is down already (a lost release, or a client's fake input) is
    // counted once, so that its one release brings the count back.
    if (!BitSet(buttons->down, button))
        ++buttons->buttonsDown;
    buttons->motionMask = ButtonMotionMask;
    SetBit(buttons->down, button);
    const int mapped = buttons->map[button];
    events[1] = static_cast<std::uint8_t>(mapped);
    if (mapped == 0)
        return false;
    buttons->state = static_cast<std::uint16_t>(buttons->state | StateBitOf(mapped));
    RecomputeMotionFilter(buttons);
    return !(pointer->grab == nullptr && TryPassiveGrabs(pointer, events, 0, count));
}

bool ReleaseButton(std::uint8_t* events, InputDevice* pointer, bool* grabEnds)
{
    ButtonState* buttons = pointer->buttons;
    const int button = events[1];
    // Without its press (lost from a full queue, or a client's fake input) the release would
    // wrap the count and leave button motion selected for good.
    if (!BitSet(buttons->down, button)) {
        TraceLogF(TraceWindowsEvents, "Release of button %d that is not down dropped\n", button);
        return false;
    }
    ForgetMotionHint();
    if (--buttons->buttonsDown == 0)
        buttons->motionMask = 0;
    ClearBit(buttons->down, button);
    const int mapped = buttons->map[button];
    events[1] = static_cast<std::uint8_t>(mapped);
    buttons->state = static_cast<std::uint16_t>(buttons->state & ~StateBitOf(mapped));
    // Also for a disabled button: the count may have reached 0, and button motion must stop.
    RecomputeMotionFilter(buttons);
    if (mapped == 0)
        return false;
    *grabEnds = pointer->grab != nullptr && pointer->fromPassiveGrab != 0 && (buttons->state & ButtonStateBits) == 0;
    return true;
}

}  // namespace

void DispatchKeyboardEvent(std::uint8_t* events, InputDevice* keyboard, int count)
{
    StampEvent(events);
    PutLogicalPosition(events);
    bool grabEnds = false;
    if (keyboard->keys == nullptr)
        return;
    switch (events[0]) {
    case KeyPress:
        if (!PressKey(events, keyboard, count))
            return;
        break;
    case KeyRelease:
        if (!ReleaseKey(events, keyboard, &grabEnds))
            return;
        break;
    default:
        // A client's fake input may carry any type byte; it must not end the server.
        TraceLogF(TraceWindowsEvents, "Keyboard event of type %d dropped\n", events[0]);
        return;
    }
    if (keyboard->grab != nullptr)
        (void)DeliverToGrab(events, keyboard, grabEnds, count);
    else
        (void)DeliverToFocus(keyboard, events, sprite.window, count);
    if (grabEnds && keyboard->deactivateGrab != nullptr)
        keyboard->deactivateGrab(keyboard);
}

void DispatchPointerEvent(std::uint8_t* events, InputDevice* pointer, int count)
{
    StampEvent(events);
    bool grabEnds = false;
    switch (events[0]) {
    case MotionNotify:
        // A motion that changed the pointer window was told by the crossing events.
        if (!TrackSpriteMotion(events))
            return;
        break;
    case ButtonPress:
        PutLogicalPosition(events);
        if (pointer->buttons == nullptr || !PressButton(events, pointer, count))
            return;
        break;
    case ButtonRelease:
        PutLogicalPosition(events);
        if (pointer->buttons == nullptr || !ReleaseButton(events, pointer, &grabEnds))
            return;
        break;
    default:
        TraceLogF(TraceWindowsEvents, "Pointer event of type %d dropped\n", events[0]);
        return;
    }
    if (pointer->grab != nullptr)
        (void)DeliverToGrab(events, pointer, grabEnds, count);
    else if (sprite.window != nullptr)
        (void)PropagateDeviceEvent(sprite.window, events, nullptr, nullptr, pointer, count);
    if (grabEnds && pointer->deactivateGrab != nullptr)
        pointer->deactivateGrab(pointer);
}
