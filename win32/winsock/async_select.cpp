// WSAAsyncSelect in the message wait: an armed socket is one of the wait's descriptors, and
// what its poll reports becomes notices posted to the armed window.
#include "win32/winsock/winsock.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <vector>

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

// What an arming learnt of a socket that no later call can change: its kind, whether it
// listens, and that this layer made it non-blocking. The facts are held until the socket is
// closed through Winsock (or its descriptor is found closed or taken by another): a program
// that arms its sockets at every pass of its wait (as the X server does) then asks the
// system nothing to arm and disarm them.
struct KnownSocket {
    std::uint64_t identity;
    bool datagram;
    bool listening;
};

// What this layer holds of one descriptor, in a table by descriptor: a wait that arms and
// disarms its sockets at every pass makes no allocation. The table grows only for a
// descriptor found to be a socket, so its size stays within the descriptors the process has.
struct DescriptorSlot {
    bool armed = false;
    bool known = false;
    Armed arming{};
    KnownSocket facts{};
};

// Never destroyed: the wait may still name an entry while the program ends.
std::vector<DescriptorSlot>& Slots()
{
    static auto* slots = new std::vector<DescriptorSlot>;
    return *slots;
}

DescriptorSlot* FindSlot(SOCKET s)
{
    auto& slots = Slots();
    return s < slots.size() ? &slots[s] : nullptr;
}

// For a descriptor known to be a socket.
DescriptorSlot& SlotOf(SOCKET s)
{
    auto& slots = Slots();
    if (s >= slots.size())
        slots.resize(static_cast<std::size_t>(s) + 1);
    return slots[s];
}

Armed* FindArmed(SOCKET s)
{
    DescriptorSlot* slot = FindSlot(s);
    return slot != nullptr && slot->armed ? &slot->arming : nullptr;
}

const KnownSocket* FindKnown(SOCKET s)
{
    const DescriptorSlot* slot = FindSlot(s);
    return slot != nullptr && slot->known ? &slot->facts : nullptr;
}

// The facts of the socket of that identity, learnt again when it is not the one known; false
// with errno when it could not be made non-blocking.
bool LearnSocket(SOCKET s, int fd, std::uint64_t identity, KnownSocket* facts)
{
    if (const KnownSocket* known = FindKnown(s); known != nullptr && known->identity == identity) {
        *facts = *known;
        return true;
    }
    winsock::ForgetSocketFacts(s);
    bool datagram = false;
    if (!winsock::host::SocketKind(fd, &datagram)) {
        errno = ENOTSOCK;
        return false;
    }
    if (winsock::host::EnsureNonBlocking(fd) != 0)
        return false;
    *facts = KnownSocket{identity, datagram, !datagram && winsock::host::IsListening(fd)};
    // A stream socket neither listening nor connected may still become a listener.
    if (datagram || facts->listening || winsock::host::IsConnected(fd)) {
        DescriptorSlot& slot = SlotOf(s);
        slot.known = true;
        slot.facts = *facts;
    }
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
    const SOCKET s = static_cast<SOCKET>(descriptor);
    Armed* armed = FindArmed(s);
    if (armed == nullptr)
        return;
    if (readyEvents & POLLNVAL) {
        // Closed behind Winsock's back (a program that closes its descriptors itself).
        winsock::ForgetArmedSocket(s);
        winsock::ForgetSocketFacts(s);
        return;
    }
    Evaluate(*armed, readyEvents);
}

}  // namespace

namespace winsock {

void SettleArming(SOCKET s)
{
    if (FindArmed(s) != nullptr)
        LookAtFreshWaitSources();
}

void ReenableSocketEvent(SOCKET s, long event)
{
    Armed* armed = FindArmed(s);
    if (armed == nullptr || (armed->noticed & event) == 0)
        return;
    armed->noticed &= ~event;
    UpdateWait(*armed);
}

void ForgetArmedSocket(SOCKET s)
{
    DescriptorSlot* slot = FindSlot(s);
    if (slot == nullptr || !slot->armed)
        return;
    if (slot->arming.inWait)
        RemoveWaitSource(static_cast<int>(s));
    slot->armed = false;
}

void ForgetSocketFacts(SOCKET s)
{
    if (DescriptorSlot* slot = FindSlot(s))
        slot->known = false;
}

void ForgetDescriptor(SOCKET s)
{
    ForgetArmedSocket(s);
    ForgetSocketFacts(s);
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
        Armed* armed = FindArmed(s);
        if (armed == nullptr) {
            bool datagram = false;
            return winsock::host::SocketKind(fd, &datagram) ? 0 : winsock::Fail(WSAENOTSOCK);
        }
        // An arming the queue has looked at owes nothing more, and its socket is the one held
        // (closing it goes through Winsock): nothing needs asking. One not looked at yet
        // must be looked at now, and only the socket armed owes its notices: the descriptor
        // may have been closed behind Winsock's back and its number given to something else.
        if (!armed->inWait || !IsFreshWaitSource(fd)) {
            winsock::ForgetArmedSocket(s);
            return 0;
        }
        std::uint64_t identity = 0;
        const bool socket = winsock::host::SocketIdentity(fd, &identity);
        if (socket && identity == armed->identity) {
            winsock::SettleArming(s);
        } else {
            winsock::ForgetSocketFacts(s);
        }
        winsock::ForgetArmedSocket(s);
        return socket ? 0 : winsock::Fail(WSAENOTSOCK);
    }
    // A socket held since an arming learnt it is trusted to be that socket; another is asked.
    std::uint64_t identity = 0;
    if (const KnownSocket* known = FindKnown(s); known != nullptr)
        identity = known->identity;
    else if (!winsock::host::SocketIdentity(fd, &identity))
        return winsock::Fail(WSAENOTSOCK);
    // What the arming replaced owed is posted first, when it was of this same socket.
    if (const Armed* previous = FindArmed(s); previous != nullptr && previous->identity == identity)
        winsock::SettleArming(s);
    winsock::ForgetArmedSocket(s);
    if (hWnd == nullptr || (lEvent & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)) != 0)
        return winsock::Fail(WSAEINVAL);
    KnownSocket facts{};
    if (!LearnSocket(s, fd, identity, &facts))
        return winsock::FailFromErrno();

    DescriptorSlot& slot = SlotOf(s);
    slot.armed = true;
    Armed& armed = slot.arming;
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
