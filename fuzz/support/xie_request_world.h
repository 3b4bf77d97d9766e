#pragma once

// The world the XIE request targets share: three clients (the server's, one of the server's
// byte order and one of the other) with resource tables, output discarded, and requests built
// from the fuzzer's bytes and sent through the server's request tables as the client would.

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
#include "xie/engine/xie_extension.h"

inline void XieFuzzRequire(bool condition, const char* target, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s fuzz: %s\n", target, what);
        std::abort();
    }
}

class XieFuzzWorld {
public:
    explicit XieFuzzWorld(const char* target) : name(target)
    {
        clientSlots = slots.data();
        rootWindows = roots.data();
        clientSlotsInUse = 3;
        for (int i = 0; i < 3; ++i) {
            InitClientRecord(&clients[i], i, nullptr);
            slots[i] = &clients[i];
            XieFuzzRequire(InitClientResourceTable(&clients[i]), name, "no resource table");
        }
        serverClient = &clients[0];
        clients[2].swapped = true;
        clientOutputProc = Discard;
    }

    XieFuzzWorld(const XieFuzzWorld&) = delete;
    XieFuzzWorld& operator=(const XieFuzzWorld&) = delete;

    // Client 1 or 2 by the low bit of the choice: the second sends the other byte order.
    ClientRecord* Client(std::uint8_t choice) { return &clients[1 + (choice & 1)]; }
    ClientRecord* Nth(int i) { return &clients[i]; }

    // Sends one request of `units` 4-byte units whose words after the first come from data[at..]
    // (zero-filled past the end); returns where the next request starts. A word whose top byte
    // (as sent) is 0xC0 becomes an id of the client, its low byte the id's own part.
    std::size_t Send(ClientRecord* client, std::uint8_t minor, std::uint32_t units, const std::uint8_t* data,
                     std::size_t at, std::size_t size)
    {
        const auto major = static_cast<std::uint8_t>(XieExtensionEntry->majorOpcode);
        std::vector<std::uint8_t> request(units * 4, 0);
        request[0] = major;
        request[1] = minor;
        const std::size_t take = std::min<std::size_t>(size - at, units * 4 - 4);
        std::memcpy(request.data() + 4, data + at, take);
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
        return at + take;
    }

    // Ends the generation: every resource and extension goes, and the server's globals are let go.
    void End()
    {
        DeleteAllResources();
        CloseAllExtensions();
        clientOutputProc = nullptr;
        clientSlots = nullptr;
        rootWindows = nullptr;
        serverClient = nullptr;
    }

    const char* name;

private:
    static int Discard(ClientRecord*, std::int32_t count, const void*) { return count; }

    std::array<ClientRecord*, MaxClients> slots{};
    std::array<WindowNode*, MaxScreens> roots{};
    ClientRecord clients[3]{};
};
