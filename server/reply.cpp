#include "server/reply.h"

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"

ClientOutputProc clientOutputProc = nullptr;

void WriteReplyToClient(ClientRecord* client, int majorOpcode, std::int32_t size, void* reply)
{
    if (client->swapped && majorOpcode >= 0 && majorOpcode < RequestTableSize)
        replySwapTable[majorOpcode](client, size, reply);
    else
        WriteBytesToClient(client, size, reply);
}

void WriteListToClient(ClientRecord* client, ReplySwapProc writer, std::int32_t size, void* data)
{
    client->replySwapper = writer;
    if (client->swapped)
        writer(client, size, data);
    else
        WriteBytesToClient(client, size, data);
}

void WriteBytesToClient(ClientRecord* client, std::int32_t size, const void* bytes)
{
    if (size <= 0)
        return;
    if (clientOutputProc != nullptr)
        clientOutputProc(client, size, bytes);
    else
        WriteClientOutput(client, size, bytes);
}
