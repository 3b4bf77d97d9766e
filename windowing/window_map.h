#pragma once

// Mapping and unmapping windows and their children: MapRequest redirection, the mapped,
// realized and viewable bits, MapNotify and UnmapNotify, and the screen procedures that
// recompute clipping, expose what became visible and keep save-unders.

#include "server/protocol/events.h"

struct ClientRecord;
struct WindowNode;

// The client only decides redirection: a client is never redirected to itself.
int dixMapWindow(WindowNode* window, ClientRecord* client);
void dixMapSubwindows(WindowNode* window, ClientRecord* client);
int dixUnmapWindow(WindowNode* window, bool fromConfigure);
void dixUnmapSubwindows(WindowNode* window);
// Unmaps the mapped children of the window that the client of that index owns (every child for
// `AllOwners`) as UnmapSubwindows does: bottom to top, validated and exposed once.
constexpr int AllOwners = -1;
void UnmapChildrenOf(WindowNode* window, int ownerIndex);
// Unmaps every mapped window of a client whose resources are being freed, one pass per parent
// that the client does not own, before its windows are destroyed.
void UnmapWindowsOfClosingClient(ClientRecord* client);

// Pre-order walks: the first descends only into mapped windows, the second only into
// realized ones.
void MarkSubtreeRealized(WindowNode* window);
void MarkSubtreeUnrealized(WindowNode* window, bool fromConfigure);
