#include "server/os/socket_arming.h"

#include <poll.h>

#include "server/os/wait.h"
#include "win32/user32/messages.h"

// FIXME: Winsock's asynchronous selection is not there yet. Until it is, the socket (which is
// the system's descriptor here) joins the message wait directly and its readiness is posted
// as the notice Winsock would post: at once when the condition already holds, one notice per
// arming.

namespace {

win32::HWND noticeWindow = nullptr;

struct Armed {
    SocketHandle socket;
    long events;
};
Armed armed[SocketSetLimit] = {};
int armedCount = 0;

Armed* FindArmed(SocketHandle socket)
{
    for (int i = 0; i < armedCount; ++i) {
        if (armed[i].socket == socket)
            return &armed[i];
    }
    return nullptr;
}

void Forget(SocketHandle socket)
{
    for (int i = 0; i < armedCount; ++i) {
        if (armed[i].socket == socket) {
            armed[i] = armed[--armedCount];
            return;
        }
    }
}

void OnReady(int descriptor, short readyEvents, void*)
{
    const auto socket = static_cast<SocketHandle>(descriptor);
    const Armed* entry = FindArmed(socket);
    if (entry == nullptr)
        return;
    const long events = entry->events;
    long notice = 0;
    if (readyEvents & (POLLHUP | POLLERR))
        notice = FdClose;
    else if ((readyEvents & POLLIN) && (events & FdRead))
        notice = FdRead;
    else if ((readyEvents & POLLIN) && (events & FdAccept))
        notice = FdAccept;
    else if (readyEvents & POLLOUT)
        notice = FdWrite;
    win32::RemoveWaitSource(descriptor);
    Forget(socket);
    if (notice != 0)
        win32::PostMessage(noticeWindow, SocketNotifyMessage, socket, notice);
}

}  // namespace

void ArmSocketNotification(win32::HWND window, SocketHandle socket, long events)
{
    const int descriptor = static_cast<int>(socket);
    win32::RemoveWaitSource(descriptor);
    Forget(socket);
    if (events == 0 || armedCount >= SocketSetLimit)
        return;
    short pollEvents = 0;
    if (events & (FdRead | FdAccept | FdClose))
        pollEvents |= POLLIN;
    if (events & FdWrite)
        pollEvents |= POLLOUT;
    noticeWindow = window;
    armed[armedCount++] = Armed{socket, events};
    if (!win32::AddWaitSource(descriptor, pollEvents, OnReady, nullptr, nullptr))
        Forget(socket);
}
