#pragma once

// Window attributes: a value list applied to a window (CreateWindow's and
// ChangeWindowAttributes'), and the GetWindowAttributes reply.

#include <cstdint>

#include "server/protocol/values.h"

struct ClientRecord;
struct WindowNode;

// Bits are handled lowest first; the first error ends the list and what came before it stays.
int dixChangeWindowAttributes(WindowNode* window, std::uint32_t valueMask, const std::uint32_t* values,
                              ClientRecord* client);
void dixGetWindowAttributes(WindowNode* window, ClientRecord* client);
bool ColormapIsInstalled(std::uint32_t colormap, WindowNode* window);

// Attribute mask bits beyond those the window tree names.
constexpr std::uint32_t InputOnlyAttributes = 0x5A20;
