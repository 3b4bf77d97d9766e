/*
 * Answers the two atom requests, one turning a name into a number and the other a number into its
 * name. Both check the request length before reading any field, ask the atom table, and build a
 * zeroed fixed-size reply. The name in a GetAtomName answer is written after that reply as
 * separate data.
 */
#include <cstdint>

#include "server/atom.h"
#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"

int HandleInternAtom(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    const std::uint32_t length = RequestCard16(client, 4);
    // Eight fixed bytes plus the name, rounded up to whole units: a 5-byte name gives (5 + 11) / 4
    // = 4 units, or 16 bytes with 3 of padding.
    if (client->requestLength != (length + 11) / 4)
        return BadLength;
    const std::uint8_t onlyIfExists = client->request[1];
    if (onlyIfExists > 1) {
        client->errorValue = onlyIfExists;
        return BadValue;
    }
    const char* name = reinterpret_cast<const char*>(client->request + 8);
    // When the client asked for existing atoms only, an unknown name yields 0, which goes out as a
    // normal reply and not as an error.
    const std::uint32_t atom = FindOrCreateAtom(name, length, onlyIfExists == 0);
    if (atom == AtomAllocFailed)
        return BadAlloc;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    PutCard32(reply, 8, atom);
    WriteReplyToClient(client, InternAtomOpcode, ReplySize, reply);
    return client->exception;
}

int HandleGetAtomName(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t atom = RequestCard32(client, 4);
    std::uint32_t length = 0;
    const char* name = AtomString(atom, &length);
    if (name == nullptr) {
        client->errorValue = atom;
        return BadAtom;
    }
    std::uint8_t reply[ReplySize] = {};
    // The extra length counts the padded name in 4-byte units, so 7 bytes give 2.
    PutReplyHeader(reply, client, (length + 3) / 4);
    PutCard16(reply, 8, static_cast<std::uint16_t>(length));
    WriteReplyToClient(client, GetAtomNameOpcode, ReplySize, reply);
    WriteBytesToClient(client, static_cast<std::int32_t>(length), name);
    return client->exception;
}
