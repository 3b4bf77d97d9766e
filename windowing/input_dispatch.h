#pragma once

// Key and pointer processing: the core devices' delivering input procedures. They stamp each
// event with the server's time and the state before it, keep the devices' key, modifier and
// button state, handle the lock keys Windows reports as toggles, let a press activate a
// passive grab, and deliver through the active grab, the focus or the pointer window.

#include <cstdint>

struct InputDevice;

void DispatchKeyboardEvent(std::uint8_t* events, InputDevice* keyboard, int count);
void DispatchPointerEvent(std::uint8_t* events, InputDevice* pointer, int count);
