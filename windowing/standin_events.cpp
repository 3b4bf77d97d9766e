#include "windowing/standin_events.h"

#include "server/reply.h"

void ResetEventState()
{
}

void WriteClientEvents(ClientRecord* client, int count, const void* events)
{
    WriteBytesToClient(client, count * 32, events);
}
