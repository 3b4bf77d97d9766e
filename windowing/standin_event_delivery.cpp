#include "windowing/standin_event_delivery.h"

#include <cstring>
#include <vector>

#include "server/client.h"
#include "windowing/standin_events.h"

namespace {

std::vector<StandinSentEvent> sentEvents;
// A running server never reads the record: it is kept bounded.
constexpr std::size_t MaxKeptEvents = 65536;

}  // namespace

int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t, std::uint32_t, GrabEntry*)
{
    if (client == nullptr || client->gone != 0 || count <= 0)
        return 0;
    RecordStandinEvents(client, nullptr, events, count);
    // A connected client gets them too: the selection requests relay events between clients.
    if (client->connection != nullptr) {
        auto* bytes = static_cast<std::uint8_t*>(events);
        const auto sequence = static_cast<std::uint16_t>(client->sequence);
        for (int i = 0; i < count; ++i)
            std::memcpy(bytes + 32 * i + 2, &sequence, sizeof sequence);
        WriteClientEvents(client, count, events);
    }
    return 1;
}

void RecordStandinEvents(ClientRecord* client, WindowNode* window, const void* events, int count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(events);
    if (sentEvents.size() + static_cast<std::size_t>(count) > MaxKeptEvents)
        sentEvents.clear();
    for (int i = 0; i < count; ++i) {
        StandinSentEvent event{client, window, {}};
        std::memcpy(event.bytes, bytes + 32 * i, sizeof event.bytes);
        sentEvents.push_back(event);
    }
}

int StandinSentEventCount()
{
    return static_cast<int>(sentEvents.size());
}

const StandinSentEvent& StandinSentEventAt(int index)
{
    return sentEvents[static_cast<std::size_t>(index)];
}

void ClearStandinSentEvents()
{
    sentEvents.clear();
}
