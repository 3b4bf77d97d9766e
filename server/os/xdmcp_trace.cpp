// Separate from the XDMCP code because the trace helpers speak the system's socket addresses.
#include "server/os/xdmcp_trace.h"

#include "server/os/log.h"
#include "server/os/trace.h"

namespace {

constexpr std::uint8_t AcceptOpcode = 8;
constexpr int HeaderLength = 6;

std::uint16_t Get16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Zeroes the data of the ARRAY8 at `offset` when `zero`; answers the offset behind it, or -1
// when it runs past the end.
int SkipArray8(std::vector<std::uint8_t>& packet, int offset, bool zero)
{
    const int size = static_cast<int>(packet.size());
    if (offset < 0 || offset + 2 > size)
        return -1;
    const int length = Get16(packet.data() + offset);
    const int end = offset + 2 + length;
    if (end > size) {
        // A cut array still hides what it holds of the secret.
        if (zero)
            std::fill(packet.begin() + offset + 2, packet.end(), 0);
        return -1;
    }
    if (zero)
        std::fill(packet.begin() + offset + 2, packet.begin() + end, 0);
    return end;
}

void Record(const std::uint8_t* data, int length, const void* from, const void* to)
{
    if (!TrInFilter(TraceXdmcpTraffic) || data == nullptr || length < 0)
        return;
    static const sockaddr none{};
    const auto* source = from != nullptr ? static_cast<const sockaddr*>(from) : &none;
    const auto* destination = to != nullptr ? static_cast<const sockaddr*>(to) : &none;
    const std::vector<std::uint8_t> kept = XdmcpPacketForTrace(data, length);
    const TraceRecordDescriptor* descriptor = FillTraceHeader("udp", source, destination, 0, length);
    if (descriptor != nullptr)
        TrRecord(TraceXdmcpTraffic, descriptor, kept.data());
}

}  // namespace

std::vector<std::uint8_t> XdmcpPacketForTrace(const std::uint8_t* data, int length)
{
    std::vector<std::uint8_t> packet(data, data + (length > 0 ? length : 0));
    if (packet.size() < HeaderLength || Get16(packet.data() + 2) != AcceptOpcode)
        return packet;
    // Session id, then authentication name, authentication data, authorization name and
    // authorization data.
    int offset = HeaderLength + 4;
    offset = SkipArray8(packet, offset, false);
    offset = SkipArray8(packet, offset, true);
    offset = SkipArray8(packet, offset, false);
    SkipArray8(packet, offset, true);
    return packet;
}

void TraceXdmcpOutput(const std::uint8_t* data, int length, const void* localAddress, const void* peerAddress)
{
    Record(data, length, localAddress, peerAddress);
}

void TraceXdmcpInput(const std::uint8_t* data, int length, const void* peerAddress, const void* localAddress)
{
    Record(data, length, peerAddress, localAddress);
}
