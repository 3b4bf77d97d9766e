/*
 * Calls the server grab handlers directly on hand-built client records, without a dispatch loop.
 * The fixture publishes five clients through clientSlots and resets the grab globals afterwards. A
 * first grab sets serverGrabClient, later ones from other clients set a bit in grabWaiters, and
 * each release wakes one of those.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/protocol/errors.h"
#include "server/server_grab.h"

namespace {

class ServerGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        clientSlots = slots.data();
        // Clients 1 to 3 fall into word 0 of the waiter bits, 40 into word 1 and 70 into word 2,
        // so the search order across words can be seen.
        for (int index : {1, 2, 3, 40, 70}) {
            records[index] = std::make_unique<ClientRecord>();
            InitClientRecord(records[index].get(), index, nullptr);
            records[index]->request = request;
            records[index]->requestLength = 1;
            slots[index] = records[index].get();
        }
    }
    void TearDown() override
    {
        // These globals point into the fixture, which is about to be destroyed.
        clientSlots = nullptr;
        serverGrabState = ServerGrabState::ServerNotGrabbed;
        serverGrabClient = nullptr;
        for (std::uint32_t& word : grabWaiters)
            word = 0;
    }
    ClientRecord* Client(int index) { return records[index].get(); }
    // Client 40, for example, is bit 8 of word 1.
    static bool Waiting(int index) { return (grabWaiters[index / 32] >> (index % 32)) & 1; }

    std::uint8_t request[4] = {36, 0, 1, 0};
    std::array<ClientRecord*, MaxClients> slots{};
    std::array<std::unique_ptr<ClientRecord>, MaxClients> records;
};

TEST_F(ServerGrab, LengthMustBeOneUnit)
{
    Client(1)->requestLength = 2;
    EXPECT_EQ(HandleGrabServer(Client(1)), BadLength);
    EXPECT_EQ(HandleUngrabServer(Client(1)), BadLength);
    EXPECT_EQ(serverGrabState, ServerGrabState::ServerNotGrabbed);
}

TEST_F(ServerGrab, AGrabWhileAnotherHoldsItWaitsWithoutAnError)
{
    EXPECT_EQ(HandleGrabServer(Client(1)), 0);
    EXPECT_EQ(serverGrabState, ServerGrabState::ServerGrabKickout);
    EXPECT_EQ(serverGrabClient, Client(1));

    // Any number above 0 shows the step back: the waiting request will be read a second time, so 7
    // becomes 6.
    Client(2)->sequence = 7;
    EXPECT_EQ(HandleGrabServer(Client(2)), 0);
    EXPECT_EQ(Client(2)->sequence, 6u);  // counted again when read again
    EXPECT_TRUE(Waiting(2));
    EXPECT_EQ(serverGrabClient, Client(1));

    // The grabber grabbing again is no waiter.
    EXPECT_EQ(HandleGrabServer(Client(1)), 0);
    EXPECT_FALSE(Waiting(1));
}

TEST_F(ServerGrab, ReleaseResumesOneWaiterHighestWordFirst)
{
    for (std::uint32_t& word : grabWaiters)
        word = 0;
    grabWaiters[0] = (1u << 3);
    grabWaiters[1] = (1u << (40 - 32));
    grabWaiters[2] = (1u << (70 - 64));
    // The waiters are set by hand, without grabs, so only the release is tested. The second
    // release finds the server not grabbed and still wakes the next waiter.
    serverGrabState = ServerGrabState::ServerGrabbed;

    ReleaseServerGrab(Client(1));
    EXPECT_EQ(serverGrabState, ServerGrabState::ServerNotGrabbed);
    EXPECT_FALSE(Waiting(70));
    EXPECT_TRUE(Waiting(40));
    EXPECT_TRUE(Waiting(3));
    ReleaseServerGrab(Client(1));
    EXPECT_FALSE(Waiting(40));
    EXPECT_TRUE(Waiting(3));
}

}  // namespace
