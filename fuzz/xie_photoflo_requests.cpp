// The photoflo requests (minor opcodes 16 to 26, with the photospaces' 14 and 15) of any content from two clients of either
// byte order, through the server's request tables: builds, runs, client data and the ends of
// photoflos must answer or refuse each without a fault, and once the clients go, no counted
// block, strip or strip byte may be left.
//
// Input: one byte whose low bit puts the test element kit in place of the element parsers and
// runtime selection (so that photoflos run); then a sequence of blocks, each one byte whose
// low bit picks the client (the second sends the other byte order), one byte picking the minor
// opcode (14 + value mod 13), one byte giving the length in units (1 to 64), then that many
// 4-byte words less the first, as the client sends them. A word whose top byte (as sent) is
// 0xC0 stands for an id of the client, its low byte the id's own part.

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
#include "tests/xie/support/xie_test_kit.h"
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
        std::fprintf(stderr, "xie photoflo requests fuzz: %s\n", what);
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
    if (size == 0)
        return 0;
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
    const std::int32_t blocks = XieAllocationCount;
    const std::int32_t strips = XieStripCount;
    const std::int32_t stripBytes = XieStripBytes;
    XieSetUp();
    const bool kit = (data[0] & 1) != 0;
    if (kit)
        xiekit::InstallKit();
    const std::uint8_t major = static_cast<std::uint8_t>(XieExtensionEntry->majorOpcode);

    std::size_t at = 1;
    while (at + 3 <= size) {
        ClientRecord* client = &world.clients[1 + (data[at] & 1)];
        const auto minor = static_cast<std::uint8_t>(14 + data[at + 1] % 13);
        const std::uint32_t units = 1 + (data[at + 2] & 63);
        at += 3;
        std::vector<std::uint8_t> request(units * 4, 0);
        request[0] = major;
        request[1] = minor;
        const std::size_t take = std::min<std::size_t>(size - at, units * 4 - 4);
        std::memcpy(request.data() + 4, data + at, take);
        at += take;
        auto length = static_cast<std::uint16_t>(units);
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
    // The two clients go first, with photoflos of theirs perhaps still running.
    FreeClientResources(&world.clients[1]);
    FreeClientResources(&world.clients[2]);
    DeleteAllResources();
    CloseAllExtensions();
    if (kit)
        xiekit::RemoveKit();
    clientOutputProc = nullptr;
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    Require(XieAllocationCount == blocks, "counted blocks left");
    Require(XieStripCount == strips, "strips left");
    Require(XieStripBytes == stripBytes, "strip bytes left");
    return 0;
}
