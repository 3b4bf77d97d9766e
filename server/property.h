#pragma once

// Window properties: named, typed arrays of 8-, 16- or 32-bit items on a window, newest
// first. Every change and deletion is reported with PropertyNotify and reaches the Windows
// side through the shell's hooks.

#include <cstdint>

#include "server/protocol/events.h"
#include "server/protocol/values.h"

struct ClientRecord;
struct WindowNode;

struct WindowProperty {
    WindowProperty* next;
    std::uint32_t name;
    std::uint32_t type;
    std::int16_t format;  // 8, 16 or 32
    std::uint32_t size;  // items
    void* data;  // size * format / 8 bytes; null when size is 0
};

// The X error code; the items are in the server's byte order.
int SetWindowProperty(WindowNode* window, std::uint32_t name, std::uint32_t type, int format, int mode,
                      std::uint32_t count, const void* data, bool sendEvent);
int RemoveWindowProperty(WindowNode* window, std::uint32_t name);
// For a window being destroyed: every property goes, each with its PropertyNotify.
void RemoveAllWindowProperties(WindowNode* window);
// The window's property of that name, or null.
WindowProperty* FindWindowProperty(WindowNode* window, std::uint32_t name);

int HandleChangeProperty(ClientRecord* client);
int HandleDeleteProperty(ClientRecord* client);
int HandleGetProperty(ClientRecord* client);
int HandleListProperties(ClientRecord* client);
int HandleRotateProperties(ClientRecord* client);
