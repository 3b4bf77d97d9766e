/*
 * Calls the work queue, the sleep queue, the socket sets and the server clock directly, without a
 * wait around them. Work items append their letters to one shared string, which so records the
 * order of the runs. An item returns true when it is finished and false to stay queued. The queue
 * outlives each test, so a test has to leave it empty for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/client.h"
#include "server/os/wait.h"
#include "server/os/socket_set.h"
#include "win32/base/clock.h"

namespace {

std::string ran;
int retriesLeft = 0;

bool Done(ClientRecord*, void* closure)
{
    ran += static_cast<const char*>(closure);
    return true;
}

bool NotYet(ClientRecord*, void* closure)
{
    ran += static_cast<const char*>(closure);
    // Compared before it is decremented: with 1 left, the first run returns false and the second,
    // finding 0, returns true.
    return retriesLeft-- <= 0;
}

bool QueuesAnother(ClientRecord*, void*)
{
    ran += "q";
    EXPECT_TRUE(QueueWorkItem(Done, nullptr, const_cast<char*>("n")));
    return true;
}

TEST(WorkQueue, UnfinishedItemsRunAgainInOrder)
{
    ran.clear();
    retriesLeft = 1;
    ASSERT_TRUE(QueueWorkItem(Done, nullptr, const_cast<char*>("1")));
    ASSERT_TRUE(QueueWorkItem(NotYet, nullptr, const_cast<char*>("2")));
    ASSERT_TRUE(QueueWorkItem(Done, nullptr, const_cast<char*>("3")));
    RunWorkQueue();
    EXPECT_EQ(ran, "123");
    ASSERT_TRUE(QueueWorkItem(Done, nullptr, const_cast<char*>("4")));
    RunWorkQueue();
    // The unfinished "2" keeps its place ahead of "4", which was queued later.
    EXPECT_EQ(ran, "12324");
    EXPECT_TRUE(WorkQueueEmpty());
}

TEST(WorkQueue, AnItemQueuedDuringARunRunsInTheSameRun)
{
    ran.clear();
    ASSERT_TRUE(QueueWorkItem(QueuesAnother, nullptr, nullptr));
    RunWorkQueue();
    EXPECT_EQ(ran, "qn");
    EXPECT_TRUE(WorkQueueEmpty());
    ASSERT_TRUE(QueueWorkItem(Done, nullptr, const_cast<char*>("x")));
    RunWorkQueue();
    EXPECT_EQ(ran, "qnx");
}

bool WakeWhenRun(ClientRecord* client, void* closure)
{
    ran += static_cast<const char*>(closure);
    // The client is woken from inside its own callback, while the queue is still running that
    // item.
    WakeSleepingClient(client);
    return true;
}

TEST(SleepQueue, ASignalledSleeperRunsAtTheNextWaitAndWakes)
{
    ran.clear();
    ClientRecord client{};
    InitClientRecord(&client, 5, nullptr);
    EXPECT_FALSE(IsClientSleeping(&client));
    // With no sleeper to signal, the call reports false.
    EXPECT_FALSE(SignalSleepingClient(&client));
    ASSERT_TRUE(PutClientToSleep(&client, WakeWhenRun, const_cast<char*>("w")));
    EXPECT_TRUE(IsClientSleeping(&client));
    ASSERT_TRUE(SignalSleepingClient(&client));
    // Signalling alone does not run the callback; that is left to the next run of the queue.
    EXPECT_EQ(ran, "");
    RunWorkQueue();
    EXPECT_EQ(ran, "w");
    EXPECT_FALSE(IsClientSleeping(&client));
    WakeSleepingClient(&client);  // nothing left to wake
}

TEST(SocketSets, AddRemoveAndTheLimit)
{
    SocketSet set{};
    // Offers five sockets more than fit; those past the limit are dropped without disturbing the
    // set.
    for (SocketHandle socket = 100; socket < 100 + SocketSetLimit + 5; ++socket)
        AddSocketToSet(socket, &set);
    EXPECT_EQ(set.count, static_cast<std::uint32_t>(SocketSetLimit));
    EXPECT_FALSE(SocketInSet(&set, 100 + SocketSetLimit));
    AddSocketToSet(100, &set);
    EXPECT_EQ(set.count, static_cast<std::uint32_t>(SocketSetLimit));

    RemoveSocketFromSet(101, &set);
    RemoveSocketFromSet(7, &set);  // not there
    EXPECT_EQ(set.count, static_cast<std::uint32_t>(SocketSetLimit - 1));
    EXPECT_EQ(set.sockets[0], 100u);
    EXPECT_EQ(set.sockets[1], 102u);  // later entries moved down, in order
    EXPECT_EQ(set.sockets[set.count - 1], static_cast<SocketHandle>(100 + SocketSetLimit - 1));
    EXPECT_FALSE(SocketInSet(&set, 101));
}

TEST(ServerClock, NeverRepeatsEvenWhenFrozen)
{
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    const std::uint32_t first = CurrentTimeMillis();
    EXPECT_EQ(CurrentTimeMillis(), first + 1);
    EXPECT_EQ(CurrentTimeMillis(), first + 2);
    ASSERT_TRUE(win32::AdvancePlatformClock(1000));
    const std::uint32_t later = CurrentTimeMillis();
    // Returned values may have run ahead of the frozen clock: if `first` was already 2 ahead, an
    // advance of 1000 gives first + 998.
    EXPECT_GE(later, first + 998);
    EXPECT_LE(later, first + 1001);
    win32::SetPlatformClockMode(win32::ClockMode::Real);
    // The change back to the real clock must not make the time step back either.
    EXPECT_GT(CurrentTimeMillis(), later);
}

}  // namespace
