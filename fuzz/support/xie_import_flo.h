#pragma once

// What the import targets share: one client of either byte order with a photospace, an
// immediate photoflo of an import (phototag 1) into a sink of the element harness
// (phototag 2), the client's data sent in pieces, and the runs a long photoflo takes from the
// work queue played out. Whatever the input, the counted blocks and strips must all be back
// once the photospace is gone.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/xie_request_world.h"
#include "server/os/wait.h"
#include "tests/xie/support/element_harness.h"
#include "xie/engine/counted_memory.h"

class XieImportFlo {
public:
    XieImportFlo(const char* target, bool swapped) : world(target)
    {
        blocks = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
        XieSetUp();
        xiekit::InstallHarness();
        xiekit::ClearPlan();
        xiekit::PlanSink(2);
        client = world.Client(swapped ? 1 : 0);
        space = client->idBase | 0x10;
        Request request(*this, 14, 8);
        request.Put32(4, space);
        request.Send();
    }

    ~XieImportFlo()
    {
        Request request(*this, 15, 8);
        request.Put32(4, space);
        request.Send();
        Settle();
        FreeClientResources(world.Nth(1));
        FreeClientResources(world.Nth(2));
        xiekit::RemoveHarness();
        world.End();
        XieFuzzRequire(XieAllocationCount == blocks, world.name, "counted blocks left");
        XieFuzzRequire(XieStripCount == strips, world.name, "strips left");
        XieFuzzRequire(XieStripBytes == stripBytes, world.name, "strip bytes left");
    }

    XieImportFlo(const XieImportFlo&) = delete;
    XieImportFlo& operator=(const XieImportFlo&) = delete;

    // A request in the client's byte order.
    class Request {
    public:
        Request(XieImportFlo& flo, std::uint8_t minor, std::size_t bytes) : owner(flo), data(bytes, 0)
        {
            data[0] = static_cast<std::uint8_t>(XieExtensionEntry->majorOpcode);
            data[1] = minor;
        }
        void Put8(std::size_t at, std::uint32_t value) { data[at] = static_cast<std::uint8_t>(value); }
        void Put16(std::size_t at, std::uint32_t value)
        {
            auto half = static_cast<std::uint16_t>(value);
            if (owner.client->swapped)
                half = __builtin_bswap16(half);
            std::memcpy(data.data() + at, &half, 2);
        }
        void Put32(std::size_t at, std::uint32_t value)
        {
            if (owner.client->swapped)
                value = __builtin_bswap32(value);
            std::memcpy(data.data() + at, &value, 4);
        }
        void Append(const std::uint8_t* bytes, std::size_t count) { data.insert(data.end(), bytes, bytes + count); }
        // The bytes as built, for a part of another request.
        const std::vector<std::uint8_t>& Bytes() const { return data; }
        void Send()
        {
            data.resize((data.size() + 3) / 4 * 4, 0);
            Put16(2, static_cast<std::uint32_t>(data.size() / 4));
            ClientRecord* client = owner.client;
            client->request = data.data();
            client->requestLength = static_cast<std::uint32_t>(data.size() / 4);
            ++client->sequence;
            (client->swapped ? swappedRequestTable : requestTable)[data[0]](client);
            Settle();
        }

    private:
        XieImportFlo& owner;
        std::vector<std::uint8_t> data;
    };

    // ExecuteImmediate of the import's bytes (in the client's order) into the sink.
    void Execute(const std::vector<std::uint8_t>& import)
    {
        Request request(*this, 16, 16);
        request.Put32(4, space);
        request.Put32(8, 1);
        request.Put16(12, 2);
        request.Put8(14, 1);
        request.Append(import.data(), import.size());
        const std::vector<std::uint8_t> sink = xiekit::HarnessElement(37, {1}, client->swapped);
        request.Append(sink.data(), sink.size());
        request.Send();
    }

    void PutClientData(std::uint8_t band, bool final, const std::uint8_t* bytes, std::size_t count)
    {
        Request request(*this, 22, 20);
        request.Put32(4, space);
        request.Put32(8, 1);
        request.Put16(12, 1);
        request.Put8(14, final ? 1 : 0);
        request.Put8(15, band);
        request.Put32(16, static_cast<std::uint32_t>(count));
        request.Append(bytes, count);
        request.Send();
    }

    static void Settle()
    {
        for (int turn = 0; turn < 100000 && !WorkQueueEmpty(); ++turn)
            RunWorkQueue();
    }

    XieFuzzWorld world;
    ClientRecord* client = nullptr;
    std::uint32_t space = 0;

private:
    std::int32_t blocks = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};
