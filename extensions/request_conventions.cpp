/*
 * Routes an extension's request to its handler and carries the handler's reply back, turning
 * fields around in place when the client has the other byte order.
 */
#include "extensions/request_conventions.h"

#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/swap.h"

void SwapRequestCard16(ClientRecord* client, int offset)
{
    SwapCard16At(client->request + offset);
}

void SwapRequestCard32(ClientRecord* client, int offset)
{
    SwapCard32At(client->request + offset);
}

void BeginExtensionReply(std::uint8_t* reply, const ClientRecord* client, std::uint32_t extraUnits)
{
    PutReplyHeader(reply, static_cast<std::uint16_t>(client->sequence), extraUnits);
}

int SendExtensionReply(ClientRecord* client, std::uint8_t* reply, std::initializer_list<int> card16Offsets,
                       std::initializer_list<int> card32Offsets)
{
    if (client->swapped) {
        // The sequence number and the length are turned for every reply here, so callers list only
        // their own fields. An offset given twice, or 2 or 4 given again, would be turned back.
        SwapCard16At(reply + 2);
        SwapCard32At(reply + 4);
        for (const int offset : card16Offsets)
            SwapCard16At(reply + offset);
        for (const int offset : card32Offsets)
            SwapCard32At(reply + offset);
    }
    WriteBytesToClient(client, ReplySize, reply);
    return client->exception;
}

int DispatchByMinorOpcode(ClientRecord* client, const RequestHandler* handlers, int handlerCount)
{
    const int minor = client->request[1];
    // The bound is tested first, so a number past the table never indexes it.
    if (minor >= handlerCount || handlers[minor] == nullptr)
        return BadRequest;
    return handlers[minor](client);
}
