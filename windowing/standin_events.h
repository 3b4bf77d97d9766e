#pragma once

// FIXME: stand-in for event selection and delivery, which is not written yet: events go to
// the client's output as they are, or through the event swappers for a client of the other
// byte order.

#include <cstdint>

struct ClientRecord;

void ResetEventState();
void WriteClientEvents(ClientRecord* client, int count, const void* events);
