// ChangeHosts, ListHosts and ChangeAccessControl.
#include <cstring>

#include "server/os/access.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/swap.h"

namespace {

// The request's mode byte selects between these two; HandleChangeHosts answers BadValue for
// anything else.
constexpr int ModeInsert = 0;
constexpr int ModeDelete = 1;

}  // namespace

int HandleChangeHosts(ClientRecord* client)
{
    // The address length at offset 6 lies in the second four-byte unit, so it may be read only
    // once the request is known to hold two units.
    if (client->requestLength < 2)
        return BadLength;
    const int addressLength = RequestCard16(client, 6);
    // Eight fixed bytes plus the address, rounded up to whole units: a 4-byte address gives (4 +
    // 11) / 4 = 3, a 5-byte one gives 4. An exact match keeps the address inside the request.
    if (client->requestLength != static_cast<std::uint32_t>((addressLength + 11) / 4))
        return BadLength;
    const int mode = client->request[1];
    const int family = client->request[4];
    const std::uint8_t* address = client->request + 8;
    int result = 0;
    if (mode == ModeInsert) {
        result = AddAccessHost(client, family, addressLength, address);
    } else if (mode == ModeDelete) {
        result = RemoveAccessHost(client, family, addressLength, address);
    } else {
        client->errorValue = static_cast<std::uint32_t>(mode);
        return BadValue;
    }
    // An error from the list change wins; otherwise the client's own exception state is the
    // answer.
    return result != 0 ? result : client->exception;
}

int HandleListHosts(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    std::uint8_t* hosts = nullptr;
    int count = 0;
    int length = 0;
    bool enabled = false;
    // Leaves before any reply byte is written, so the client gets either an error or a reply.
    if (const int error = ListAccessHosts(&hosts, &count, &length, &enabled); error != 0)
        return error;
    std::uint8_t reply[ReplySize] = {};
    reply[0] = ReplyType;
    reply[1] = enabled ? 1 : 0;
    PutCard16(reply, 2, static_cast<std::uint16_t>(client->sequence));
    // The reply states the extra data in four-byte units, while `length` counts bytes.
    PutCard32(reply, 4, static_cast<std::uint32_t>(length / 4));
    PutCard16(reply, 8, static_cast<std::uint16_t>(count));
    WriteReplyToClient(client, ListHostsOpcode, ReplySize, reply);
    if (length > 0) {
        // The records follow the fixed reply, and a client of the other byte order needs their
        // fields swapped on the way out.
        if (client->swapped)
            WriteSwappedHostEntries(client, length, hosts);
        else
            WriteBytesToClient(client, length, hosts);
    }
    xfree(hosts);
    return client->exception;
}

int HandleChangeAccessControl(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const int mode = client->request[1];
    // Checked before the switch so that SetAccessControl sees just 0 or 1.
    if (mode != 0 && mode != 1) {
        client->errorValue = static_cast<std::uint32_t>(mode);
        return BadValue;
    }
    if (const int error = SetAccessControl(client, mode == 1); error != 0)
        return error;
    return client->exception;
}
