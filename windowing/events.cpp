/*
 * Decides which clients get an event and keeps the masks that decide it. A window stores its
 * owner's mask apart from the other clients' records, and changing a selection runs
 * RecomputeDeliverableMasks, so that the summary in the whole subtree stays right. Device events
 * climb through the parents in PropagateDeviceEvent, structure events go out through
 * NotifyWindowClients, and both meet in DeliverToWindowSelectors, which offers the event to one
 * client after another through OfferEventToClient. Along this path window fields, sequence number
 * and hint flag are written into the caller's buffer.
 */
#include "windowing/events.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "server/client.h"
#include "server/os/connection.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/focus.h"
#include "windowing/frozen_input.h"
#include "windowing/grabs.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

namespace {

constexpr int StringClientNotOnEventList = 263;
constexpr std::uint32_t Unselectable = 0x80000000;

// Device event fields, and the event window of structure events.
constexpr int DetailOffset = offsetof(DeviceEventFields, detail);
constexpr int SequenceOffset = offsetof(DeviceEventFields, sequence);
// NotifyWindowClients writes through this one offset for several event types, so their layouts
// must all keep the field in the same place.
constexpr int WindowFieldOffset = offsetof(DestroyNotifyFields, event);
constexpr int RootOffset = offsetof(DeviceEventFields, root);
constexpr int EventWindowOffset = offsetof(DeviceEventFields, event);
constexpr int ChildOffset = offsetof(DeviceEventFields, child);
constexpr int RootXOffset = offsetof(DeviceEventFields, rootX);
constexpr int RootYOffset = offsetof(DeviceEventFields, rootY);
constexpr int EventXOffset = offsetof(DeviceEventFields, eventX);
constexpr int EventYOffset = offsetof(DeviceEventFields, eventY);
constexpr int SameScreenOffset = offsetof(DeviceEventFields, sameScreen);

std::uint8_t* EventAt(void* events, int index)
{
    return static_cast<std::uint8_t*>(events) + std::int64_t{index} * EventSize;
}

// Strips the sent-event bit, so that a ButtonPress made by SendEvent (0x84) indexes the type
// tables as 4.
int EventType(const void* event)
{
    return static_cast<const std::uint8_t*>(event)[0] & ~SentEventBit;
}

bool IsOwner(const WindowNode* window, const ClientRecord* client)
{
    return ClientIndexOfId(window->drawable.id) == client->index;
}

ClientRecord* OwnerOf(const WindowNode* window)
{
    return ClientInSlot(ClientIndexOfId(window->drawable.id));
}

EventSelection* OtherClients(const WindowNode* window)
{
    return window->optional != nullptr ? window->optional->otherClients : nullptr;
}

// A record names its client only through its resource id, which is why SelectWindowEvents builds
// that id from the client's index.
EventSelection* SelectionOf(const WindowNode* window, const ClientRecord* client)
{
    for (EventSelection* selection = OtherClients(window); selection != nullptr; selection = selection->next) {
        if (ClientIndexOfId(selection->resourceId) == client->index)
            return selection;
    }
    return nullptr;
}

bool PointerGrabbed()
{
    return inputDevices.corePointer != nullptr && inputDevices.corePointer->grab != nullptr;
}

// Parents must be visited first, because a child's result builds on the parent's finished one.
// With no selection of its own, a do-not-propagate mask of 0x1 and a parent at 0x5, the window
// gets 0x4: what it lets pass and a window above can deliver.
int RecomputeOne(WindowNode* window, void*)
{
    std::uint32_t others = 0;
    for (EventSelection* selection = OtherClients(window); selection != nullptr; selection = selection->next)
        others |= selection->mask;
    if (window->optional != nullptr)
        window->optional->otherEventMasks = others;
    std::uint32_t deliverable = (window->eventMask | others) & 0xFFFF;
    if (window->parent != nullptr)
        deliverable |= window->parent->deliverableEvents & ~WindowDoNotPropagateMask(window) & PropagatableEventMasks;
    window->deliverableEvents = static_cast<std::uint16_t>(deliverable);
    return WalkDescend;
}

void ForgetMotionHintWindow()
{
    SetMotionHintWindow(nullptr);
}

// Grabs the pointer for the client that took a ButtonPress, with the mask it had selected. The
// grab's id only has to lead back to the client: OfferEventToClient compares just the client index
// in it.
void StartAutomaticGrab(WindowNode* window, ClientRecord* client, std::uint32_t mask)
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer == nullptr || pointer->activateGrab == nullptr)
        return;
    GrabEntry grab{};
    grab.resourceId = client->idBase;
    grab.device = pointer;
    grab.window = window;
    grab.flags = GrabKeyboardAsync | GrabPointerAsync | GrabDeviceIsCore;
    if (mask & OwnerGrabButtonMask)
        grab.flags |= GrabOwnerEvents;
    grab.type = ButtonPress;
    grab.eventMask = mask;
    pointer->activateGrab(pointer, &grab, ClockNow.months, ClockNow.milliseconds, true);
}

}  // namespace

// As a generation starts; the pointer rewrites the MotionNotify entry while buttons are down.
std::uint32_t EventTypeMasks[EventCodeLimit] = {
    Unselectable, Unselectable, 0x1,     0x2,     0x4,     0x8,      0x40,     0x10,    0x20,    0x200000, 0x200000,
    0x4000,       0x8000,       0,       0,       0x10000, 0x80000,  0xA0000,  0xA0000, 0xA0000, 0x100000, 0xA0000,
    0xA0000,      0x100000,     0xA0000, 0x40000, 0xA0000, 0x100000, 0x400000, 0,       0,       0,        0x800000,
};

namespace {

// Copied at start-up, before the pointer can rewrite an entry; ResetEventState restores the table
// from it.
const auto InitialEventTypeMasks = std::to_array(EventTypeMasks);

}  // namespace

std::uint32_t FlushingEventTypes[8] = {0x3C};  // KeyPress to ButtonRelease
std::uint32_t HighestEventMaskBit = 0x1000000;
// Windows with equal masks share a numbered slot, kept in their flags. Slot 0 has no count and
// stands for an empty mask or one stored in the window's optional record; another slot is free
// when its use count is 0.
std::uint32_t NoPropagateMasks[NoPropagateSlotCount] = {};
std::uint32_t NoPropagateUseCounts[NoPropagateSlotCount] = {};

// The optional record wins when there is one, so code that changes the mask must write it there
// even if a slot holds it too.
std::uint32_t WindowDoNotPropagateMask(const WindowNode* window)
{
    if (window->optional != nullptr)
        return window->optional->doNotPropagateMask;
    return NoPropagateMasks[DoNotPropagateSlot(window)];
}

int SelectWindowEvents(WindowNode* window, ClientRecord* client, std::uint32_t mask)
{
    if (mask & ~(HighestEventMaskBit | (HighestEventMaskBit - 1))) {
        client->errorValue = mask;
        return BadValue;
    }
    const bool owner = IsOwner(window, client);
    const std::uint32_t exclusive = mask & ExclusiveEventMasks;
    // The combined mask only says that somebody holds an exclusive bit. The checks inside leave
    // out the client's own selection, so a client can repeat a mask it already has, while another
    // holder means BadAccess.
    if (exclusive & CombinedEventMask(window)) {
        if (!owner && (window->eventMask & exclusive))
            return BadAccess;
        for (EventSelection* other = OtherClients(window); other != nullptr; other = other->next) {
            if (ClientIndexOfId(other->resourceId) != client->index && (other->mask & exclusive))
                return BadAccess;
        }
    }
    const std::uint32_t oldMask = ClientEventMask(window, client);
    if (owner) {
        window->eventMask = mask;
    } else if (EventSelection* selection = SelectionOf(window, client)) {
        if (mask == 0) {
            // The delete function, FreeOtherClientRecord, unlinks the record and recomputes the
            // masks, so nothing is left to do here.
            DeleteResource(selection->resourceId, ResourceTypeNone);
            return 0;
        }
        selection->mask = mask;
    } else {
        if (!EnsureWindowOptional(window))
            return BadAlloc;
        auto* created = static_cast<EventSelection*>(xalloc(sizeof(EventSelection)));
        if (created == nullptr)
            return BadAlloc;
        created->resourceId = FakeClientID(client->index);
        created->mask = mask;
        created->next = window->optional->otherClients;
        // Linked before AddResource, because on a failed add the delete function searches this
        // list and treats a missing record as fatal.
        window->optional->otherClients = created;
        // A failed add has already freed the record through its delete function.
        if (!AddResource(created->resourceId, ResourceTypeOtherClient, window))
            return BadAlloc;
    }
    // While this is the hint window, OfferEventToClient holds motion back from clients that want
    // hints. One that has just turned hints on would miss its first, so the window is forgotten
    // unless the pointer is grabbed.
    if (MotionHintWindow() == window && (mask & PointerMotionHintMask) && !(oldMask & PointerMotionHintMask) &&
        !PointerGrabbed())
        ForgetMotionHintWindow();
    RecomputeDeliverableMasks(window);
    return 0;
}

// Prefers a slot that already holds the mask, then a free one, and falls back to the window's
// optional record. *mayDropOptional is only ever set to true here, so the caller must initialise
// it.
int SetDoNotPropagateMask(WindowNode* window, ClientRecord* client, std::uint32_t mask, bool* mayDropOptional)
{
    if ((mask & ~PropagatableEventMasks) && !BugCompatibility) {
        client->errorValue = mask;
        return BadValue;
    }
    const std::uint32_t oldSlot = DoNotPropagateSlot(window);
    // Released before the search: if this window was the slot's last user, the slot is free for
    // the new mask. A failed allocation below takes the use back.
    if (oldSlot != 0)
        --NoPropagateUseCounts[oldSlot];
    int slot = -1;
    if (mask == 0) {
        slot = 0;
    } else {
        for (int i = NoPropagateSlotCount - 1; i > 0 && slot < 0; --i) {
            if (NoPropagateUseCounts[i] != 0 && NoPropagateMasks[i] == mask)
                slot = i;
        }
        for (int i = 1; i < NoPropagateSlotCount && slot < 0; ++i) {
            if (NoPropagateUseCounts[i] == 0) {
                slot = i;
                NoPropagateMasks[i] = mask;
            }
        }
    }
    if (slot < 0) {
        if (!EnsureWindowOptional(window)) {
            if (oldSlot != 0)
                ++NoPropagateUseCounts[oldSlot];
            return BadAlloc;
        }
        window->flags &= ~DoNotPropagateMask;
        window->optional->doNotPropagateMask = mask;
    } else {
        window->flags = (window->flags & ~DoNotPropagateMask) |
                        (static_cast<std::uint32_t>(slot) << DoNotPropagateShift);
        if (slot != 0)
            ++NoPropagateUseCounts[slot];
        if (window->optional != nullptr) {
            // Keeps the optional record in step, since WindowDoNotPropagateMask reads it first;
            // now that a slot holds the mask, the record may have become unnecessary.
            window->optional->doNotPropagateMask = mask;
            *mayDropOptional = true;
        }
    }
    RecomputeDeliverableMasks(window);
    return 0;
}

std::uint32_t ClientEventMask(WindowNode* window, ClientRecord* client)
{
    if (IsOwner(window, client))
        return window->eventMask;
    const EventSelection* selection = SelectionOf(window, client);
    return selection != nullptr ? selection->mask : 0;
}

void RecomputeDeliverableMasks(WindowNode* window)
{
    (void)VisitWindowSubtree(window, RecomputeOne, nullptr);
}

// The resource's value is the window, not the record, so the record is found by its id; a missing
// one is a fatal error.
int FreeOtherClientRecord(void* value, std::uint32_t id)
{
    auto* window = static_cast<WindowNode*>(value);
    EventSelection** link = window->optional != nullptr ? &window->optional->otherClients : nullptr;
    while (link != nullptr && *link != nullptr && (*link)->resourceId != id)
        link = &(*link)->next;
    if (link == nullptr || *link == nullptr)
        FatalErrorById(StringClientNotOnEventList);
    EventSelection* selection = *link;
    *link = selection->next;
    xfree(selection);
    if (window->optional->otherClients == nullptr) {
        window->optional->otherEventMasks = 0;
        DropWindowOptionalIfDefault(window);
    }
    RecomputeDeliverableMasks(window);
    return 0;
}

// Sends a structure event to the window's selectors with the window's id in it, then to the
// parent's with the parent's id; ReparentNotify goes on to otherParent in the same way. Other
// events go only to the window's own selectors. The caller's buffer is left with the last id
// written.
int NotifyWindowClients(WindowNode* window, void* events, int count, WindowNode* otherParent)
{
    if (count == 0)
        return 0;
    const int type = EventType(events);
    const std::uint32_t filter = EventTypeMasks[type];
    std::uint8_t* event = EventAt(events, 0);
    if ((filter & SubstructureNotifyMask) && type != CreateNotify)
        PutCard32(event, WindowFieldOffset, window->drawable.id);
    if (filter != (StructureNotifyMask | SubstructureNotifyMask))
        return DeliverToWindowSelectors(window, events, count, filter, nullptr, 0);
    int deliveries = DeliverToWindowSelectors(window, events, count, StructureNotifyMask, nullptr, 0);
    if (window->parent != nullptr) {
        PutCard32(event, WindowFieldOffset, window->parent->drawable.id);
        deliveries += DeliverToWindowSelectors(window->parent, events, count, SubstructureNotifyMask, nullptr, 0);
        if (type == ReparentNotify && otherParent != nullptr) {
            PutCard32(event, WindowFieldOffset, otherParent->drawable.id);
            deliveries += DeliverToWindowSelectors(otherParent, events, count, SubstructureNotifyMask, nullptr, 0);
        }
    }
    return deliveries;
}

// Answers the number of clients that took the event or, when nobody did, minus the number a grab
// shut out: one taker and two refusals give 1, two refusals alone give -2, and 0 means nobody was
// interested.
int DeliverToWindowSelectors(WindowNode* window, void* events, int count, std::uint32_t filter, GrabEntry* grab, int)
{
    if (filter != 0 && !(CombinedEventMask(window) & filter))
        return 0;
    int taken = 0;
    int refused = 0;
    ClientRecord* lastClient = nullptr;
    std::uint32_t lastMask = 0;
    const auto offer = [&](ClientRecord* client, std::uint32_t mask) {
        const int result = OfferEventToClient(client, events, count, mask, filter, grab);
        if (result > 0) {
            ++taken;
            lastClient = client;
            lastMask = mask;
        } else if (result < 0) {
            ++refused;
        }
    };
    offer(OwnerOf(window), window->eventMask);
    if (filter != 0) {
        for (EventSelection* other = OtherClients(window); other != nullptr; other = other->next)
            offer(ClientInSlot(ClientIndexOfId(other->resourceId)), other->mask);
    }
    // The raw byte, sent-event bit included, so a press or motion from SendEvent starts no grab
    // and sets no hint window.
    const std::uint8_t type = EventAt(events, 0)[0];
    if (type == ButtonPress && taken > 0 && grab == nullptr)
        StartAutomaticGrab(window, lastClient, lastMask);
    if (type == MotionNotify && taken > 0)
        SetMotionHintWindow(window);
    if (taken > 0)
        return taken;
    return -refused;
}

// Answers 1 when the event is taken, 0 when the client is gone or has not selected it, and -1 when
// the grab belongs to another client.
int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t mask, std::uint32_t filter,
                       GrabEntry* grab)
{
    if (client == nullptr || client == serverClient || client->gone != 0 || client->state == ClientState::ClientGone ||
        (filter != 0 && !(mask & filter)))
        return 0;
    if (grab != nullptr && ClientIndexOfId(grab->resourceId) != client->index)
        return -1;
    std::uint8_t* first = EventAt(events, 0);
    if (first[0] == MotionNotify) {
        if (mask & PointerMotionHintMask) {
            // If the hint for this window is already out, the motion is swallowed but still counts
            // as taken; otherwise PropagateDeviceEvent would carry on to the parent.
            const WindowNode* hint = MotionHintWindow();
            if (hint != nullptr && GetCard32(first, EventWindowOffset) == hint->drawable.id)
                return 1;
            first[DetailOffset] = 1;
        } else {
            // The same buffer is offered to one client after another, so a hint flag written for
            // the one before must be cleared.
            first[DetailOffset] = 0;
        }
    }
    const int type = EventType(first);
    for (int i = 0; i < count; ++i) {
        std::uint8_t* event = EventAt(events, i);
        if (EventType(event) != KeymapNotify)
            PutCard16(event, SequenceOffset, static_cast<std::uint16_t>(client->sequence));
    }
    if (FlushingEventTypes[type / 32] & (1u << (type % 32)))
        urgentOutputPending = true;
    WriteClientEvents(client, count, events);
    return 1;
}

// Answers 2 when nobody selects the mask and 1 when the selector took the event. 0 covers a
// selector that is the requester itself, which is not sent its own request, and one that can no
// longer receive events.
int RedirectToSelector(WindowNode* window, void* events, int count, std::uint32_t mask, ClientRecord* requester)
{
    ClientRecord* selector = nullptr;
    std::uint32_t selectorMask = 0;
    if (window->eventMask & mask) {
        selector = OwnerOf(window);
        selectorMask = window->eventMask;
    } else {
        for (EventSelection* other = OtherClients(window); other != nullptr; other = other->next) {
            if (other->mask & mask) {
                selector = ClientInSlot(ClientIndexOfId(other->resourceId));
                selectorMask = other->mask;
                break;
            }
        }
        if (selector == nullptr)
            return 2;
    }
    if (selector == requester)
        return 0;
    return OfferEventToClient(selector, events, count, selectorMask, mask, nullptr);
}

void BroadcastMappingNotify(int request, int firstKeyCode, int count)
{
    MappingNotifyFields event{};
    event.code = MappingNotify;
    event.request = static_cast<std::uint8_t>(request);
    if (request == MappingKeyboard) {
        event.firstKeycode = static_cast<std::uint8_t>(firstKeyCode);
        event.count = static_cast<std::uint8_t>(count);
    }
    // Slot 0 is the server's own. Selections are not asked, since X clients get MappingNotify
    // without selecting it, and each copy carries its receiver's sequence number.
    for (int index = 1; index < MaxClients; ++index) {
        ClientRecord* client = ClientInSlot(index);
        if (client == nullptr || client->state != ClientState::ClientRunning)
            continue;
        event.sequence = static_cast<std::uint16_t>(client->sequence);
        WriteClientEvents(client, 1, &event);
    }
}

// Climbs until a client takes the event, a grab refuses it, or `stop` or a do-not-propagate mask
// ends the way; `stop` itself is still tried. Answers the number of takers, with refusals turned
// into 0.
int PropagateDeviceEvent(WindowNode* window, void* event, GrabEntry* grab, WindowNode* stop, InputDevice*, int count)
{
    const std::uint8_t type = EventAt(event, 0)[0];
    if (type & 0x40)
        return 0;
    const std::uint32_t filter = EventTypeMasks[type & ~SentEventBit];
    if (!(window->deliverableEvents & filter))
        return 0;
    std::uint32_t child = 0;
    for (WindowNode* w = window; w != nullptr; w = w->parent) {
        if (CombinedEventMask(w) & filter) {
            FillEventWindowFields(event, w, child, false);
            const int result = DeliverToWindowSelectors(w, event, count, filter, grab, 0);
            if (result > 0)
                return result;
            if (result < 0)
                return 0;
        }
        if (w == stop || (WindowDoNotPropagateMask(w) & filter))
            return 0;
        // For C inside B inside A, an event that starts at C and is taken at A names B as the
        // child.
        child = w->drawable.id;
    }
    return 0;
}

// Needs the root coordinates already in the event. With rootX 300 and a window whose x is 120,
// eventX becomes 180; a window on another screen gets zero coordinates, no child and sameScreen 0.
void FillEventWindowFields(void* eventBytes, WindowNode* window, std::uint32_t child, bool computeChild)
{
    std::uint8_t* event = EventAt(eventBytes, 0);
    if (computeChild) {
        child = 0;
        // Runs from the deepest traced window upwards: meeting the window itself first means no
        // child of it is in the trace, so child stays 0.
        for (int i = spriteTrace.count - 1; i >= 0; --i) {
            WindowNode* traced = spriteTrace.windows[i];
            if (traced == window)
                break;
            if (traced->parent == window) {
                child = traced->drawable.id;
                break;
            }
        }
    }
    ScreenRecord* screen = sprite.logical.screen;
    const WindowNode* root = screen != nullptr && rootWindows != nullptr ? rootWindows[screen->index] : nullptr;
    PutCard32(event, RootOffset, root != nullptr ? root->drawable.id : 0);
    PutCard32(event, EventWindowOffset, window->drawable.id);
    if (screen != nullptr && screen == window->drawable.screen) {
        PutCard32(event, ChildOffset, child);
        event[SameScreenOffset] = 1;
        const std::int32_t x = GetInt16(event, RootXOffset) - std::int32_t{window->drawable.x};
        const std::int32_t y = GetInt16(event, RootYOffset) - std::int32_t{window->drawable.y};
        PutCard16(event, EventXOffset, static_cast<std::uint16_t>(x));
        PutCard16(event, EventYOffset, static_cast<std::uint16_t>(y));
    } else {
        PutCard32(event, ChildOffset, 0);
        event[SameScreenOffset] = 0;
        PutCard16(event, EventXOffset, 0);
        PutCard16(event, EventYOffset, 0);
    }
}

// Forgetting the hint window lets the next motion through as a fresh hint. Under a grab only the
// grabbing client can cause this, through the grab's mask or, with owner events, its own
// selection; without a grab its selection on the hint window is enough.
void ClearMotionHintFor(InputDevice* pointer, ClientRecord* client)
{
    WindowNode* hint = MotionHintWindow();
    if (hint == nullptr)
        return;
    const bool ownHint = (ClientEventMask(hint, client) & PointerMotionHintMask) != 0;
    const GrabEntry* grab = pointer != nullptr ? pointer->grab : nullptr;
    if (grab != nullptr) {
        if (ClientIndexOfId(grab->resourceId) == client->index &&
            ((grab->eventMask & PointerMotionHintMask) || ((grab->flags & GrabOwnerEvents) && ownHint)))
            ForgetMotionHintWindow();
    } else if (ownHint) {
        ForgetMotionHintWindow();
    }
}

// Ends the active grabs, focus and motion hint that name the window. With `freeing` its
// no-propagate slot, other clients' selections and passive grabs go as well.
void ForgetWindowInEvents(WindowNode* window, bool freeing)
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer != nullptr && pointer->grab != nullptr &&
        (pointer->grab->window == window || pointer->grab->confineWindow == window) &&
        pointer->deactivateGrab != nullptr)
        pointer->deactivateGrab(pointer);
    InputDevice* keyboard = inputDevices.coreKeyboard;
    if (keyboard != nullptr && keyboard->grab != nullptr && keyboard->grab->window == window &&
        keyboard->deactivateGrab != nullptr)
        keyboard->deactivateGrab(keyboard);
    RevertFocusFromWindow(window);
    if (MotionHintWindow() == window)
        ForgetMotionHintWindow();
    if (!freeing)
        return;
    const std::uint32_t slot = DoNotPropagateSlot(window);
    if (slot != 0) {
        --NoPropagateUseCounts[slot];
        // Clearing the slot number keeps a repeated call from giving the same use back twice.
        window->flags &= ~DoNotPropagateMask;
    }
    while (EventSelection* selection = OtherClients(window)) {
        DeleteResource(selection->resourceId, ResourceTypeNone);
        // A record whose resource is missing would hold the loop for ever.
        if (OtherClients(window) == selection)
            (void)FreeOtherClientRecord(window, selection->resourceId);
    }
    FreeWindowPassiveGrabs(window);
}

// Brings the shared tables back to their start values for a new generation. No window holding a
// no-propagate slot may outlive this, since the counts restart at 0 and its slot can then be given
// to another mask.
void ResetEventState()
{
    // Devices and sprite of the last generation are gone; the pointer trace stays allocated.
    inputDevices = {};
    ResetSpriteState();
    HighestEventMaskBit = 0x1000000;
    std::copy(InitialEventTypeMasks.begin(), InitialEventTypeMasks.end(), EventTypeMasks);
    std::memset(FlushingEventTypes, 0, sizeof FlushingEventTypes);
    // Sets bits 2 to 5: 4 + 8 + 16 + 32 = 0x3C, the same as the initial value.
    for (int type : {2, 3, 4, 5})
        FlushingEventTypes[0] |= 1u << type;
    DiscardFrozenInput();
    ResetServerTime();
    std::memset(NoPropagateMasks, 0, sizeof NoPropagateMasks);
    std::memset(NoPropagateUseCounts, 0, sizeof NoPropagateUseCounts);
}
