#pragma once

// The server's side of the trace library: identifying the process, and the header of packet
// records with the socket-address helpers it is built from.

#include <sys/socket.h>

#include <cstdint>

#include "win32/base/types.h"
#include "win32/libraries/trace/trace_library.h"

// Names the process to the trace library as "Ovela X - <file name without directory and
// extension>" ("Ovela X - xserver" without a path). Answers the registered trace command
// message, 0 while none is registered.
win32::UINT RegisterWithTraceLibrary(const char* executablePath, win32::HWND window);

// Fills the one static packet descriptor for `dataLength` bytes going from `sourceAddress` to
// `destinationAddress` over `protocolName` ("tcp", "udp") and answers it; null when the length
// does not fit a record. `byteOrderFlag` is 1 for a client of the other byte order.
[[nodiscard]] const TraceRecordDescriptor* FillTraceHeader(const char* protocolName, const sockaddr* sourceAddress,
                                                           const sockaddr* destinationAddress, int byteOrderFlag,
                                                           std::int64_t dataLength);

// For an Internet address: 0, with 4 and its address bytes (network order). For an address of
// family 0: 2. Otherwise -1. The outputs are set only for an Internet address.
int SocketAddressBytes(const sockaddr* address, int* lengthOut, const std::uint8_t** bytesOut);

// The IPv4 address as it is stored in the socket address (network byte order), 0 when the
// address is not an Internet one.
[[nodiscard]] std::uint32_t SocketIPv4Address(const sockaddr* address);
