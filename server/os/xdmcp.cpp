/*
 * Runs the display's side of XDMCP over one UDP socket as a state machine: query, request, manage,
 * then a running session watched by keep-alives. XdmcpSend sends the packet that the current SEND
 * state calls for, moves on to the matching WAIT state and sets the next time-out. The wait
 * handlers drive the rest: a readable socket leads to XdmcpHandlePacket, and a wait that ends with
 * the time-out due leads to a resend or a keep-alive. The state, retry count and time-out are
 * globals shared by all these steps, so a change to one has to fit the others. XdmcpRestart begins
 * again from the initial state.
 */
#include "server/os/xdmcp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/os/connection.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/xdmcp_trace.h"
#include "server/server_main.h"
#include "shell/config.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "win32/user32/message_box.h"
#include "win32/user32/strings.h"
#include "windowing/timestamps.h"

int xdmcpState = XDMCP_DISABLED;
// The state that each start begins in, and the one the machine falls back to when a session dies
// or its client closes. XDMCP_DISABLED here keeps XdmcpStart from doing anything.
int xdmcpInitialState = XDMCP_DISABLED;
// Counts time-outs since the last packet came in; it sets both the length of the next wait and the
// point of giving up.
int xdmcpRetries = 0;
// A point on the millisecond clock, not a duration; 0 means that no time-out is set. The clock
// wraps, so it is compared through the sign of a difference.
std::uint32_t xdmcpTimeoutTime = 0;
std::uint32_t xdmcpKeepaliveDormancy = XdmcpDefaultDormancy;
SocketHandle xdmcpSocket = static_cast<SocketHandle>(win32::INVALID_SOCKET);
// Where queries go, whereas xdmcpManagerAddress is the host that was picked from the answers. The
// two can differ after a broadcast or an indirect query.
win32::sockaddr_in xdmcpQueryAddress = {};
win32::sockaddr_in xdmcpManagerAddress = {};
// 0 until a manager is chosen, and FromManager matches no sender while it is 0.
int xdmcpManagerAddressLength = 0;
// Given by Accept, sent back in Manage and KeepAlive, and compared with the number in Refuse,
// Failed and Alive.
std::uint32_t xdmcpSessionId = 0;
SocketHandle xdmcpSessionSocket = static_cast<SocketHandle>(win32::INVALID_SOCKET);
bool xdmcpOneSession = false;
int xdmcpDisplayNumber = 0;
XdmcpArray8 xdmcpDisplayClass = XdmcpArray8From("MIT-unspecified");
XdmcpArray8 xdmcpManufacturerId;
std::vector<std::uint16_t> xdmcpConnectionTypes;
// Runs parallel to xdmcpConnectionTypes: entry n of one describes entry n of the other, so both
// are filled and cleared together.
std::vector<XdmcpArray8> xdmcpConnectionAddresses;
std::vector<win32::sockaddr_in> xdmcpBroadcastAddresses;
std::vector<XdmcpArray8> xdmcpAuthorizationNames;
// 0 means that Accept brought no cookie that could be stored, and then XdmcpClientOpened takes the
// first connection as the session.
std::uint32_t xdmcpSessionCookieId = 0;

// A pointer, so that the way out after a fatal error can be replaced.
void (*xdmcpFatalExit)() = ExitAfterFatalError;

namespace {

constexpr int StringUnknownHost = 301;
constexpr int StringStrangeNetwork = 302;
constexpr int StringXdmcpFatalFormat = 381;
constexpr int FatalBoxTextLimit = 199;

// Set at each start even if the socket could not be created; CloseSocket copes with an invalid
// handle.
bool socketOpened = false;
// The generation the connection address lists were built in.
std::uint32_t connectionListsGeneration = 0;
bool connectionListsBuilt = false;
// When a time-out resends, the next one counts from the time the last was due rather than
// from when the wait noticed it: the wait wakes up to a second late, and that lateness would
// otherwise add up over the retransmissions. 0: count from now.
std::uint32_t scheduleFrom = 0;
// The authentication the manager chose: always the empty one, as the display registers none.
XdmcpArray8 chosenAuthenticationName;

const win32::sockaddr* AsAddress(const win32::sockaddr_in* address)
{
    return reinterpret_cast<const win32::sockaddr*>(address);
}

// Same family, port and address: what a reply must come from.
bool SameInternetAddress(const win32::sockaddr* sender, int senderLength, const win32::sockaddr_in& expected,
                         int expectedLength)
{
    if (sender == nullptr || expectedLength <= 0 || senderLength < static_cast<int>(sizeof(win32::sockaddr_in)))
        return false;
    // Copied into a local of the right type, as the sender's bytes need not be aligned for a
    // sockaddr_in.
    win32::sockaddr_in from{};
    std::memcpy(&from, sender, sizeof from);
    return from.sin_family == expected.sin_family && from.sin_port == expected.sin_port &&
           from.sin_addr.s_addr == expected.sin_addr.s_addr;
}

bool FromManager(const win32::sockaddr* sender, int senderLength)
{
    return SameInternetAddress(sender, senderLength, xdmcpManagerAddress, xdmcpManagerAddressLength);
}

win32::sockaddr_in LocalAddress()
{
    win32::sockaddr_in local{};
    int length = sizeof local;
    // A failed call gives an all-zero address; it is used for tracing only, so nothing else
    // depends on it.
    if (win32::getsockname(xdmcpSocket, reinterpret_cast<win32::sockaddr*>(&local), &length) != 0)
        local = {};
    return local;
}

bool SentTo(const win32::sockaddr_in& to)
{
    const int length = XdmcpPacketLength();
    // A short send counts as a failure, and only packets that went out whole are traced.
    if (win32::sendto(xdmcpSocket, reinterpret_cast<const char*>(XdmcpPacketBytes()), length, 0, AsAddress(&to),
                      sizeof to) != length)
        return false;
    const win32::sockaddr_in local = LocalAddress();
    TraceXdmcpOutput(XdmcpPacketBytes(), length, &local, &to);
    return true;
}

void SendPacket(const win32::sockaddr_in& to)
{
    static_cast<void>(SentTo(to));
}

std::uint32_t SecondsFromNow(std::uint32_t seconds)
{
    // The sum may wrap past 32 bits, which the signed comparisons allow for as long as the wait
    // stays below 2^31 ms, about 24 days.
    const std::uint32_t when = CurrentTimeMillis() + seconds * 1000;
    // 0 means no time-out: a time that lands on it waits a millisecond longer.
    return when == 0 ? 1 : when;
}

void RequestSessionEnd(bool terminate)
{
    // The flag alone would not be looked at until the dispatcher takes its next break, so it is
    // asked to yield as well.
    yieldNow = 1;
    dispatchFlags = dispatchFlags | (terminate ? TerminateRequested : ResetRequested);
}

// Moves to the WAIT state before anything is sent, so a query that fails to go out is repeated by
// the ordinary time-out.
void SendQuery()
{
    XdmcpOpcode opcode = XdmcpOpcode::Query;
    if (xdmcpState == XDMCP_SEND_QUERY) {
        xdmcpState = XDMCP_WAIT_QUERY_REPLY;
    } else if (xdmcpState == XDMCP_SEND_BROADCAST) {
        xdmcpState = XDMCP_WAIT_BROADCAST_REPLY;
        opcode = XdmcpOpcode::BroadcastQuery;
    } else {
        xdmcpState = XDMCP_WAIT_INDIRECT_REPLY;
        opcode = XdmcpOpcode::IndirectQuery;
    }
    // The authentication names: an empty list, one byte.
    if (!BeginXdmcpPacket(opcode, 1) || !PutXdmcpCard8(0))
        return;
    if (opcode == XdmcpOpcode::BroadcastQuery) {
        for (const win32::sockaddr_in& address : xdmcpBroadcastAddresses)
            SendPacket(address);
    } else {
        SendPacket(xdmcpQueryAddress);
    }
}

void SendRequest()
{
    // The length has to match exactly what is put below. First come the display number (2), the
    // count of types (1), two bytes for each type and the count of addresses (1).
    int length = 2 + 1 + 2 * static_cast<int>(xdmcpConnectionTypes.size()) + 1;
    for (const XdmcpArray8& address : xdmcpConnectionAddresses)
        length += XdmcpArray8Size(address);
    // Two empty arrays for the authentication name and data, two length bytes each, then one byte
    // for the count of authorization names.
    length += 2 + 2 + 1;
    for (const XdmcpArray8& name : xdmcpAuthorizationNames)
        length += XdmcpArray8Size(name);
    length += XdmcpArray8Size(xdmcpManufacturerId);
    const XdmcpArray8 empty;
    if (!BeginXdmcpPacket(XdmcpOpcode::Request, length) ||
        !PutXdmcpCard16(static_cast<unsigned>(xdmcpDisplayNumber)) || !PutXdmcpArray16(xdmcpConnectionTypes) ||
        !PutXdmcpArrayOfArray8(xdmcpConnectionAddresses) || !PutXdmcpArray8(chosenAuthenticationName) ||
        !PutXdmcpArray8(empty) || !PutXdmcpArrayOfArray8(xdmcpAuthorizationNames) ||
        !PutXdmcpArray8(xdmcpManufacturerId))
        return;
    // If the send fails the state stays XDMCP_SEND_REQUEST. XdmcpTimeout leaves that state alone
    // and calls XdmcpSend, which tries the request again.
    if (SentTo(xdmcpManagerAddress))
        xdmcpState = XDMCP_WAIT_ACCEPT;
}

void SendManage()
{
    // Session number 4, display number 2 and the length of the class 2 make the fixed 8 bytes.
    const int length = 8 + static_cast<int>(xdmcpDisplayClass.size());
    if (!BeginXdmcpPacket(XdmcpOpcode::Manage, length) || !PutXdmcpCard32(xdmcpSessionId) ||
        !PutXdmcpCard16(static_cast<unsigned>(xdmcpDisplayNumber)) || !PutXdmcpArray8(xdmcpDisplayClass))
        return;
    xdmcpState = XDMCP_WAIT_MANAGER_CONNECT;
    SendPacket(xdmcpManagerAddress);
}

void SendKeepAlive()
{
    if (ServerConfig.EnableKeepAlives == 0)
        return;
    if (!BeginXdmcpPacket(XdmcpOpcode::KeepAlive, 6) || !PutXdmcpCard16(static_cast<unsigned>(xdmcpDisplayNumber)) ||
        !PutXdmcpCard32(xdmcpSessionId))
        return;
    xdmcpState = XDMCP_WAIT_ALIVE;
    SendPacket(xdmcpManagerAddress);
}

void SessionDead(const char* reason)
{
    TraceLogF(TraceErrors, "XDM: %s, declaring session dead\n", reason);
    // State, time-out and retries are all put back, so that no old time-out acts on the state that
    // the next start will use.
    xdmcpState = xdmcpInitialState;
    // One session means one: a dead session ends the server as a closed one does.
    RequestSessionEnd(xdmcpOneSession);
    xdmcpTimeoutTime = 0;
    xdmcpRetries = 0;
    // The next generation queries anew with a socket of its own.
}

void OpenSocket()
{
    xdmcpSocket = static_cast<SocketHandle>(win32::socket(win32::AF_INET, win32::SOCK_DGRAM, 0));
    if (xdmcpSocket == static_cast<SocketHandle>(win32::INVALID_SOCKET)) {
        XdmcpWarn("UDP socket creation failed");
        return;
    }
    // Without this option the system refuses a sendto to a broadcast address. A failure only
    // warns, since direct queries still work.
    const int on = 1;
    if (win32::setsockopt(xdmcpSocket, win32::SOL_SOCKET, win32::SO_BROADCAST, reinterpret_cast<const char*>(&on),
                          sizeof on) != 0)
        XdmcpWarn("UDP set broadcast socket-option failed");
}

void CloseSocket()
{
    if (xdmcpSocket != static_cast<SocketHandle>(win32::INVALID_SOCKET))
        win32::closesocket(xdmcpSocket);
    xdmcpSocket = static_cast<SocketHandle>(win32::INVALID_SOCKET);
    socketOpened = false;
}

// Acts only in the three query waits, so once a host has been chosen later answers fall through. A
// direct query takes the answering host at once; the broadcast and indirect waits hand each one to
// the chooser.
void OnWilling(const win32::sockaddr* sender, int senderLength, int length)
{
    XdmcpArray8 authenticationName;
    XdmcpArray8 hostName;
    XdmcpArray8 status;
    if (!TakeXdmcpArray8(&authenticationName) || !TakeXdmcpArray8(&hostName) || !TakeXdmcpArray8(&status))
        return;
    // Three arrays with two length bytes each make 6. With an empty authentication name, a host
    // name of 4 and a status of 10 bytes, the header must say 20; anything else is dropped.
    if (length != 6 + static_cast<int>(authenticationName.size() + hostName.size() + status.size()))
        return;
    if (xdmcpState == XDMCP_WAIT_QUERY_REPLY)
        XdmcpChooseManager(sender, senderLength, authenticationName);
    else if (xdmcpState == XDMCP_WAIT_BROADCAST_REPLY || xdmcpState == XDMCP_WAIT_INDIRECT_REPLY)
        OfferHostToChooser(sender, senderLength, authenticationName, hostName, status);
}

void OnUnwilling(const win32::sockaddr* sender, int senderLength)
{
    // In the broadcast wait any host may be unwilling while others are willing: only the host
    // that was asked by name can end the server.
    if ((xdmcpState == XDMCP_WAIT_QUERY_REPLY || xdmcpState == XDMCP_WAIT_INDIRECT_REPLY) &&
        SameInternetAddress(sender, senderLength, xdmcpQueryAddress, sizeof xdmcpQueryAddress))
        XdmcpFatalBox("Manager unwilling", XdmcpArray8From("Host unwilling"));
}

void OnAccept(int length)
{
    if (xdmcpState != XDMCP_WAIT_ACCEPT)
        return;
    std::uint32_t sessionId = 0;
    XdmcpArray8 authenticationName;
    XdmcpArray8 authenticationData;
    XdmcpArray8 authorizationName;
    XdmcpArray8 authorizationData;
    const bool read = TakeXdmcpCard32(&sessionId) && TakeXdmcpArray8(&authenticationName) &&
                      TakeXdmcpArray8(&authenticationData) && TakeXdmcpArray8(&authorizationName) &&
                      TakeXdmcpArray8(&authorizationData);
    // 4 bytes of session number and four array lengths of 2 make the 12.
    if (read && length == 12 + static_cast<int>(authenticationName.size() + authenticationData.size() +
                                                authorizationName.size() + authorizationData.size())) {
        if (!XdmcpVerifyAuthentication(authenticationName, authenticationData, XdmcpOpcode::Accept)) {
            XdmcpFatalBox("Authentication Failure", authenticationName);
        } else {
            AddSelfAddress(&xdmcpManagerAddress, xdmcpManagerAddressLength);
            // Cleared first, so that an Accept without a usable cookie does not leave the session
            // bound to an earlier one.
            xdmcpSessionCookieId = 0;
            // With a stored cookie the session is known by its id. Otherwise the host list has to
            // let the manager in, so the server's own hosts are added.
            if (XdmcpStoreAuthorization(authorizationName, authorizationData))
                xdmcpSessionCookieId = authNextId;
            else
                AddSelfHosts();
            // The session number is set before XdmcpSend, because SendManage writes it into the
            // packet.
            xdmcpState = XDMCP_SEND_MANAGE;
            xdmcpSessionId = sessionId;
            XdmcpSend();
        }
    }
    // The cookie leaves no copy behind.
    std::fill(authorizationData.begin(), authorizationData.end(), 0);
}

void OnDecline(int length)
{
    if (xdmcpState != XDMCP_WAIT_ACCEPT)
        return;
    XdmcpArray8 status;
    XdmcpArray8 authenticationName;
    XdmcpArray8 authenticationData;
    if (!TakeXdmcpArray8(&status) || !TakeXdmcpArray8(&authenticationName) || !TakeXdmcpArray8(&authenticationData))
        return;
    if (length != 6 + static_cast<int>(status.size() + authenticationName.size() + authenticationData.size()))
        return;
    // A decline whose authentication does not match is ignored, and the request is then repeated
    // by its time-out.
    if (XdmcpVerifyAuthentication(authenticationName, authenticationData, XdmcpOpcode::Decline))
        XdmcpFatalBox("Session declined", status);
}

void OnRefuse(int length)
{
    std::uint32_t sessionId = 0;
    if (xdmcpState != XDMCP_WAIT_MANAGER_CONNECT || length != 4 || !TakeXdmcpCard32(&sessionId))
        return;
    // A refusal of this session number means the number is no longer good, so the machine goes
    // back to Request for a new one. A refusal that names another number is ignored.
    if (sessionId == xdmcpSessionId) {
        xdmcpState = XDMCP_SEND_REQUEST;
        XdmcpSend();
    }
}

void OnFailed(int length)
{
    std::uint32_t sessionId = 0;
    XdmcpArray8 status;
    if (xdmcpState != XDMCP_WAIT_MANAGER_CONNECT || !TakeXdmcpCard32(&sessionId) || !TakeXdmcpArray8(&status))
        return;
    if (length == 6 + static_cast<int>(status.size()) && sessionId == xdmcpSessionId)
        XdmcpFatalBox("Session failed", status);
}

void OnAlive(int length)
{
    std::uint8_t running = 0;
    std::uint32_t sessionId = 0;
    if (xdmcpState != XDMCP_WAIT_ALIVE || length != 5 || !TakeXdmcpCard8(&running) || !TakeXdmcpCard32(&sessionId))
        return;
    // A manager that runs a different session has lost this one, so that counts as dead just as a
    // plain "not running" does.
    if (running == 0 || sessionId != xdmcpSessionId) {
        SessionDead("Alive respose indicates session dead");
        return;
    }
    xdmcpState = XDMCP_SESSION_RUNNING;
    // Unsigned subtraction gives the right idle time even when the clock has wrapped since the
    // last input.
    const std::uint32_t idle = CurrentTimeMillis() - LastInputTime.milliseconds;
    if (idle / 1000 > xdmcpKeepaliveDormancy) {
        // An idle display is asked less and less often: the pause doubles at each answer until it
        // reaches XdmcpMaxDormancy. The pause is not shortened again here when input returns.
        xdmcpKeepaliveDormancy = xdmcpKeepaliveDormancy * 2 > XdmcpMaxDormancy ? XdmcpMaxDormancy
                                                                               : xdmcpKeepaliveDormancy * 2;
    }
    xdmcpTimeoutTime = SecondsFromNow(xdmcpKeepaliveDormancy);
}

void Receive()
{
    // One datagram is read for each wait; any others queued keep the socket readable for the next
    // one.
    static std::uint8_t datagram[XdmcpMaxPacket];
    win32::sockaddr_in from{};
    int fromLength = sizeof from;
    const int got = win32::recvfrom(xdmcpSocket, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                                    reinterpret_cast<win32::sockaddr*>(&from), &fromLength);
    // Covers failures of the socket as well as a datagram larger than the buffer, which Winsock
    // reports as an error.
    if (got < 0)
        return;
    XdmcpHandlePacket(datagram, got, reinterpret_cast<const win32::sockaddr*>(&from), fromLength);
}

bool KeepAlivesOff()
{
    return ServerConfig.EnableKeepAlives == 0;
}

}  // namespace

void XdmcpStart()
{
    xdmcpState = xdmcpInitialState;
    if (xdmcpState == XDMCP_DISABLED)
        return;
    socketOpened = true;
    // The names must be in place before XdmcpSend can lead to a Request, which lists them.
    XdmcpResetAuthorizationNames();
    UseXdmcpAccessControl();
    // AddWaitHandlers does not look for duplicates, so the handler list has to be reset between
    // two starts, or both functions run twice for each wait.
    static_cast<void>(AddWaitHandlers(XdmcpBeforeWait, XdmcpAfterWait, nullptr));
    xdmcpRetries = 0;
    xdmcpDisplayNumber = std::atoi(displayName);
    xdmcpSessionCookieId = 0;
    xdmcpSessionSocket = static_cast<SocketHandle>(win32::INVALID_SOCKET);
    OpenSocket();
    // Sends the first query and sets its time-out; from here on the wait handlers carry the
    // exchange.
    XdmcpSend();
}

void XdmcpRestart()
{
    xdmcpState = xdmcpInitialState;
    xdmcpTimeoutTime = 0;
    // A generation without XDMCP keeps no socket of the one before.
    if (socketOpened)
        CloseSocket();
    if (xdmcpState != XDMCP_DISABLED)
        XdmcpStart();
}

void XdmcpSend()
{
    switch (xdmcpState) {
    case XDMCP_SEND_QUERY:
    case XDMCP_SEND_BROADCAST:
    case XDMCP_SEND_INDIRECT:
        SendQuery();
        break;
    case XDMCP_SEND_REQUEST:
        SendRequest();
        break;
    case XDMCP_SEND_MANAGE:
        SendManage();
        break;
    case XDMCP_SEND_KEEPALIVE:
        SendKeepAlive();
        break;
    default:
        break;
    }
    // The wait doubles with each retry: 2, 4, 8, 16 and 32 seconds, then stays at 32. The shift is
    // capped at 5 so that a larger count cannot push the bit out.
    const int shift = xdmcpRetries < 5 ? xdmcpRetries : 5;
    const std::uint32_t seconds = (2u << shift) < 32 ? (2u << shift) : 32;
    if (scheduleFrom != 0) {
        // With a time-out due at 10000, noticed at 10800 and one retry counted, the next is due at
        // 14000 rather than 14800.
        const std::uint32_t when = scheduleFrom + seconds * 1000;
        xdmcpTimeoutTime = when == 0 ? 1 : when;
        // Used once: a send that does not follow a time-out counts from the present.
        scheduleFrom = 0;
    } else {
        xdmcpTimeoutTime = SecondsFromNow(seconds);
    }
}

void XdmcpTimeout()
{
    ++xdmcpRetries;
    // Counting from 0, a keep-alive is sent again after the first three time-outs, and the fourth
    // ends the session, about 2 + 4 + 8 + 16 = 30 seconds after the first was sent.
    if (xdmcpState == XDMCP_WAIT_ALIVE && xdmcpRetries > 3) {
        SessionDead("too many keepalive retransmissions");
        return;
    }
    // Six resends are allowed. Counting from 0, the seventh time-out gives up after 2 + 4 + 8 + 16
    // + 32 + 32 + 32 = 126 seconds without a packet.
    if (xdmcpRetries < 7) {
        // Each WAIT state goes back to the SEND state before it, because XdmcpSend chooses the
        // packet by the SEND state.
        switch (xdmcpState) {
        case XDMCP_WAIT_QUERY_REPLY:
            xdmcpState = XDMCP_SEND_QUERY;
            break;
        case XDMCP_WAIT_BROADCAST_REPLY:
            xdmcpState = XDMCP_SEND_BROADCAST;
            break;
        case XDMCP_WAIT_INDIRECT_REPLY:
            xdmcpState = XDMCP_SEND_INDIRECT;
            break;
        case XDMCP_WAIT_ACCEPT:
            xdmcpState = XDMCP_SEND_REQUEST;
            break;
        case XDMCP_WAIT_MANAGER_CONNECT:
            xdmcpState = XDMCP_SEND_MANAGE;
            break;
        case XDMCP_WAIT_ALIVE:
            xdmcpState = XDMCP_SEND_KEEPALIVE;
            break;
        default:
            break;
        }
        // Must be taken before XdmcpSend, which overwrites xdmcpTimeoutTime.
        scheduleFrom = xdmcpTimeoutTime;
        XdmcpSend();
        return;
    }
    TraceLogF(TraceGeneral, "XDM: too many retransmissions\n");
    xdmcpTimeoutTime = 0;
    xdmcpRetries = 0;
    // With no time-out set nothing more is sent from here, and a packet that still comes in finds
    // no handler for this state until a restart.
    xdmcpState = XDMCP_GAVE_UP;
}

void XdmcpBeforeWait(void*, WaitDelay** timeout, SocketSet* readySockets)
{
    if (xdmcpState == XDMCP_DISABLED)
        return;
    // The socket joins the set before the check for a time-out, so packets are still read while
    // none is set.
    if (xdmcpSocket != static_cast<SocketHandle>(win32::INVALID_SOCKET))
        AddSocketToSet(xdmcpSocket, readySockets);
    if (xdmcpTimeoutTime == 0)
        return;
    // The signed difference stays right across a wrap of the clock. A time-out already past turns
    // negative and becomes 0, so the wait returns at once.
    const auto left = static_cast<std::int32_t>(xdmcpTimeoutTime - CurrentTimeMillis());
    ShortenWaitDelay(timeout, left > 0 ? left : 0);
}

void XdmcpAfterWait(void*, int result, SocketSet* readySockets)
{
    if (xdmcpState == XDMCP_DISABLED)
        return;
    if (result > 0) {
        if (xdmcpSocket != static_cast<SocketHandle>(win32::INVALID_SOCKET) &&
            SocketInSet(readySockets, xdmcpSocket)) {
            Receive();
            // Taken out so that whoever reads the set next does not see the UDP socket as one
            // still to be served.
            RemoveSocketFromSet(xdmcpSocket, readySockets);
        }
        // Client traffic postpones the next keep-alive; without keep-alives there is none.
        if (xdmcpState == XDMCP_SESSION_RUNNING && !KeepAlivesOff() && !SocketSetEmpty(&allClientSockets))
            xdmcpTimeoutTime = SecondsFromNow(xdmcpKeepaliveDormancy);
        return;
    }
    // Time-outs are acted on only when the wait itself ran out. A result below zero is an error,
    // and a due time then stays set for a later wait.
    if (result != 0 || xdmcpTimeoutTime == 0 || static_cast<std::int32_t>(CurrentTimeMillis() - xdmcpTimeoutTime) < 0)
        return;
    if (xdmcpState == XDMCP_SESSION_RUNNING) {
        if (KeepAlivesOff()) {
            xdmcpTimeoutTime = 0;
            return;
        }
        // An ordinary time-out would go through XdmcpTimeout and count a retry; the first
        // keep-alive after a quiet spell is not a retry.
        xdmcpState = XDMCP_SEND_KEEPALIVE;
        XdmcpSend();
        return;
    }
    XdmcpTimeout();
}

void XdmcpHandlePacket(const std::uint8_t* bytes, int length, const win32::sockaddr* sender, int senderLength)
{
    // A manager that answers gets the full number of retries and the shortest wait again for the
    // next step.
    xdmcpRetries = 0;
    LoadXdmcpPacket(bytes, length);
    XdmcpHeaderFields header{};
    if (!TakeXdmcpHeader(&header) || header.version != XdmcpProtocolVersion)
        return;
    const win32::sockaddr_in local = LocalAddress();
    TraceXdmcpInput(bytes, length, senderLength >= static_cast<int>(sizeof local) ? sender : nullptr, &local);
    // The length field of the header, which the functions below compare with the sizes of the
    // arrays they have read. This drops packets with bytes left over or missing.
    const int packetLength = header.length;
    switch (static_cast<XdmcpOpcode>(header.opcode)) {
    // Taken from senders other than the manager too, since no manager has been chosen while these
    // answers are awaited.
    case XdmcpOpcode::Willing:
        OnWilling(sender, senderLength, packetLength);
        break;
    case XdmcpOpcode::Unwilling:
        OnUnwilling(sender, senderLength);
        break;
    case XdmcpOpcode::Accept:
        // Accept, Refuse, Failed and Alive speak for the session: only the chosen manager's
        // count, or anyone on the path could plant a cookie or end the server.
        if (FromManager(sender, senderLength))
            OnAccept(packetLength);
        break;
    case XdmcpOpcode::Decline:
        if (FromManager(sender, senderLength))
            OnDecline(packetLength);
        break;
    case XdmcpOpcode::Refuse:
        if (FromManager(sender, senderLength))
            OnRefuse(packetLength);
        break;
    case XdmcpOpcode::Failed:
        if (FromManager(sender, senderLength))
            OnFailed(packetLength);
        break;
    case XdmcpOpcode::Alive:
        if (FromManager(sender, senderLength))
            OnAlive(packetLength);
        break;
    default:
        break;
    }
}

// Records the manager and goes on to Request. OnWilling calls it directly after a plain query. A
// null address or a length of 0 switches XDMCP off until the next restart.
void XdmcpChooseManager(const win32::sockaddr* address, int length, const XdmcpArray8& authenticationName)
{
    if (address == nullptr || length <= 0) {
        xdmcpState = XDMCP_DISABLED;
        xdmcpTimeoutTime = 0;
        return;
    }
    xdmcpState = XDMCP_SEND_REQUEST;
    xdmcpManagerAddress = {};
    // A shorter address leaves the rest zero, and a longer one is cut to the size of sockaddr_in.
    const int kept = length < static_cast<int>(sizeof xdmcpManagerAddress) ? length : sizeof xdmcpManagerAddress;
    std::memcpy(&xdmcpManagerAddress, address, static_cast<std::size_t>(kept));
    xdmcpManagerAddressLength = kept;
    XdmcpPickAuthentication(authenticationName);
    XdmcpSend();
}

// The state moves on when a client connects, not when a packet comes: Manage has no positive
// reply, and the manager answers it by opening an X connection.
void XdmcpClientOpened(SocketHandle socket, std::uint32_t cookieId)
{
    if (xdmcpState != XDMCP_WAIT_MANAGER_CONNECT)
        return;
    // With Accept's cookie in force only its bearer is the session: a host of the host list
    // connecting first is an ordinary client.
    if (xdmcpSessionCookieId != 0 && cookieId != xdmcpSessionCookieId)
        return;
    xdmcpState = XDMCP_SESSION_RUNNING;
    xdmcpSessionSocket = socket;
    // Otherwise the time-out set by Manage stays, and when it falls due in the running state the
    // first keep-alive goes out.
    if (KeepAlivesOff())
        xdmcpTimeoutTime = 0;
}

// Only the connection that opened the session ends it. Other clients may come and go, and a close
// during the wait for Alive counts as well.
void XdmcpClientClosed(SocketHandle socket)
{
    if ((xdmcpState != XDMCP_SESSION_RUNNING && xdmcpState != XDMCP_WAIT_ALIVE) || socket != xdmcpSessionSocket)
        return;
    xdmcpState = xdmcpInitialState;
    xdmcpSessionSocket = static_cast<SocketHandle>(win32::INVALID_SOCKET);
    RequestSessionEnd(xdmcpOneSession);
}

void XdmcpSetManagerHost(int count, const char* const* values, int index)
{
    // An index outside the arguments or a null entry gives an empty name instead of a read past
    // the array.
    const char* name = index >= 0 && index < count && values[index] != nullptr ? values[index] : "";
    xdmcpQueryAddress = {};
    xdmcpQueryAddress.sin_family = win32::AF_INET;
    xdmcpQueryAddress.sin_port = win32::htons(XdmcpPort);
    const win32::u_long dotted = win32::inet_addr(name);
    if (dotted != win32::INADDR_NONE) {
        xdmcpQueryAddress.sin_addr.s_addr = dotted;
        return;
    }
    const win32::hostent* host = win32::gethostbyname(name);
    // The lines after this read host, so they count on FatalErrorById not returning.
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        FatalErrorById(StringUnknownHost, name);
    // The copy below takes exactly 4 bytes, so only IPv4 addresses are accepted.
    if (host->h_length != 4)
        FatalErrorById(StringStrangeNetwork, name);
    std::memcpy(&xdmcpQueryAddress.sin_addr, host->h_addr_list[0], 4);
}

void XdmcpSetManufacturerId(const char* text, int length)
{
    // A negative length counts as 0 and leaves the identifier empty.
    xdmcpManufacturerId.assign(text, text + (length > 0 ? length : 0));
}

void XdmcpSetDisplayClass(const char* text, int length)
{
    xdmcpDisplayClass.assign(text, text + (length > 0 ? length : 0));
}

void XdmcpAddConnectionAddress(int type, const void* address, int length)
{
    // The first address added in a new server generation empties both lists, so a restart does not
    // send the addresses of the one before.
    if (connectionListsBuilt && connectionListsGeneration != serverGeneration) {
        xdmcpConnectionTypes.clear();
        xdmcpConnectionAddresses.clear();
    }
    connectionListsBuilt = true;
    connectionListsGeneration = serverGeneration;
    // The Request packet gives each of these lists a count of one byte, so entry 256 and later
    // ones are left out.
    if (xdmcpConnectionTypes.size() >= 0xFF)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    xdmcpConnectionTypes.push_back(static_cast<std::uint16_t>(type));
    xdmcpConnectionAddresses.emplace_back(bytes, bytes + (bytes != nullptr && length > 0 ? length : 0));
}

void XdmcpAddBroadcastAddress(const void* socketAddress, int length)
{
    // Addresses beyond the limit, null ones and ones too short for a sockaddr_in are skipped
    // without a message.
    if (static_cast<int>(xdmcpBroadcastAddresses.size()) >= XdmcpMaxBroadcastAddresses || socketAddress == nullptr ||
        length < static_cast<int>(sizeof(win32::sockaddr_in)))
        return;
    win32::sockaddr_in given{};
    std::memcpy(&given, socketAddress, sizeof given);
    // Only family and address are kept. The port given is replaced by the XDMCP port, and the
    // padding stays zero.
    win32::sockaddr_in recorded{};
    recorded.sin_family = given.sin_family;
    recorded.sin_port = win32::htons(XdmcpPort);
    recorded.sin_addr = given.sin_addr;
    xdmcpBroadcastAddresses.push_back(recorded);
}

void XdmcpAddAuthorizationName(const char* name, int length)
{
    // The count of names is a single byte in the Request packet.
    if (xdmcpAuthorizationNames.size() >= 0xFF)
        return;
    xdmcpAuthorizationNames.emplace_back(name, name + (name != nullptr && length > 0 ? length : 0));
}

void XdmcpResetAuthorizationNames()
{
    // Emptied first, since registering appends and would otherwise list the names twice after a
    // restart.
    xdmcpAuthorizationNames.clear();
    RegisterAuthorizationNames();
}

void XdmcpPickAuthentication(const XdmcpArray8&)
{
    // No authentication is registered: the empty one stays chosen.
    chosenAuthenticationName.clear();
}

bool XdmcpVerifyAuthentication(const XdmcpArray8& name, const XdmcpArray8&, XdmcpOpcode)
{
    // Both names have to be empty, so a reply that names any authentication fails. The data and
    // the opcode play no part.
    return name == chosenAuthenticationName && chosenAuthenticationName.empty();
}

bool XdmcpStoreAuthorization(const XdmcpArray8& name, const XdmcpArray8& data)
{
    // An empty name or empty data is no cookie; the false makes OnAccept fall back on the host
    // list.
    if (name.empty() || data.empty())
        return false;
    return AddAuthorizationData(static_cast<int>(name.size()), reinterpret_cast<const char*>(name.data()),
                                static_cast<int>(data.size()), reinterpret_cast<const char*>(data.data()));
}

void XdmcpFatalBox(const char* message, const XdmcpArray8& reason)
{
    char format[FatalBoxTextLimit + 1] = {};
    // LoadString returns 0 when the text is missing, and the built-in format takes its place. A
    // translated text has to keep the same arguments in the same order: a string, two ints and a
    // string.
    if (win32::LoadString(ResourceModule, StringXdmcpFatalFormat, format, sizeof format) == 0)
        std::snprintf(format, sizeof format, "%s", "XDMCP fatal error: %s %*.*s\n");
    const int reasonLength = static_cast<int>(reason.size());
    const char* reasonText = reinterpret_cast<const char*>(reason.data());
    static const char nothing[] = "";
    // An empty vector may give a null data pointer, which must not reach %s even with a length of
    // 0.
    if (reasonText == nullptr)
        reasonText = nothing;
    char text[FatalBoxTextLimit + 1] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The reason has no closing zero, so its size is passed as both width and precision: "Host
    // unwilling" gives 14 and 14. The result is cut at 199 characters to fit the box.
    std::snprintf(text, sizeof text, format, message, reasonLength, reasonLength, reasonText);
#pragma GCC diagnostic pop
    win32::MessageBox(nullptr, text, nullptr, win32::MB_OK);
    ServerLogF("XDMCP fatal error: %s %*.*s\n", message, reasonLength, reasonLength, reasonText);
    // Comes last, after the user has closed the box and the message is in the log, because the
    // default does not return to the caller's work.
    xdmcpFatalExit();
}

void XdmcpWarn(const char* message)
{
    TraceLogF(TraceErrors, "XDMCP warning: %s\n", message);
}
