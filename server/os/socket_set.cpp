/*
 * Clears, shrinks and merges counted socket arrays; members stay packed at the front, so only the
 * first `count` entries mean anything.
 */
#include "server/os/socket_set.h"

void EmptySocketSet(SocketSet* set)
{
    set->count = 0;
}

void RemoveSocketFromSet(SocketHandle socket, SocketSet* set)
{
    for (std::uint32_t i = 0; i < set->count; ++i) {
        if (set->sockets[i] != socket)
            continue;
        // Removing B from A B C leaves A C.
        for (std::uint32_t j = i + 1; j < set->count; ++j)
            set->sockets[j - 1] = set->sockets[j];
        --set->count;
        return;
    }
}

void AddSocketSetTo(const SocketSet* from, SocketSet* to)
{
    for (std::uint32_t i = 0; i < from->count && i < SocketSetLimit; ++i)
        AddSocketToSet(from->sockets[i], to);
}
