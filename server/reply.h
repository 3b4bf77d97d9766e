#pragma once

// How request handlers hand their answers to the client's output.

#include <cstdint>

struct ClientRecord;

// Appends bytes, padded to 4, to the client's output; answers the count, or -1 when the
// client could not be written to. Null (the default) is the connection layer's output
// buffer; a unit test may catch the answers here instead.
using ClientOutputProc = int (*)(ClientRecord* client, std::int32_t count, const void* bytes);
extern ClientOutputProc clientOutputProc;

// The fixed part of a reply, built in the server's byte order; for a client of the other
// byte order it goes through the reply swap function of the request's major opcode (a reply
// of an opcode without one is dropped with a trace line).
void WriteReplyToClient(ClientRecord* client, std::int32_t size, const void* reply);
// Byte data after a reply (names, strings, image bytes): never swapped.
void WriteBytesToClient(ClientRecord* client, std::int32_t size, const void* bytes);

// Fields of a request and a reply, read and written in the server's byte order.
std::uint16_t RequestCard16(const ClientRecord* client, int offset);
std::uint32_t RequestCard32(const ClientRecord* client, int offset);
void PutCard16(std::uint8_t* bytes, int offset, std::uint16_t value);
void PutCard32(std::uint8_t* bytes, int offset, std::uint32_t value);
