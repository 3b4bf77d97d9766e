#pragma once

// A generation on the test device with clients whose output is collected, the event state of
// a fresh generation, and helpers to make windows and read 32-byte events back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "server/reply.h"
#include "server/resource.h"
#include "tests/support/client_output.h"
#include "tests/testdev/test_generation.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/window.h"

using ovx::test::CollectedOutput;
using ovx::test::Event;

inline std::uint32_t Card32(const std::uint8_t* bytes, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline std::uint16_t Card16(const std::uint8_t* bytes, int offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

class EventFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        ResetEventState();
        ovx::test::CollectClientOutput();
        for (int i = 1; i <= 3; ++i) {
            clients_[i] = generation_.AddClient(i);
            clients_[i]->state = ClientState::ClientRunning;
        }
    }

    void TearDown() override
    {
        ovx::test::StopCollectingClientOutput();
        inputDevices = {};
        sprite = {};
        spriteTrace.count = 0;  // the trace stays allocated, as it does across generations
    }

    WindowNode* Root() const { return generation_.Root(); }

    // An InputOutput window of client `owner` at (x, y) inside the parent.
    WindowNode* MakeWindow(int owner, WindowNode* parent, int x = 0, int y = 0, unsigned width = 10,
                           unsigned height = 10, unsigned border = 0, int windowClass = InputOutput)
    {
        ClientRecord* client = clients_[owner];
        const std::uint32_t id = client->idBase | ++lastId_[owner];
        int error = -1;
        WindowNode* window =
            dixCreateWindow(id, parent, x, y, width, height, border, windowClass, 0, nullptr, 0, client, 0, &error);
        if (window == nullptr || !AddResource(id, ResourceTypeWindow, window)) {
            ADD_FAILURE() << "window not made: " << error;
            return nullptr;
        }
        return window;
    }

    // The events written to a client since the last call, and forgets them.
    std::vector<Event> TakeEvents(int client) { return ovx::test::TakeCollectedEvents(client); }

    std::vector<std::uint8_t> TakeBytes(int client)
    {
        std::vector<std::uint8_t> bytes;
        bytes.swap(CollectedOutput()[client]);
        return bytes;
    }

    // The save-under slots record when the window code asks them.
    testdev::Generation generation_{[] {
        testdev::Options options;
        options.recordSaveUnders = true;
        return options;
    }()};
    std::array<ClientRecord*, 4> clients_{};
    std::array<std::uint32_t, 4> lastId_{};
};
