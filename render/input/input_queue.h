#pragma once

// The input event queue: keyboard and mouse events arrive from the Windows message handlers
// while the server waits for messages, where they must not be processed. They are kept here as
// 32-byte X events, each with its screen, and the dispatch loop drains them between requests.
// Consecutive pointer motion shares one entry; a full queue refuses events.

#include <cstdint>

#include "server/protocol/wire.h"

struct InputDevice;
struct ScreenRecord;

constexpr int InputQueueSize = 256;
constexpr int InputEventBytes = EventSize;

struct InputQueueEntry {
    std::uint8_t event[InputEventBytes];  // type in byte 0, time at 4, root x and y at 20 and 22
    ScreenRecord* screen;
};

// Empty when head = tail, full when (tail + 1) mod 256 = head: at most 255 events.
struct InputEventQueue {
    volatile std::int32_t head;  // the next entry to take
    volatile std::int32_t tail;  // the next free entry
    std::uint32_t startTime;  // CurrentTimeMillis when the queue was set up
    std::uint8_t lastWasMotion;  // the entry before tail holds a MotionNotify
    InputQueueEntry ring[InputQueueSize];
    InputDevice* keyboard;  // takes KeyPress and KeyRelease
    InputDevice* pointer;  // takes every other type
    ScreenRecord* queueingScreen;  // stamped on new entries
    ScreenRecord* processingScreen;  // of the events being processed
};
extern InputEventQueue inputQueue;

// Empties the queue for the generation's core devices and makes the dispatch loop watch it.
bool miInputQueueInit(InputDevice* keyboard, InputDevice* pointer);
// Queues a copy of a 32-byte event; a full queue drops it.
void miQueueInputEvent(const std::uint8_t* event);
void miSwitchEventScreen(ScreenRecord* screen, bool fromCore);
// Hands every queued event, also those queued meanwhile, to its device's input procedure.
void miDrainInputQueue();
// The dispatch loop's entry when input is pending: drains the queue, then brings the device
// cursor up to date.
void ProcessQueuedInput();

// Input is pending while the two words differ.
void SetPendingInputCheck(const volatile std::int32_t* first, const volatile std::int32_t* second);
// The words SetPendingInputCheck installed (null until then).
extern const volatile std::int32_t* pendingInputFirst;
extern const volatile std::int32_t* pendingInputSecond;
// The dispatch loop asks between any two requests: it stays inline.
[[nodiscard]] inline bool InputEventsPending()
{
    return pendingInputFirst != nullptr && pendingInputSecond != nullptr && *pendingInputFirst != *pendingInputSecond;
}
