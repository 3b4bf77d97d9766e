/*
 * Small helpers around dispatch: one builds and sends the X error packet, two work out the minor
 * opcode it carries, and one counts mask bits. The dispatch loop calls RequestMinorOpcode while
 * the failed request is still current, since the opcode is read from its bytes.
 */
#include <bit>

#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/extension.h"
#include "server/protocol/event_fields.h"
#include "windowing/events.h"

void SendProtocolError(ClientRecord* client, int majorOpcode, int minorOpcode, std::uint32_t badValue, int errorCode)
{
    ErrorFields packet{};
    packet.type = ErrorPacketType;
    packet.code = static_cast<std::uint8_t>(errorCode);
    // Only the low 16 bits travel: request 65537 is reported as 1.
    packet.sequence = static_cast<std::uint16_t>(client->sequence);
    packet.badValue = badValue;
    packet.minorOpcode = static_cast<std::uint16_t>(minorOpcode);
    packet.majorOpcode = static_cast<std::uint8_t>(majorOpcode);
    WriteClientEvents(client, 1, &packet);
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
