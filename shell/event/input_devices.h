#pragma once

// The shell's keyboard and pointer devices.

#include <cstdint>

struct InputDevice;
struct KeyboardControl;
struct ScreenRecord;

// Bytes of one motion history record as the core pointer hands it out: time, x, y.
constexpr int MotionRecordBytes = 8;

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
void ToggleKeys();
