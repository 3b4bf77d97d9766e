/*
 * Answers the XC-MISC requests, by which a client that has run through its resource ids learns
 * which of them are free again. Requests enter through DispatchXCMisc, or through
 * DispatchSwappedXCMisc, which first puts the fields into the server's byte order and then joins
 * the same path. Each handler checks the request's length before it reads a field or builds a
 * reply.
 */
#include <algorithm>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"

namespace {

constexpr std::uint16_t XCMiscMajorVersion = 1;
constexpr std::uint16_t XCMiscMinorVersion = 1;

int xcMiscOpcode = 0;

void ResetXCMisc(ExtensionRecord*)
{
}

int HandleXCMiscGetVersion(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutCard16(reply, 8, XCMiscMajorVersion);
    PutCard16(reply, 10, XCMiscMinorVersion);
    // The first list gives the offsets of the reply's 16-bit fields and the second those of its
    // 32-bit ones, so both must follow the PutCard calls above.
    return SendExtensionReply(client, reply, {8, 10}, {});
}

// When no id is free the answer is start 0, count 1: libxcb takes exactly that as "out of
// ids".
int HandleXCMiscGetXIDRange(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    FindFreeIdRange(client->index, false, &first, &last);
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutCard32(reply, 8, first);
    // Both ends belong to the range: ids 0x100 to 0x1FF give 0x1FF - 0x100 + 1 = 256.
    PutCard32(reply, 12, last - first + 1);
    return SendExtensionReply(client, reply, {}, {8, 12});
}

int HandleXCMiscGetXIDList(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    // No client has more ids than its own part of the id: asking for more may not make the
    // server look for room it could never fill.
    const std::uint32_t count = std::min(RequestCard32(client, 4), ResourceIdMask + 1);
    if (count == 0)
        return BadAlloc;
    auto* ids = static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4));
    if (ids == nullptr)
        return BadAlloc;
    const int found = CollectFreeIds(client, static_cast<int>(count), ids);
    std::uint8_t reply[ReplySize] = {};
    // The reply's extra length counts 4-byte units and an id fills one, so it is the number found,
    // not the number asked for.
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(found));
    PutCard32(reply, 8, static_cast<std::uint32_t>(found));
    SendExtensionReply(client, reply, {}, {8});
    // The ids can be swapped in place because the buffer is this handler's own and is freed next.
    WriteListToClient(client, WriteSwapped32InPlace, found * 4, ids);
    xfree(ids);
    return client->exception;
}

constexpr RequestHandler XCMiscHandlers[] = {HandleXCMiscGetVersion, HandleXCMiscGetXIDRange, HandleXCMiscGetXIDList};

int DispatchXCMisc(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, XCMiscHandlers, 3);
}

// Fields are swapped only in a request of the right length; any other is left as it is for the
// handler to answer with BadLength. GetXIDRange has no fields after its header and takes the
// default.
int DispatchSwappedXCMisc(ClientRecord* client)
{
    SwapRequestLength(client);
    switch (client->request[1]) {
    case 0:
        if (RequestHasUnits(client, 2)) {
            SwapRequestCard16(client, 4);
            SwapRequestCard16(client, 6);
        }
        break;
    case 2:
        if (RequestHasUnits(client, 2))
            SwapRequestCard32(client, 4);
        break;
    default:
        break;
    }
    return DispatchXCMisc(client);
}

}  // namespace

void InitXCMiscExtension()
{
    if (ExtensionRecord* extension = RegisterExtension("XC-MISC", 0, 0, DispatchXCMisc, DispatchSwappedXCMisc,
                                                       ResetXCMisc, SecondByteMinorOpcode, XCMiscRequestName))
        xcMiscOpcode = extension->majorOpcode;
}
