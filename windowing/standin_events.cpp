/*
 * Sends a batch of events to one client: the hooks see it first, unswapped, then it goes out in
 * one write or, for a swapped client, event by event through the swap table.
 */
#include "windowing/standin_events.h"

#include <cstring>

#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/log.h"
#include "server/reply.h"

namespace {

constexpr int EventSize = 32;

}  // namespace

void ResetEventState()
{
}

void WriteClientEvents(ClientRecord* client, int count, const void* events)
{
    if (count <= 0 || events == nullptr)
        return;
    if (EventWriteCallbacks != nullptr) {
        EventWriteCallbackData data{client, events, count};
        RunCallbackChain(&EventWriteCallbacks, &data);
    }
    if (!client->swapped) {
        WriteBytesToClient(client, count * EventSize, events);
        return;
    }
    const auto* event = static_cast<const std::uint8_t*>(events);
    for (int i = 0; i < count; ++i, event += EventSize) {
        // The top bit marks events sent with SendEvent, so it is masked off before indexing: 0x8C
        // gives 12.
        const int type = event[0] & 0x7F;
        const EventSwapProc swap = eventSwapTable[type];
        // The fatal placeholder stays out of the client's reach: such an event is dropped.
        if (swap == nullptr || swap == static_cast<EventSwapProc>(SwapNotImplemented)) {
            TraceLogF(TraceErrors, "no swapped form of event type %d for client %d\n", type, client->index);
            continue;
        }
        // Swapping into a zeroed copy leaves the caller's events unchanged and any byte the swap
        // function skips defined.
        std::uint8_t swapped[EventSize] = {};
        swap(event, swapped);
        WriteBytesToClient(client, EventSize, swapped);
    }
}
