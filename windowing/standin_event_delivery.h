#pragma once

// FIXME: stand-in for offering events to one client, which event delivery will provide. It
// keeps what would have been sent (and what the structure-event stand-in would have
// delivered) so that the layers that send events can be checked, and writes the offered
// events to a client with a connection.

#include <cstdint>

struct ClientRecord;
struct GrabEntry;
struct WindowNode;

// 1 when the client took the events, 0 when it is absent or gone.
int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t mask, std::uint32_t filter,
                       GrabEntry* grab);

// What would have gone out: one entry per 32-byte event, with the client it was offered to
// (null for events given to a window's clients) and the window it was given to (null for
// events offered to one client).
struct StandinSentEvent {
    ClientRecord* client;
    WindowNode* window;
    std::uint8_t bytes[32];
};
void RecordStandinEvents(ClientRecord* client, WindowNode* window, const void* events, int count);
int StandinSentEventCount();
const StandinSentEvent& StandinSentEventAt(int index);
void ClearStandinSentEvents();
