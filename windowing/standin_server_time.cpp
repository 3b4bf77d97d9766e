#include "windowing/standin_server_time.h"

#include <cstring>

#include "server/client.h"
#include "server/os/wait.h"
#include "windowing/standin_events.h"

WideTimeStamp ClockNow = {0, 0};

namespace {

constexpr std::uint32_t HalfWrap = 0x80000000u;
constexpr int EventSize = 32;

}  // namespace

int TimeStampOrder(WideTimeStamp a, WideTimeStamp b)
{
    if (a.months != b.months)
        return a.months < b.months ? -1 : 1;
    if (a.milliseconds != b.milliseconds)
        return a.milliseconds < b.milliseconds ? -1 : 1;
    return 0;
}

WideTimeStamp StampFromClientTime(std::uint32_t clientTime)
{
    if (clientTime == 0)
        return ClockNow;
    WideTimeStamp stamp{ClockNow.months, clientTime};
    if (clientTime > ClockNow.milliseconds && clientTime - ClockNow.milliseconds > HalfWrap)
        --stamp.months;
    else if (clientTime < ClockNow.milliseconds && ClockNow.milliseconds - clientTime > HalfWrap)
        ++stamp.months;
    return stamp;
}

void RefreshClockNow()
{
    WideTimeStamp now{ClockNow.months, CurrentTimeMillis()};
    if (now.milliseconds < ClockNow.milliseconds)
        ++now.months;
    if (TimeStampOrder(now, ClockNow) > 0)
        ClockNow = now;
}

int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t, std::uint32_t, GrabEntry*)
{
    if (client == nullptr || client->gone != 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(events);
    const auto sequence = static_cast<std::uint16_t>(client->sequence);
    for (int i = 0; i < count; ++i)
        std::memcpy(bytes + i * EventSize + 2, &sequence, sizeof sequence);
    WriteClientEvents(client, count, events);
    return 1;
}
