/*
 * Turns calls such as Create, Put and Get into request bytes in a client's byte order, runs them
 * in process and splits what the client receives into packets. Build writes the header and the
 * fields; Run hands the request to the base fixture and then drains the work queue, so a photoflo
 * has gone as far as it can when the call returns. Answers empties the client's output, so each
 * call sees only what came since the last. SetUp notes the allocation and strip counters, and
 * TearDown expects them back once all resources are deleted.
 */
#pragma once

// Photoflos in process with the test element kit: requests by minor opcode in the client's
// byte order, the answers read back, and the extension's three counters checked back at their
// start once every resource is gone.

#include <initializer_list>
#include <vector>

#include "server/os/wait.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/xie/engine/xie_fixture.h"
#include "tests/xie/support/xie_test_kit.h"
#include "xie/engine/counted_memory.h"

namespace xietest {

// `offset` counts bytes from the start of the request. Widths 1 and 2 are handled as such; any
// other width is written as 4 bytes.
struct Field {
    int offset;
    int width;
    std::uint32_t value;
};

class KitPhotoflos : public XieInProcess {
protected:
    using XieInProcess::XieInProcess;

    void SetUp() override
    {
        XieInProcess::SetUp();
        xiekit::InstallKit();
        // Noted after the base set-up and the kit's installation, so that what those allocate is
        // not held against the test.
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
    }

    void TearDown() override
    {
        // Resources go first, while the kit whose elements they use is still installed; only then
        // can the counters be back at their start.
        DeleteAllResources();
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
        xiekit::RemoveKit();
        XieInProcess::TearDown();
    }

    // The request, and then the turns a long photoflo takes until it waits or ends, as the
    // dispatch loop gives them between the clients' requests.
    int Run(ClientRecord* who, Bytes bytes)
    {
        // The status belongs to the request alone. Errors of the photoflo, including those that
        // arise while settling, arrive as packets in the client's output.
        const int status = RunUnsettled(who, std::move(bytes));
        Settle();
        return status;
    }
    int RunUnsettled(ClientRecord* who, Bytes bytes) { return XieInProcess::Run(who, std::move(bytes)); }
    static void Settle()
    {
        // The limit ends the loop if work keeps queuing itself, so a photoflo that never settles
        // fails its test's checks and does not hang the run.
        for (int turn = 0; turn < 1000000 && !WorkQueueEmpty(); ++turn)
            RunWorkQueue();
    }

    // The tail is copied as it is, so it must already be in the client's order. The whole is
    // padded to 4 bytes: 20 fixed bytes and a tail of 5 make 25, padded to 28, and the header's
    // length becomes 7 words.
    Bytes Build(const ClientRecord* who, std::uint8_t minor, int fixedBytes, std::initializer_list<Field> fields,
                const Bytes& tail = {}) const
    {
        Bytes bytes(static_cast<std::size_t>(fixedBytes), 0);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        bytes[0] = major;
        bytes[1] = minor;
        PutCard16(bytes.data(), 2, static_cast<std::uint16_t>(bytes.size() / 4));
        if (who->swapped)
            SwapCard16At(bytes.data() + 2);
        for (const Field& field : fields) {
            std::uint8_t* at = bytes.data() + field.offset;
            // A single byte has no order, so this width skips the swap the wider ones get.
            if (field.width == 1) {
                *at = static_cast<std::uint8_t>(field.value);
            } else if (field.width == 2) {
                PutCard16(at, 0, static_cast<std::uint16_t>(field.value));
                if (who->swapped)
                    SwapCard16At(at);
            } else {
                PutCard32(at, 0, field.value);
                if (who->swapped)
                    SwapCard32At(at);
            }
        }
        return bytes;
    }

    // Each pair is an element's type and the phototag of its source, 0 for none. Phototags are
    // positions in the list counted from 1, so {A, 0}, {B, 1} feeds the first into the second.
    Bytes Elements(const ClientRecord* who, std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> list,
                   std::uint8_t unit = 1, std::uint8_t bands = 1) const
    {
        Bytes all;
        for (const auto& [type, source] : list) {
            const Bytes one = xiekit::KitElement(type, source, unit, bands, who->swapped);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }

    // `count` is sent as given and not checked against `elements`, which lets a test claim more
    // elements than it sends.
    int Create(ClientRecord* who, std::uint32_t id, std::uint16_t count, const Bytes& elements)
    {
        return Run(who, Build(who, 17, 12, {{4, 4, id}, {8, 2, count}}, elements));
    }
    int Redefine(ClientRecord* who, std::uint32_t id, std::uint16_t count, const Bytes& elements)
    {
        return Run(who, Build(who, 21, 12, {{4, 4, id}, {8, 2, count}}, elements));
    }
    int Modify(ClientRecord* who, std::uint32_t id, std::uint16_t start, std::uint16_t count, const Bytes& elements)
    {
        return Run(who, Build(who, 20, 12, {{4, 4, id}, {8, 2, start}, {10, 2, count}}, elements));
    }
    // No photospace is named here; later requests to such a photoflo pass 0 for the space.
    int Execute(ClientRecord* who, std::uint32_t id, bool notify = false)
    {
        return Run(who, Build(who, 19, 12, {{4, 4, id}, {8, 1, notify ? 1u : 0u}}));
    }
    int Destroy(ClientRecord* who, std::uint32_t id) { return Run(who, Build(who, 18, 8, {{4, 4, id}})); }
    int CreatePhotospace(ClientRecord* who, std::uint32_t id) { return Run(who, Build(who, 14, 8, {{4, 4, id}})); }
    int DestroyPhotospace(ClientRecord* who, std::uint32_t id) { return Run(who, Build(who, 15, 8, {{4, 4, id}})); }
    int Immediate(ClientRecord* who, std::uint32_t space, std::uint32_t id, std::uint16_t count, const Bytes& elements,
                  bool notify = false)
    {
        return Run(who, Build(who, 16, 16, {{4, 4, space}, {8, 4, id}, {12, 2, count}, {14, 1, notify ? 1u : 0u}},
                              elements));
    }
    // The byte count sent is the size of the data without padding: 5 bytes are announced as 5
    // although they take up 8 in the request.
    int Put(ClientRecord* who, std::uint32_t space, std::uint32_t id, std::uint16_t tag, const Bytes& data, bool final,
            std::uint8_t band = 0)
    {
        return Run(who, Build(who, 22, 20,
                              {{4, 4, space},
                               {8, 4, id},
                               {12, 2, tag},
                               {14, 1, final ? 1u : 0u},
                               {15, 1, band},
                               {16, 4, static_cast<std::uint32_t>(data.size())}},
                              data));
    }
    // The order differs from Put: the 4-byte maximum is at 12 and the phototag after it at 16.
    int Get(ClientRecord* who, std::uint32_t space, std::uint32_t id, std::uint16_t tag, std::uint32_t maximum,
            bool terminate = false, std::uint8_t band = 0)
    {
        return Run(who, Build(who, 23, 20,
                              {{4, 4, space},
                               {8, 4, id},
                               {12, 4, maximum},
                               {16, 2, tag},
                               {18, 1, terminate ? 1u : 0u},
                               {19, 1, band}}));
    }
    int Query(ClientRecord* who, std::uint32_t space, std::uint32_t id)
    {
        return Run(who, Build(who, 24, 12, {{4, 4, space}, {8, 4, id}}));
    }
    int Await(ClientRecord* who, std::uint32_t space, std::uint32_t id)
    {
        return Run(who, Build(who, 25, 12, {{4, 4, space}, {8, 4, id}}));
    }
    int Abort(ClientRecord* who, std::uint32_t space, std::uint32_t id)
    {
        return Run(who, Build(who, 26, 12, {{4, 4, space}, {8, 4, id}}));
    }

    std::uint16_t Read16(const ClientRecord* who, const Bytes& bytes, std::size_t offset) const
    {
        const std::uint16_t value = GetCard16(bytes.data(), static_cast<int>(offset));
        return who->swapped ? __builtin_bswap16(value) : value;
    }
    std::uint32_t Read32(const ClientRecord* who, const Bytes& bytes, std::size_t offset) const
    {
        const std::uint32_t value = GetCard32(bytes.data(), static_cast<int>(offset));
        return who->swapped ? __builtin_bswap32(value) : value;
    }

    // The answers written to the client since the last call, split into packets (a reply with
    // its data is one).
    std::vector<Bytes> Answers(const ClientRecord* who)
    {
        Bytes& out = Output(who);
        std::vector<Bytes> packets;
        std::size_t at = 0;
        // Every packet has at least 32 bytes, so a shorter remainder is not returned.
        while (at + 32 <= out.size()) {
            std::size_t size = 32;
            // A first byte of 1 marks a reply, whose length field counts the 4-byte units after
            // the first 32 bytes: a length of 1 makes a packet of 36 bytes.
            if (out[at] == 1)
                size += 4 * std::size_t{Read32(who, out, at + 4)};
            packets.emplace_back(out.begin() + static_cast<long>(at),
                                 out.begin() + static_cast<long>(std::min(out.size(), at + size)));
            at += size;
        }
        out.clear();
        return packets;
    }

    // The Flo error code among the answers, 0 when there is none.
    std::uint8_t FloCode(const std::vector<Bytes>& answers) const
    {
        // Takes packets already split, so a test can look for the error and still examine the
        // other answers. The first flo error found is the one returned.
        for (const Bytes& answer : answers) {
            if (answer[0] == 0 && answer[1] == XieErrorBase + XieFloErrorKind)
                return answer[11];
        }
        return 0;
    }

    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

}  // namespace xietest
