#pragma once

// What the request handlers of every extension share: lengths as the request reader took them
// (a big request's too), fields of a client of the other byte order turned around in place,
// and 32-byte replies built in the server's order and turned around on the way out.

#include <cstdint>
#include <initializer_list>

#include "server/client.h"
#include "server/protocol/wire.h"

// The request's length in 4-byte units, never its 16-bit field: that is 0 in a big request.
inline bool RequestHasUnits(const ClientRecord* client, std::uint32_t units)
{
    return client->requestLength == units;
}

// Turn one field of the current request around in place.
void SwapRequestCard16(ClientRecord* client, int offset);
void SwapRequestCard32(ClientRecord* client, int offset);
inline void SwapRequestLength(ClientRecord* client)
{
    SwapRequestCard16(client, 2);
}

// The header of a reply: its type, the client's sequence number and the units that follow.
void BeginExtensionReply(std::uint8_t* reply, const ClientRecord* client, std::uint32_t extraUnits);
// Writes the 32-byte reply; for a client of the other byte order the sequence number, the
// length and the given 16- and 32-bit fields are turned around first. Answers the client's
// exception status.
int SendExtensionReply(ClientRecord* client, std::uint8_t* reply, std::initializer_list<int> card16Offsets,
                       std::initializer_list<int> card32Offsets);

// Calls the handler of the request's minor opcode (its second byte); BadRequest past the table
// or where the table has none.
int DispatchByMinorOpcode(ClientRecord* client, const RequestHandler* handlers, int handlerCount);
