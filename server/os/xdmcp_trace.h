#pragma once

// The trace records of XDMCP packets: from the XDMCP socket's local address to the peer and
// back. Addresses are Internet socket addresses (the layout Winsock and the system share).

#include <cstdint>
#include <vector>

void TraceXdmcpOutput(const std::uint8_t* data, int length, const void* localAddress, const void* peerAddress);
void TraceXdmcpInput(const std::uint8_t* data, int length, const void* peerAddress, const void* localAddress);

// The packet as it may be recorded: an Accept's authentication and authorization data are
// zeroed, their lengths kept; other packets unchanged.
std::vector<std::uint8_t> XdmcpPacketForTrace(const std::uint8_t* data, int length);
