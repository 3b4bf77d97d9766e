// WSAAsyncSelect in the message wait: an armed socket is one of the wait's descriptors, and
// what its poll reports becomes notices posted to the armed window.
#include "win32/winsock/winsock.h"

#include <cerrno>
#include <map>
#include <poll.h>

#include "win32/user32/messages.h"
#include "win32/winsock/host_sockets.h"
#include "win32/winsock/winsock_internal.h"

namespace win32 {

namespace {

struct Armed {
    SOCKET socket;
    HWND window;
    u_int message;
    long events;
    long noticed = 0;  // events noticed in this arming, not yet re-enabled
    bool listening = false;
    bool datagram = false;  // an empty datagram reads as 0 bytes, not as the end
    bool inWait = false;
};

// Never destroyed: the wait may still name an entry while the program ends.
std::map<SOCKET, Armed>& ArmedSockets()
{
    static auto* armed = new std::map<SOCKET, Armed>;
    return *armed;
}

long Open(const Armed& armed)
{
    return armed.events & ~armed.noticed;
}

void Notice(Armed& armed, long event, int error)
{
    if ((Open(armed) & event) == 0)
        return;
    armed.noticed |= event;
    const LPARAM lParam = WSAMAKESELECTREPLY(static_cast<WORD>(event), static_cast<WORD>(error));
    // One pending notice per socket and event: one still in the queue is not doubled.
    if (!IsMessagePosted(armed.window, armed.message, armed.socket, lParam))
        PostMessage(armed.window, armed.message, armed.socket, lParam);
}

// What the wait polls for: only events that can still be noticed, so that a condition that
// goes on holding (data nobody reads yet, a socket that stays writable) does not wake the
// wait again and again. A socket with nothing left to notice leaves the wait.
short Interest(const Armed& armed)
{
    const long open = Open(armed);
    short events = 0;
    if (armed.listening) {
        if (open & FD_ACCEPT)
            events |= POLLIN;
        return events;
    }
    if (open & FD_READ)
        events |= POLLIN;
    if (open & FD_CLOSE)
        events |= POLLRDHUP;
    if (open & FD_WRITE)
        events |= POLLOUT;
    return events;
}

void OnSocketReady(int descriptor, short readyEvents, void* data);

void UpdateWait(Armed& armed)
{
    const int fd = static_cast<int>(armed.socket);
    if (armed.inWait)
        RemoveWaitSource(fd);
    const short events = Interest(armed);
    armed.inWait = events != 0 && AddWaitSource(fd, events, OnSocketReady, nullptr, nullptr);
}

// Turns what poll reported into notices.
void Evaluate(Armed& armed, short revents)
{
    const int fd = static_cast<int>(armed.socket);
    if (armed.listening) {
        if (revents & POLLIN)
            Notice(armed, FD_ACCEPT, 0);
    } else {
        if ((revents & POLLIN) && (Open(armed) & FD_READ)) {
            const long count = winsock::host::PeekNonBlocking(fd);
            if (count > 0 || (count == 0 && armed.datagram))
                Notice(armed, FD_READ, 0);
            else if (count == 0)
                Notice(armed, FD_CLOSE, 0);
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                Notice(armed, FD_CLOSE, winsock::ErrorFromErrno(errno));
        }
        if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            const int error = winsock::host::PendingError(fd);
            Notice(armed, FD_CLOSE, error != 0 ? winsock::ErrorFromErrno(error) : 0);
        }
        if ((revents & POLLOUT) && !(revents & (POLLHUP | POLLERR)))
            Notice(armed, FD_WRITE, 0);
    }
    if (revents & (POLLHUP | POLLERR)) {
        // The connection is over: nothing more can become true until the socket is armed
        // again, and a hung-up descriptor would keep waking the wait.
        armed.noticed = armed.events;
    }
    UpdateWait(armed);
}

void OnSocketReady(int descriptor, short readyEvents, void*)
{
    auto& sockets = ArmedSockets();
    const auto found = sockets.find(static_cast<SOCKET>(descriptor));
    if (found == sockets.end())
        return;
    if (readyEvents & POLLNVAL) {
        // Closed behind Winsock's back (the transport closes its descriptors itself).
        winsock::ForgetArmedSocket(found->first);
        return;
    }
    Evaluate(found->second, readyEvents);
}

}  // namespace

namespace winsock {

void ReenableSocketEvent(SOCKET s, long event)
{
    auto& sockets = ArmedSockets();
    const auto found = sockets.find(s);
    if (found == sockets.end() || (found->second.noticed & event) == 0)
        return;
    found->second.noticed &= ~event;
    UpdateWait(found->second);
}

void ForgetArmedSocket(SOCKET s)
{
    auto& sockets = ArmedSockets();
    const auto found = sockets.find(s);
    if (found == sockets.end())
        return;
    if (found->second.inWait)
        RemoveWaitSource(static_cast<int>(s));
    sockets.erase(found);
}

}  // namespace winsock

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, long lEvent)
{
    if (!winsock::Started())
        return SOCKET_ERROR;
    const int fd = winsock::DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    bool datagram = false;
    if (!winsock::host::SocketKind(fd, &datagram))
        return winsock::Fail(WSAENOTSOCK);
    winsock::ForgetArmedSocket(s);
    if (lEvent == 0)
        return 0;
    if (hWnd == nullptr || (lEvent & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)) != 0)
        return winsock::Fail(WSAEINVAL);
    if (winsock::host::EnsureNonBlocking(fd) != 0)
        return winsock::FailFromErrno();

    Armed& armed = ArmedSockets()[s];
    armed = Armed{s, hWnd, wMsg, lEvent};
    armed.listening = !datagram && winsock::host::IsListening(fd);
    armed.datagram = datagram;
    // A condition that already holds is noticed at once.
    const short interest = static_cast<short>(Interest(armed) | POLLIN);
    Evaluate(armed, winsock::host::PollNow(fd, interest));
    return 0;
}

}  // namespace win32
