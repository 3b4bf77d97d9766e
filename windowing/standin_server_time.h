#pragma once

// FIXME: stand-in for server time and one-client event offering, which are being written
// elsewhere: the clock is the millisecond counter with a count of its wraps, and an offered
// event is always taken and written to the client.

#include <cstdint>

struct ClientRecord;
struct GrabEntry;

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

// The number of clients that took the events (here always 1).
int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t mask, std::uint32_t filter,
                       GrabEntry* grab);
