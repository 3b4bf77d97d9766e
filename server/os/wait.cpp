/*
 * Waits for sockets and window messages in one place by having Winsock report socket events as
 * messages to the main window. Each pass of WaitForSomething runs queued work, arms the sockets,
 * pumps messages, disarms the sockets and turns what was reported into client indices.
 * OnSocketNotify passes the events on through global sets, which must be emptied before the pump
 * and read after it. A nonzero dispatchFlags cuts the wait short with 0.
 */
#include "server/os/wait.h"

#include "render/input/input_queue.h"
#include "server/client.h"
#include "server/os/connection.h"
#include "server/os/fatal_error.h"
#include "server/os/client_io.h"
#include "shell/entry.h"
#include "win32/user32/messages.h"
#include "win32/winsock/winsock.h"

bool InMessagePump = false;
win32::HWND PendingSyncWindow = nullptr;
win32::HWND ChooserWindow = nullptr;
win32::HACCEL Accelerators = nullptr;

SocketSet lastReadySockets = {};
SocketSet readableSockets = {};
SocketSet notifiedSockets = {};
SocketSet writableSockets = {};
SocketSet pendingSockets = {};

namespace {

constexpr long ReadEvents = FdRead | FdAccept | FdClose;

// The sockets armed by the current wait, to be disarmed after it.
SocketSet armedSockets = {};

// The socket is noted so that DisarmSockets works from this list and not from the shared sets,
// which can change while messages are dispatched.
void Arm(SocketHandle socket, long events)
{
    win32::WSAAsyncSelect(socket, DisplayInfo.mainWindow, SocketNotifyMessage, events);
    AddSocketToSet(socket, &armedSockets);
}

void ArmSockets()
{
    EmptySocketSet(&armedSockets);
    // A WSAAsyncSelect call replaces the socket's earlier event mask. A blocked socket that is
    // also awaited for reading therefore needs both kinds of event in one call, and the second
    // loop must leave it out.
    if (anyClientWriteBlocked) {
        for (std::uint32_t i = 0; i < writeBlockedSockets.count; ++i) {
            const SocketHandle socket = writeBlockedSockets.sockets[i];
            Arm(socket, SocketInSet(&lastReadySockets, socket) ? ReadEvents | FdWrite : FdWrite | FdClose);
        }
    }
    for (std::uint32_t i = 0; i < lastReadySockets.count; ++i) {
        const SocketHandle socket = lastReadySockets.sockets[i];
        if (!(anyClientWriteBlocked && SocketInSet(&writeBlockedSockets, socket)))
            Arm(socket, ReadEvents);
    }
}

void DisarmSockets()
{
    for (std::uint32_t i = 0; i < armedSockets.count; ++i)
        win32::WSAAsyncSelect(armedSockets.sockets[i], DisplayInfo.mainWindow, 0, 0);
    EmptySocketSet(&armedSockets);
}

// Writes the indices of the clients of the set's sockets; answers their number.
int CollectReadyClients(const SocketSet* sockets, const SocketSet* clients, int* readyList)
{
    int count = 0;
    for (std::uint32_t i = 0; i < sockets->count && count < SocketSetLimit; ++i) {
        const SocketHandle socket = sockets->sockets[i];
        if (clients != nullptr && !SocketInSet(clients, socket))
            continue;
        const int index = ClientIndexOfSocket(socket);
        // Index 0 means that no client has the socket, as for a listener, so it is not listed.
        if (index > 0)
            readyList[count++] = index;
    }
    return count;
}

bool AnyListenerReady()
{
    for (std::uint32_t i = 0; i < lastReadySockets.count; ++i) {
        if (SocketInSet(&listenerSockets, lastReadySockets.sockets[i]))
            return true;
    }
    return false;
}

void DispatchOne(win32::MSG* message)
{
    // The dialog is asked first, then the accelerator table; a message that either has handled
    // must not be dispatched again.
    if (ChooserWindow != nullptr && win32::IsDialogMessage(ChooserWindow, message))
        return;
    if (Accelerators != nullptr && win32::TranslateAccelerator(message->hwnd, Accelerators, message))
        return;
    win32::TranslateMessage(message);
    win32::DispatchMessage(message);
}

}  // namespace

int WaitForSomething(int* readyList)
{
    for (;;) {
        // Work queued at the end of a pass, such as accepting clients, is run here before the next
        // sleep.
        if (!WorkQueueEmpty())
            RunWorkQueue();
        if (!SocketSetEmpty(&clientsWithInput))
            return CollectReadyClients(&clientsWithInput, nullptr, readyList);

        // The set has two roles: up to the pump it holds the sockets to wait for, which the
        // handlers may change, and afterwards the sockets found readable.
        lastReadySockets = allSockets;
        WaitDelay zero{0, 0};
        WaitDelay* timeout = &zero;
        RunBeforeWaitHandlers(&timeout, &lastReadySockets);
        if (newOutputPending)
            FlushAllClients();

        ArmSockets();
        EmptySocketSet(&readableSockets);
        EmptySocketSet(&writableSockets);
        EmptySocketSet(&notifiedSockets);
        PumpWindowsMessages();
        DisarmSockets();
        // Disarming does not withdraw notices already posted, so the ones left in the queue are
        // dispatched now and count for this pass.
        DrainSocketMessages();

        // Pending sockets count as readable without a new notice, but only if this wait covers
        // them; the others stay pending. Those reported are then removed, so that they are not
        // reported twice.
        for (std::uint32_t i = 0; i < pendingSockets.count; ++i) {
            const SocketHandle socket = pendingSockets.sockets[i];
            if (SocketInSet(&lastReadySockets, socket)) {
                AddSocketToSet(socket, &readableSockets);
                AddSocketToSet(socket, &notifiedSockets);
            }
        }
        for (std::uint32_t i = 0; i < readableSockets.count; ++i)
            RemoveSocketFromSet(readableSockets.sockets[i], &pendingSockets);

        if (dispatchFlags != 0) {
            RunAfterWaitHandlers(-1, &lastReadySockets);
            return 0;
        }
        lastReadySockets = readableSockets;
        // While a client is write-blocked, a socket that has only become writable must count too:
        // one writable and no readable socket gives 1, not 0, and the unblocking below is reached.
        const int count = static_cast<int>(anyClientWriteBlocked ? notifiedSockets.count : readableSockets.count);
        RunAfterWaitHandlers(count, &lastReadySockets);
        // A handler that asked for a reset or the end (a dead XDMCP session) is answered
        // now, not after the next message.
        if (dispatchFlags != 0)
            return 0;

        if (count > 0) {
            for (std::uint32_t i = 0; i < writableSockets.count; ++i) {
                const SocketHandle socket = writableSockets.sockets[i];
                // The socket can take data again, so its client moves from the blocked set to the
                // output set, and the flag has FlushAllClients called before the sockets are next
                // armed.
                RemoveSocketFromSet(socket, &writeBlockedSockets);
                AddSocketToSet(socket, &pendingOutputSockets);
                newOutputPending = true;
            }
            if (SocketSetEmpty(&writeBlockedSockets))
                anyClientWriteBlocked = false;
            if (AnyListenerReady()) {
                // Out of memory leaves the listener to be reported again by the next wait.
                static_cast<void>(QueueWorkItem(AcceptNewClients, nullptr, &lastReadySockets));
            }
            const int ready = CollectReadyClients(&lastReadySockets, &allClientSockets, readyList);
            if (ready > 0)
                return ready;
            // Only listeners or writable sockets were reported: there is no client to dispatch,
            // and the next pass runs the queued accept.
            continue;
        }
        // No socket was reported. Input events end the wait; after a timer tick or another message
        // it starts over.
        if (InputEventsPending())
            return 0;
    }
}

void OnSocketNotify(win32::WPARAM socket, win32::LPARAM eventWord)
{
    const auto handle = static_cast<SocketHandle>(socket);
    // The low word carries the event. Accept and close count as readable, just like read, so a
    // close (0x20) also gets its client listed.
    const long event = static_cast<long>(eventWord & 0xFFFF);
    if (event & FdWrite)
        AddSocketToSet(handle, &writableSockets);
    else
        AddSocketToSet(handle, &readableSockets);
    AddSocketToSet(handle, &notifiedSockets);
}

namespace {

// Makes the next pump skip its sleep once; the pump clears it.
bool workQueuedToGoOn = false;

}  // namespace

void WakeForQueuedWork()
{
    workQueuedToGoOn = true;
}

void PumpWindowsMessages()
{
    InMessagePump = true;
    win32::SetTimer(DisplayInfo.mainWindow, WaitWakeTimer, WaitWakeMilliseconds, nullptr);
    // The platform's wait also ends for a signal or a clock change: only a message, or a
    // request to the dispatch loop, ends this one.
    win32::MSG message{};
    if (!workQueuedToGoOn) {
        do {
            // The peek leaves the message in the queue for the loop below, which removes and
            // dispatches it.
            win32::WaitMessage();
        } while (dispatchFlags == 0 && !win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_NOREMOVE));
    }
    workQueuedToGoOn = false;
    while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        if (message.message == win32::WM_QUIT) {
            // The flag makes WaitForSomething return 0 once the sockets are disarmed.
            dispatchFlags = dispatchFlags | TerminateRequested;
            break;
        }
        DispatchOne(&message);
        if (PendingSyncWindow != nullptr) {
            // The global is cleared before the send, so a window recorded while the message is
            // handled is not lost.
            const win32::HWND window = PendingSyncWindow;
            PendingSyncWindow = nullptr;
            win32::SendMessage(window, SyncFromHwndMessage, 0, 0);
        }
    }
    win32::KillTimer(DisplayInfo.mainWindow, WaitWakeTimer);
    InMessagePump = false;
}

void DrainSocketMessages()
{
    win32::MSG message{};
    // The filter admits this one message number, so other window messages stay queued for the next
    // pump.
    while (win32::PeekMessage(&message, nullptr, SocketNotifyMessage, SocketNotifyMessage,
                              win32::PM_REMOVE | win32::PM_NOYIELD)) {
        win32::TranslateMessage(&message);
        win32::DispatchMessage(&message);
    }
}

// Has a later wait report the client's socket as readable even if Winsock sends no new notice.
void MarkSocketPending(ClientRecord* client)
{
    if (client->connection != nullptr)
        AddSocketToSet(client->connection->socket, &pendingSockets);
}

void ClearPendingSockets()
{
    EmptySocketSet(&pendingSockets);
}

int ClientIndexOfSocket(SocketHandle socket)
{
    // Slot 0 is not searched, which frees 0 to mean "not found".
    for (int index = 1; index < clientSlotsInUse; ++index) {
        const ClientRecord* client = ClientInSlot(index);
        if (client != nullptr && client->connection != nullptr && client->connection->socket == socket)
            return index;
    }
    return 0;
}
