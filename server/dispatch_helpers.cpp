#include <bit>
#include <cstring>

#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/extension.h"
#include "windowing/events.h"

namespace {

constexpr int ErrorPacketSize = 32;

}  // namespace

void SendProtocolError(ClientRecord* client, int majorOpcode, int minorOpcode, std::uint32_t badValue,
                       int errorCode)
{
    std::uint8_t packet[ErrorPacketSize] = {};
    packet[0] = 0;
    packet[1] = static_cast<std::uint8_t>(errorCode);
    const auto sequence = static_cast<std::uint16_t>(client->sequence);
    const auto minor = static_cast<std::uint16_t>(minorOpcode);
    std::memcpy(packet + 2, &sequence, sizeof sequence);
    std::memcpy(packet + 4, &badValue, sizeof badValue);
    std::memcpy(packet + 8, &minor, sizeof minor);
    packet[10] = static_cast<std::uint8_t>(majorOpcode);
    WriteClientEvents(client, 1, packet);
}

std::uint16_t RequestMinorOpcode(ClientRecord* client)
{
    const int major = client->request[0];
    if (major < FirstExtensionOpcode)
        return 0;
    const MinorOpcodeProc minor = ExtensionMinorOpcodeProc(major);
    return minor != nullptr ? minor(client) : 0;
}

std::uint16_t SecondByteMinorOpcode(ClientRecord* client)
{
    return client->request[1];
}

int CountSetBits(std::uint32_t mask)
{
    return std::popcount(mask);
}
