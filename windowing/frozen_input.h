#pragma once

// Synchronous grabs: each device's synchronisation state, the switch between delivering and
// queueing its events while it is frozen, the queue of frozen events (motion compressed),
// AllowEvents, and the replay of a frozen press through the passive grabs below the grab.

#include <cstdint>

#include "windowing/timestamps.h"

struct ClientRecord;
struct InputDevice;
struct ScreenRecord;
struct WindowNode;

// A device's synchronisation states.
constexpr int SyncNotGrabbed = 0;
constexpr int SyncThawed = 1;
constexpr int SyncFreezeNextEvent = 3;
constexpr int SyncFreezeBothNextEvent = 4;
constexpr int SyncFrozenNoEvent = 5;
constexpr int SyncFrozenWithEvent = 6;

// The actions AllowEvents maps its modes to.
constexpr int AllowReplay = 0;
constexpr int AllowThaw = 1;
constexpr int AllowThawAll = 2;
constexpr int AllowFreezeNextEvent = 3;
constexpr int AllowFreezeAllNextEvent = 4;

// One queued frozen event; its 32-byte events follow it in the same block.
struct QueuedInputEvent {
    QueuedInputEvent* next;
    InputDevice* device;
    ScreenRecord* screen;  // the physical pointer screen when it was queued
    std::uint32_t months;
    std::uint8_t* events;
    int count;
};

struct FrozenInput {
    QueuedInputEvent* head;  // oldest first
    QueuedInputEvent* last;
    InputDevice* replayDevice;
    WindowNode* replayWindow;
    bool replaying;
    WideTimeStamp replayTime;
};
extern FrozenInput frozenInput;

bool DeviceIsFrozen(const InputDevice* device);
void SetDeviceFrozen(InputDevice* device, bool frozen);
// After a grab started; modes are GrabModeSync or GrabModeAsync.
void SetGrabSyncModes(InputDevice* device, int thisMode, int otherMode);
void RecomputeFreezes();
void ApplyAllowEvents(ClientRecord* client, WideTimeStamp time, InputDevice* device, int action);
// The queueing input procedure of every device.
void QueueFrozenEvent(std::uint8_t* events, InputDevice* device, int count);
void ReplayQueuedEvents();
// Keeps copies of the events that froze the device.
void SaveFrozenEvents(InputDevice* device, const std::uint8_t* events, int count);
bool ReplayingFrozenEvents();
// The time of the event being replayed.
WideTimeStamp ReplayEventTime();
// Frees every queued event and forgets the replay.
void DiscardFrozenInput();
