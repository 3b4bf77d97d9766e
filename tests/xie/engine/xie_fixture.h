#pragma once

// The image extension started inside a test process, on a test device generation, with what
// it writes to clients collected per client; requests are run through the server's tables
// in the client's byte order.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "tests/support/client_output.h"
#include "tests/testdev/test_generation.h"
#include "xie/engine/xie_extension.h"

namespace xietest {

using Bytes = std::vector<std::uint8_t>;

class XieInProcess : public testing::Test {
protected:
    explicit XieInProcess(testdev::Options options = {}) : generation(options) {}

    void SetUp() override
    {
        ASSERT_TRUE(generation.Ok());
        ovx::test::CollectClientOutput();
        XieSetUp();
        ASSERT_NE(XieExtensionEntry, nullptr);
        major = static_cast<std::uint8_t>(XieExtensionEntry->majorOpcode);
        client = generation.AddClient(1);
        swappedClient = generation.AddClient(2);
        swappedClient->swapped = true;
    }

    void TearDown() override
    {
        FailNthAllocation(0);
        DeleteAllResources();
        CloseAllExtensions();
        ovx::test::StopCollectingClientOutput();
    }

    // Runs the request (built in the client's byte order) through the server's table.
    int Run(ClientRecord* who, Bytes bytes)
    {
        request = std::move(bytes);
        who->request = request.data();
        who->requestLength = static_cast<std::uint32_t>(request.size() / 4);
        who->errorValue = 0;
        ++who->sequence;
        return (who->swapped ? swappedRequestTable : requestTable)[request[0]](who);
    }

    Bytes& Output(const ClientRecord* who) { return ovx::test::CollectedOutput()[who->index]; }

    testdev::Generation generation;
    ClientRecord* client = nullptr;
    ClientRecord* swappedClient = nullptr;
    std::uint8_t major = 0;
    Bytes request;
};

}  // namespace xietest
