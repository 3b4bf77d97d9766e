/*
 * Lets a client switch on big requests and tells it the largest length it may then send.
 * Registration installs one handler for both byte orders; it checks the request, marks the client
 * record and sends the reply. The permission is kept per client, while the opcode is the one value
 * held for the whole extension.
 */
#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/protocol/errors.h"
#include "server/reply.h"

namespace {

// In 4-byte units, as the request reader allows them.
constexpr std::uint32_t BigRequestMaximumUnits = 0xFFFFF;

int bigRequestsOpcode = 0;

// There are no hooks or tables here to give back at a reset.
void ResetBigRequests(ExtensionRecord*)
{
}

// One handler for both byte orders: the request has no field beyond its length.
int HandleBigReqEnable(ClientRecord* client)
{
    if (client->swapped)
        SwapRequestLength(client);
    // With a single request there is no handler table, so the minor opcode in the second byte is
    // checked here.
    if (client->request[1] != 0)
        return BadRequest;
    if (!RequestHasUnits(client, 1))
        return BadLength;
    client->bigRequests = true;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    // 0xFFFFF units are 1048575 * 4 = 4194300 bytes. The offset 8 is passed on below as a 32-bit
    // field to swap for a client of the other byte order.
    PutCard32(reply, 8, BigRequestMaximumUnits);
    return SendExtensionReply(client, reply, {}, {8});
}

}  // namespace

void InitBigRequestsExtension()
{
    if (ExtensionRecord* extension = RegisterExtension("BIG-REQUESTS", 0, 0, HandleBigReqEnable, HandleBigReqEnable,
                                                       ResetBigRequests, SecondByteMinorOpcode,
                                                       BigRequestsRequestName))
        bigRequestsOpcode = extension->majorOpcode;
}
