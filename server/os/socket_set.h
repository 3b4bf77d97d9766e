#pragma once

// Socket sets: a count and the sockets. Winsock's own sets hold 64, too few for 127 clients
// beside the listeners: these hold every client, a few listeners and the XDMCP socket, and so
// does the dispatch loop's ready list. A connection that would not fit is refused.

#include <cstdint>

#include "win32/base/types.h"

// A Winsock socket.
using SocketHandle = win32::UINT_PTR;

constexpr int SocketSetLimit = 136;

struct SocketSet {
    std::uint32_t count;
    SocketHandle sockets[SocketSetLimit];
};

void EmptySocketSet(SocketSet* set);
// Adds a socket that is not yet present, and only while there is room; false when it is
// not in the set afterwards.
bool AddSocketToSet(SocketHandle socket, SocketSet* set);
// The later entries move down, so the order of the others is kept.
void RemoveSocketFromSet(SocketHandle socket, SocketSet* set);
[[nodiscard]] bool SocketInSet(const SocketSet* set, SocketHandle socket);
inline bool SocketSetEmpty(const SocketSet* set)
{
    return set->count == 0;
}
// Adds every member of `from` to `to` (subject to the limit).
void AddSocketSetTo(const SocketSet* from, SocketSet* to);
