#pragma once

// The display side of XDMCP: asking a display manager for a session (by query, broadcast or
// indirect query), watching the session with keep-alives, and resetting the server when it
// ends. Datagrams go through Winsock; the wait arms the socket through the wait handlers.

#include <cstdint>
#include <string>
#include <vector>

#include "server/os/socket_set.h"
#include "server/os/wait.h"
#include "server/os/xdmcp_packets.h"
#include "win32/winsock/winsock.h"

enum XdmcpState : int {
    XDMCP_SEND_QUERY = 0,
    XDMCP_SEND_BROADCAST = 1,
    XDMCP_SEND_INDIRECT = 2,
    XDMCP_WAIT_QUERY_REPLY = 3,
    XDMCP_WAIT_BROADCAST_REPLY = 4,
    XDMCP_WAIT_INDIRECT_REPLY = 5,
    XDMCP_SEND_REQUEST = 6,
    XDMCP_WAIT_ACCEPT = 7,
    XDMCP_WAIT_MANAGER_CONNECT = 8,
    XDMCP_SEND_MANAGE = 9,
    XDMCP_SESSION_RUNNING = 10,
    XDMCP_DISABLED = 11,
    XDMCP_GAVE_UP = 12,
    XDMCP_SEND_KEEPALIVE = 13,
    XDMCP_WAIT_ALIVE = 14,
};

constexpr int XdmcpStateOff = XDMCP_DISABLED;
constexpr int XdmcpMaxBroadcastAddresses = 10;
constexpr std::uint32_t XdmcpDefaultDormancy = 180;
constexpr std::uint32_t XdmcpMaxDormancy = 86400;

extern int xdmcpState;
// The configured starting state, set at every generation by the configuration.
extern int xdmcpInitialState;
extern int xdmcpRetries;
// Milliseconds of CurrentTimeMillis at which the current wait ends; 0: none.
extern std::uint32_t xdmcpTimeoutTime;
extern std::uint32_t xdmcpKeepaliveDormancy;
extern SocketHandle xdmcpSocket;
extern win32::sockaddr_in xdmcpQueryAddress;
extern win32::sockaddr_in xdmcpManagerAddress;
extern int xdmcpManagerAddressLength;
extern std::uint32_t xdmcpSessionId;
extern SocketHandle xdmcpSessionSocket;
extern bool xdmcpOneSession;
extern int xdmcpDisplayNumber;
extern XdmcpArray8 xdmcpDisplayClass;
extern XdmcpArray8 xdmcpManufacturerId;
extern std::vector<std::uint16_t> xdmcpConnectionTypes;
extern std::vector<XdmcpArray8> xdmcpConnectionAddresses;
extern std::vector<win32::sockaddr_in> xdmcpBroadcastAddresses;
extern std::vector<XdmcpArray8> xdmcpAuthorizationNames;
// The cookie id Accept's authorization was stored under; 0 when Accept gave none, so the
// first admitted client becomes the session.
extern std::uint32_t xdmcpSessionCookieId;

// What ends the server after an XDMCP fatal error has been shown and logged: the device
// layer's clean-up and exit status 1. The fuzz target puts a hook in its place that returns.
extern void (*xdmcpFatalExit)();

void XdmcpStart();
void XdmcpRestart();
void XdmcpBeforeWait(void* data, WaitDelay** timeout, SocketSet* readySockets);
void XdmcpAfterWait(void* data, int result, SocketSet* readySockets);
// A client admitted with the cookie of that id (0: by the host list).
void XdmcpClientOpened(SocketHandle socket, std::uint32_t cookieId);
void XdmcpClientClosed(SocketHandle socket);
// The chosen manager; a null address or a length of 0 turns XDMCP off for the generation.
void XdmcpChooseManager(const win32::sockaddr* address, int length, const XdmcpArray8& authenticationName);
void XdmcpSetManagerHost(int count, const char* const* values, int index);
void XdmcpSetManufacturerId(const char* text, int length);
void XdmcpSetDisplayClass(const char* text, int length);
void XdmcpAddConnectionAddress(int type, const void* address, int length);
void XdmcpAddBroadcastAddress(const void* socketAddress, int length);
void XdmcpAddAuthorizationName(const char* name, int length);
void XdmcpResetAuthorizationNames();
void XdmcpPickAuthentication(const XdmcpArray8& name);
[[nodiscard]] bool XdmcpVerifyAuthentication(const XdmcpArray8& name, const XdmcpArray8& data, XdmcpOpcode packet);
[[nodiscard]] bool XdmcpStoreAuthorization(const XdmcpArray8& name, const XdmcpArray8& data);
void XdmcpFatalBox(const char* message, const XdmcpArray8& reason);
void XdmcpWarn(const char* message);

// One received datagram and its sender: what the socket reads and the fuzz target feeds.
void XdmcpHandlePacket(const std::uint8_t* bytes, int length, const win32::sockaddr* sender, int senderLength);
// The time-out's handling, as the wait runs it when it ended without ready sockets.
void XdmcpTimeout();
// Sends what the state asks for and sets the next time-out.
void XdmcpSend();
