#pragma once

// How request handlers hand their answers to the client's output.

#include <cstdint>

#include "server/client.h"
#include "server/protocol/wire.h"

// Appends bytes, padded to 4, to the client's output; answers the count, or -1 when the
// client could not be written to. Null (the default) is the connection layer's output
// buffer; a unit test may catch the answers here instead.
using ClientOutputProc = int (*)(ClientRecord* client, std::int32_t count, const void* bytes);
extern ClientOutputProc clientOutputProc;

// The fixed part of a reply to a request of `majorOpcode`, built in the server's byte order;
// for a client of the other order it goes through the opcode's reply swapper, which swaps
// `reply` in place. Each handler passes its own opcode rather than reading the request's:
// an operation resumed later may no longer hold the buffer its request was read into.
void WriteReplyToClient(ClientRecord* client, int majorOpcode, std::int32_t size, void* reply);
// A list of 16- or 32-bit values after a reply; `writer` (one of the list writers of
// server/swap.h) swaps it for a client of the other order.
void WriteListToClient(ClientRecord* client, ReplySwapProc writer, std::int32_t size, void* data);
// Byte data after a reply (names, strings, image bytes): never swapped.
void WriteBytesToClient(ClientRecord* client, std::int32_t size, const void* bytes);
// Room for `size` bytes (a multiple of 4) of byte data straight in the client's output, for
// the pieces of a large reply that are made where they are sent from: filled by the caller,
// who writes nothing else to the client before CommitBytesToClient. Null when the pieces
// must be written with WriteBytesToClient instead (always while a test catches the output).
[[nodiscard]] std::uint8_t* ReserveBytesToClient(ClientRecord* client, std::int32_t size);
void CommitBytesToClient(ClientRecord* client, std::int32_t size);

// Fields of the client's current request, read in the server's byte order.
inline std::uint16_t RequestCard16(const ClientRecord* client, int offset)
{
    return GetCard16(client->request, offset);
}

inline std::uint32_t RequestCard32(const ClientRecord* client, int offset)
{
    return GetCard32(client->request, offset);
}

inline std::int16_t RequestInt16(const ClientRecord* client, int offset)
{
    return GetInt16(client->request, offset);
}

// The first eight bytes of a reply to the client's current request.
inline void PutReplyHeader(std::uint8_t* reply, const ClientRecord* client, std::uint32_t lengthUnits)
{
    PutReplyHeader(reply, static_cast<std::uint16_t>(client->sequence), lengthUnits);
}
