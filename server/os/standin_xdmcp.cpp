/*
 * Appends copies of the addresses and names it is given to one global record and counts the opened
 * clients there. Nothing here empties the lists, so they grow with each call.
 */
#include "server/os/standin_xdmcp.h"

#include <cstring>

XdmcpRecordedCalls xdmcpRecordedCalls;

namespace {

// Copies the bytes, so the record does not depend on the caller's buffer. Null or a length of 0 or
// less gives an empty vector, which the callers still append.
std::vector<std::uint8_t> Bytes(const void* bytes, int length)
{
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    return bytes != nullptr && length > 0 ? std::vector<std::uint8_t>(first, first + length)
                                          : std::vector<std::uint8_t>{};
}

}  // namespace

void XdmcpStart()
{
}

void XdmcpRestart()
{
}

void XdmcpClientClosed(SocketHandle)
{
}

void XdmcpClientOpened(SocketHandle, std::uint32_t cookieId)
{
    xdmcpRecordedCalls.lastOpenedCookieId = cookieId;
    ++xdmcpRecordedCalls.openedClients;
}

void XdmcpAddConnectionAddress(int, const void* address, int length)
{
    xdmcpRecordedCalls.connectionAddresses.push_back(Bytes(address, length));
}

void XdmcpAddBroadcastAddress(const void* socketAddress, int length)
{
    xdmcpRecordedCalls.broadcastAddresses.push_back(Bytes(socketAddress, length));
}

void XdmcpAddAuthorizationName(const char* name, int length)
{
    xdmcpRecordedCalls.authorizationNames.emplace_back(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}
