/*
 * Logs and drops events for a frozen device, and reports no replay, with a zero time.
 */
#include "windowing/standin_input_dispatch.h"

#include "server/os/log.h"

void QueueFrozenEvent(std::uint8_t* events, InputDevice*, int)
{
    TraceLogF(TraceWindowsEvents, "Event type %d of a frozen device dropped\n", events[0]);
}

bool ReplayingFrozenEvents()
{
    return false;
}

WideTimeStamp ReplayEventTime()
{
    return {0, 0};
}
