#pragma once

// Event selection and delivery: which client wants which events on which window, and how one
// event becomes output for the right clients (structure events, redirects, device events up
// the tree, MappingNotify), with exclusive selections, do-not-propagate masks, the motion hint
// and the automatic grab a delivered ButtonPress starts.

#include <cstdint>

#include "server/protocol/events.h"

struct ClientRecord;
struct GrabEntry;
struct InputDevice;
struct WindowNode;

// One other client's selection on a window; its resource (ResourceTypeOtherClient, a
// server-made id of that client) makes it go with the client or the window.
struct EventSelection {
    EventSelection* next;
    std::uint32_t resourceId;
    std::uint32_t mask;
};

// The mask that selects each event type; types 0 and 1 hold a bit no client can select.
extern std::uint32_t EventTypeMasks[EventCodeLimit];
// Event types (sent bit removed) whose delivery asks for an early flush.
extern std::uint32_t FlushingEventTypes[8];
// Mask bits above this one are invalid.
extern std::uint32_t HighestEventMaskBit;

// Shared do-not-propagate masks; slot 0 is the empty mask.
constexpr int NoPropagateSlotCount = 8;
extern std::uint32_t NoPropagateMasks[NoPropagateSlotCount];
extern std::uint32_t NoPropagateUseCounts[NoPropagateSlotCount];

// Event codes and masks delivery looks at.
constexpr std::uint32_t ExclusiveEventMasks = ButtonPressMask | ResizeRedirectMask | SubstructureRedirectMask;
constexpr std::uint32_t PropagatableEventMasks =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | Button1MotionMask |
    Button2MotionMask | Button3MotionMask | Button4MotionMask | Button5MotionMask | ButtonMotionMask;

int SelectWindowEvents(WindowNode* window, ClientRecord* client, std::uint32_t mask);
// Sets *mayDropOptional when the mask went to a shared slot and the window's optional record
// may no longer be needed.
int SetDoNotPropagateMask(WindowNode* window, ClientRecord* client, std::uint32_t mask, bool* mayDropOptional);
std::uint32_t ClientEventMask(WindowNode* window, ClientRecord* client);
std::uint32_t WindowDoNotPropagateMask(const WindowNode* window);
// For the window and every window below it.
void RecomputeDeliverableMasks(WindowNode* window);
// The delete function of ResourceTypeOtherClient.
int FreeOtherClientRecord(void* window, std::uint32_t id);

// Each answers the number of clients that took the events, 0, or minus the refusals under a
// grab. Events are 32 bytes each and get their sequence and window fields written.
int NotifyWindowClients(WindowNode* window, void* events, int count, WindowNode* otherParent);
int DeliverToWindowSelectors(WindowNode* window, void* events, int count, std::uint32_t filter, GrabEntry* grab,
                             int maskIndex);
int OfferEventToClient(ClientRecord* client, void* events, int count, std::uint32_t mask, std::uint32_t filter,
                       GrabEntry* grab);
int PropagateDeviceEvent(WindowNode* window, void* event, GrabEntry* grab, WindowNode* stop, InputDevice* device,
                         int count);
// 2 when nobody holds the redirect, 0 when the requester does, else whether it was written.
int RedirectToSelector(WindowNode* window, void* events, int count, std::uint32_t mask, ClientRecord* requester);
void BroadcastMappingNotify(int request, int firstKeyCode, int count);

void WriteClientEvents(ClientRecord* client, int count, const void* events);

void FillEventWindowFields(void* event, WindowNode* window, std::uint32_t child, bool computeChild);
void ClearMotionHintFor(InputDevice* pointer, ClientRecord* client);

// Called when a window stops being realized (freeing false) and when it is destroyed.
void ForgetWindowInEvents(WindowNode* window, bool freeing);
// The event state at the start of a generation.
void ResetEventState();
