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
// The request reader asks these at every request: they stay inline.
[[nodiscard]] inline bool SocketInSet(const SocketSet* set, SocketHandle socket)
{
    const std::uint32_t count = set->count < SocketSetLimit ? set->count : SocketSetLimit;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (set->sockets[i] == socket)
            return true;
    }
    return false;
}
// Adds a socket that is not yet present, and only while there is room; false when it is
// not in the set afterwards.
inline bool AddSocketToSet(SocketHandle socket, SocketSet* set)
{
    if (SocketInSet(set, socket))
        return true;
    if (set->count >= SocketSetLimit)
        return false;
    set->sockets[set->count++] = socket;
    return true;
}
// The later entries move down, so the order of the others is kept.
void RemoveSocketFromSet(SocketHandle socket, SocketSet* set);
inline bool SocketSetEmpty(const SocketSet* set)
{
    return set->count == 0;
}
// Adds every member of `from` to `to` (subject to the limit).
void AddSocketSetTo(const SocketSet* from, SocketSet* to);
