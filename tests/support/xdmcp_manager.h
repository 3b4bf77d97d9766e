#pragma once

// A scripted XDMCP display manager for wire tests, speaking XDMCP 1.0 through libXdmcp. It
// binds UDP port 177 of an address of its own on the loopback network (each test's addresses
// come from its display number, so tests never share a port), records every packet it
// receives, and sends what the test tells it to: answers, forgeries and malformed packets.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ovx::test {

using XdmcpBytes = std::vector<std::uint8_t>;

// 127.20.<display>.<host>: a host of the test's own loopback network.
std::string XdmcpTestAddress(int display, int host);

struct XdmcpReceived {
    int opcode = 0;
    int length = 0;  // the header's length field
    sockaddr_in from{};
    XdmcpBytes bytes;  // the whole datagram
    std::chrono::steady_clock::time_point when;

    // Fields by packet. Query kinds: the authentication names.
    std::vector<XdmcpBytes> authenticationNames;
    // Request, Manage, KeepAlive.
    int displayNumber = -1;
    std::vector<std::uint16_t> connectionTypes;
    std::vector<XdmcpBytes> connectionAddresses;
    XdmcpBytes authenticationName, authenticationData;
    std::vector<XdmcpBytes> authorizationNames;
    XdmcpBytes manufacturerDisplayId;
    std::uint32_t sessionId = 0;
    XdmcpBytes displayClass;
    // Whether the fields read and fill the length exactly.
    bool wellFormed = false;
};

// The field writers for an outgoing packet.
class XdmcpPacket {
public:
    explicit XdmcpPacket(int opcode) : opcode_(opcode) {}
    XdmcpPacket& Card8(unsigned value);
    XdmcpPacket& Card16(unsigned value);
    XdmcpPacket& Card32(std::uint32_t value);
    XdmcpPacket& Array8(const XdmcpBytes& bytes);
    XdmcpPacket& Array8(const std::string& text) { return Array8(XdmcpBytes(text.begin(), text.end())); }
    // The header's length: the fields' size unless set.
    XdmcpPacket& Length(int length)
    {
        length_ = length;
        return *this;
    }
    XdmcpPacket& Version(int version)
    {
        version_ = version;
        return *this;
    }
    XdmcpBytes Bytes() const;

private:
    int opcode_;
    int version_ = 1;
    int length_ = -1;
    XdmcpBytes fields_;
};

class XdmcpManager {
public:
    explicit XdmcpManager(const std::string& address);
    ~XdmcpManager();
    XdmcpManager(const XdmcpManager&) = delete;
    XdmcpManager& operator=(const XdmcpManager&) = delete;

    bool Bound() const { return descriptor_ >= 0; }
    const std::string& Error() const { return error_; }
    const std::string& Address() const { return address_; }

    // The next packet within the time, recorded; false when none came.
    bool Receive(XdmcpReceived* packet, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The next packet of the opcode within the time, others recorded and passed over.
    bool ReceiveOpcode(int opcode, XdmcpReceived* packet,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Whether a packet arrives within the time (it is recorded).
    bool Silent(std::chrono::milliseconds timeout);
    const std::vector<XdmcpReceived>& Recorded() const { return recorded_; }

    // Sends the datagram to the address (the display's socket, as a received packet gives it).
    bool Send(const sockaddr_in& to, const XdmcpBytes& datagram);
    bool SendWilling(const sockaddr_in& to, const std::string& hostName, const std::string& status);
    bool SendAccept(const sockaddr_in& to, std::uint32_t sessionId, const std::string& authorizationName,
                    const XdmcpBytes& authorizationData);

private:
    std::string address_;
    std::string error_;
    int descriptor_ = -1;
    std::vector<XdmcpReceived> recorded_;
};

// XDMCP opcodes as the tests name them.
namespace xdmcp {
constexpr int BroadcastQuery = 1, Query = 2, IndirectQuery = 3, Willing = 5, Unwilling = 6, Request = 7, Accept = 8,
              Decline = 9, Manage = 10, Refuse = 11, Failed = 12, KeepAlive = 13, Alive = 14;
}

}  // namespace ovx::test
