// SHAPE's selections in one generation on the test device: every allocation of a selection
// failing in turn leaves the client's and the window's records whole, and the window and the
// clients go in either order without leaving a selection behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "extensions/extension_init.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "tests/support/client_output.h"
#include "tests/testdev/test_generation.h"
#include "windowing/window.h"

namespace {

constexpr std::uint8_t SelectInputMinor = 6;
constexpr std::uint8_t InputSelectedMinor = 7;

class ShapeSelections : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation.Ok());
        ovx::test::CollectClientOutput();
        for (int i = 1; i <= 2; ++i) {
            clients[i] = generation.AddClient(i);
            clients[i]->state = ClientState::ClientRunning;
        }
        InitShapeExtension();
        ASSERT_EQ(extensionCount, 1);
        opcode = static_cast<std::uint8_t>(extensionList[0]->majorOpcode);
    }
    void TearDown() override
    {
        FailNthAllocation(0);
        CloseAllExtensions();
        ovx::test::StopCollectingClientOutput();
    }

    WindowNode* MakeWindow(int owner, std::uint32_t low = 1)
    {
        const std::uint32_t id = clients[owner]->idBase | low;
        int error = -1;
        WindowNode* window = dixCreateWindow(id, generation.Root(), 0, 0, 20, 20, 0, InputOutput, 0, nullptr, 0,
                                             clients[owner], 0, &error);
        EXPECT_NE(window, nullptr) << error;
        EXPECT_TRUE(window != nullptr && AddResource(id, ResourceTypeWindow, window));
        return window;
    }

    int Run(int client, std::uint8_t minor, std::uint32_t window, std::uint32_t units, std::uint8_t enable = 0)
    {
        request.assign(std::size_t{units} * 4, 0);
        request[0] = opcode;
        request[1] = minor;
        const auto length = static_cast<std::uint16_t>(units);
        std::memcpy(request.data() + 2, &length, 2);
        std::memcpy(request.data() + 4, &window, 4);
        if (units > 2)
            request[8] = enable;
        clients[client]->request = request.data();
        clients[client]->requestLength = units;
        return requestTable[opcode](clients[client]);
    }
    int Select(int client, std::uint32_t window, bool enable)
    {
        return Run(client, SelectInputMinor, window, 3, enable ? 1 : 0);
    }
    // InputSelected's answer.
    bool Selected(int client, std::uint32_t window)
    {
        std::vector<std::uint8_t>& output = ovx::test::CollectedOutput()[client];
        output.clear();
        EXPECT_EQ(Run(client, InputSelectedMinor, window, 2), Success);
        EXPECT_EQ(output.size(), 32u);
        return output.size() == 32 && output[0] == 1 && output[1] == 1;
    }

    testdev::Generation generation;
    ClientRecord* clients[3] = {};
    std::uint8_t opcode = 0;
    std::vector<std::uint8_t> request;
};

TEST_F(ShapeSelections, EachFailedAllocationAnswersBadAllocAndKeepsTheRecordsWhole)
{
    int failures = 0;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // A window of its own, so the list head is made again each time.
        WindowNode* window = MakeWindow(1, static_cast<std::uint32_t>(n));
        ASSERT_NE(window, nullptr);
        const std::uint32_t id = window->drawable.id;
        FailNthAllocation(n);
        const int result = Select(2, id, true);
        const bool failed = !AllocationFailurePending();
        FailNthAllocation(0);
        if (failed) {
            ++failures;
            EXPECT_EQ(result, BadAlloc);
            EXPECT_FALSE(Selected(2, id));
        } else {
            EXPECT_EQ(result, Success);
            EXPECT_TRUE(Selected(2, id));
        }
        // The records still take a selection and give it up.
        EXPECT_EQ(Select(2, id, true), Success);
        EXPECT_TRUE(Selected(2, id));
        EXPECT_EQ(Select(2, id, false), Success);
        EXPECT_FALSE(Selected(2, id));
        EXPECT_EQ(Select(2, id, true), Success);
        if (n % 2 == 0)
            DeleteResource(id, ResourceTypeNone);
    }
    // The selection, its resource, the list head and its resource.
    EXPECT_GE(failures, 4);
    FreeClientResources(clients[2]);
    FreeClientResources(clients[1]);
}

TEST_F(ShapeSelections, TheWindowOrTheClientsGoFirst)
{
    WindowNode* window = MakeWindow(1);
    ASSERT_NE(window, nullptr);
    const std::uint32_t id = window->drawable.id;
    ASSERT_EQ(Select(1, id, true), Success);
    ASSERT_EQ(Select(2, id, true), Success);
    ASSERT_EQ(Select(2, id, true), Success);
    // The selecting client that does not own the window goes first, then the window.
    FreeClientResources(clients[2]);
    EXPECT_TRUE(Selected(1, id));
    DeleteResource(id, ResourceTypeNone);
    EXPECT_EQ(Run(1, InputSelectedMinor, id, 2), BadWindow);

    // Two selecting, then the window goes: neither client keeps a selection to free.
    clients[2] = generation.AddClient(2);
    clients[2]->state = ClientState::ClientRunning;
    window = MakeWindow(1);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Select(1, id, true), Success);
    ASSERT_EQ(Select(2, id, true), Success);
    DeleteResource(id, ResourceTypeNone);
    FreeClientResources(clients[2]);
    FreeClientResources(clients[1]);
}

}  // namespace
