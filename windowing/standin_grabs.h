#pragma once

// FIXME(#35): stand-ins for the grab procedures that key and button processing call: no passive
// grab exists, so none activates, and no active grab exists to deliver to (the devices' grab
// procedures are unset, so no automatic grab starts either).

#include <cstdint>

struct InputDevice;

// Looks along the pointer's (or the focus's) trace from `startIndex` for a passive grab that
// the press activates; true when one did.
bool TryPassiveGrabs(InputDevice* device, std::uint8_t* event, int startIndex, int count);
// Delivers the events under the device's active grab; the number of deliveries.
int DeliverToGrab(std::uint8_t* event, InputDevice* device, bool grabEnds, int count);
