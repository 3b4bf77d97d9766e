// Creating and closing clients, and the two requests that act on them.

#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/selection.h"
#include "server/server_grab.h"
#include "server/server_main.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "win32/user32/messages.h"
#include "windowing/font_path.h"
#include "windowing/grabs.h"

namespace {

// The first "request" of a new client: opcode 1, four units, followed by its own 12-byte
// connection prefix.
constexpr std::uint8_t FakeFirstRequest[4] = {1, 0, 4, 0};

// Index 37 is bit 5 of word 1.
bool IsGrabWaiter(int index)
{
    return (grabWaiters[index / 32] >> (index % 32) & 1) != 0;
}

void ClearGrabWaiter(int index)
{
    // The unsigned one keeps the shift well defined for bit 31, which indexes such as 31 and 63
    // use.
    grabWaiters[index / 32] &= ~(std::uint32_t{1} << (index % 32));
}

bool AnyGrabWaiter()
{
    for (const std::uint32_t word : grabWaiters) {
        if (word != 0)
            return true;
    }
    return false;
}

// A waiter resumed by the last ungrab that closes before its GrabServer is read again would
// leave the others suspended for ever: with no grab held, the next waiter is resumed (one
// resumed early only waits again).
void ResumeNextGrabWaiter()
{
    if (serverGrabState != ServerGrabState::ServerNotGrabbed || !AnyGrabWaiter())
        return;
    for (int index = 1; index < MaxClients; ++index) {
        // A bit whose slot turns out to be empty is cleared and the search goes on, so a stale bit
        // cannot use up the one wake-up.
        if (!IsGrabWaiter(index))
            continue;
        ClearGrabWaiter(index);
        if (ClientRecord* waiter = ClientInSlot(index)) {
            ResumeReadingClient(waiter);
            return;
        }
    }
}

bool AnyClientInSetup()
{
    // Slots from clientSlotsInUse upwards are empty. A gone client is passed over, because its
    // set-up can no longer finish.
    for (int index = 1; index < clientSlotsInUse; ++index) {
        const ClientRecord* client = clientSlots[index];
        if (client != nullptr && !client->gone &&
            (client->state == ClientState::ClientConnecting || client->state == ClientState::ClientAwaitingAuth))
            return true;
    }
    return false;
}

// A reset or exit closes every connection, so while a connection is still in its set-up the
// end of the generation waits for that set-up to end: a client that connects just as the
// last one leaves is served, not dropped.
void EndGenerationAtLastClient()
{
    // The answer is stored, so that when a client in set-up closes later, CloseClient knows to
    // come back here.
    resetAwaitsSetup = AnyClientInSetup();
    if (resetAwaitsSetup)
        return;
    // Either the main window is asked to close, which ends the program, or the dispatch loop is
    // told to start a new generation.
    if (ServerConfig.EnableExitAtReset)
        win32::SendMessage(DisplayInfo.mainWindow, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0);
    else
        dispatchFlags = dispatchFlags | ResetRequested;
}

}  // namespace

// Builds a client in steps, each failure undoing the completed ones so that the slot is free
// again. The counters change only after the last step that can fail.
ClientRecord* AllocateClientSlot(ConnectionRecord* connection)
{
    if (clientSlots == nullptr || firstFreeClientSlot >= MaxClients)
        return nullptr;
    const int index = firstFreeClientSlot;
    auto* client = static_cast<ClientRecord*>(xallocZeroed(sizeof(ClientRecord)));
    if (client == nullptr)
        return nullptr;
    InitClientRecord(client, index, connection);
    if (!AttachClientPrivates(client)) {
        xfree(client);
        return nullptr;
    }
    clientSlots[index] = client;
    if (!InitClientResourceTable(client)) {
        clientSlots[index] = nullptr;
        xfree(client->privates);
        xfree(client);
        return nullptr;
    }
    // The resource table exists from here on, so this failure path has to release it before the
    // record goes.
    if (!InjectRequest(client, FakeFirstRequest, sizeof FakeFirstRequest)) {
        FreeClientResources(client);
        clientSlots[index] = nullptr;
        xfree(client->privates);
        xfree(client);
        return nullptr;
    }
    // clientSlotsInUse is one past the highest used slot: with 5 in use, a client in slot 5 makes
    // it 6, while one that reuses slot 2 leaves it alone.
    if (index == clientSlotsInUse)
        ++clientSlotsInUse;
    // Moves on to the next empty slot, or to MaxClients when the table is full, which the check at
    // the top then refuses.
    while (firstFreeClientSlot < MaxClients && clientSlots[firstFreeClientSlot] != nullptr)
        ++firstFreeClientSlot;
    // Comes last, so that callbacks see a client that is already in its slot and counted.
    RunCallbackChain(&clientStateCallbacks, client);
    return client;
}

// Works in two stages. The first runs once, while the client is not yet gone, and cuts it off from
// grabs, selections, fonts and its connection. The second frees the resources and the record, and
// is put off for a client whose resources are to be retained. A second call for such a client
// finds `gone` set and goes straight to the second stage.
void CloseClient(ClientRecord* client)
{
    if (client == nullptr || client == serverClient)
        return;
    // Decided before `gone` is set below; read afterwards, it would turn every first close into a
    // full one.
    const bool fullClose = client->gone || killAllClients || client->closeDownMode == DestroyAll;
    if (!client->gone) {
        // Remembered now, because after the release the grab state no longer tells who held it.
        const bool heldGrab = serverGrabState != ServerGrabState::ServerNotGrabbed && serverGrabClient == client;
        if (heldGrab)
            ReleaseServerGrab(client);
        ClearGrabWaiter(client->index);
        ClearSelectionsOfClient(client);
        EndClientGrabs(client);
        FontClientGone(client);
        if (!fullClose) {
            // Resources not meant to survive go at once; the record stays in its slot to own the
            // others.
            DeleteUnretainedResources(client);
            client->state = ClientState::ClientRetained;
            RunCallbackChain(&clientStateCallbacks, client);
        }
        client->gone = 1;
        CloseClientConnection(client);
        // Clients still in set-up are not part of activeClientCount. A retained client is, and its
        // state has already been changed to ClientRetained by this point.
        if (client->state != ClientState::ClientConnecting && client->state != ClientState::ClientAwaitingAuth)
            --activeClientCount;
        // A client that held the grab has gone through ReleaseServerGrab instead.
        if (!heldGrab)
            ResumeNextGrabWaiter();
    }
    if (!fullClose)
        return;
    // A sleeping client is signalled and its record kept. As `gone` is set by now, a later call
    // takes the full path.
    if (IsClientSleeping(client)) {
        static_cast<void>(SignalSleepingClient(client));
        return;
    }
    // Has to be read before the state is overwritten. It is false for a retained client freed
    // later, so clearing out leftovers does not by itself end a generation.
    const bool lastRunningClient = client->state == ClientState::ClientRunning && activeClientCount == 0;
    client->state = ClientState::ClientGone;
    RunCallbackChain(&clientStateCallbacks, client);
    FreeClientResources(client);
    // Saved because the record is freed before the index is last used.
    const int index = client->index;
    // Keeps firstFreeClientSlot at the lowest empty slot, so low indexes are reused first.
    if (index < firstFreeClientSlot)
        firstFreeClientSlot = index;
    clientSlots[index] = nullptr;
    xfree(client->privates);
    xfree(client);
    // Several slots can drop off at once when those below the last were already empty; slot 0 is
    // left in place.
    while (clientSlotsInUse > 1 && clientSlots[clientSlotsInUse - 1] == nullptr)
        --clientSlotsInUse;
    ShowHostChooser(index);
    // Suppose the last running client leaves while another is in set-up: the end is postponed. If
    // that other one then fails its set-up, it is no running client, but resetAwaitsSetup brings
    // the code here again.
    if (activeClientCount == 0 && (lastRunningClient || resetAwaitsSetup))
        EndGenerationAtLastClient();
}

void CloseBrokenClients()
{
    // Cleared before the scan, so that a connection found broken during these closes can raise it
    // again for the next call.
    brokenConnectionsPending = false;
    // The bound is read again on each round, since CloseClient may lower it.
    for (int index = 1; index < clientSlotsInUse; ++index) {
        ClientRecord* client = clientSlots[index];
        if (client != nullptr && !client->gone && client->connection != nullptr &&
            client->connection->transport == nullptr)
            CloseClient(client);
    }
}

void CloseAllClients()
{
    if (clientSlots == nullptr)
        return;
    // Overrides the close-down modes, so retained clients are freed as well. It must be cleared
    // afterwards, or later closes would ignore the modes too.
    killAllClients = true;
    for (int index = 1; index < MaxClients; ++index) {
        if (ClientRecord* client = clientSlots[index])
            CloseClient(client);
    }
    killAllClients = false;
}

void CloseRetainedClients()
{
    if (clientSlots == nullptr)
        return;
    for (int index = 1; index < MaxClients; ++index) {
        ClientRecord* client = clientSlots[index];
        // These are gone already, so CloseClient frees them fully. Clients kept with
        // RetainPermanent stay.
        if (client != nullptr && client->gone && client->closeDownMode == RetainTemporary)
            CloseClient(client);
    }
}

// Changes nothing at once; CloseClient reads the mode when the client leaves.
int HandleChangeCloseDownMode(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const std::uint8_t mode = client->request[1];
    if (mode > RetainTemporary) {
        client->errorValue = mode;
        return BadValue;
    }
    client->closeDownMode = mode;
    return client->exception;
}

int HandleKillClient(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // Id 0 stands for all clients that ended in RetainTemporary mode.
    if (id == 0) {
        CloseRetainedClients();
        return client->exception;
    }
    // Any resource id will do, as it names the client that owns it.
    ClientRecord* owner = LookupClientById(id);
    if (owner == nullptr) {
        client->errorValue = id;
        return BadValue;
    }
    CloseClient(owner);
    // The record may have been freed by the close, so `client` is compared as a pointer but not
    // read again, and 0 is returned in place of its exception field.
    if (owner == client) {
        yieldNow = 1;
        return 0;
    }
    return client->exception;
}
