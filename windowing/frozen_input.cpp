/*
 * Holds back input of devices frozen by synchronous grabs and delivers it once they thaw. Grab
 * code and ApplyAllowEvents change a device's syncState and freezingGrab, then RecomputeFreezes
 * derives the frozen flag from both and swaps the device's input procedure between delivering and
 * queueing. Queued events share one list in frozenInput across devices, so their relative order
 * survives. The same call then replays a saved press, if one is pending, before the queue, and
 * finally confines the sprite again. A change to syncState or freezingGrab therefore has no effect
 * on delivery until RecomputeFreezes has run.
 */
#include "windowing/frozen_input.h"

#include <cstring>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "server/resource.h"
#include "windowing/events.h"
#include "windowing/focus.h"
#include "windowing/grabs.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

FrozenInput frozenInput = {};

namespace {

constexpr int EventBytes = 32;
constexpr int TimeOffset = 4;
constexpr int RootXOffset = 20;
constexpr int RootYOffset = 22;

// Copies the field out with memcpy because an event is a plain byte buffer, which need not be
// aligned for a 32-bit read.
std::uint32_t EventTime(const std::uint8_t* event)
{
    std::uint32_t time = 0;
    std::memcpy(&time, event + TimeOffset, sizeof time);
    return time;
}

std::int16_t Int16At(const std::uint8_t* event, int offset)
{
    std::int16_t value = 0;
    std::memcpy(&value, event + offset, sizeof value);
    return value;
}

bool GrabbedBy(const InputDevice* device, const ClientRecord* client)
{
    return device->grab != nullptr && ClientIndexOfId(device->grab->resourceId) == client->index;
}

// Ownership is judged by the client index inside the grab's resource id, so two different grabs of
// one client count as the same owner.
bool HeldBy(const GrabEntry* grab, const ClientRecord* client)
{
    return grab != nullptr && ClientIndexOfId(grab->resourceId) == client->index;
}

void DropFreezingGrabOf(InputDevice* device, const ClientRecord* client)
{
    if (HeldBy(device->freezingGrab, client))
        device->freezingGrab = nullptr;
}

// Reads the frozen flag, not syncState, so the answer is current only after RecomputeFreezes has
// refreshed the flags.
bool SomeDeviceThawed()
{
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
        if (!d->frozen)
            return true;
    }
    return false;
}

// The saved press goes to the passive grabs below the grab window that ended, or, when none
// takes it (or the window is no longer on the pointer's way), where it would have gone without
// the grab.
void ReplaySavedEvent(InputDevice* device)
{
    const int count = device->savedCount;
    if (device->savedEvents == nullptr || count <= 0)
        return;
    // Activating a grab may save new events over the ones replayed.
    auto* events = static_cast<std::uint8_t*>(xalloc(std::int64_t{count} * EventBytes));
    if (events == nullptr)
        return;
    std::memcpy(events, device->savedEvents, static_cast<std::size_t>(count) * EventBytes);
    // Published before anything is delivered, so that code reached from here can ask
    // ReplayEventTime for the time of the press and not the present time.
    frozenInput.replayTime = {ClockNow.months, EventTime(events)};
    WindowNode* window = WindowAtPoint(Int16At(events, RootXOffset), Int16At(events, RootYOffset));
    bool grabbed = false;
    for (int i = 0; i < spriteTrace.count; ++i) {
        if (spriteTrace.windows[i] == frozenInput.replayWindow) {
            // The search starts one window below the one whose grab ended, otherwise the same grab
            // would take the press again. With replayWindow at index 2 of the trace, the grabs are
            // tried from index 3.
            grabbed = TryPassiveGrabs(device, events, i + 1, count);
            break;
        }
    }
    if (!grabbed) {
        if (device->focus != nullptr)
            (void)DeliverToFocus(device, events, window, count);
        else if (window != nullptr)
            (void)PropagateDeviceEvent(window, events, nullptr, nullptr, device, count);
    }
    xfree(events);
}

void ReconfineSprite()
{
    InputDevice* pointer = inputDevices.corePointer;
    GrabEntry* grab = pointer != nullptr ? pointer->grab : nullptr;
    if (grab != nullptr && grab->confineWindow != nullptr) {
        // A position on another screen means nothing on the confining window's screen, so it
        // starts from the origin before being confined.
        if (grab->confineWindow->drawable.screen != sprite.physical.screen) {
            sprite.physical.x = 0;
            sprite.physical.y = 0;
        }
        ConfineSpriteToWindow(grab->confineWindow, true, true);
    } else if (WindowNode* root = PointerRootWindow()) {
        ConfineSpriteToWindow(root, true, false);
    }
    ChooseSpriteCursor();
}

}  // namespace

// A device can be frozen for two independent reasons: a grab on another device holds it through
// freezingGrab, or its own grab has brought syncState to SyncFrozenNoEvent or above. Thawing it
// needs both cleared.
bool DeviceIsFrozen(const InputDevice* device)
{
    return device->freezingGrab != nullptr || device->syncState >= SyncFrozenNoEvent;
}

void SetDeviceFrozen(InputDevice* device, bool frozen)
{
    device->frozen = frozen ? 1 : 0;
    device->currentInput = frozen ? device->queueInput : device->deliverInput;
}

// The device's grab must already be set, since its resource id is compared and it becomes the
// freezingGrab of the others. An asynchronous mode releases only what the same client froze; a
// freeze by another client's grab stays.
void SetGrabSyncModes(InputDevice* device, int thisMode, int otherMode)
{
    GrabEntry* grab = device->grab;
    if (thisMode == GrabModeAsync) {
        device->syncState = SyncThawed;
        if (device->freezingGrab != nullptr &&
            ClientIndexOfId(device->freezingGrab->resourceId) == ClientIndexOfId(grab->resourceId))
            device->freezingGrab = nullptr;
    } else {
        device->syncState = SyncFrozenNoEvent;
    }
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
        if (d == device)
            continue;
        if (otherMode == GrabModeAsync) {
            if (d->freezingGrab != nullptr &&
                ClientIndexOfId(d->freezingGrab->resourceId) == ClientIndexOfId(grab->resourceId))
                d->freezingGrab = nullptr;
        } else {
            d->freezingGrab = grab;
        }
    }
    RecomputeFreezes();
}

void RecomputeFreezes()
{
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next)
        SetDeviceFrozen(d, DeviceIsFrozen(d));
    // Delivery during a replay can start and end grabs, which come back here: they only
    // recompute the flags.
    if (frozenInput.replaying || (frozenInput.replayDevice == nullptr && frozenInput.head == nullptr))
        return;
    frozenInput.replaying = true;
    if (InputDevice* device = frozenInput.replayDevice) {
        // Cleared before the replay so that the saved press is delivered once, even if delivery
        // comes back here.
        frozenInput.replayDevice = nullptr;
        ReplaySavedEvent(device);
    }
    if (SomeDeviceThawed())
        ReplayQueuedEvents();
    frozenInput.replaying = false;
    ReconfineSprite();
}

void ReplayQueuedEvents()
{
    // Each round starts again from the oldest record, because delivering one event can freeze or
    // thaw devices. With a queue of key K1 (keyboard frozen), press P1 and release P2, P1 is taken
    // first; if it freezes the pointer, P2 stays queued behind K1.
    while (SomeDeviceThawed()) {
        QueuedInputEvent** link = &frozenInput.head;
        QueuedInputEvent* previous = nullptr;
        while (*link != nullptr && (*link)->device->frozen) {
            previous = *link;
            link = &(*link)->next;
        }
        QueuedInputEvent* record = *link;
        if (record == nullptr)
            return;
        *link = record->next;
        // When the removed record was the only one, previous is null and the queue becomes
        // properly empty at both ends.
        if (frozenInput.last == record)
            frozenInput.last = previous;
        // Motion is queued with the coordinates it arrived with, so it is constrained here, under
        // the grabs in force at replay.
        if (record->events[0] == MotionNotify)
            ConstrainVirtualPointer(record->events, &record->screen, nullptr);
        frozenInput.replayTime = {record->months, EventTime(record->events)};
        // The record is already unlinked, so the procedure may queue further events. It must not
        // keep the events pointer, which is freed on return.
        record->device->currentInput(record->events, record->device, record->count);
        xfree(record);
    }
}

void QueueFrozenEvent(std::uint8_t* events, InputDevice* device, int count)
{
    TakeInputEventTime(events);
    if (events[0] == MotionNotify) {
        sprite.physical.x = Int16At(events, RootXOffset);
        sprite.physical.y = Int16At(events, RootYOffset);
        QueuedInputEvent* last = frozenInput.last;
        // Only the newest record may absorb the motion, so motion never moves across a press or
        // key queued in between. Motions to (10,10) and then (12,15) leave one record, at (12,15)
        // with the later time.
        if (last != nullptr && last->events[0] == MotionNotify && last->screen == sprite.physical.screen) {
            // Four bytes cover both 16-bit root coordinates.
            std::memcpy(last->events + RootXOffset, events + RootXOffset, 4);
            std::memcpy(last->events + TimeOffset, events + TimeOffset, 4);
            last->months = ClockNow.months;
            return;
        }
    }
    const std::int64_t eventBytes = std::int64_t{count} * EventBytes;
    auto* record = static_cast<QueuedInputEvent*>(xalloc(std::int64_t{sizeof(QueuedInputEvent)} + eventBytes));
    // When memory runs out the event is dropped and the queue stays as it was.
    if (record == nullptr)
        return;
    record->next = nullptr;
    record->device = device;
    record->screen = sprite.physical.screen;
    record->months = ClockNow.months;
    record->events = reinterpret_cast<std::uint8_t*>(record + 1);
    record->count = count;
    std::memcpy(record->events, events, static_cast<std::size_t>(eventBytes));
    if (frozenInput.last != nullptr)
        frozenInput.last->next = record;
    else
        frozenInput.head = record;
    frozenInput.last = record;
}

void SaveFrozenEvents(InputDevice* device, const std::uint8_t* events, int count)
{
    if (count > device->savedCount || device->savedEvents == nullptr) {
        // The result is used without a null test, so the flag is raised for this one allocation
        // and then put back.
        const bool wasAborting = abortOnAllocFailure;
        abortOnAllocFailure = true;
        device->savedEvents =
            static_cast<std::uint8_t*>(xreallocate(device->savedEvents, std::int64_t{count} * EventBytes));
        abortOnAllocFailure = wasAborting;
    }
    std::memcpy(device->savedEvents, events, static_cast<std::size_t>(count) * EventBytes);
    device->savedCount = count;
}

// Works in two steps: a survey of the other devices gathers the client's latest grab time and who
// holds what frozen, then the action is applied. The request is ignored unless this client is what
// freezes the device, by its own grab or through a grab on another device.
void ApplyAllowEvents(ClientRecord* client, WideTimeStamp time, InputDevice* device, int action)
{
    const bool thisGrabbed = GrabbedBy(device, client);
    WideTimeStamp grabTime = thisGrabbed ? device->grabTime : WideTimeStamp{0, 0};
    bool freezingIsClients = false;
    // Stays true only if each other active device is frozen under this client's grab or held by
    // its freezingGrab; with no other device it is true.
    bool othersFrozen = true;
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
        if (d == device)
            continue;
        if (GrabbedBy(d, client)) {
            if (TimeStampOrder(d->grabTime, grabTime) > 0)
                grabTime = d->grabTime;
            if (device->freezingGrab == d->grab)
                freezingIsClients = true;
            if (d->syncState < SyncFrozenNoEvent)
                othersFrozen = false;
        } else if (!HeldBy(d->freezingGrab, client)) {
            othersFrozen = false;
        }
    }
    if (!((thisGrabbed && device->syncState >= SyncFrozenNoEvent) || freezingIsClients))
        return;
    // Accepted times run from the client's latest grab to now, both included. With a grab at 500
    // and the clock at 900, 450 and 950 are ignored.
    if (TimeStampOrder(time, ClockNow) > 0 || TimeStampOrder(time, grabTime) < 0)
        return;
    switch (action) {
    case AllowReplay:
        if (thisGrabbed && device->syncState == SyncFrozenWithEvent) {
            DropFreezingGrabOf(device, client);
            frozenInput.replayDevice = device;
            // Must be read while the device still has its grab. RecomputeFreezes picks up the
            // replay device and window, so both are set before the deactivation.
            frozenInput.replayWindow = device->grab->window;
            device->deactivateGrab(device);
            frozenInput.replayDevice = nullptr;
        }
        break;
    case AllowThaw:
        if (thisGrabbed)
            device->syncState = SyncThawed;
        DropFreezingGrabOf(device, client);
        RecomputeFreezes();
        break;
    case AllowFreezeNextEvent:
        if (thisGrabbed) {
            // This state lies below SyncFrozenNoEvent, so the device counts as thawed and its
            // queued events flow again.
            device->syncState = SyncFreezeNextEvent;
            DropFreezingGrabOf(device, client);
            RecomputeFreezes();
        }
        break;
    case AllowThawAll:
    case AllowFreezeAllNextEvent:
        if (!othersFrozen)
            break;
        // Devices the client has not grabbed lose its freezing grab too, so that both go on
        // until the next event under one of its grabs.
        for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
            if (GrabbedBy(d, client))
                d->syncState = action == AllowThawAll ? SyncThawed : SyncFreezeBothNextEvent;
            DropFreezingGrabOf(d, client);
        }
        RecomputeFreezes();
        break;
    default:
        break;
    }
}

bool ReplayingFrozenEvents()
{
    return frozenInput.replaying;
}

// Keeps the time of the last replayed event after the replay ends, so it is meaningful only while
// ReplayingFrozenEvents is true.
WideTimeStamp ReplayEventTime()
{
    return frozenInput.replayTime;
}

// Each record and its events are one block, so one free releases both. The reset also clears last,
// which would otherwise point at freed memory.
void DiscardFrozenInput()
{
    while (QueuedInputEvent* record = frozenInput.head) {
        frozenInput.head = record->next;
        xfree(record);
    }
    frozenInput = {};
}
