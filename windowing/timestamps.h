#pragma once

// Server time: X timestamps are 32-bit millisecond counts that wrap, so the server keeps a
// count of wraps beside them to order times across a wrap. The clock only moves forward.

#include <cstdint>

struct WideTimeStamp {
    std::uint32_t months;  // wraps of the millisecond counter
    std::uint32_t milliseconds;
};

extern WideTimeStamp ClockNow;
// The time of the last device event.
extern WideTimeStamp LastInputTime;

// -1 when a is earlier than b, 1 when later, 0 when equal.
int TimeStampOrder(WideTimeStamp a, WideTimeStamp b);
// A time a client sent (0 is CurrentTime) placed within half a wrap of ClockNow.
WideTimeStamp StampFromClientTime(std::uint32_t clientTime);
// Reads the clock after processing pending input; never moves ClockNow back.
void RefreshClockNow();
// Sets ClockNow from the clock unless input is pending (its events carry later times).
void RefreshClockNowIfIdle();
// The time field (bytes 4 to 7) of a device event behind ClockNow: a time up to 5 minutes
// behind takes the server's time, one further behind is taken as a wrap of the counter.
void FixEventTime(std::uint8_t* event);
// Moves the clock to a device event's time, fixing the time first when it lies behind.
void TakeInputEventTime(std::uint8_t* event);
// ClockNow and LastInputTime at the start of a generation.
void ResetServerTime();
