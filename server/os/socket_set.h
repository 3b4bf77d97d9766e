#pragma once

// Socket sets in Winsock's layout: a count and at most 64 sockets. The limit bounds the
// listeners and clients that are read together, and so the dispatch loop's ready list.

#include <cstdint>

#include "win32/base/types.h"

// A Winsock socket.
using SocketHandle = win32::UINT_PTR;

constexpr int SocketSetLimit = 64;

struct SocketSet {
    std::uint32_t count;
    SocketHandle sockets[SocketSetLimit];
};

void EmptySocketSet(SocketSet* set);
// Adds a socket that is not yet present, and only while fewer than 64 are held.
void AddSocketToSet(SocketHandle socket, SocketSet* set);
// The later entries move down, so the order of the others is kept.
void RemoveSocketFromSet(SocketHandle socket, SocketSet* set);
[[nodiscard]] bool SocketInSet(const SocketSet* set, SocketHandle socket);
inline bool SocketSetEmpty(const SocketSet* set)
{
    return set->count == 0;
}
// Adds every member of `from` to `to` (subject to the limit).
void AddSocketSetTo(const SocketSet* from, SocketSet* to);
