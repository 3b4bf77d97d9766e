#pragma once

// The shell's pointer device, and the start of both devices (the keyboard is keyboard.h).

#include <cstdint>

#include "shell/event/keyboard.h"
#include "server/protocol/wire.h"
#include "windowing/input_device.h"

struct ScreenRecord;

// Creates the core pointer and keyboard of this generation.
void ntfbInitInputDevices(int argc, char** argv);
int PointerDeviceProc(InputDevice* device, int request);
// The pointer's motion history from start up to (not including) stop, as 8-byte records into
// a buffer of MotionBufferSize records; the number copied.
int ReadMotionHistory(InputDevice* device, void* buffer, std::uint32_t start, std::uint32_t stop,
                      ScreenRecord* screen);
std::int32_t MotionBufferSize();
// Queue ButtonPress and ButtonRelease of an X button.
void generateButtonDownEvent(int button);
void generateButtonUpEvent(int button);
