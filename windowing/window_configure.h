#pragma once

// Moving, resizing, re-bordering and restacking a window (the core of ConfigureWindow): the
// stacking position of the five stack modes with shape-aware overlap tests, the relinking of
// the sibling list and the revalidation of a restack.

#include <cstdint>

#include "render/region/region.h"

struct ClientRecord;
struct WindowNode;

constexpr int ConfigureNotify = 22;
constexpr int ConfigureRequest = 23;
constexpr int ResizeRequest = 25;
constexpr std::uint32_t ResizeRedirectMask = 0x40000;

constexpr std::uint32_t CWX = 0x1;
constexpr std::uint32_t CWY = 0x2;
constexpr std::uint32_t CWWidth = 0x4;
constexpr std::uint32_t CWHeight = 0x8;
constexpr std::uint32_t CWBorderWidth = 0x10;
constexpr std::uint32_t CWSibling = 0x20;
constexpr std::uint32_t CWStackMode = 0x40;

constexpr int StackAbove = 0;
constexpr int StackBelow = 1;
constexpr int StackTopIf = 2;
constexpr int StackBottomIf = 3;
constexpr int StackOpposite = 4;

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

constexpr int ReparentNotifyEvent = 21;
constexpr int GravityNotify = 24;
constexpr int CirculateNotify = 26;
constexpr int CirculateRequest = 27;
constexpr int RaiseLowest = 0;
constexpr int LowerHighest = 1;

int dixCirculateWindow(WindowNode* parent, int direction, ClientRecord* client);
// An X error code; BadMatch and BadAlloc come before any change.
int dixReparentWindow(WindowNode* window, WindowNode* newParent, int x, int y, ClientRecord* client);
// Repositions the children by their window gravity after the window moved by (dx, dy) and
// grew by (dw, dh), and gives the whole subtree its new absolute positions and regions.
void ApplyChildGravity(WindowNode* window, int dx, int dy, int dw, int dh);
void TranslateByGravity(int x, int y, int oldX, int oldY, int dw, int dh, unsigned gravity, int* newX, int* newY);

// One trace line of a ConfigureNotify event (32 bytes) under the Windows-events category;
// window names are logged as they are, never read as a format.
void TraceConfigureNotify(const WindowNode* window, std::uint32_t mask, const std::uint8_t* event,
                          const WindowNode* above);
