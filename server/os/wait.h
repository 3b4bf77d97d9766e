#pragma once

// The wait loop: the one place the server waits, joining the client sockets (reported as
// window messages) and the window message queue; around it the work queue and the wait
// handlers; the sleep queue of suspended clients; the server's millisecond clock.

#include <cstdint>

#include "server/os/socket_set.h"
#include "win32/base/types.h"

struct ClientRecord;

// Posted by Winsock to the main window for listening and client sockets.
constexpr win32::UINT SocketNotifyMessage = 1491;
// The main window's timer that ends every wait within a second.
constexpr win32::UINT_PTR WaitWakeTimer = 1484;
constexpr win32::UINT WaitWakeMilliseconds = 1000;
// Sent to a window recorded as deferred-sync once the message being dispatched is done.
constexpr win32::UINT SyncFromHwndMessage = 1493;

// Winsock's notification event bits, as the wait asks for them.
constexpr long FdRead = 0x01;
constexpr long FdWrite = 0x02;
constexpr long FdAccept = 0x08;
constexpr long FdClose = 0x20;

// A time-out as the before-wait handlers see it.
struct WaitDelay {
    std::int32_t seconds;
    std::int32_t microseconds;
};

// Answers true when done; false keeps the item for the next wait.
using WorkProc = bool (*)(ClientRecord* client, void* closure);

struct WorkItem {
    WorkItem* next;
    WorkProc function;
    ClientRecord* client;
    void* closure;
};

using BeforeWaitProc = void (*)(void* data, WaitDelay** timeout, SocketSet* readySockets);
using AfterWaitProc = void (*)(void* data, int count, SocketSet* readySockets);

struct WaitHandlerEntry {
    BeforeWaitProc beforeWait;
    AfterWaitProc afterWait;
    void* data;
    bool deleted;
};

struct SleeperEntry {
    SleeperEntry* next;
    ClientRecord* client;
    WorkProc function;
    void* closure;
};

// The wait.
// Writes ready client indices (at most SocketSetLimit) and answers their number; 0 when the wait ended
// for input events or because a request to the dispatch loop was made.
int WaitForSomething(int* readyList);
void OnSocketNotify(win32::WPARAM socket, win32::LPARAM eventWord);
void PumpWindowsMessages();
void DrainSocketMessages();
void MarkSocketPending(ClientRecord* client);
void ClearPendingSockets();
// The index of the client of slot 1 or above whose connection has the socket, else 0.
int ClientIndexOfSocket(SocketHandle socket);

// True while the wait pumps messages: the window procedure then defers the synchronisation
// of a moved or sized top-level window by recording it here.
extern bool InMessagePump;
extern win32::HWND PendingSyncWindow;
// The host chooser dialog while it exists, and the accelerator table of the main window.
extern win32::HWND ChooserWindow;
extern win32::HACCEL Accelerators;

// The sets of the wait itself.
extern SocketSet lastReadySockets;
extern SocketSet readableSockets;
extern SocketSet notifiedSockets;
extern SocketSet writableSockets;
extern SocketSet pendingSockets;

// The work queue.
[[nodiscard]] bool QueueWorkItem(WorkProc function, ClientRecord* client, void* closure);
// Work just queued that must go on at once (a long photoflo taking turns with the clients):
// the next wait only collects what is there and does not sleep.
void WakeForQueuedWork();
void RunWorkQueue();
bool WorkQueueEmpty();

// Wait handlers.
[[nodiscard]] bool AddWaitHandlers(BeforeWaitProc before, AfterWaitProc after, void* data);
void RemoveWaitHandlers(BeforeWaitProc before, AfterWaitProc after, void* data);
void ResetWaitHandlers();
void RunBeforeWaitHandlers(WaitDelay** timeout, SocketSet* readySockets);
void RunAfterWaitHandlers(int count, SocketSet* readySockets);
void ShortenWaitDelay(WaitDelay** timeout, std::int32_t milliseconds);

// Sleeping clients.
[[nodiscard]] bool PutClientToSleep(ClientRecord* client, WorkProc function, void* closure);
[[nodiscard]] bool SignalSleepingClient(ClientRecord* client);
void WakeSleepingClient(ClientRecord* client);
[[nodiscard]] bool IsClientSleeping(ClientRecord* client);

// Milliseconds of the platform's wall clock; never repeats and never goes back.
std::uint32_t CurrentTimeMillis();
