#include <cstring>

#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/log.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "windowing/events.h"

namespace {

bool HasSwapper(EventSwapProc swapper)
{
    return swapper != nullptr && swapper != static_cast<EventSwapProc>(SwapNotImplemented);
}

}  // namespace

void WriteClientEvents(ClientRecord* client, int count, const void* events)
{
    if (count <= 0)
        return;
    if (EventWriteCallbacks != nullptr) {
        EventWriteCallbackData data{client, events, count};
        RunCallbackChain(&EventWriteCallbacks, &data);
    }
    if (!client->swapped) {
        WriteBytesToClient(client, count * EventSize, events);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(events);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* event = bytes + std::int64_t{i} * EventSize;
        const int type = event[0] & 0x7F;
        const EventSwapProc swapper = eventSwapTable[type];
        // An event type nobody can swap must not end the server: only this client misses it.
        if (!HasSwapper(swapper)) {
            TraceLogF(TraceErrors, "Event of type %d not swapped for client %d, dropped\n", type, client->index);
            continue;
        }
        // Swappers leave unused bytes alone; none of the server's memory may reach the client.
        std::uint8_t swapped[EventSize] = {};
        swapper(event, swapped);
        WriteBytesToClient(client, EventSize, swapped);
    }
}
