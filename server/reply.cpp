#include "server/reply.h"

#include <cstring>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/os/log.h"
#include "server/os/memory.h"

ClientOutputProc clientOutputProc = nullptr;

void WriteReplyToClient(ClientRecord* client, std::int32_t size, const void* reply)
{
    if (!client->swapped || size <= 0 || client->request == nullptr) {
        WriteBytesToClient(client, size, reply);
        return;
    }
    const int opcode = client->request[0];
    const ReplySwapProc swapper = replySwapTable[opcode];
    if (swapper == nullptr) {
        TraceLogF(TraceErrors, "no swapped reply for request %d of client %d\n", opcode, client->index);
        return;
    }
    // The swap functions work in place: they get a copy, the caller's reply stays as it was.
    std::uint8_t small[64];
    void* copy = size <= static_cast<std::int32_t>(sizeof small) ? small : xalloc(size);
    if (copy == nullptr) {
        MarkClientBroken(client);
        return;
    }
    std::memcpy(copy, reply, static_cast<std::size_t>(size));
    swapper(client, size, copy);
    if (copy != small)
        xfree(copy);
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

std::uint16_t RequestCard16(const ClientRecord* client, int offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, client->request + offset, sizeof value);
    return value;
}

std::uint32_t RequestCard32(const ClientRecord* client, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, client->request + offset, sizeof value);
    return value;
}

void PutCard16(std::uint8_t* bytes, int offset, std::uint16_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

void PutCard32(std::uint8_t* bytes, int offset, std::uint32_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}
