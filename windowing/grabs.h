#pragma once

// Active and passive grabs: the grab records and their matching rules, passive grabs on
// windows (installed, cut down by ungrabs, found for a press), the core devices' grab
// activation and deactivation, and delivery of device events under an active grab.

#include <cstdint>

#include "windowing/input_device.h"

struct ClientRecord;
struct CursorRecord;
struct WindowNode;

// Whether `first`'s Any value covers `second` through its exception mask; `any` is the Any
// value of the detail (AnyModifier, or AnyKey and AnyButton).
bool DetailInMask(const GrabDetail& first, const GrabDetail& second, std::uint16_t any);
bool DetailCovers(const GrabDetail& first, const GrabDetail& second, std::uint16_t any);
// Every key or button with modifiers that `b` stands for is one `a` stands for too.
bool GrabCovers(const GrabEntry* a, const GrabEntry* b);
bool PassiveGrabsConflict(const GrabEntry* a, const GrabEntry* b);
// A new 256-bit mask: the given one (all values when null) without the value; null when memory
// ran out.
std::uint32_t* MaskWithoutDetail(const std::uint32_t* mask, std::uint16_t value);

// A grab of the client under a new server-made id of it; null when memory ran out. Takes a
// reference on the cursor.
GrabEntry* NewGrabRecord(int clientIndex, InputDevice* device, WindowNode* window, std::uint32_t eventMask,
                         bool ownerEvents, int keyboardMode, int pointerMode, InputDevice* modifierDevice,
                         std::uint16_t modifiers, int type, int keyOrButton, WindowNode* confineWindow,
                         CursorRecord* cursor);
void FreeGrabRecord(GrabEntry* grab);
// The delete function of passive grab resources.
int FreePassiveGrabEntry(void* grab, std::uint32_t id);
// Takes the grab (freed on failure); replaces the client's grab of the same combination on the
// window. An X error code.
int InstallPassiveGrab(GrabEntry* grab);
// Removes what the template (client, window, device, type, modifier device, modifiers, key or
// button) stands for from the client's passive grabs on the window; false, with nothing
// changed, when memory ran out.
bool RemovePassiveGrab(const GrabEntry* grabTemplate);
// Frees every passive grab on the window through its resource.
void FreeWindowPassiveGrabs(WindowNode* window);

// The core devices' activate and deactivate grab procedures.
void StartPointerGrab(InputDevice* device, GrabEntry* grab, std::uint32_t months, std::uint32_t milliseconds,
                      bool fromPassiveGrab);
void EndPointerGrab(InputDevice* device);
void StartKeyboardGrab(InputDevice* device, GrabEntry* grab, std::uint32_t months, std::uint32_t milliseconds,
                       bool fromPassiveGrab);
void EndKeyboardGrab(InputDevice* device);

// The grab part of GrabKeyboard: an X error code, with the reply's status in *status.
int GrabCoreDevice(ClientRecord* client, InputDevice* device, int thisMode, int otherMode, std::uint32_t windowId,
                   int ownerEvents, std::uint32_t clientTime, std::uint32_t eventMask, int* status);

// Activates the first passive grab of the window the press matches; true when one did.
bool ActivateMatchingPassiveGrab(WindowNode* window, InputDevice* device, std::uint8_t* event, int count);
// Looks along the focus trace, then the pointer's trace, from `startIndex` for a passive grab
// the press activates; true when one did.
bool TryPassiveGrabs(InputDevice* device, std::uint8_t* event, int startIndex, int count);
// Delivers the events under the device's active grab; the number of deliveries.
int DeliverToGrab(std::uint8_t* event, InputDevice* device, bool grabEnds, int count);

// The client goes: every active grab it holds ends.
void EndClientGrabs(ClientRecord* client);
