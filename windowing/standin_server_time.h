#pragma once

// FIXME: stand-in for server time, which is being written elsewhere: the clock is the
// millisecond counter with a count of its wraps; no input moves it.

#include <cstdint>

struct WideTimeStamp {
    std::uint32_t months;  // wraps of the millisecond counter
    std::uint32_t milliseconds;
};

extern WideTimeStamp ClockNow;

// -1 when a is earlier than b, 1 when later, 0 when equal.
int TimeStampOrder(WideTimeStamp a, WideTimeStamp b);
// A time a client sent (0 is CurrentTime) placed within half a wrap of ClockNow.
WideTimeStamp StampFromClientTime(std::uint32_t clientTime);
// Never moves ClockNow back.
void RefreshClockNow();
