#pragma once

// XDMCP packets as libXdmcp encodes and decodes them, in one packet buffer for what is sent
// and one for what was received (the server has one thread). The library's header stays in
// the adapter: it brings macros and types (BOOL, CARD32...) the server must not see.

#include <cstdint>
#include <string>
#include <vector>

// XDMCP 1.0 opcodes.
enum class XdmcpOpcode : std::uint16_t {
    BroadcastQuery = 1,
    Query = 2,
    IndirectQuery = 3,
    ForwardQuery = 4,
    Willing = 5,
    Unwilling = 6,
    Request = 7,
    Accept = 8,
    Decline = 9,
    Manage = 10,
    Refuse = 11,
    Failed = 12,
    KeepAlive = 13,
    Alive = 14,
};

constexpr int XdmcpProtocolVersion = 1;
constexpr int XdmcpPort = 177;
// The largest datagram read or written.
constexpr int XdmcpMaxPacket = 8192;

// An ARRAY8: a length and its bytes.
using XdmcpArray8 = std::vector<std::uint8_t>;

struct XdmcpHeaderFields {
    std::uint16_t version;
    std::uint16_t opcode;
    std::uint16_t length;  // bytes after the 6-byte header
};

// Writing: BeginXdmcpPacket starts the send buffer with the header (version 1, the opcode and
// the length that follows it); the Put functions append fields. Each answers false when the
// buffer cannot hold them.
[[nodiscard]] bool BeginXdmcpPacket(XdmcpOpcode opcode, int length);
[[nodiscard]] bool PutXdmcpCard8(unsigned value);
[[nodiscard]] bool PutXdmcpCard16(unsigned value);
[[nodiscard]] bool PutXdmcpCard32(std::uint32_t value);
[[nodiscard]] bool PutXdmcpArray8(const XdmcpArray8& array);
[[nodiscard]] bool PutXdmcpArray16(const std::vector<std::uint16_t>& array);
[[nodiscard]] bool PutXdmcpArrayOfArray8(const std::vector<XdmcpArray8>& arrays);
// The packet written so far.
const std::uint8_t* XdmcpPacketBytes();
int XdmcpPacketLength();

// Reading: LoadXdmcpPacket copies a datagram into the receive buffer (at most XdmcpMaxPacket
// bytes) and rewinds it; the Take functions read the next field and answer false when it
// runs past the datagram's end.
void LoadXdmcpPacket(const std::uint8_t* bytes, int length);
[[nodiscard]] bool TakeXdmcpHeader(XdmcpHeaderFields* header);
[[nodiscard]] bool TakeXdmcpCard8(std::uint8_t* value);
[[nodiscard]] bool TakeXdmcpCard16(std::uint16_t* value);
[[nodiscard]] bool TakeXdmcpCard32(std::uint32_t* value);
[[nodiscard]] bool TakeXdmcpArray8(XdmcpArray8* array);
// The bytes of the datagram not read yet.
int XdmcpBytesRemaining();

// The bytes an ARRAY8 takes on the wire.
inline int XdmcpArray8Size(const XdmcpArray8& array)
{
    return 2 + static_cast<int>(array.size());
}

inline XdmcpArray8 XdmcpArray8From(const std::string& text)
{
    return XdmcpArray8(text.begin(), text.end());
}
