#pragma once

// FIXME(#35): stand-ins until synchronous grabs freeze devices: no device is ever frozen, so
// nothing is queued or replayed.

#include <cstdint>

#include "windowing/timestamps.h"

struct InputDevice;

// The queueing procedure of a frozen device.
void QueueFrozenEvent(std::uint8_t* events, InputDevice* device, int count);
bool ReplayingFrozenEvents();
// The time of the event being replayed.
WideTimeStamp ReplayEventTime();
