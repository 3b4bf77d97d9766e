/*
 * Runs WaitForSomething over real socket pairs on a manual clock, so that timer wakes come without
 * real delay. An eventfd that is never written to is registered as a wait source, and its idle
 * callback moves the clock on or asks for termination. The wait handlers count their calls in
 * file-level variables, which the fixture sets back before each test. A test with no ready client
 * needs another end for its wait, such as terminateAtAdvance, a quit message or the pending input
 * check.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "render/input/input_queue.h"
#include "server/client.h"
#include "server/os/connection.h"
#include "server/os/fatal_error.h"
#include "server/os/wait.h"
#include "server/os/client_io.h"
#include "shell/entry.h"
#include "win32/base/clock.h"
#include "win32/user32/messages.h"

namespace {

// The wait on the manual clock: whenever it would block, the clock moves on by a second,
// which makes the wake timer due. A test can ask for the end of the wait at a given advance.
int advances = 0;
// The advances are counted from 1, so -1 matches none of them and asks for no termination.
int terminateAtAdvance = -1;
int afterCalls = 0;
int beforeCalls = 0;
int lastCount = 0;
std::string ran;

// The request to stop is made before the clock moves, so both are in place when the wait that went
// idle resumes.
void AdvanceOnIdle(void*)
{
    ++advances;
    if (advances == terminateAtAdvance)
        RequestTerminate();
    win32::AdvancePlatformClock(1000);
}

// Only fills the callback argument of AddWaitSource: the eventfd's counter stays 0, so POLLIN is
// not raised.
void NeverReady(int, short, void*)
{
}

void CountBefore(void*, WaitDelay**, SocketSet*)
{
    ++beforeCalls;
}

void CountAfter(void*, int count, SocketSet*)
{
    ++afterCalls;
    lastCount = count;
}

class Wait : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These variables outlive the fixture object, so counts from an earlier test would add to
        // this one's.
        advances = afterCalls = beforeCalls = lastCount = 0;
        terminateAtAdvance = -1;
        ran.clear();
        // A termination request left in the flags by an earlier test would still be seen here.
        dispatchFlags = 0;
        ASSERT_TRUE(StartWinsock(SocketTransport));
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        ASSERT_TRUE(CreateMainWindow());
        idleDescriptor = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(idleDescriptor, 0);
        ASSERT_TRUE(win32::AddWaitSource(idleDescriptor, POLLIN, NeverReady, AdvanceOnIdle, nullptr));
        SetPendingInputCheck(nullptr, nullptr);
        // The reset comes first so that the counting pair is not added to handlers of an earlier
        // test.
        ResetWaitHandlers();
        ASSERT_TRUE(AddWaitHandlers(CountBefore, CountAfter, nullptr));
        clientSlots = slots.data();
        // Slot 0 counts as in use but holds null; AddClient raises the number when it fills a
        // higher slot.
        clientSlotsInUse = 1;
        for (SocketSet* set : {&allSockets, &allClientSockets, &clientsWithInput, &writeBlockedSockets,
                               &pendingOutputSockets, &listenerSockets})
            EmptySocketSet(set);
        anyClientWriteBlocked = false;
        newOutputPending = false;
        ClearPendingSockets();
    }
    void TearDown() override
    {
        // The source goes before its descriptor is closed, so the wait does not keep a number that
        // the system may give out again.
        win32::RemoveWaitSource(idleDescriptor);
        close(idleDescriptor);
        for (int descriptor : peers)
            if (descriptor >= 0)
                close(descriptor);
        for (auto& connection : connections)
            if (connection)
                close(static_cast<int>(connection->socket));
        ResetWaitHandlers();
        DestroyMainWindow();
        win32::MSG message{};
        // Takes off messages still posted, so that they cannot end a wait of the next test.
        while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        }
        // The slot array is a member of the fixture, so the global pointer must not outlive it.
        clientSlots = nullptr;
        clientSlotsInUse = 0;
        dispatchFlags = 0;
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }

    // A client whose connection is one end of a socket pair; the test holds the other.
    ClientRecord* AddClient(int index)
    {
        // The index must be below 8, the size of the three arrays. The check is an EXPECT because
        // gtest's ASSERT macros need a function that returns void.
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        connections[index] = std::make_unique<ConnectionRecord>();
        connections[index]->socket = static_cast<SocketHandle>(pair[0]);
        peers[index] = pair[1];
        records[index] = std::make_unique<ClientRecord>();
        InitClientRecord(records[index].get(), index, connections[index].get());
        slots[index] = records[index].get();
        // Clients may come in any order and leave gaps: indices 1 and 4 give 5 slots in use.
        clientSlotsInUse = std::max(clientSlotsInUse, index + 1);
        AddSocketToSet(connections[index]->socket, &allSockets);
        AddSocketToSet(connections[index]->socket, &allClientSockets);
        return records[index].get();
    }
    SocketHandle Socket(int index) { return connections[index]->socket; }

    int idleDescriptor = -1;
    std::array<int, 8> peers{-1, -1, -1, -1, -1, -1, -1, -1};
    std::array<ClientRecord*, MaxClients> slots{};
    std::array<std::unique_ptr<ClientRecord>, 8> records;
    std::array<std::unique_ptr<ConnectionRecord>, 8> connections;
    int ready[SocketSetLimit] = {};
};

TEST_F(Wait, BytesBufferedBeforeArmingReturnThatClient)
{
    AddClient(1);
    AddClient(2);
    ASSERT_EQ(write(peers[2], "x", 1), 1);
    ASSERT_EQ(WaitForSomething(ready), 1);
    // The result names the client's index, not its socket.
    EXPECT_EQ(ready[0], 2);
    EXPECT_EQ(beforeCalls, 1);
    EXPECT_EQ(afterCalls, 1);
    EXPECT_EQ(lastCount, 1);
}

TEST_F(Wait, AClosedPeerReadsAsReady)
{
    AddClient(3);
    // End of file makes the other end readable although no byte was sent. The -1 below keeps
    // TearDown from closing the number twice.
    close(peers[3]);
    peers[3] = -1;
    ASSERT_EQ(WaitForSomething(ready), 1);
    EXPECT_EQ(ready[0], 3);
}

TEST_F(Wait, ClientsWithInputReturnAtOnceWithoutHandlers)
{
    AddClient(1);
    AddClient(4);
    AddSocketToSet(Socket(4), &clientsWithInput);
    AddSocketToSet(Socket(1), &clientsWithInput);
    ASSERT_EQ(WaitForSomething(ready), 2);
    // The order is that in which the sockets joined the set, not that of the indices.
    EXPECT_EQ(ready[0], 4);
    EXPECT_EQ(ready[1], 1);
    EXPECT_EQ(beforeCalls, 0);
    EXPECT_EQ(afterCalls, 0);
}

void CheckOutputPendingBeforeArming(void*, WaitDelay**, SocketSet*)
{
    ++beforeCalls;
    // The first call comes before any poll; by the second, the first pass must have moved the
    // socket from the blocked set to the pending one.
    if (beforeCalls == 2) {
        EXPECT_FALSE(anyClientWriteBlocked);
        EXPECT_TRUE(newOutputPending);
        EXPECT_EQ(pendingOutputSockets.count, 1u);
    }
}

TEST_F(Wait, AWriteBlockedSocketThatDrainsHasItsOutputPendingBeforeTheNextArming)
{
    AddClient(1);
    // Nothing was ever written to this socket, so it can take data at once and the first pass
    // finds it drained.
    AddSocketToSet(Socket(1), &writeBlockedSockets);
    anyClientWriteBlocked = true;
    ResetWaitHandlers();
    ASSERT_TRUE(AddWaitHandlers(CheckOutputPendingBeforeArming, CountAfter, nullptr));
    terminateAtAdvance = 2;
    EXPECT_EQ(WaitForSomething(ready), 0);
    EXPECT_GE(beforeCalls, 2);  // the check ran at the arming after the drain
    // and the flush before that arming took the socket's output (it had none left).
    EXPECT_FALSE(SocketInSet(&pendingOutputSockets, Socket(1)));
    EXPECT_FALSE(SocketInSet(&writeBlockedSockets, Socket(1)));
}

TEST_F(Wait, IdleAfterWaitHandlersRunOncePerSecond)
{
    AddClient(1);
    terminateAtAdvance = 4;
    EXPECT_EQ(WaitForSomething(ready), 0);
    // Three seconds ended three waits with nothing ready; the fourth ended for the request
    // to stop, which the handlers see as -1.
    EXPECT_EQ(afterCalls, 4);
    EXPECT_EQ(beforeCalls, 4);
    EXPECT_EQ(lastCount, -1);
}

int firstItemRuns = 0;

bool FirstItem(ClientRecord*, void*)
{
    ran += "a";
    // False on the first run keeps the item queued; true on the second ends it.
    return ++firstItemRuns > 1;
}

bool SecondItem(ClientRecord*, void*)
{
    ran += "b";
    return true;
}

TEST_F(Wait, AnUnfinishedWorkItemRunsAgainAtTheNextPass)
{
    firstItemRuns = 0;
    ASSERT_TRUE(QueueWorkItem(FirstItem, nullptr, nullptr));
    ASSERT_TRUE(QueueWorkItem(SecondItem, nullptr, nullptr));
    terminateAtAdvance = 2;
    EXPECT_EQ(WaitForSomething(ready), 0);
    // The first pass runs both items, "ab"; only the first is left for the second pass, which adds
    // "a".
    EXPECT_EQ(ran, "aba");
    EXPECT_TRUE(WorkQueueEmpty());
}

TEST_F(Wait, QuitEndsTheWaitWithTermination)
{
    win32::PostQuitMessage(0);
    EXPECT_EQ(WaitForSomething(ready), 0);
    EXPECT_NE(dispatchFlags & TerminateRequested, 0);
    EXPECT_EQ(lastCount, -1);
}

TEST_F(Wait, AMessageThatIsNoSocketNoticeWaitsAgain)
{
    ASSERT_TRUE(win32::PostMessage(DisplayInfo.mainWindow, win32::WM_USER + 5, 0, 0));
    terminateAtAdvance = 1;
    EXPECT_EQ(WaitForSomething(ready), 0);
    EXPECT_EQ(beforeCalls, 2);  // the posted message ended one pass, the wait went on
    EXPECT_EQ(afterCalls, 2);
}

TEST_F(Wait, PendingInputEndsAWaitWithNothingReady)
{
    // Static, because the wait keeps the two addresses after this body returns, until the next
    // SetUp clears them. The values differ, which counts as input pending.
    static const volatile std::int32_t differ[2] = {0, 1};
    SetPendingInputCheck(&differ[0], &differ[1]);
    ASSERT_TRUE(win32::PostMessage(DisplayInfo.mainWindow, win32::WM_USER + 5, 0, 0));
    EXPECT_EQ(WaitForSomething(ready), 0);
    // No termination was requested, so it was the check that ended the wait.
    EXPECT_EQ(dispatchFlags, 0);
    EXPECT_EQ(afterCalls, 1);
}

TEST_F(Wait, APendingClientIsReportedAgain)
{
    ClientRecord* client = AddClient(2);
    // No byte is written to the socket, so only the pending mark can make the client ready.
    MarkSocketPending(client);
    ASSERT_EQ(WaitForSomething(ready), 1);
    EXPECT_EQ(ready[0], 2);
    // Reporting the client uses up its mark.
    EXPECT_EQ(pendingSockets.count, 0u);
}

}  // namespace
