/*
 * Opens, resets and closes the listening sockets, accepts or refuses connections, and decides
 * which clients are read. Most of it works by moving sockets between shared sets: the live sets,
 * the saved sets that hold clients shut out by a server grab, and the ignored set that remembers
 * unread input of stopped clients. AcceptNewClients enters a socket into the live or saved sets,
 * the stop, resume and grab functions move it, and ForgetClientSocket takes it out of them all on
 * closing. OpenListeningSockets must run first, since it empties the live sets and builds the
 * listener table.
 */
#include "server/os/connection.h"

SocketSet listenerSockets = {};
SocketSet allSockets = {};
SocketSet allClientSockets = {};
SocketSet clientsWithInput = {};
SocketSet ignoredClientsWithInput = {};
SocketSet grabExemptSockets = {};
// While a grab is on, the three saved sets hold what ResumeAllClientsAfterGrab has to merge back
// into their live counterparts.
SocketSet savedAllSockets = {};
SocketSet savedAllClientSockets = {};
SocketSet savedClientsWithInput = {};
// 0 means that no grab limits reading, so slot 0 can never stand for a grabbing client.
int grabbingClientIndex = 0;

SocketSet writeBlockedSockets = {};
// Cleared by ForgetClientSocket when the last blocked socket leaves the set, so that the flag does
// not outlive it.
bool anyClientWriteBlocked = false;
bool brokenConnectionsPending = false;
SocketSet pendingOutputSockets = {};
bool newOutputPending = false;
bool urgentOutputPending = false;

// The operations of the connection layer on the records and sets above.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/signals.h"
#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/os/xdmcp.h"
#include "server/os/transport.h"
#include "server/os/wait.h"
#include "server/server_main.h"
#include "shell/config.h"
#include "win32/winsock/winsock.h"

std::int32_t AuditLevel = 0;
std::uint32_t ConnectionSetupTimeout = 60000;
bool PartialNetworkAllowed = false;

namespace {

constexpr int StringPartialListeners = 290;
constexpr int StringNoListeners = 291;
constexpr std::uint16_t FirstTcpPort = 6000;
// How long a refused connection is given to send its byte-order byte.
constexpr std::uint32_t RefusalByteWaitMillis = 2000;
constexpr char ClientLimitReason[] = "Maximum number of clients reached";

// The two arrays run in parallel: connections[i] owns the transport whose handle is sockets[i].
// Whatever changes one has to change the other, since FindListenerBySocket maps by index.
struct ListenerTable {
    int count;
    TransportConnection** connections;
    SocketHandle* sockets;
};
ListenerTable listeners = {};
bool winsockStarted = false;

// Touches the live sets only; callers deal with the saved and ignored sets themselves.
void RemoveFromReadSets(SocketHandle socket)
{
    RemoveSocketFromSet(socket, &allSockets);
    RemoveSocketFromSet(socket, &allClientSockets);
    RemoveSocketFromSet(socket, &clientsWithInput);
}

bool GrabLimitsReading()
{
    return grabbingClientIndex != 0;
}

// A connection refused for lack of room, waiting for its first byte.
struct Refusal {
    // Owned by the refusal: whoever finishes it closes the transport and frees the record.
    TransportConnection* transport;
    std::uint32_t since;
};

// Writes the X11 set-up failure in the byte order the client announced. The reason has 33
// characters, so 3 bytes of padding bring it to 36, and the header's last field counts that as 9
// four-byte units.
void SendClientLimitAnswer(TransportConnection* transport, std::uint8_t order)
{
    const bool swap = order == 'B';
    // For the value 11, order 'B' gives the bytes 0, 11 and order 'l' gives 11, 0.
    auto put16 = [swap](std::uint8_t* at, std::uint16_t value) {
        at[0] = static_cast<std::uint8_t>(swap ? value >> 8 : value);
        at[1] = static_cast<std::uint8_t>(swap ? value : value >> 8);
    };
    constexpr std::uint16_t reasonLength = sizeof ClientLimitReason - 1;
    std::uint8_t head[8] = {0, reasonLength};
    put16(head + 2, 11);
    put16(head + 4, 0);
    put16(head + 6, (reasonLength + 3) / 4);
    static const std::uint8_t pad[3] = {};
    const TransportPiece pieces[3] = {{head, 8}, {ClientLimitReason, reasonLength}, {pad, (4 - reasonLength % 4) % 4}};
    // The result is dropped because RefusalWork closes the transport straight after, whether or
    // not the answer went out.
    static_cast<void>(TransportGatherWrite(transport, pieces, 3));
}

// Answers once the byte-order byte is there; gives up after the wait bound.
bool RefusalWork(ClientRecord*, void* closure)
{
    auto* refusal = static_cast<Refusal*>(closure);
    std::uint8_t order = 0;
    const long long got = TransportRead(refusal->transport, &order, 1);
    const bool blocked = got < 0 && win32::WSAGetLastError() == win32::WSAEWOULDBLOCK;
    // False keeps the work item alive for another try. The unsigned difference stays right when
    // the millisecond clock wraps past zero.
    if (blocked && CurrentTimeMillis() - refusal->since < RefusalByteWaitMillis)
        return false;
    // A closed connection, a read error, an expired wait or any other first byte leads to a close
    // without an answer, as there is no known byte order to write it in.
    if (got == 1 && (order == 'l' || order == 'B'))
        SendClientLimitAnswer(refusal->transport, order);
    TransportClose(refusal->transport);
    // The record is gone once this function returns true, so the caller must not touch it
    // afterwards.
    xfree(refusal);
    return true;
}

void SetupTimeoutAfterWait(void*, int, SocketSet*)
{
    static_cast<void>(CloseTimedOutSetups());
}

// Does not check capacity: the arrays must already have room, which OpenListeningSockets ensures
// by sizing them for every listener the transport reported.
void AddListener(TransportConnection* transport)
{
    const SocketHandle socket = static_cast<SocketHandle>(TransportSocket(transport));
    listeners.connections[listeners.count] = transport;
    listeners.sockets[listeners.count] = socket;
    ++listeners.count;
    AddSocketToSet(socket, &listenerSockets);
}

}  // namespace

bool StartWinsock(int transportType)
{
    // The flag pairs one successful WSAStartup with one WSACleanup, however often a transport asks
    // for the start.
    if (transportType == SocketTransport && !winsockStarted) {
        win32::WSADATA data{};
        winsockStarted = win32::WSAStartup(0x0101, &data) == 0;
    }
    return true;
}

void StopWinsock()
{
    if (winsockStarted)
        win32::WSACleanup();
    winsockStarted = false;
}

void OpenListeningSockets()
{
    EmptySocketSet(&allSockets);
    EmptySocketSet(&allClientSockets);
    EmptySocketSet(&lastReadySockets);
    EmptySocketSet(&clientsWithInput);
    EmptySocketSet(&listenerSockets);
    // Before the first socket listens: a client may connect, and a signal arrive, as soon as
    // one does, and an interrupt must then end the run through the dispatch loop.
    InstallServerSignalHandlers();

    // The transport adds 6000 to the port text it is given.
    char* end = nullptr;
    const long number = std::strtol(displayName, &end, 10);
    // The whole text must be a number from 0 to 59535, because 6000 is added to it and the sum
    // must stay a valid port. "1" leads to port 6001, while "1a" is refused since the scan ends
    // before the terminator.
    if (end == displayName || *end != '\0' || number < 0 || number > 65535 - FirstTcpPort)
        FatalErrorById(StringNoListeners);
    char port[16];
    std::snprintf(port, sizeof port, "%ld", number);

    int partial = 0;
    int count = 0;
    TransportConnection** made = nullptr;
    if (TransportMakeListeners(port, &partial, &count, &made) == 0 && count > 0) {
        // Some listeners could not be made; this is accepted only when the configuration allows a
        // partial network.
        if (partial && !PartialNetworkAllowed)
            FatalErrorById(StringPartialListeners);
        listeners.connections = static_cast<TransportConnection**>(
            xallocOrAbort(std::int64_t{count} * std::int64_t{sizeof(TransportConnection*)}));
        listeners.sockets =
            static_cast<SocketHandle*>(xallocOrAbort(std::int64_t{count} * std::int64_t{sizeof(SocketHandle)}));
        // AddListener appends at this count, so it starts from zero and ends as the number of
        // listeners actually made, which null places in the array can leave below the allocated
        // size.
        listeners.count = 0;
        for (int i = 0; i < count; ++i) {
            if (made[i] == nullptr)
                continue;
            AddListener(made[i]);
            if (!TransportIsLocal(made[i]))
                FindSelfAddresses();
        }
        // Called after the transports were copied to the listener table, which keeps using them.
        TransportFreeListenerArray(made);
    }
    if (listeners.count == 0)
        FatalErrorById(StringNoListeners);

    // At start there are no clients, so the sockets to wait on are exactly the listeners.
    allSockets = listenerSockets;
    ReadAccessControlFile(displayName);
    XdmcpStart();
    // Clients that never finish set-up are thus closed after a wait too, and not only when
    // somebody new connects.
    static_cast<void>(AddWaitHandlers(nullptr, SetupTimeoutAfterWait, nullptr));
}

void ResetListeningSockets()
{
    FreeBufferPools();
    // The index moves on only when the listener in this place was kept, because a failed one is
    // replaced by another that still has to be reset.
    for (int i = 0; i < listeners.count;) {
        const SocketHandle old = listeners.sockets[i];
        const int result = TransportResetListener(listeners.connections[i]);
        // The listener now has a different handle, so the old one must leave the set and the table
        // must take the new one, or lookups by socket would miss it.
        if (result == TransportResetNewSocket) {
            RemoveSocketFromSet(old, &listenerSockets);
            listeners.sockets[i] = static_cast<SocketHandle>(TransportSocket(listeners.connections[i]));
            AddSocketToSet(listeners.sockets[i], &listenerSockets);
        } else if (result == TransportResetFailed) {
            // The last listener fills the gap. With three listeners and a failure at 0, entry 2
            // moves to place 0, the count drops to 2 and place 0 is handled again.
            RemoveSocketFromSet(old, &listenerSockets);
            TransportClose(listeners.connections[i]);
            --listeners.count;
            listeners.connections[i] = listeners.connections[listeners.count];
            listeners.sockets[i] = listeners.sockets[listeners.count];
            continue;
        }
        ++i;
    }
    // The sockets of the new generation's wait: the listeners and the clients still read.
    for (std::uint32_t i = 0; i < listenerSockets.count; ++i)
        AddSocketToSet(listenerSockets.sockets[i], &allSockets);
    ResetAuthorizationSchemes();
    ReadAccessControlFile(displayName);
    XdmcpRestart();
    static_cast<void>(AddWaitHandlers(nullptr, SetupTimeoutAfterWait, nullptr));
}

void CloseListeningSockets()
{
    for (int i = 0; i < listeners.count; ++i) {
        RemoveSocketFromSet(listeners.sockets[i], &allSockets);
        TransportClose(listeners.connections[i]);
    }
    EmptySocketSet(&listenerSockets);
    // The count and both pointers are cleared together, so that later lookups find an empty table
    // rather than freed memory.
    listeners.count = 0;
    xfree(listeners.connections);
    xfree(listeners.sockets);
    listeners.connections = nullptr;
    listeners.sockets = nullptr;
}

void ShutdownConnections()
{
    // The sockets are closed before Winsock is stopped, since closing them still needs it.
    CloseListeningSockets();
    StopWinsock();
}

TransportConnection* FindListenerBySocket(SocketHandle socket)
{
    for (int i = 0; i < listeners.count; ++i) {
        if (listeners.sockets[i] == socket)
            return listeners.connections[i];
    }
    return nullptr;
}

int CloseTimedOutSetups()
{
    // The wait handler can call this when no client table exists.
    if (clientSlots == nullptr)
        return 0;
    const std::uint32_t now = CurrentTimeMillis();
    int closed = 0;
    for (int index = 1; index < clientSlotsInUse; ++index) {
        ClientRecord* client = ClientInSlot(index);
        // A connectTime of 0 marks a connection that is not being timed.
        if (client == nullptr || client->connection == nullptr || client->connection->connectTime == 0)
            continue;
        // Unsigned subtraction survives the clock's wrap: a start at 4294967000 and a present time
        // of 59704 differ by 60000, which just reaches the default limit.
        if (now - client->connection->connectTime >= ConnectionSetupTimeout) {
            CloseClient(client);
            ++closed;
        }
    }
    return closed;
}

bool AcceptNewClients(ClientRecord*, void* readySockets)
{
    const auto* ready = static_cast<const SocketSet*>(readySockets);
    // The ready listeners are copied out first, so the accept loop does not depend on the caller's
    // set, which also holds client sockets and may change as clients are closed.
    SocketSet readyListeners{};
    for (std::uint32_t i = 0; ready != nullptr && i < ready->count; ++i) {
        if (SocketInSet(&listenerSockets, ready->sockets[i]))
            AddSocketToSet(ready->sockets[i], &readyListeners);
    }
    if (SocketSetEmpty(&readyListeners))
        return true;

    // Runs before accepting, so that slots held by stale set-ups are free for the newcomers.
    static_cast<void>(CloseTimedOutSetups());
    const std::uint32_t now = CurrentTimeMillis();
    for (std::uint32_t i = 0; i < readyListeners.count; ++i) {
        TransportConnection* listener = FindListenerBySocket(readyListeners.sockets[i]);
        if (listener == nullptr)
            continue;
        TransportConnection* transport = TransportAccept(listener);
        if (transport == nullptr)
            continue;
        TransportSetNonBlocking(transport);
        const SocketHandle socket = static_cast<SocketHandle>(TransportSocket(transport));
        // During a grab a new client goes into the saved sets, so it is accepted at once but not
        // read until ResumeAllClientsAfterGrab merges them back.
        SocketSet* clientSet = GrabLimitsReading() ? &savedAllClientSockets : &allClientSockets;
        SocketSet* everySet = GrabLimitsReading() ? &savedAllSockets : &allSockets;
        auto* connection = static_cast<ConnectionRecord*>(xallocZeroed(sizeof(ConnectionRecord)));
        // A socket the sets cannot hold is refused like a full table.
        if (connection == nullptr || clientSet->count >= SocketSetLimit || everySet->count >= SocketSetLimit) {
            xfree(connection);
            RejectClientLimitReached(transport);
            continue;
        }
        connection->socket = socket;
        // 0 would mean "not being timed", so a clock that reads 0 is stored as 1.
        connection->connectTime = now == 0 ? 1 : now;
        connection->transport = transport;
        AddSocketToSet(socket, clientSet);
        AddSocketToSet(socket, everySet);
        if (AllocateClientSlot(connection) == nullptr) {
            // Detaching the transport lets CloseClientSocket free the record and clear the sets
            // without closing the connection, which the refusal still needs for its answer.
            connection->transport = nullptr;
            CloseClientSocket(connection);
            RejectClientLimitReached(transport);
        }
    }
    return true;
}

// Takes over the transport, so the caller must not use it again.
void RejectClientLimitReached(TransportConnection* transport)
{
    auto* refusal = static_cast<Refusal*>(xalloc(sizeof(Refusal)));
    if (refusal != nullptr) {
        refusal->transport = transport;
        refusal->since = CurrentTimeMillis();
        // The byte may be there already, so one try is made at once. Only a false result leaves
        // the refusal alive, and then it is queued, or closed here if queuing fails.
        if (!RefusalWork(nullptr, refusal) && !QueueWorkItem(RefusalWork, nullptr, refusal)) {
            TransportClose(transport);
            xfree(refusal);
        }
        return;
    }
    TransportClose(transport);
}

void CloseClientConnection(ClientRecord* client)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr)
        return;
    // Output still held for the client gets a last chance to go out while the transport is open.
    FlushClientOutput(client, connection, nullptr, 0);
    // Needs the socket number, so it must precede CloseClientSocket, which frees the record.
    XdmcpClientClosed(connection->socket);
    CloseClientSocket(connection);
    client->connection = nullptr;
    if (AuditLevel & 2)
        AuditLogF("client %d disconnected\n", client->index);
}

// Frees the record itself, so the caller has to drop its pointer. A null transport is allowed, for
// one that was closed or handed on earlier.
void CloseClientSocket(ConnectionRecord* connection)
{
    if (connection->transport != nullptr)
        TransportClose(static_cast<TransportConnection*>(connection->transport));
    connection->transport = nullptr;
    ReleaseClientBuffers(connection);
    ForgetClientSocket(connection);
    xfree(connection);
}

void ForgetClientSocket(ConnectionRecord* connection)
{
    const SocketHandle socket = connection->socket;
    // The mark makes a second call do nothing. Otherwise it could remove a new connection that was
    // given the same socket number meanwhile.
    if (socket == ForgottenSocket)
        return;
    connection->socket = ForgottenSocket;
    RemoveFromReadSets(socket);
    RemoveSocketFromSet(socket, &grabExemptSockets);
    RemoveSocketFromSet(socket, &ignoredClientsWithInput);
    RemoveSocketFromSet(socket, &lastReadySockets);
    RemoveSocketFromSet(socket, &savedAllSockets);
    RemoveSocketFromSet(socket, &savedAllClientSockets);
    RemoveSocketFromSet(socket, &savedClientsWithInput);
    RemoveSocketFromSet(socket, &writeBlockedSockets);
    if (SocketSetEmpty(&writeBlockedSockets))
        anyClientWriteBlocked = false;
    RemoveSocketFromSet(socket, &pendingOutputSockets);
}

void AuditConnection(int clientIndex, bool accepted, const void* address, int addressLength, int authNameLength,
                     const char* authName)
{
    if ((AuditLevel & 2) == 0)
        return;
    char text[64];
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    // The family is read low byte first, and an address too short to hold one counts as family 0,
    // which is reported as the local host.
    const int family = addressLength >= 2 && bytes != nullptr ? bytes[0] | bytes[1] << 8 : 0;
    if (addressLength == 0 || family == 0) {
        std::snprintf(text, sizeof text, "local host");
    } else if (family == win32::AF_INET && addressLength >= 8) {
        // The port is stored high byte first: bytes 23 and 112 give 23 * 256 + 112 = 6000.
        std::snprintf(text, sizeof text, "IP %u.%u.%u.%u port %d", bytes[4], bytes[5], bytes[6], bytes[7],
                      bytes[2] << 8 | bytes[3]);
    } else {
        std::snprintf(text, sizeof text, "unknown address");
    }
    AuditLogF(accepted ? "client %d connected from %s\n" : "client %d rejected from %s\n", clientIndex, text);
    if (authNameLength > 0 && authName != nullptr)
        AuditLogF("  Auth name: %.*s\n", authNameLength, authName);
}

void StopReadingClient(ClientRecord* client)
{
    if (client->connection == nullptr)
        return;
    const SocketHandle socket = client->connection->socket;
    // During a grab a client sits either in the live sets, as the grabber or an exempt client, or
    // in the saved ones. The membership test finds out which, so that its unread input is looked
    // up in the right place.
    if (!GrabLimitsReading() || SocketInSet(&allClientSockets, socket)) {
        // Buffered requests raise no new socket event, so without this note they would be
        // forgotten when reading resumes.
        if (SocketInSet(&clientsWithInput, socket))
            AddSocketToSet(socket, &ignoredClientsWithInput);
        RemoveFromReadSets(socket);
        RemoveSocketFromSet(socket, &lastReadySockets);
    } else {
        if (SocketInSet(&savedClientsWithInput, socket))
            AddSocketToSet(socket, &ignoredClientsWithInput);
        RemoveSocketFromSet(socket, &savedClientsWithInput);
        RemoveSocketFromSet(socket, &savedAllSockets);
        RemoveSocketFromSet(socket, &savedAllClientSockets);
    }
    yieldNow = 1;
}

void ResumeReadingClient(ClientRecord* client)
{
    if (client->connection == nullptr)
        return;
    const SocketHandle socket = client->connection->socket;
    const bool hadInput = SocketInSet(&ignoredClientsWithInput, socket);
    RemoveSocketFromSet(socket, &ignoredClientsWithInput);
    // Clients shut out by another's grab return to the saved sets instead, and so stay unread
    // until it ends.
    if (!GrabLimitsReading() || grabbingClientIndex == client->index || SocketInSet(&grabExemptSockets, socket)) {
        AddSocketToSet(socket, &allClientSockets);
        AddSocketToSet(socket, &allSockets);
        AddSocketToSet(socket, &lastReadySockets);
        // Restores the note that StopReadingClient made, so requests already buffered are served
        // without waiting for more data.
        if (hadInput)
            AddSocketToSet(socket, &clientsWithInput);
    } else {
        AddSocketToSet(socket, &savedAllClientSockets);
        AddSocketToSet(socket, &savedAllSockets);
        if (hadInput)
            AddSocketToSet(socket, &savedClientsWithInput);
    }
}

void ListenToSingleClient(ClientRecord* client)
{
    // A second grab must not start here, because it would overwrite the saved sets and lose the
    // clients shut out by the first.
    if (GrabLimitsReading() || client->connection == nullptr)
        return;
    const SocketHandle grabber = client->connection->socket;
    // Copied whole and then rebuilt, so that no set is changed while it is being walked.
    savedClientsWithInput = clientsWithInput;
    EmptySocketSet(&clientsWithInput);
    for (std::uint32_t i = 0; i < savedClientsWithInput.count; ++i) {
        const SocketHandle socket = savedClientsWithInput.sockets[i];
        if (socket == grabber || SocketInSet(&grabExemptSockets, socket))
            AddSocketToSet(socket, &clientsWithInput);
    }
    // What stays live leaves the saved set, so that the merge after the grab does not bring back
    // input that was served in the meantime.
    for (std::uint32_t i = 0; i < clientsWithInput.count; ++i)
        RemoveSocketFromSet(clientsWithInput.sockets[i], &savedClientsWithInput);
    savedAllSockets = allSockets;
    savedAllClientSockets = allClientSockets;
    // Only client sockets are taken out, so the listeners stay and connections are still accepted
    // during the grab. With listener L, grabber A, exempt B and other client C, allSockets goes
    // from L, A, B, C to L, A, B.
    for (std::uint32_t i = 0; i < savedAllClientSockets.count; ++i)
        RemoveSocketFromSet(savedAllClientSockets.sockets[i], &allSockets);
    EmptySocketSet(&allClientSockets);
    for (std::uint32_t i = 0; i < savedAllClientSockets.count; ++i) {
        if (SocketInSet(&grabExemptSockets, savedAllClientSockets.sockets[i]))
            AddSocketToSet(savedAllClientSockets.sockets[i], &allClientSockets);
    }
    AddSocketToSet(grabber, &allClientSockets);
    AddSocketSetTo(&allClientSockets, &allSockets);
    grabbingClientIndex = client->index;
}

void ResumeAllClientsAfterGrab()
{
    if (GrabLimitsReading()) {
        // Merged rather than assigned, because both sides may have changed during the grab: new
        // clients joined the saved sets, while resumed ones may have joined the live sets.
        AddSocketSetTo(&savedAllSockets, &allSockets);
        AddSocketSetTo(&savedAllClientSockets, &allClientSockets);
        AddSocketSetTo(&savedClientsWithInput, &clientsWithInput);
        EmptySocketSet(&savedAllSockets);
        EmptySocketSet(&savedAllClientSockets);
        EmptySocketSet(&savedClientsWithInput);
    }
    grabbingClientIndex = 0;
}

void ExemptClientFromGrabs(ClientRecord* client)
{
    if (client->connection == nullptr)
        return;
    // Only the mark is set; no socket moves between the live and saved sets here.
    AddSocketToSet(client->connection->socket, &grabExemptSockets);
    ServerGrabCallbackData data{client, ClientExemptedFromGrabs};
    RunCallbackChain(&serverGrabCallbacks, &data);
}

void SubjectClientToGrabs(ClientRecord* client)
{
    if (client->connection == nullptr)
        return;
    const SocketHandle socket = client->connection->socket;
    RemoveSocketFromSet(socket, &grabExemptSockets);
    // The grabber itself stays readable, even when it loses its exemption during its own grab.
    if (GrabLimitsReading() && grabbingClientIndex != client->index) {
        // Unread input moves to the saved set, from which the end of the grab brings it back.
        if (SocketInSet(&clientsWithInput, socket)) {
            RemoveSocketFromSet(socket, &clientsWithInput);
            AddSocketToSet(socket, &savedClientsWithInput);
        }
        RemoveSocketFromSet(socket, &allSockets);
        RemoveSocketFromSet(socket, &allClientSockets);
        yieldNow = 1;
    }
    // The callbacks run last, so they see the socket sets as the change leaves them.
    ServerGrabCallbackData data{client, ClientSubjectedToGrabs};
    RunCallbackChain(&serverGrabCallbacks, &data);
}
