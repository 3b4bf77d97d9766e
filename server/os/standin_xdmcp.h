#pragma once

// FIXME(#39): stand-in for the display side of XDMCP. Nothing is sent or started; the list
// builders and the client hooks only record what they are given, so the callers' part can be
// seen.

#include <cstdint>
#include <string>
#include <vector>

#include "server/os/socket_set.h"

void XdmcpStart();
void XdmcpRestart();
void XdmcpClientClosed(SocketHandle socket);
// A client admitted with the cookie of that id (0: by the host list).
void XdmcpClientOpened(SocketHandle socket, std::uint32_t cookieId);
void XdmcpAddConnectionAddress(int family, const void* address, int length);
void XdmcpAddBroadcastAddress(const void* socketAddress, int length);
void XdmcpAddAuthorizationName(const char* name, int length);

struct XdmcpRecordedCalls {
    // The connection addresses' and the broadcast addresses' bytes (the whole socket address
    // for a broadcast one).
    std::vector<std::vector<std::uint8_t>> connectionAddresses;
    std::vector<std::vector<std::uint8_t>> broadcastAddresses;
    std::vector<std::string> authorizationNames;
    // The last admitted client's cookie id, and how many were admitted.
    std::uint32_t lastOpenedCookieId = 0;
    std::uint64_t openedClients = 0;
};
extern XdmcpRecordedCalls xdmcpRecordedCalls;
