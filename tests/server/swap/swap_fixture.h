/*
 * Runs a request through the swapped handler picked by its first byte and keeps a copy of what the
 * native slot is handed. For that, SetUp puts one recorder into every slot of requestTable and a
 * collector into clientOutputProc, and TearDown undoes both. The hooks are plain function pointers
 * with no access to the fixture object, so the recordings live in static storage that outlasts a
 * test and has to be cleared before the next one.
 */
#pragma once

// A client of the other byte order, native slots that record the request they are handed, and
// the output written to the client.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/reply.h"

class SwappedClient : public testing::Test {
protected:
    void SetUp() override
    {
        if constexpr (std::endian::native != std::endian::little)
            GTEST_SKIP() << "the cases are written for a server of least significant byte first";
        FillRequestTables();
        for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
            saved_[opcode] = requestTable[opcode];
            requestTable[opcode] = RecordRequest;
        }
        seen().clear();
        calls() = 0;
        output().clear();
        writes().clear();
        clientOutputProc = CollectOutput;
        client_.swapped = true;
        client_.index = 1;
    }

    void TearDown() override
    {
        for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
            // gtest calls TearDown even when SetUp skipped; saved_ is then still all null, and the
            // check leaves the table as it was.
            if (saved_[opcode] != nullptr)
                requestTable[opcode] = saved_[opcode];
        }
        clientOutputProc = nullptr;
    }

    // Runs the request through its swapped handler.
    int Swapped(std::vector<std::uint8_t>& request)
    {
        client_.request = request.data();
        // The length counts four-byte units, so a 12-byte request gives 3.
        client_.requestLength = static_cast<std::uint32_t>(request.size() / 4);
        seen().clear();
        calls() = 0;
        return swappedRequestTable[request[0]](&client_);
    }

    static std::vector<std::uint8_t>& seen()
    {
        static std::vector<std::uint8_t> bytes;
        return bytes;
    }

    static int& calls()
    {
        static int count = 0;
        return count;
    }

    static std::vector<std::uint8_t>& output()
    {
        static std::vector<std::uint8_t> bytes;
        return bytes;
    }

    // Each write as its own piece, to see how lists are cut.
    static std::vector<std::int32_t>& writes()
    {
        static std::vector<std::int32_t> sizes;
        return sizes;
    }

    ClientRecord client_{};

private:
    static int RecordRequest(ClientRecord* client)
    {
        ++calls();
        // Copies the bytes as they stand after the swapped handler's work, since the request
        // buffer belongs to the caller.
        seen().assign(client->request, client->request + std::size_t{client->requestLength} * 4);
        return 0;
    }

    static int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
    {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        output().insert(output().end(), from, from + count);
        writes().push_back(count);
        return count;
    }

    RequestHandler saved_[RequestTableSize] = {};
};
