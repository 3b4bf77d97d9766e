#pragma once

// The shell's keyboard and pointer devices.

#include <cstdint>

struct InputDevice;
struct KeyboardControl;

// Creates the core pointer and keyboard of this generation.
void ntfbInitInputDevices(int argc, char** argv);
int PointerDeviceProc(InputDevice* device, int request);
int KeyboardDeviceProc(InputDevice* device, int request);
void KeyboardControlProc(InputDevice* device, KeyboardControl* control);
void RingBell(int volume, InputDevice* device, KeyboardControl* control, int bellClass);
std::int32_t MotionBufferSize();
void ToggleKeys();
