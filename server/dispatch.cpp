#include "server/dispatch.h"

#include "render/input/input_queue.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/socket_set.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "server/os/client_io.h"
#include "server/protocol/errors.h"
#include "server/selection.h"
#include "server/server_grab.h"
#include "shell/apply_config.h"
#include "shell/entry.h"
#include "shell/panning.h"
#include "win32/libraries/trace/trace_library.h"
#include "win32/user32/messages.h"

ClientRecord* currentClient = nullptr;

namespace {

// The set-up table has four slots, two of them empty: a slot past it or an empty one is
// refused like an unknown request rather than called.
RequestHandler HandlerFor(const ClientRecord* client, int opcode)
{
    if (client->requestTable == initialRequestTable && opcode >= InitialRequestTableSize)
        return nullptr;
    return client->requestTable[opcode];
}

void ProcessPendingInput()
{
    if (InputEventsPending()) {
        ProcessQueuedInput();
        FlushUrgentOutput();
    }
}

// Serves one ready client until it yields.
void ServeClient(ClientRecord* client)
{
    // A request read while a client is in set-up is not traced when the request before it,
    // of whichever client, left more input buffered.
    static bool previousLeftInput = false;
    yieldNow = 0;
    currentClient = client;
    // The trace filter changes only outside request handling, so a turn asks it once.
    const bool traffic = TrInFilter(TraceClientTraffic) != 0;
    while (!yieldNow) {
        ProcessPendingInput();
        const int bytes = ReadClientRequest(client);
        if (bytes < 0) {
            CloseClient(client);
            break;
        }
        if (bytes == 0)
            break;
        ++client->sequence;
        int result;
        if (bytes > MaxDispatchedRequestBytes) {
            result = BadLength;
        } else {
            const bool inSetup = client->state == ClientState::ClientConnecting ||
                                 client->state == ClientState::ClientAwaitingAuth;
            if (traffic && !(inSetup && previousLeftInput))
                TraceClientInput(client);
            previousLeftInput = ClientHasBufferedInput(client);
            const RequestHandler handler = HandlerFor(client, client->request[0]);
            result = handler != nullptr ? handler(client) : BadRequest;
        }
        if (result == 0)
            continue;
        if (client->exception != 0)
            CloseClient(client);
        else
            SendProtocolError(client, client->request[0], RequestMinorOpcode(client), client->errorValue, result);
        break;
    }
    currentClient = nullptr;
}

void EndPass()
{
    dispatchFlags = dispatchFlags & ~PriorityChanged;
    if ((dispatchFlags & ResetRequested) == 0)
        return;
    if (!ServerConfig.EnableServerReset) {
        dispatchFlags = dispatchFlags & ~ResetRequested;
        return;
    }
    if (ServerConfig.EnableExitAtReset)
        win32::SendMessage(DisplayInfo.mainWindow, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0);
}

}  // namespace

void DispatchRequests()
{
    firstFreeClientSlot = 1;
    ResetSelections();
    activeClientCount = 0;
    resetAwaitsSetup = false;
    int* readyList = static_cast<int*>(xallocOrAbort(std::int64_t{SocketSetLimit} * std::int64_t{sizeof(int)}));

    while (dispatchFlags == 0) {
        ProcessPendingInput();
        const int ready = WaitForSomething(readyList);
        if (brokenConnectionsPending)
            CloseBrokenClients();
        if (dispatchFlags == 0) {
            for (int entry = ready - 1; entry >= 0; --entry) {
                ClientRecord* client = ClientInSlot(readyList[entry]);
                if (client == nullptr)
                    continue;
                if (serverGrabState == ServerGrabState::ServerGrabKickout) {
                    // A grab began in this pass: the clients not served yet are reported
                    // again by the next wait, which reads only what the grab allows.
                    for (int rest = entry; rest >= 0; --rest) {
                        if (ClientRecord* waiting = ClientInSlot(readyList[rest]))
                            MarkSocketPending(waiting);
                    }
                    serverGrabState = ServerGrabState::ServerGrabbed;
                    break;
                }
                ServeClient(client);
                FlushAllClients();
                if (brokenConnectionsPending)
                    CloseBrokenClients();
                if (dispatchFlags != 0)
                    break;
            }
        }
        EndPass();
    }

    EndPan();
    CloseAllClients();
    dispatchFlags = dispatchFlags & ~ResetRequested;
    resetAwaitsSetup = false;
    xfree(readyList);
}
