#pragma once

// FIXME: stand-ins until key and button processing, grabs and frozen-event replay exist. The
// core devices' delivering procedures keep the server's time from the events and let pointer
// motion move the sprite and reach the clients; every other event is dropped with a trace
// line. No device is ever frozen, so nothing is replayed.

#include <cstdint>

#include "windowing/timestamps.h"

struct InputDevice;

void DispatchKeyboardEvent(std::uint8_t* events, InputDevice* keyboard, int count);
void DispatchPointerEvent(std::uint8_t* events, InputDevice* pointer, int count);
// The queueing procedure of a frozen device.
void QueueFrozenEvent(std::uint8_t* events, InputDevice* device, int count);
bool ReplayingFrozenEvents();
// The time of the event being replayed.
WideTimeStamp ReplayEventTime();
