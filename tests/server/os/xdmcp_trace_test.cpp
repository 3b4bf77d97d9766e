// What an XDMCP packet's trace record may hold: an Accept's authentication and authorization
// data are secrets, zeroed with their lengths kept, however the packet is cut.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/os/xdmcp_trace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Array8(Bytes& packet, const Bytes& bytes)
{
    packet.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    packet.push_back(static_cast<std::uint8_t>(bytes.size()));
    packet.insert(packet.end(), bytes.begin(), bytes.end());
}

Bytes Accept(const Bytes& authenticationData, const Bytes& authorizationData)
{
    Bytes packet = {0, 1, 0, 8, 0, 0, 0, 0, 0, 7};
    Array8(packet, {'A', 'N'});
    Array8(packet, authenticationData);
    Array8(packet, {'M', 'I', 'T'});
    Array8(packet, authorizationData);
    const std::size_t length = packet.size() - 6;
    packet[4] = static_cast<std::uint8_t>(length >> 8);
    packet[5] = static_cast<std::uint8_t>(length);
    return packet;
}

TEST(XdmcpTraceRecord, AcceptKeepsNamesAndLengthsButNotTheData)
{
    const Bytes packet = Accept({1, 2, 3}, {0xC0, 0x0C, 0x1E, 0x55});
    const Bytes expected = Accept({0, 0, 0}, {0, 0, 0, 0});
    EXPECT_EQ(XdmcpPacketForTrace(packet.data(), static_cast<int>(packet.size())), expected);

    // Cut inside the authorization data: what is there of it is zeroed too.
    const Bytes cut(packet.begin(), packet.end() - 2);
    const Bytes cutExpected(expected.begin(), expected.end() - 2);
    EXPECT_EQ(XdmcpPacketForTrace(cut.data(), static_cast<int>(cut.size())), cutExpected);
}

TEST(XdmcpTraceRecord, OtherPacketsAndShortOnesStandAsTheyAre)
{
    const Bytes willing = {0, 1, 0, 5, 0, 6, 0, 0, 0, 1, 'h', 0, 1, 's'};
    EXPECT_EQ(XdmcpPacketForTrace(willing.data(), static_cast<int>(willing.size())), willing);
    const Bytes header = {0, 1, 0, 8, 0};
    EXPECT_EQ(XdmcpPacketForTrace(header.data(), static_cast<int>(header.size())), header);
}

}  // namespace
