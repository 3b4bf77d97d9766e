#include "windowing/standin_input_dispatch.h"

#include <cstring>

#include "server/os/log.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"

namespace {

constexpr int StateOffset = 28;

// The state an event carries: the buttons and modifiers before the event's own change.
void StampState(std::uint8_t* event)
{
    const std::uint16_t state = PointerAndModifierState();
    std::memcpy(event + StateOffset, &state, sizeof state);
}

}  // namespace

void DispatchKeyboardEvent(std::uint8_t* events, InputDevice*, int)
{
    // Replayed events had their times fixed when they were queued.
    if (!ReplayingFrozenEvents())
        TakeInputEventTime(events);
    TraceLogF(TraceWindowsEvents, "Keyboard event type %d dropped: keys are not processed yet\n", events[0]);
}

void DispatchPointerEvent(std::uint8_t* events, InputDevice* pointer, int count)
{
    if (!ReplayingFrozenEvents())
        TakeInputEventTime(events);
    StampState(events);
    if (events[0] != MotionNotify || pointer->grab != nullptr) {
        TraceLogF(TraceWindowsEvents, "Pointer event type %d dropped: buttons and grabs are not processed yet\n",
                  events[0]);
        return;
    }
    // A motion that changed the pointer window was told by the crossing events.
    if (!TrackSpriteMotion(events))
        return;
    if (sprite.window != nullptr)
        (void)PropagateDeviceEvent(sprite.window, events, nullptr, nullptr, pointer, count);
}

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
