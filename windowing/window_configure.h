#pragma once

// Moving, resizing, re-bordering and restacking a window (the core of ConfigureWindow): the
// stacking position of the five stack modes with shape-aware overlap tests, the relinking of
// the sibling list and the revalidation of a restack.

#include <cstdint>

#include "render/region/region.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/values.h"

struct ClientRecord;
struct WindowNode;

// Values in mask order, one word each; the caller has checked that there are as many values
// as bits. Answers an X error code, with the client's error value set.
int ConfigureWindow(WindowNode* window, std::uint32_t mask, const std::uint32_t* values, ClientRecord* client);

// The sibling that must lie directly below the window afterwards (null: the bottom); the box
// is the new outer rectangle in screen coordinates.
WindowNode* ComputeStackPosition(WindowNode* window, WindowNode* sibling, int x, int y, int width, int height,
                                 int mode);
// The window's outer box in screen coordinates, clamped.
Box BorderBoxOfWindow(const WindowNode* window);
// The first window whose clipping may change.
WindowNode* RelinkWindowInStack(WindowNode* window, WindowNode* nextSibling);
void ApplyStackChange(WindowNode* window, WindowNode* nextSibling, int kind);

int dixCirculateWindow(WindowNode* parent, int direction, ClientRecord* client);
// An X error code; BadMatch and BadAlloc come before any change.
int dixReparentWindow(WindowNode* window, WindowNode* newParent, int x, int y, ClientRecord* client);
// Repositions the children by their window gravity after the window moved by (dx, dy) and
// grew by (dw, dh), and gives the whole subtree its new absolute positions and regions.
void ApplyChildGravity(WindowNode* window, int dx, int dy, int dw, int dh);
void TranslateByGravity(int x, int y, int oldX, int oldY, int dw, int dh, unsigned gravity, int* newX, int* newY);

// One trace line of a ConfigureNotify event under the Windows-events category; window names
// are logged as they are, never read as a format.
void TraceConfigureNotify(const WindowNode* window, std::uint32_t mask, const ConfigureNotifyFields& event,
                          const WindowNode* above);
