/*
 * Lays out the extra per-client storage whose sizes are kept in clientPrivateSizes. The area
 * begins with a table of pointers, one per private, and the data blocks follow in the same order.
 */
#include "server/client.h"
#include "server/os/memory.h"
#include "server/server_main.h"

int clientPrivateCount = 0;
std::uint32_t* clientPrivateSizes = nullptr;
std::int64_t totalClientRecordSize = sizeof(ClientRecord);

bool AttachClientPrivates(ClientRecord* client)
{
    constexpr std::int64_t bareSize = sizeof(ClientRecord);
    // Equal sizes mean that no private storage was asked for.
    if (totalClientRecordSize == bareSize) {
        client->privates = nullptr;
        return true;
    }
    std::uint8_t* area;
    if (client->index > 0) {
        // The area follows the record in the block it was allocated in.
        area = reinterpret_cast<std::uint8_t*>(client) + bareSize;
    } else {
        area = static_cast<std::uint8_t*>(xalloc(totalClientRecordSize - bareSize));
        if (area == nullptr)
            return false;
    }
    client->privates = area;
    auto** pointers = reinterpret_cast<void**>(area);
    // With 8-byte pointers and two privates of 16 and 8 bytes, the table takes 16 bytes and the
    // blocks start at offsets 16 and 32.
    std::uint8_t* block = area + std::int64_t{clientPrivateCount} * std::int64_t{sizeof(void*)};
    for (int i = 0; i < clientPrivateCount; ++i) {
        const std::uint32_t size = clientPrivateSizes[i];
        // A private of size 0 keeps its index but gets no block.
        pointers[i] = size != 0 ? block : nullptr;
        block += size;
    }
    return true;
}

// Count, sizes and total go back together, because the layout is computed from all three.
void ResetClientPrivateSizes()
{
    xfree(clientPrivateSizes);
    clientPrivateSizes = nullptr;
    clientPrivateCount = 0;
    totalClientRecordSize = sizeof(ClientRecord);
}
