/*
 * Buffers input events in a ring until the dispatch loop is ready to hand them to the keyboard or
 * pointer device. Queueing writes at tail and draining takes from head, so the two differ exactly
 * while events wait, and miInputQueueInit installs them as the pending check. Each entry carries
 * the screen current when it was queued; when that differs from the one being processed, draining
 * moves the pointer there instead of delivering the event. miInputQueueInit has to run in each
 * server generation, since draining discards everything while the recorded generation is out of
 * date.
 */
#include "render/input/input_queue.h"

#include <cstring>

#include "render/pointer/mi_pointer.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/screen_saver.h"
#include "windowing/sprite.h"

InputEventQueue inputQueue = {};
const volatile std::int32_t* pendingInputFirst = nullptr;
const volatile std::int32_t* pendingInputSecond = nullptr;

namespace {

constexpr int EventTimeOffset = offsetof(DeviceEventFields, time);
constexpr int RootXOffset = offsetof(DeviceEventFields, rootX);
constexpr int RootYOffset = offsetof(DeviceEventFields, rootY);
// An event this little before the queue's start was taken before the generation began: it
// gets the start time, so that event times do not run backwards across the start.
constexpr std::uint32_t EarlyEventWindow = 10000;

// The generation the queue was set up in: events left from an earlier one name devices and
// screens that are gone.
std::uint32_t queueGeneration = 0;

int Next(int index)
{
    return (index + 1) % InputQueueSize;
}

}  // namespace

void SetPendingInputCheck(const volatile std::int32_t* first, const volatile std::int32_t* second)
{
    pendingInputFirst = first;
    pendingInputSecond = second;
}

bool miInputQueueInit(InputDevice* keyboard, InputDevice* pointer)
{
    inputQueue.head = 0;
    inputQueue.tail = 0;
    inputQueue.startTime = CurrentTimeMillis();
    inputQueue.keyboard = keyboard;
    inputQueue.pointer = pointer;
    ScreenRecord* first = screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
    inputQueue.queueingScreen = first;
    inputQueue.processingScreen = first;
    inputQueue.lastWasMotion = 0;
    queueGeneration = serverGeneration;
    SetPendingInputCheck(&inputQueue.head, &inputQueue.tail);
    return true;
}

void miQueueInputEvent(const std::uint8_t* event)
{
    const bool motion = event[0] == MotionNotify;
    const int tail = inputQueue.tail;
    int slot;
    // The previous motion is overwritten only while it still waits; with head = tail it has been
    // taken already. At tail 0 the entry before is 255. Merging needs no free entry, so it also
    // works on a full queue.
    if (motion && inputQueue.lastWasMotion && inputQueue.head != tail) {
        slot = tail == 0 ? InputQueueSize - 1 : tail - 1;
    } else {
        // Returning here leaves lastWasMotion alone, so it still describes the entry before tail.
        if (Next(tail) == inputQueue.head)
            return;
        slot = tail;
        inputQueue.tail = Next(tail);
    }
    inputQueue.lastWasMotion = motion ? 1 : 0;
    InputQueueEntry& entry = inputQueue.ring[slot];
    std::memcpy(entry.event, event, InputEventBytes);
    std::uint32_t time;
    std::memcpy(&time, entry.event + EventTimeOffset, sizeof time);
    // The subtraction is unsigned: with a start of 50000, a time of 49000 gives 1000 and is
    // replaced, while 51000 wraps to a huge value and is kept.
    if (inputQueue.startTime - time < EarlyEventWindow)
        std::memcpy(entry.event + EventTimeOffset, &inputQueue.startTime, sizeof inputQueue.startTime);
    entry.screen = inputQueue.queueingScreen;
}

void miSwitchEventScreen(ScreenRecord* screen, bool fromCore)
{
    inputQueue.queueingScreen = screen;
    // Setting both screens keeps the next drain from treating this event source's switch as a
    // change.
    if (fromCore)
        inputQueue.processingScreen = screen;
}

void miDrainInputQueue()
{
    if (queueGeneration != serverGeneration) {
        inputQueue.head = inputQueue.tail;
        return;
    }
    while (inputQueue.head != inputQueue.tail) {
        if (ScreenSaverMode == 0)
            SwitchScreenSaver(ScreenSaverOff, 0);
        const InputQueueEntry& entry = inputQueue.ring[inputQueue.head];
        if (entry.screen != inputQueue.processingScreen) {
            inputQueue.processingScreen = entry.screen;
            const int x = GetInt16(entry.event, RootXOffset);
            const int y = GetInt16(entry.event, RootYOffset);
            ScreenRecord* screen = entry.screen;
            // The screen and position were read before head moves, because the slot may be
            // refilled from then on. The event is used up by the switch.
            inputQueue.head = Next(inputQueue.head);
            SetPointerScreen(screen, x, y);
            continue;
        }
        // The entry is copied out before head moves on: the handlers may queue more events,
        // which can then reuse its slot.
        std::uint8_t event[InputEventBytes];
        std::memcpy(event, entry.event, InputEventBytes);
        inputQueue.head = Next(inputQueue.head);
        // The sent-event bit is masked only to choose the device; the handler receives the byte
        // unchanged.
        const int type = event[0] & ~SentEventBit;
        InputDevice* device = type == KeyPress || type == KeyRelease ? inputQueue.keyboard : inputQueue.pointer;
        if (device != nullptr && device->currentInput != nullptr)
            device->currentInput(event, device, 1);
    }
}

void ProcessQueuedInput()
{
    // Draining comes first, so one sprite update covers all the motion just processed.
    miDrainInputQueue();
    miUpdatePointerSprite();
}
