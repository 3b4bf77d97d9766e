// WSAAsyncSelect in the message wait: an armed socket is one of the wait's descriptors, and
// what its poll reports becomes notices posted to the armed window.
#include "win32/winsock/winsock.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <poll.h>
#include <unordered_map>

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
    std::uint64_t identity = 0;  // of the socket armed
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

// What an arming learnt of a socket that no later call can change: its kind, whether it
// listens, and that this layer made it non-blocking. A program that arms its sockets at every
// pass of its wait (as the X server does) then pays one system call to be sure the descriptor
// is still the same socket instead of three to learn it again.
struct KnownSocket {
    std::uint64_t identity;
    bool datagram;
    bool listening;
};

std::unordered_map<SOCKET, KnownSocket>& KnownSockets()
{
    static auto* known = new std::unordered_map<SOCKET, KnownSocket>;
    return *known;
}

// The facts of the socket of that identity, learnt again when it is not the one known; false
// with errno when it could not be made non-blocking.
bool LearnSocket(SOCKET s, int fd, std::uint64_t identity, KnownSocket* facts)
{
    auto& known = KnownSockets();
    const auto found = known.find(s);
    if (found != known.end() && found->second.identity == identity) {
        *facts = found->second;
        return true;
    }
    if (found != known.end())
        known.erase(found);
    bool datagram = false;
    if (!winsock::host::SocketKind(fd, &datagram)) {
        errno = ENOTSOCK;
        return false;
    }
    if (winsock::host::EnsureNonBlocking(fd) != 0)
        return false;
    *facts = KnownSocket{identity, datagram, !datagram && winsock::host::IsListening(fd)};
    // A stream socket neither listening nor connected may still become a listener.
    if (datagram || facts->listening || winsock::host::IsConnected(fd))
        known[s] = *facts;
    return true;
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

// `fresh` for a new arming: the queue looks at what already holds before anything is taken
// from it or posted to it, in one poll with every other socket armed since its last look.
void UpdateWait(Armed& armed, bool fresh = false)
{
    const int fd = static_cast<int>(armed.socket);
    if (armed.inWait)
        RemoveWaitSource(fd);
    const short events = Interest(armed);
    armed.inWait = events != 0 && (fresh ? AddFreshWaitSource(fd, events, OnSocketReady, nullptr)
                                         : AddWaitSource(fd, events, OnSocketReady, nullptr, nullptr));
}

// Turns what poll reported into notices.
void Evaluate(Armed& armed, short revents)
{
    const int fd = static_cast<int>(armed.socket);
    if (armed.listening) {
        if (revents & POLLIN)
            Notice(armed, FD_ACCEPT, 0);
    } else {
        // Asked for the peer's shutdown and not told of it, a readable stream holds data:
        // no look at it is needed to tell data from the end.
        const bool endRuledOut = !armed.datagram && (Interest(armed) & POLLRDHUP) != 0 &&
                                 (revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
        if ((revents & POLLIN) && (Open(armed) & FD_READ) && endRuledOut) {
            Notice(armed, FD_READ, 0);
        } else if ((revents & POLLIN) && (Open(armed) & FD_READ)) {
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
        const SOCKET s = found->first;
        winsock::ForgetArmedSocket(s);
        winsock::ForgetSocketFacts(s);
        return;
    }
    Evaluate(found->second, readyEvents);
}

}  // namespace

namespace winsock {

void SettleArming(SOCKET s)
{
    if (ArmedSockets().count(s) != 0)
        LookAtFreshWaitSources();
}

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

void ForgetSocketFacts(SOCKET s)
{
    KnownSockets().erase(s);
}

}  // namespace winsock

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, long lEvent)
{
    if (!winsock::Started())
        return SOCKET_ERROR;
    const int fd = winsock::DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (lEvent == 0) {
        const auto found = ArmedSockets().find(s);
        if (found == ArmedSockets().end()) {
            bool datagram = false;
            return winsock::host::SocketKind(fd, &datagram) ? 0 : winsock::Fail(WSAENOTSOCK);
        }
        // The descriptor may have been closed behind Winsock's back and its number given to
        // something else: only the socket armed still owes the notices of its arming.
        std::uint64_t identity = 0;
        const bool socket = winsock::host::SocketIdentity(fd, &identity);
        if (socket && identity == found->second.identity) {
            winsock::SettleArming(s);
        } else {
            winsock::ForgetSocketFacts(s);
        }
        winsock::ForgetArmedSocket(s);
        return socket ? 0 : winsock::Fail(WSAENOTSOCK);
    }
    std::uint64_t identity = 0;
    if (!winsock::host::SocketIdentity(fd, &identity))
        return winsock::Fail(WSAENOTSOCK);
    // What the arming replaced owed is posted first, when it was of this same socket.
    if (const auto previous = ArmedSockets().find(s);
        previous != ArmedSockets().end() && previous->second.identity == identity)
        winsock::SettleArming(s);
    winsock::ForgetArmedSocket(s);
    if (hWnd == nullptr || (lEvent & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)) != 0)
        return winsock::Fail(WSAEINVAL);
    KnownSocket facts{};
    if (!LearnSocket(s, fd, identity, &facts))
        return winsock::FailFromErrno();

    Armed& armed = ArmedSockets()[s];
    armed = Armed{s, hWnd, wMsg, lEvent};
    armed.identity = identity;
    armed.listening = facts.listening;
    armed.datagram = facts.datagram;
    // A condition that already holds is noticed before the program can see the queue (or
    // calls Winsock on the socket): the queue looks at it at once then.
    UpdateWait(armed, true);
    return 0;
}

}  // namespace win32
