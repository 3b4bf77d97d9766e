#pragma once

// The X keyboard is the Windows keyboard: key messages become KeyPress and KeyRelease events
// of key code ((scan code + 7) AND 0xFF, OR 0x80 for an extended key), the lock keys of Windows
// and of X are kept in step, and pass keys go to Windows for its system keys.

#include <cstdint>

#include "windowing/input_device.h"

struct Keymap;

// The X modifier bits the keymap in force defines; every queued key event's state is masked
// with it. Keymap loads only add bits.
extern std::uint8_t ModifierMask;
// Key codes of the map in force; 0 where it has no such key.
extern std::uint8_t CapsLockKeycode;
extern std::uint8_t NumLockKeycode;
extern std::uint8_t ScrollLockKeycode;
extern std::uint8_t ShiftKeycode;
extern std::uint8_t ModeSwitchKeycode;
extern std::uint8_t SpaceKeycode;
// The X modifier bits of the modifier keys held down.
extern std::uint8_t CurrentModifiers;
// The time base of synthetic key events.
extern std::uint32_t SyntheticKeyTime;

// Key codes that Windows handles as toggles (the lock keys), and those of them that are on:
// bit k%8 of byte k/8 for key code k. Key processing flips the second set.
extern std::uint8_t ToggleKeys[32];
extern std::uint8_t ToggleKeysOn[32];
// The control last given to KeyboardControlProc, clamped; auto-repeat reads it.
extern KeyboardControl CurrentKeyboardControl;

std::uint8_t KeycodeFromKeyMessage(std::int32_t lParam);
// Shift, Lock (Caps Lock toggled on), Control and Mod1 from the Windows key state (256
// bytes), masked with ModifierMask.
std::uint16_t ModifierStateFromKeys(std::uint8_t keycode, const std::uint8_t* keyState);

// Queues a key event of the map's key codes; one outside the map in force is traced and
// dropped, as clients are only ever sent key codes of the map.
void QueueKeyEvent(std::uint8_t type, std::uint8_t keycode, std::uint32_t time, std::uint16_t state);

// A key message of a server window (virtual key, lParam with the scan code in bits 16 to
// 23): 1 when Windows must see it too, 0 when consumed.
int OnKeyDown(std::uint32_t virtualKey, std::int32_t lParam);
int OnKeyUp(std::uint32_t virtualKey, std::int32_t lParam);

// The keymap file of the configuration, or the built-in map. The compose table is replaced.
void LoadKeymapFile(Keymap* keymap);
// The core keyboard's lock and modifier state brought in line with Windows'.
void SyncToggleKeys();
// WM_SETFOCUS of a server window: the message time and the Windows lock toggles.
void SampleToggleKeys();
void RestoreNumLockState();
void RestoreCapsLockState();
void RestoreScrollLockState();

int KeyboardDeviceProc(InputDevice* device, int request);
void KeyboardControlProc(InputDevice* device, KeyboardControl* control);
void RingBell(int volume, InputDevice* device, KeyboardControl* control, int bellClass);
// The device layer's legal-modifier test: every key may be a modifier.
bool AcceptAnyModifier(std::uint8_t keycode, InputDevice* device);
