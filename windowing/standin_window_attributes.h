#pragma once

// FIXME: stand-in for window attributes and event selection and delivery, which are not
// written yet. Attribute changes apply only the owner's event mask, backing store,
// override-redirect and colormap; no structure event reaches a client; no window is
// remembered by the event code, so there is nothing to forget.

#include <cstdint>

struct ClientRecord;
struct WindowNode;

int dixChangeWindowAttributes(WindowNode* window, std::uint32_t valueMask, const std::uint32_t* values,
                              ClientRecord* client);
void RecomputeDeliverableMasks(WindowNode* window);
// The number of clients that took the events.
int NotifyWindowClients(WindowNode* window, void* events, int count, WindowNode* otherParent);
void ForgetWindowInEvents(WindowNode* window, bool freeing);

// Do-not-propagate masks by slot; slot 0 is the empty mask.
extern std::uint32_t NoPropagateMasks[8];
