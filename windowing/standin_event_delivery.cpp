/*
 * Appends copies of reported events to one process-wide list, in call order, to be read back by
 * index until cleared.
 */
#include "windowing/standin_event_delivery.h"

#include <cstring>
#include <vector>


namespace {

std::vector<StandinSentEvent> sentEvents;
// A running server never reads the record: it is kept bounded.
constexpr std::size_t MaxKeptEvents = 65536;

}  // namespace

void RecordStandinEvents(ClientRecord* client, WindowNode* window, const void* events, int count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(events);
    // The whole list goes, not just its oldest entries: with 65530 kept, a batch of 10 leaves only
    // those 10, indexed from 0.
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
    // Recording more events or clearing the list can invalidate this reference.
    return sentEvents[static_cast<std::size_t>(index)];
}

void ClearStandinSentEvents()
{
    sentEvents.clear();
}
