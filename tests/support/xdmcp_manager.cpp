/*
 * Plays the manager's side of XDMCP over one UDP socket. Incoming datagrams are polled for, read,
 * decoded by Parse and recorded before the caller gets a copy, and malformed ones are delivered
 * too, with wellFormed left false. Outgoing packets are built field by field in XdmcpPacket, whose
 * Bytes() puts the header in front, and leave through the same socket, so answers come from the
 * bound address and port. The constructor reports failure only through Bound() and Error(), so
 * check those before the first exchange.
 */
#include "tests/support/xdmcp_manager.h"

#include <X11/Xdmcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovx::test {

namespace {

// Copies the array into a vector and then frees libXdmcp's allocation, so the caller must not use
// or dispose the array again.
XdmcpBytes Take(ARRAY8& array)
{
    XdmcpBytes bytes(array.data, array.data + array.length);
    XdmcpDisposeARRAY8(&array);
    return bytes;
}

// On failure the target keeps its old contents.
bool ReadArray8(XdmcpBuffer* buffer, XdmcpBytes* into)
{
    ARRAY8 array = {0, nullptr};
    if (!XdmcpReadARRAY8(buffer, &array))
        return false;
    *into = Take(array);
    return true;
}

bool ReadArrayOfArray8(XdmcpBuffer* buffer, std::vector<XdmcpBytes>* into)
{
    ARRAYofARRAY8 list = {0, nullptr};
    if (!XdmcpReadARRAYofARRAY8(buffer, &list))
        return false;
    // Cleared only after a successful read. Each inner array is copied before the dispose call
    // below frees the whole list.
    into->clear();
    for (int i = 0; i < list.length; ++i)
        into->emplace_back(list.data[i].data, list.data[i].data + list.data[i].length);
    XdmcpDisposeARRAYofARRAY8(&list);
    return true;
}

// Bytes an ARRAY8 takes on the wire: a 16-bit count and the data, so 3 bytes of data take 5.
int Size(const XdmcpBytes& array)
{
    return 2 + static_cast<int>(array.size());
}

// A one-byte count and then each array with its own count: arrays of 3 and 4 bytes take 1 + 5 + 6
// = 12, an empty list takes 1.
int Size(const std::vector<XdmcpBytes>& list)
{
    int size = 1;
    for (const XdmcpBytes& array : list)
        size += Size(array);
    return size;
}

void Parse(XdmcpReceived* packet)
{
    XdmcpBuffer buffer;
    // The buffer borrows the packet's own bytes, so it must not be freed here, and the readers
    // stop at count.
    buffer.data = packet->bytes.data();
    buffer.size = static_cast<int>(packet->bytes.size());
    buffer.pointer = 0;
    buffer.count = buffer.size;
    XdmcpHeader header;
    if (!XdmcpReadHeader(&buffer, &header))
        return;
    // Set before the body is read, so a packet with a broken body can still be matched by its
    // opcode.
    packet->opcode = header.opcode;
    packet->length = header.length;
    bool read = false;
    // -1 can never equal the header's length, so an opcode without a case below is not well
    // formed.
    int size = -1;
    switch (header.opcode) {
    case BROADCAST_QUERY:
    case QUERY:
    case INDIRECT_QUERY:
        read = ReadArrayOfArray8(&buffer, &packet->authenticationNames);
        size = read ? Size(packet->authenticationNames) : -1;
        break;
    case REQUEST: {
        CARD16 number = 0;
        ARRAY16 types = {0, nullptr};
        read = XdmcpReadCARD16(&buffer, &number) && XdmcpReadARRAY16(&buffer, &types);
        if (read) {
            packet->displayNumber = number;
            // Copied before the dispose call, which is reached only when the array was read.
            packet->connectionTypes.assign(types.data, types.data + types.length);
            XdmcpDisposeARRAY16(&types);
            // The reads follow the wire order and stop at the first failure; fields read before it
            // stay filled.
            read = ReadArrayOfArray8(&buffer, &packet->connectionAddresses) &&
                   ReadArray8(&buffer, &packet->authenticationName) &&
                   ReadArray8(&buffer, &packet->authenticationData) &&
                   ReadArrayOfArray8(&buffer, &packet->authorizationNames) &&
                   ReadArray8(&buffer, &packet->manufacturerDisplayId);
        }
        // The size is recomputed from the decoded fields. With one connection type, one 4-byte
        // address, one 18-byte authorization name and the other arrays empty: 2 + 3 + 7 + 2 + 2 +
        // 21 + 2 = 39.
        if (read)
            size = 2 + 1 + 2 * static_cast<int>(packet->connectionTypes.size()) + Size(packet->connectionAddresses) +
                   Size(packet->authenticationName) + Size(packet->authenticationData) +
                   Size(packet->authorizationNames) + Size(packet->manufacturerDisplayId);
        break;
    }
    case MANAGE: {
        CARD32 session = 0;
        CARD16 number = 0;
        read = XdmcpReadCARD32(&buffer, &session) && XdmcpReadCARD16(&buffer, &number) &&
               ReadArray8(&buffer, &packet->displayClass);
        // Assigned even when the read failed, so rely on these only if wellFormed is set.
        packet->sessionId = session;
        packet->displayNumber = number;
        size = read ? 6 + Size(packet->displayClass) : -1;
        break;
    }
    // The display number comes before the session here, the reverse of Manage.
    case KEEPALIVE: {
        CARD16 number = 0;
        CARD32 session = 0;
        read = XdmcpReadCARD16(&buffer, &number) && XdmcpReadCARD32(&buffer, &session);
        packet->displayNumber = number;
        packet->sessionId = session;
        size = 6;
        break;
    }
    default:
        break;
    }
    // The decoded size must match both the header's length and the datagram after its 6-byte
    // header. A KeepAlive is therefore 12 bytes with length 6; one trailing byte makes it
    // malformed.
    packet->wellFormed = read && size == header.length && 6 + size == static_cast<int>(packet->bytes.size());
}

}  // namespace

// Both numbers must be 0 to 255, or the result is not an address and the manager cannot bind it.
std::string XdmcpTestAddress(int display, int host)
{
    return "127.20." + std::to_string(display) + "." + std::to_string(host);
}

XdmcpPacket& XdmcpPacket::Card8(unsigned value)
{
    fields_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

// Most significant byte first, as XDMCP requires: 0x1234 becomes 12 34. Higher bits are dropped.
XdmcpPacket& XdmcpPacket::Card16(unsigned value)
{
    fields_.push_back(static_cast<std::uint8_t>(value >> 8));
    fields_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

XdmcpPacket& XdmcpPacket::Card32(std::uint32_t value)
{
    Card16(value >> 16);
    return Card16(value & 0xFFFF);
}

XdmcpPacket& XdmcpPacket::Array8(const XdmcpBytes& bytes)
{
    Card16(static_cast<unsigned>(bytes.size()));
    fields_.insert(fields_.end(), bytes.begin(), bytes.end());
    return *this;
}

XdmcpBytes XdmcpPacket::Bytes() const
{
    // The header through libXdmcp's writer, the fields as they were put.
    XdmcpBuffer buffer = {nullptr, 0, 0, 0};
    XdmcpHeader header;
    header.version = static_cast<CARD16>(version_);
    header.opcode = static_cast<CARD16>(opcode_);
    // Any length from 0 up overrides the real one. It changes only the header, never the field
    // bytes, which is how a packet with a false length is made.
    header.length = static_cast<CARD16>(length_ >= 0 ? length_ : static_cast<int>(fields_.size()));
    XdmcpBytes datagram;
    // The writer allocates the buffer, and pointer then stands at the header's end. The allocation
    // is ours to free.
    if (XdmcpWriteHeader(&buffer, &header))
        datagram.assign(buffer.data, buffer.data + buffer.pointer);
    free(buffer.data);
    datagram.insert(datagram.end(), fields_.begin(), fields_.end());
    return datagram;
}

XdmcpManager::XdmcpManager(const std::string& address) : address_(address)
{
    descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    const int on = 1;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(XDM_UDP_PORT);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(descriptor_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        // The message is built before close, which may change errno.
        error_ = "bind " + address + ":177: " + std::strerror(errno);
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

XdmcpManager::~XdmcpManager()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool XdmcpManager::Receive(XdmcpReceived* packet, std::chrono::milliseconds timeout)
{
    if (descriptor_ < 0)
        return false;
    pollfd wait{descriptor_, POLLIN, 0};
    // A timeout and a poll error both count as no packet.
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    XdmcpReceived got;
    got.bytes.resize(XDM_MAX_MSGLEN);
    socklen_t fromLength = sizeof got.from;
    const ssize_t length = ::recvfrom(descriptor_, got.bytes.data(), got.bytes.size(), 0,
                                      reinterpret_cast<sockaddr*>(&got.from), &fromLength);
    if (length < 0)
        return false;
    // Trimmed to what arrived, since Parse measures the datagram by this size. An empty datagram
    // is still recorded and returned, with opcode 0.
    got.bytes.resize(static_cast<std::size_t>(length));
    got.when = std::chrono::steady_clock::now();
    Parse(&got);
    recorded_.push_back(got);
    *packet = got;
    return true;
}

bool XdmcpManager::ReceiveOpcode(int opcode, XdmcpReceived* packet, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole wait, so passed-over packets do not extend it. They do
    // overwrite *packet, which may hold another opcode when this returns false.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Receive(packet, left))
            return false;
        if (packet->opcode == opcode)
            return true;
    }
}

// True when nothing came. A packet ends the wait at once and is consumed. An unbound manager also
// reports silence, so check Bound() first.
bool XdmcpManager::Silent(std::chrono::milliseconds timeout)
{
    XdmcpReceived packet;
    return !Receive(&packet, timeout);
}

bool XdmcpManager::Send(const sockaddr_in& to, const XdmcpBytes& datagram)
{
    // True means the system took the whole datagram, not that it was delivered.
    return ::sendto(descriptor_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
}

bool XdmcpManager::SendWilling(const sockaddr_in& to, const std::string& hostName, const std::string& status)
{
    // The first array is the authentication name, left empty for none.
    return Send(to, XdmcpPacket(WILLING).Array8("").Array8(hostName).Array8(status).Bytes());
}

bool XdmcpManager::SendAccept(const sockaddr_in& to, std::uint32_t sessionId, const std::string& authorizationName,
                              const XdmcpBytes& authorizationData)
{
    // The field order is fixed: session, authentication name and data (both empty here), then
    // authorization name and data.
    return Send(to, XdmcpPacket(ACCEPT)
                        .Card32(sessionId)
                        .Array8("")
                        .Array8("")
                        .Array8(authorizationName)
                        .Array8(authorizationData)
                        .Bytes());
}

}  // namespace ovx::test
