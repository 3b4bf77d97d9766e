#pragma once

// The client record and the client table. Slot 0 is the server's own client, which owns the
// resources the server makes for itself.

#include <cstdint>

#include "server/drawable.h"
#include "server/protocol/values.h"

struct CallbackChain;
struct ClientRecord;
struct ConnectionRecord;
struct GCRecord;

// A request handler answers 0 or an X error code, having stored the bad value first.
using RequestHandler = int (*)(ClientRecord* client);
// Writes a list that follows a reply, swapped for a client of the other byte order.
using ReplySwapProc = void (*)(ClientRecord* client, std::int32_t size, void* data);

enum class ClientState : std::int32_t {
    ClientConnecting = 0,
    ClientAwaitingAuth = 1,
    ClientRunning = 2,
    ClientRetained = 3,
    ClientGone = 4,
};

constexpr int MaxClients = 128;
// The client index sits in bits 22 to 28 of every resource id.
constexpr int ClientIndexShift = 22;

struct ClientRecord {
    std::int32_t index;
    std::uint32_t idBase;  // index << 22
    std::uint8_t* request;  // the current request in the input buffer
    ConnectionRecord* connection;  // null for the server client
    bool swapped;  // the client's byte order differs from the server's
    ReplySwapProc replySwapper;
    std::uint32_t errorValue;
    std::uint32_t sequence;
    std::int32_t closeDownMode;
    std::int32_t gone;
    std::int32_t exception;  // 0, or -1 once the client must be closed
    DrawableHeader* lastDrawable;
    std::uint32_t lastDrawableId;
    GCRecord* lastGC;
    std::uint32_t lastGCId;
    WindowNode** saveSet;
    std::int32_t saveSetCount;
    void* screenPrivates[MaxScreens];
    RequestHandler* requestTable;
    std::uint32_t requestLength;  // in 4-byte units
    bool bigRequests;
    std::int32_t priority;
    ClientState state;
    void* privates;
};

// 128 pointers, null for a free slot; allocated once, in the first generation.
extern ClientRecord** clientSlots;
extern ClientRecord* serverClient;
extern int clientSlotsInUse;
extern int firstFreeClientSlot;
extern int activeClientCount;
// The last running client has left while others were in connection set-up: the reset or exit
// it asks for comes once no connection is in set-up any more.
extern bool resetAwaitsSetup;
// Clients blocked by another client's server grab, one bit per index.
extern std::uint32_t grabWaiters[MaxClients / 32];
extern CallbackChain* clientStateCallbacks;
// Set while every client is being closed: each close is then a full one.
extern bool killAllClients;

// The table of a client in connection set-up: slot 1 takes the connection prefix, slot 2 the
// set-up request.
constexpr int InitialRequestTableSize = 4;
extern RequestHandler initialRequestTable[InitialRequestTableSize];

// The value that made a colormap or GC operation fail, for the handler to report.
extern std::uint32_t pendingErrorValue;

void InitClientRecord(ClientRecord* client, int index, ConnectionRecord* connection);
// The dispatch loop closes a broken client the next time it looks at it.
void MarkClientBroken(ClientRecord* client);

// The client in the slot, or null for a free slot or before the table exists.
inline ClientRecord* ClientInSlot(int index)
{
    if (clientSlots == nullptr || index < 0 || index >= MaxClients)
        return nullptr;
    return clientSlots[index];
}

// A new client for an accepted connection, its fake first request queued; null when the
// table is full or memory runs out (the slot then stays free).
ClientRecord* AllocateClientSlot(ConnectionRecord* connection);
// Safe to call again for a retained client.
void CloseClient(ClientRecord* client);
void CloseAllClients();
// Closes the clients whose connection broke while their output was flushed.
void CloseBrokenClients();
// Closes the gone clients kept with RetainTemporary.
void CloseRetainedClients();
int HandleChangeCloseDownMode(ClientRecord* client);
int HandleKillClient(ClientRecord* client);
