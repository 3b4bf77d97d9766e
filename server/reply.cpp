/*
 * Passes what request handlers answer to a client's output, through a swapper when the client uses
 * the other byte order and directly otherwise. Direct writes end in clientOutputProc when it is
 * set, else in the connection layer's buffer.
 */
#include "server/reply.h"

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"

ClientOutputProc clientOutputProc = nullptr;

void WriteReplyToClient(ClientRecord* client, int majorOpcode, std::int32_t size, void* reply)
{
    // The length field at bytes 4 to 7 is read here because the swapper may turn `reply` round in
    // place afterwards. Three units are noted as 32 + 4 * 3 = 44 bytes.
    if (size >= 8) {
        std::uint32_t units = 0;
        std::memcpy(&units, static_cast<const std::uint8_t*>(reply) + 4, sizeof units);
        NoteReplyOutput(client, 32 + std::int64_t{4} * units);
    }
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

std::uint8_t* ReserveBytesToClient(ClientRecord* client, std::int32_t size)
{
    return clientOutputProc == nullptr ? ReserveClientOutput(client, size) : nullptr;
}

void CommitBytesToClient(ClientRecord* client, std::int32_t size)
{
    (void)CommitClientOutput(client, size);
}
