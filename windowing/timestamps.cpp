/*
 * Keeps server time as a wrap count plus milliseconds, advanced from the counter or from device
 * events. ReadClock only computes a candidate, and the refresh functions decide whether to store
 * it. Device events move the clock to their own time, after one that lies behind has been fixed.
 */
#include "windowing/timestamps.h"

#include <cstring>

#include "render/input/input_queue.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"

WideTimeStamp ClockNow = {0, 0};
WideTimeStamp LastInputTime = {0, 0};

namespace {

constexpr std::uint32_t HalfWrap = 0x80000000u;
constexpr std::uint32_t WrapThreshold = 300000;  // 5 minutes
constexpr int EventTimeOffset = offsetof(DeviceEventFields, time);

WideTimeStamp ReadClock()
{
    WideTimeStamp now{ClockNow.months, CurrentTimeMillis()};
    // A reading below the last one means that the counter has wrapped.
    if (now.milliseconds < ClockNow.milliseconds)
        ++now.months;
    return now;
}

std::uint32_t EventTime(const std::uint8_t* event)
{
    std::uint32_t time = 0;
    std::memcpy(&time, event + EventTimeOffset, sizeof time);
    return time;
}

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
    // With ClockNow {3, 0xFFFFFFF0}, client time 100 lies more than half the range below, so it
    // becomes {4, 100}.
    if (clientTime > ClockNow.milliseconds && clientTime - ClockNow.milliseconds > HalfWrap)
        --stamp.months;
    else if (clientTime < ClockNow.milliseconds && ClockNow.milliseconds - clientTime > HalfWrap)
        ++stamp.months;
    return stamp;
}

void RefreshClockNow()
{
    // Read before the queue is processed: the events may move ClockNow past this reading, and the
    // comparison below then keeps the later time.
    const WideTimeStamp now = ReadClock();
    if (InputEventsPending())
        ProcessQueuedInput();
    if (TimeStampOrder(now, ClockNow) > 0)
        ClockNow = now;
}

void RefreshClockNowIfIdle()
{
    const WideTimeStamp now = ReadClock();
    if (!InputEventsPending())
        ClockNow = now;
}

void FixEventTime(std::uint8_t* event)
{
    const std::uint32_t time = EventTime(event);
    // With the clock at 500000, an event at 400000 is rewritten to 500000, while one at 100000 is
    // 400000 behind, keeps its time and raises the wrap count.
    if (ClockNow.milliseconds - time <= WrapThreshold)
        std::memcpy(event + EventTimeOffset, &ClockNow.milliseconds, sizeof ClockNow.milliseconds);
    else
        ++ClockNow.months;
}

void TakeInputEventTime(std::uint8_t* event)
{
    if (EventTime(event) < ClockNow.milliseconds)
        FixEventTime(event);
    // Read again because the fix may have rewritten the event's time.
    ClockNow.milliseconds = EventTime(event);
    LastInputTime = {ClockNow.months, ClockNow.milliseconds};
}

void ResetServerTime()
{
    ClockNow = {0, CurrentTimeMillis()};
    LastInputTime = ClockNow;
}
