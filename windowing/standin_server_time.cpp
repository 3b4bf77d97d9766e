/*
 * Keeps a clock of milliseconds and counted wraps, orders such stamps, and widens 32-bit client
 * times against ClockNow.
 */
#include "windowing/standin_server_time.h"

#include "server/os/wait.h"

WideTimeStamp ClockNow = {0, 0};

namespace {

constexpr std::uint32_t HalfWrap = 0x80000000u;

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
    // A gap above half the range means the other side of a wrap: with ClockNow {3, 100}, client
    // time 0xFFFFFFF0 becomes {2, 0xFFFFFFF0}.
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
