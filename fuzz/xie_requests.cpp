// XIE requests of any minor opcode, length and content from a client of each byte order,
// through the server's request tables: the front end, the resources and the technique
// queries must answer or refuse each without a fault, and once the generation's resources and
// extensions are gone, no counted block may be left.
//
// Input: a sequence of requests, each one byte whose low bit picks the client (the second sends
// the other byte order), one byte of minor opcode, one byte giving the length in units (1 to
// 16), then that many 4-byte words less the first, as the client sends them. A word whose top
// byte (as sent) is 0xC0 stands for an id of the client, its low byte the id's own part.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/reply.h"
#include "server/resource.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

struct World {
    std::array<ClientRecord*, MaxClients> slots{};
    std::array<WindowNode*, MaxScreens> roots{};
    ClientRecord clients[3]{};
};

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "xie requests fuzz: %s\n", what);
        std::abort();
    }
}

int Discard(ClientRecord*, std::int32_t count, const void*)
{
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World world;
    clientSlots = world.slots.data();
    rootWindows = world.roots.data();
    clientSlotsInUse = 3;
    for (int i = 0; i < 3; ++i) {
        InitClientRecord(&world.clients[i], i, nullptr);
        world.slots[i] = &world.clients[i];
        Require(InitClientResourceTable(&world.clients[i]), "no resource table");
    }
    serverClient = &world.clients[0];
    world.clients[2].swapped = true;
    clientOutputProc = Discard;
    const std::int32_t before = XieAllocationCount;
    XieSetUp();
    const std::uint8_t major = static_cast<std::uint8_t>(XieExtensionEntry->majorOpcode);

    std::size_t at = 0;
    while (at + 3 <= size) {
        ClientRecord* client = &world.clients[1 + (data[at] & 1)];
        const std::uint8_t minor = data[at + 1];
        const std::uint32_t units = 1 + (data[at + 2] & 15);
        at += 3;
        std::vector<std::uint8_t> request(units * 4, 0);
        request[0] = major;
        request[1] = minor;
        const std::size_t take = std::min<std::size_t>(size - at, units * 4 - 4);
        std::memcpy(request.data() + 4, data + at, take);
        at += take;
        std::uint16_t length = static_cast<std::uint16_t>(units);
        if (client->swapped)
            length = static_cast<std::uint16_t>(__builtin_bswap16(length));
        std::memcpy(request.data() + 2, &length, 2);
        for (std::uint32_t w = 1; w < units; ++w) {
            std::uint8_t* word = request.data() + w * 4;
            const int top = client->swapped ? 0 : 3;
            if (word[top] != 0xC0)
                continue;
            std::uint32_t id = client->idBase | word[client->swapped ? 3 : 0];
            if (client->swapped)
                id = __builtin_bswap32(id);
            std::memcpy(word, &id, 4);
        }
        client->request = request.data();
        client->requestLength = units;
        ++client->sequence;
        (client->swapped ? swappedRequestTable : requestTable)[major](client);
    }
    DeleteAllResources();
    CloseAllExtensions();
    clientOutputProc = nullptr;
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    Require(XieAllocationCount == before, "counted blocks left");
    return 0;
}
