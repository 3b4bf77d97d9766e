#include "windowing/standin_events.h"

#include "server/client.h"
#include "server/dispatch.h"
#include "server/reply.h"

namespace {

constexpr int EventBytes = 32;
constexpr std::uint8_t SentEventFlag = 0x80;

}  // namespace

void ResetEventState()
{
}

void WriteClientEvents(ClientRecord* client, int count, const void* events)
{
    if (!client->swapped) {
        WriteBytesToClient(client, count * EventBytes, events);
        return;
    }
    const auto* event = static_cast<const std::uint8_t*>(events);
    for (int i = 0; i < count; ++i, event += EventBytes) {
        // Zeroed, so that the bytes an event's type leaves unused go out as zeros.
        std::uint8_t swapped[EventBytes] = {};
        eventSwapTable[event[0] & ~SentEventFlag](event, swapped);
        WriteBytesToClient(client, EventBytes, swapped);
    }
}
