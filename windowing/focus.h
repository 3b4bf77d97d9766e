#pragma once

// The keyboard focus: where key events go (nowhere, the window under the pointer, or a window
// and its inferiors), set with the protocol's time rules and told to clients with FocusIn and
// FocusOut, and the trace of the focus window's ancestors that passive key grabs look along.

#include <cstdint>

#include "server/protocol/events.h"
#include "server/protocol/input.h"

struct ClientRecord;
struct InputDevice;
struct WindowNode;

// Focus details beyond the crossing details 0 to 4, and the mode of a change under a grab.

// Revert modes, and the focus id that makes a device follow the core keyboard.
constexpr int RevertToFollowKeyboard = 3;
constexpr std::uint32_t FocusFollowKeyboardId = 3;

// `focusId` 0 is None, 1 PointerRoot; 3 (with `followAllowed`) follows the core keyboard.
// Answers an X error code; a time out of order changes nothing and succeeds.
int dixSetInputFocus(ClientRecord* client, InputDevice* device, std::uint32_t focusId, int revertTo,
                     std::uint32_t clientTime, bool followAllowed);
// `from` and `to` are windows or the focus values FocusNone and FocusPointerRoot.
void GenerateFocusEvents(InputDevice* device, WindowNode* from, WindowNode* to, int mode);
void SendFocusEvent(InputDevice* device, int type, int mode, int detail, WindowNode* window);
// FocusOut from `first` up to `stop` (to and including the root when `stop` is null).
void SendFocusOutChain(InputDevice* device, WindowNode* first, WindowNode* stop, int mode, int detail,
                       bool includeStop);
// FocusIn from `ancestor` down to and including `window`, without `skip`; false, with nothing
// sent, when `ancestor` is not `window` or above it.
bool SendFocusInChain(InputDevice* device, WindowNode* ancestor, WindowNode* window, WindowNode* skip, int mode,
                      int detail, bool includeAncestor);
// A key event without a grab; answers the number of deliveries.
int DeliverToFocus(InputDevice* device, void* event, WindowNode* pointerWindow, int count);
// The device's focus, the core keyboard's for a device that follows it; PointerRoot for a
// device without a focus class.
WindowNode* ResolvedFocus(const InputDevice* device);
// `a` lies strictly above `b`.
bool IsAncestorOf(const WindowNode* a, const WindowNode* b);
// The window stops being realized or goes: a focus on it reverts as its revert mode says.
void RevertFocusFromWindow(WindowNode* window);
