#pragma once

// FIXME: stand-in for event selection and delivery, which is not written yet: events go to
// the client's output as they are, which is right for every client admitted so far (none of
// the other byte order).

#include <cstdint>

struct ClientRecord;

void ResetEventState();
void WriteClientEvents(ClientRecord* client, int count, const void* events);
