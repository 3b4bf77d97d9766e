#pragma once

// FIXME: a record of the events given to a window's clients and offered to single clients,
// kept beside their delivery so that the tests of the layers that send events can read them
// without clients; it goes once those tests read client output.

#include <cstdint>

struct ClientRecord;
struct WindowNode;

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
