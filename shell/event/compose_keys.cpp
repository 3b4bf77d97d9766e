#include "shell/event/compose_keys.h"

#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "shell/compose/compose_table.h"
#include "shell/event/keyboard.h"

std::int32_t PendingComposeDown = 0;
std::int32_t PendingComposeUp = 0;
bool DropNextKeyRelease = false;

namespace {

constexpr std::int32_t ShiftIndexBit = 1;
constexpr std::int32_t ModeSwitchIndexBit = 2;

// A synthetic event: each one a millisecond after the one before, so that the events keep
// their order without running ahead of the clock.
void Send(std::uint8_t type, std::uint8_t keycode, std::uint16_t state)
{
    ++SyntheticKeyTime;
    QueueKeyEvent(type, keycode, SyntheticKeyTime, state);
}

// The dead key on its own, with the Shift and Mode_switch presses its index asks for around
// it; a modifier the map has no key for is left out of the state too.
void SendDeadKeyAlone(std::int32_t index, std::uint16_t state)
{
    const auto deadKey = static_cast<std::uint8_t>(index / 4);
    const bool shift = (index & ShiftIndexBit) != 0 && ShiftKeycode != 0;
    const bool modeSwitch = (index & ModeSwitchIndexBit) != 0 && ModeSwitchKeycode != 0;
    if (shift) {
        state = static_cast<std::uint16_t>(state | ShiftMask);
        Send(KeyPress, ShiftKeycode, state);
    }
    if (modeSwitch) {
        state = static_cast<std::uint16_t>(state | Mod5Mask);
        Send(KeyPress, ModeSwitchKeycode, state);
    }
    Send(KeyPress, deadKey, state);
    Send(KeyRelease, deadKey, state);
    if (shift)
        Send(KeyRelease, ShiftKeycode, state);
    if (modeSwitch)
        Send(KeyRelease, ModeSwitchKeycode, state);
    // The dead key's release was consumed; with the key sent whole, no later release may
    // complete its sequence.
    PendingComposeUp = 0;
    DropNextKeyRelease = true;
}

}  // namespace

std::int32_t ComposeKeyIndex(std::uint8_t keycode)
{
    std::int32_t index = keycode * 4;
    if ((CurrentModifiers & ShiftMask) != 0)
        index |= ShiftIndexBit;
    if (ModeSwitchKeycode != 0 && (CurrentModifiers & Mod5Mask) != 0)
        index |= ModeSwitchIndexBit;
    return IsComposeKey(ComposeTable, index) ? index : 0;
}

void ComposePressStep(std::uint8_t keycode, std::uint32_t time, const std::uint8_t* keyState)
{
    const std::int32_t pending = PendingComposeDown;
    if (pending == 0) {
        const std::int32_t index = ComposeKeyIndex(keycode);
        if (index != 0) {
            PendingComposeDown = index;
            return;
        }
        QueueKeyEvent(KeyPress, keycode, time, ModifierStateFromKeys(keycode, keyState));
        return;
    }
    const int result = LookupComposeResult(ComposeTable, pending, keycode);
    SyntheticKeyTime = time;
    const std::uint16_t deadKeyState = ModifierStateFromKeys(static_cast<std::uint8_t>(pending / 4), keyState);
    if (result != 0) {
        keycode = static_cast<std::uint8_t>(result);
    } else if (const std::int32_t index = ComposeKeyIndex(keycode); index != 0) {
        PendingComposeDown = index;
        return;
    } else {
        SendDeadKeyAlone(pending, deadKeyState);
    }
    if (keycode != SpaceKeycode)
        Send(KeyPress, keycode, ModifierStateFromKeys(keycode, keyState));
    if (result != 0 && (pending & (ShiftIndexBit | ModeSwitchIndexBit)) != 0)
        Send(KeyRelease, keycode, deadKeyState);
    PendingComposeDown = 0;
}

void ComposeReleaseStep(std::uint8_t keycode, std::uint32_t time, const std::uint8_t* keyState)
{
    const std::int32_t pending = PendingComposeUp;
    if (pending == 0) {
        const std::int32_t index = ComposeKeyIndex(keycode);
        if (index != 0) {
            PendingComposeUp = index;
            return;
        }
        QueueKeyEvent(KeyRelease, keycode, time, ModifierStateFromKeys(keycode, keyState));
        return;
    }
    const int result = LookupComposeResult(ComposeTable, pending, keycode);
    if (result != 0) {
        keycode = static_cast<std::uint8_t>(result);
    } else if (const std::int32_t index = ComposeKeyIndex(keycode); index != 0) {
        PendingComposeUp = index;
        return;
    }
    if (keycode != SpaceKeycode) {
        SyntheticKeyTime = time;
        QueueKeyEvent(KeyRelease, keycode, time, ModifierStateFromKeys(keycode, keyState));
    }
    PendingComposeUp = 0;
}
