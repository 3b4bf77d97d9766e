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

// Pre-order walks: the first descends only into mapped windows, the second only into
// realized ones.
void MarkSubtreeRealized(WindowNode* window);
void MarkSubtreeUnrealized(WindowNode* window, bool fromConfigure);
