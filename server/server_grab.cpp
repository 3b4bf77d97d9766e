/*
 * Lets one client hold the whole server: a second client asking for the grab has its request
 * requeued and is parked in a bit set of waiters. Release opens all clients again and wakes a
 * single waiter, whose request then tries anew. The grab callbacks run after each grab and
 * release.
 */
#include "server/server_grab.h"

#include "server/callback.h"
#include "server/dispatch.h"
#include "server/os/fatal_error.h"
#include "server/os/client_io.h"
#include "server/protocol/errors.h"

ServerGrabState serverGrabState = ServerGrabState::ServerNotGrabbed;
// Has a meaning only while serverGrabState is not ServerNotGrabbed; a release leaves the old
// pointer here.
ClientRecord* serverGrabClient = nullptr;

namespace {

void RunGrabCallbacks(ClientRecord* client, std::int32_t event)
{
    ServerGrabCallbackData data{client, event};
    RunCallbackChain(&serverGrabCallbacks, &data);
}

}  // namespace

int HandleGrabServer(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    if (serverGrabState != ServerGrabState::ServerNotGrabbed && serverGrabClient != client) {
        // Read again once the grab is released; it is counted again then.
        RequeueCurrentRequest(client);
        --client->sequence;
        // One bit per client slot: index 37 sets bit 5 of word 1.
        grabWaiters[client->index / 32] |= std::uint32_t{1} << (client->index % 32);
        StopReadingClient(client);
        return client->exception;
    }
    ListenToSingleClient(client);
    serverGrabClient = client;
    serverGrabState = ServerGrabState::ServerGrabKickout;
    RunGrabCallbacks(client, ServerGrabbed);
    return client->exception;
}

int HandleUngrabServer(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    ReleaseServerGrab(client);
    return client->exception;
}

void ReleaseServerGrab(ClientRecord* client)
{
    serverGrabState = ServerGrabState::ServerNotGrabbed;
    ResumeAllClientsAfterGrab();
    // Scans from the highest word down but takes the lowest bit in it, so with slots 3, 37 and 40
    // waiting, slot 37 goes first. The others keep their bits for the next release.
    for (int word = MaxClients / 32 - 1; word >= 0; --word) {
        if (grabWaiters[word] == 0)
            continue;
        const int bit = __builtin_ctz(grabWaiters[word]);
        grabWaiters[word] &= ~(std::uint32_t{1} << bit);
        if (ClientRecord* waiter = ClientInSlot(word * 32 + bit))
            ResumeReadingClient(waiter);
        break;
    }
    RunGrabCallbacks(client, ServerReleased);
}
