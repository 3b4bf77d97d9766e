#pragma once

// What an in-process server writes to its clients, collected per client slot instead of being
// sent, for tests to read replies and events back. Install the collector while a test runs.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "server/client.h"
#include "server/reply.h"

namespace ovx::test {

using Event = std::array<std::uint8_t, 32>;

inline std::map<int, std::vector<std::uint8_t>>& CollectedOutput()
{
    static std::map<int, std::vector<std::uint8_t>> output;
    return output;
}

inline int CollectOutput(ClientRecord* client, std::int32_t count, const void* bytes)
{
    auto& out = CollectedOutput()[client->index];
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), b, b + count);
    return count;
}

inline void CollectClientOutput()
{
    clientOutputProc = CollectOutput;
    CollectedOutput().clear();
}

inline void StopCollectingClientOutput()
{
    clientOutputProc = nullptr;
    CollectedOutput().clear();
}

inline void ClearClientOutput()
{
    CollectedOutput().clear();
}

// The events among a stream of a client's output: replies (type 1, 32 bytes and as many more
// 4-byte units as their length field says) are left out, errors and events kept.
inline std::vector<Event> EventsOfOutput(const std::vector<std::uint8_t>& bytes, bool swapped = false)
{
    std::vector<Event> events;
    std::size_t at = 0;
    while (at + 32 <= bytes.size()) {
        if (bytes[at] == 1) {
            std::uint32_t units = 0;
            std::memcpy(&units, bytes.data() + at + 4, sizeof units);
            if (swapped)
                units = __builtin_bswap32(units);
            at += 32 + std::size_t{units} * 4;
            continue;
        }
        Event event{};
        std::memcpy(event.data(), bytes.data() + at, event.size());
        events.push_back(event);
        at += 32;
    }
    return events;
}

// The events collected for a client, which stay collected.
inline std::vector<Event> CollectedEvents(int client)
{
    return EventsOfOutput(CollectedOutput()[client]);
}

// The events collected for a client, forgetting its output.
inline std::vector<Event> TakeCollectedEvents(int client)
{
    std::vector<Event> events = CollectedEvents(client);
    CollectedOutput()[client].clear();
    return events;
}

}  // namespace ovx::test
