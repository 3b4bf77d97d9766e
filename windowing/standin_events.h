#pragma once

// FIXME: stand-in for event selection and delivery, which is not written yet: only the
// writing of events to one client is here.

#include <cstdint>

struct ClientRecord;

void ResetEventState();
// Runs the event-write hook, then writes the 32-byte events; each event of a client of the
// other byte order is swapped through the event swap table first (one of a type without a
// swap function is dropped with a trace line).
void WriteClientEvents(ClientRecord* client, int count, const void* events);
