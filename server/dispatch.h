#pragma once

// The dispatch loop, the request tables it calls through, and the small request handlers of
// the loop itself.

#include <cstdint>

#include "server/client.h"
#include "server/protocol/events.h"

constexpr int RequestTableSize = 256;
constexpr int EventSwapTableSize = EventCodeLimit;

// Writes the swapped copy of a 32-byte event (or error) into a separate 32-byte output.
using EventSwapProc = void (*)(const void* event, void* swapped);

extern RequestHandler requestTable[RequestTableSize];
extern RequestHandler swappedRequestTable[RequestTableSize];
extern ReplySwapProc replySwapTable[RequestTableSize];
extern EventSwapProc eventSwapTable[EventSwapTableSize];

// Fills every empty slot, once, before any extension registers.
void FillRequestTables();
// The swap functions of kinds without one: the server cannot go on, fatal error 265.
[[noreturn]] void SwapNotImplemented(ClientRecord* client, std::int32_t size, void* reply);
[[noreturn]] void SwapNotImplemented(const void* event, void* swapped);

int HandleBadRequest(ClientRecord* client);
int HandleNoOperation(ClientRecord* client);

extern ClientRecord* currentClient;

// Runs until a pass ends with a request to the loop that survives the end of the pass.
void DispatchRequests();

// One 32-byte X error to the client.
void SendProtocolError(ClientRecord* client, int majorOpcode, int minorOpcode, std::uint32_t badValue, int errorCode);
std::uint16_t RequestMinorOpcode(ClientRecord* client);
// The minor-opcode function every extension of this server registers: the request's second
// byte.
std::uint16_t SecondByteMinorOpcode(ClientRecord* client);
int CountSetBits(std::uint32_t mask);

// A request longer than this answers BadLength without reaching a handler.
constexpr int MaxDispatchedRequestBytes = 4194300;
