/*
 * Holds the state shared by the code that creates, serves and closes clients, and gives a new
 * record its starting values. A new client starts out connecting, with the set-up request table.
 */
#include "server/client.h"

ClientRecord** clientSlots = nullptr;
ClientRecord* serverClient = nullptr;
int clientSlotsInUse = 0;
// Slot 0 is the server client's, so the search for a free slot begins at 1.
int firstFreeClientSlot = 1;
int activeClientCount = 0;
bool resetAwaitsSetup = false;
std::uint32_t grabWaiters[MaxClients / 32] = {};
CallbackChain* clientStateCallbacks = nullptr;
bool killAllClients = false;
RequestHandler initialRequestTable[InitialRequestTableSize] = {};
std::uint32_t pendingErrorValue = 0;

void InitClientRecord(ClientRecord* client, int index, ConnectionRecord* connection)
{
    *client = ClientRecord{};
    client->index = index;
    // Index 3 gives 3 << 22 = 0xC00000.
    client->idBase = static_cast<std::uint32_t>(index) << ClientIndexShift;
    client->connection = connection;
    client->requestTable = initialRequestTable;
    client->state = ClientState::ClientConnecting;
    if (index == 0) {
        // The server client's resources outlive every close; it caches nothing at first.
        client->closeDownMode = RetainPermanent;
        return;
    }
    client->closeDownMode = DestroyAll;
    // Pointer and id are a cached pair and must change together.
    client->lastDrawable = FirstRootDrawable();
    client->lastDrawableId = client->lastDrawable ? client->lastDrawable->id : 0;
}

void MarkClientBroken(ClientRecord* client)
{
    client->exception = -1;
}
