#pragma once

// Window attributes: a value list applied to a window (CreateWindow's and
// ChangeWindowAttributes'), and the GetWindowAttributes reply.

#include <cstdint>

struct ClientRecord;
struct WindowNode;

// Bits are handled lowest first; the first error ends the list and what came before it stays.
int dixChangeWindowAttributes(WindowNode* window, std::uint32_t valueMask, const std::uint32_t* values,
                              ClientRecord* client);
void dixGetWindowAttributes(WindowNode* window, ClientRecord* client);
bool ColormapIsInstalled(std::uint32_t colormap, WindowNode* window);

// Attribute mask bits beyond those the window tree names.
constexpr std::uint32_t CWBackPixel = 0x2;
constexpr std::uint32_t CWBitGravity = 0x10;
constexpr std::uint32_t CWWinGravity = 0x20;
constexpr std::uint32_t CWBackingPlanes = 0x80;
constexpr std::uint32_t CWBackingPixel = 0x100;
constexpr std::uint32_t CWOverrideRedirect = 0x200;
constexpr std::uint32_t CWSaveUnder = 0x400;
constexpr std::uint32_t CWDontPropagate = 0x1000;
constexpr std::uint32_t InputOnlyAttributes = 0x5A20;
