#pragma once

// The shell's keyboard and pointer devices.

#include <cstdint>

#include "server/protocol/wire.h"
#include "windowing/input_device.h"

struct ScreenRecord;

// Creates the core pointer and keyboard of this generation.
void ntfbInitInputDevices(int argc, char** argv);
int PointerDeviceProc(InputDevice* device, int request);
int KeyboardDeviceProc(InputDevice* device, int request);
void KeyboardControlProc(InputDevice* device, KeyboardControl* control);
void RingBell(int volume, InputDevice* device, KeyboardControl* control, int bellClass);
// The pointer's motion history from start up to (not including) stop, as 8-byte records into
// a buffer of MotionBufferSize records; the number copied.
int ReadMotionHistory(InputDevice* device, void* buffer, std::uint32_t start, std::uint32_t stop,
                      ScreenRecord* screen);
std::int32_t MotionBufferSize();
// The mouse moved to x, y of the X screen.
void OnMouseMove(int x, int y);
// A key message of the main window (virtual key, lParam with the scan code in bits 16 to 23):
// queues KeyPress or KeyRelease; 1 when Windows must see the message too, 0 when consumed.
int OnKeyDown(std::uint32_t virtualKey, std::int32_t lParam);
int OnKeyUp(std::uint32_t virtualKey, std::int32_t lParam);
// Queue ButtonPress and ButtonRelease of an X button.
void generateButtonDownEvent(int button);
void generateButtonUpEvent(int button);

// Key codes that Windows handles as toggles (the lock keys), and those of them that are on:
// bit k%8 of byte k/8 for key code k. Key processing flips the second set.
extern std::uint8_t ToggleKeys[32];
extern std::uint8_t ToggleKeysOn[32];
// The control last given to KeyboardControlProc, clamped; auto-repeat reads it.
extern KeyboardControl CurrentKeyboardControl;
