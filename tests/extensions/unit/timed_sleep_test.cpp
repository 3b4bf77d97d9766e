/*
 * Puts clients to sleep with SleepClientUntil and wakes them by running the before-wait and
 * after-wait handlers by hand, on a clock the tests move themselves. RecordWake notes wakes in the
 * shared list woken, so their order, their number and their closures can all be compared. The
 * fixture fills the server's global client slots, resource tables and ClockNow before a test and
 * takes them down after it. Sleepers go either in a pass, once their time is reached, or at once
 * when their client's resources are freed.
 */
#include "extensions/timed_sleep.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "win32/base/clock.h"

namespace {

// Client index and closure of the wakes, oldest first; it outlives a test, so SetUp has to empty
// it.
std::vector<std::pair<int, std::uint32_t>> woken;

void RecordWake(ClientRecord* client, std::uint32_t closure)
{
    woken.emplace_back(client->index, closure);
}

// The server client and two others with resource tables, on a manual clock, with the wait
// handlers of a fresh generation.
class TimedSleep : public ::testing::Test {
protected:
    void SetUp() override
    {
        woken.clear();
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        clientSlots = slots.data();
        ++serverGeneration;
        ResetWaitHandlers();
        for (int index = 0; index < 3; ++index) {
            InitClientRecord(&clients[index], index, nullptr);
            slots[index] = &clients[index];
        }
        serverClient = &clients[0];
        clientSlotsInUse = 3;
        for (ClientRecord& client : clients)
            ASSERT_TRUE(InitClientResourceTable(&client));
        // Read after the switch to the manual clock, because In counts its due times from here.
        ClockNow = WideTimeStamp{0, CurrentTimeMillis()};
    }
    void TearDown() override
    {
        // Freeing the resources wakes the sleepers still left, and RecordWake reads client->index,
        // so this comes while the slots and records are in place.
        DeleteAllResources();
        ResetWaitHandlers();
        clientSlots = nullptr;
        serverClient = nullptr;
        clientSlotsInUse = 0;
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }

    WideTimeStamp In(std::uint32_t milliseconds) const
    {
        return WideTimeStamp{ClockNow.months, ClockNow.milliseconds + milliseconds};
    }

    // One pass of the wait loop around a wait that takes no time; the time-out the before-wait
    // handlers asked for.
    WaitDelay* Pass()
    {
        // Cleared first, so that a null result means no handler asked for a time-out in this pass.
        timeout = nullptr;
        RunBeforeWaitHandlers(&timeout, &ready);
        RunAfterWaitHandlers(0, &ready);
        return timeout;
    }

    // Has room for MaxClients because clientSlots points into it; the entries after the third stay
    // null.
    std::array<ClientRecord*, MaxClients> slots{};
    std::array<ClientRecord, 3> clients{};
    WaitDelay* timeout = nullptr;
    SocketSet ready{};
};

// Closure 3 sleeps third but is due at 200, so it wakes first; 1, 2 and 4 share the time 5000 and
// keep that order across two clients.
TEST_F(TimedSleep, SleepersWakeByTimeAndThoseOfOneTimeInTheOrderTheySlept)
{
    // The server's millisecond reading moves on by one at each look at a standing clock, so
    // the times here lie far apart.
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(5000), RecordWake, 1));
    ASSERT_TRUE(SleepClientUntil(&clients[2], In(5000), RecordWake, 2));
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(200), RecordWake, 3));
    ASSERT_TRUE(SleepClientUntil(&clients[2], In(5000), RecordWake, 4));

    WaitDelay* asked = Pass();
    ASSERT_NE(asked, nullptr);
    EXPECT_NEAR(asked->seconds * 1000 + asked->microseconds / 1000, 200, 5) << "the wait ends when the first is due";
    EXPECT_TRUE(woken.empty());

    ASSERT_TRUE(win32::AdvancePlatformClock(200));
    Pass();
    EXPECT_EQ(woken, (std::vector<std::pair<int, std::uint32_t>>{{1, 3}}));
    // The clock is now 4200 past the start, short of 5000, so nobody else wakes; the next step
    // takes it to 5200.
    ASSERT_TRUE(win32::AdvancePlatformClock(4000));
    Pass();
    EXPECT_EQ(woken.size(), 1u);
    ASSERT_TRUE(win32::AdvancePlatformClock(1000));
    Pass();
    EXPECT_EQ(woken, (std::vector<std::pair<int, std::uint32_t>>{{1, 3}, {1, 1}, {2, 2}, {2, 4}}));
    EXPECT_EQ(Pass(), nullptr) << "no sleeper is left to shorten the wait";
}

TEST_F(TimedSleep, ATimeReachedWakesAtTheNextPassWithoutAWait)
{
    ASSERT_TRUE(SleepClientUntil(&clients[1], ClockNow, RecordWake, 7));
    ASSERT_TRUE(SleepClientUntil(&clients[2], WideTimeStamp{0, 0}, RecordWake, 8));
    // Only the before-wait half runs before the checks, which shows that the wakes happen there.
    // Client 2 slept second but wakes first, since its time 0 is the earlier one.
    timeout = nullptr;
    RunBeforeWaitHandlers(&timeout, &ready);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->seconds, 0);
    EXPECT_EQ(timeout->microseconds, 0);
    EXPECT_EQ(woken, (std::vector<std::pair<int, std::uint32_t>>{{2, 8}, {1, 7}}));
    RunAfterWaitHandlers(0, &ready);
}

TEST_F(TimedSleep, FreeingTheClientsResourcesWakesItOnceAndTheQueueRegistersAgainAfterwards)
{
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(1000), RecordWake, 5));
    ASSERT_TRUE(SleepClientUntil(&clients[2], In(1000), RecordWake, 6));
    // This wake needs neither a pass nor the clock, and client 2's sleeper with the same delay
    // stays queued.
    FreeClientResources(&clients[1]);
    EXPECT_EQ(woken, (std::vector<std::pair<int, std::uint32_t>>{{1, 5}}));
    FreeClientResources(&clients[2]);
    EXPECT_EQ(woken.size(), 2u);
    // The empty queue lets its handlers go at this wait ...
    EXPECT_EQ(Pass(), nullptr);
    ASSERT_TRUE(win32::AdvancePlatformClock(1000));
    Pass();
    EXPECT_EQ(woken.size(), 2u) << "a freed sleeper never wakes again";

    // ... and a later sleeper registers them anew.
    ASSERT_TRUE(InitClientResourceTable(&clients[1]));
    // The clock has moved by 1000 since SetUp, so the base is read again to put In(10) ahead of
    // it.
    ClockNow = WideTimeStamp{0, CurrentTimeMillis()};
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(10), RecordWake, 9));
    ASSERT_TRUE(win32::AdvancePlatformClock(10));
    Pass();
    EXPECT_EQ(woken.back(), (std::pair<int, std::uint32_t>{1, 9}));
}

TEST_F(TimedSleep, ANewGenerationMakesTheSleeperTypeAgain)
{
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(10), RecordWake, 1));
    DeleteAllResources();
    EXPECT_EQ(woken.size(), 1u);

    // The next generation: the type registry and the wait handlers start empty.
    ++serverGeneration;
    ResetWaitHandlers();
    for (ClientRecord& client : clients)
        ASSERT_TRUE(InitClientResourceTable(&client));
    ASSERT_TRUE(SleepClientUntil(&clients[2], In(10), RecordWake, 2));
    ASSERT_TRUE(win32::AdvancePlatformClock(10));
    Pass();
    EXPECT_EQ(woken.back(), (std::pair<int, std::uint32_t>{2, 2}));
    // Client 2's sleeper has already woken, so freeing adds no third entry.
    FreeClientResources(&clients[2]);
    EXPECT_EQ(woken.size(), 2u);
}

TEST_F(TimedSleep, TheDefaultWakeLeavesAGoneClientAlone)
{
    clients[1].gone = 1;
    // The null function selects the default wake, which records nothing; the test passes when the
    // pass returns.
    ASSERT_TRUE(SleepClientUntil(&clients[1], In(0), nullptr, 0));
    Pass();
    SUCCEED();
}

}  // namespace
