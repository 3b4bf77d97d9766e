/*
 * Drives the message queue, its timers, its waits and registered messages through the API calls a
 * program would use: a test posts, steps the clock or raises a signal, then checks what retrieval
 * and dispatch give back. The tests on the ManualClock fixture step time with
 * AdvancePlatformClock, so due times can be checked to the millisecond. Those in MessageWait need
 * no stepped time; they end a wait with a signal or with a post made by an idle function. Timer
 * procedures, source handlers and idle functions are plain function pointers, so they report
 * through globals that a test must reset or count from.
 */
#include "tests/win32/window_recorder.h"

#include "server/os/fatal_error.h"
#include "server/os/trace_command.h"
#include "win32/base/clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

// The mode is put back to Real after each test, so that the tests outside this fixture do not
// inherit a clock that stands still. The recorder is a member, so every test starts with a new
// one.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { SetPlatformClockMode(ClockMode::Manual); }
    void TearDown() override { SetPlatformClockMode(ClockMode::Real); }

    // Removes and dispatches until nothing matches, and returns the messages in the order of
    // retrieval. The default arguments mean no filter, as a range of 0 to 0 does for PeekMessage.
    // WM_QUIT is recorded but ends the loop, so whatever is still due behind it needs a second
    // call.
    std::vector<MSG> Drain(HWND filter = nullptr, UINT minimum = 0, UINT maximum = 0)
    {
        std::vector<MSG> messages;
        MSG message;
        while (PeekMessage(&message, filter, minimum, maximum, PM_REMOVE)) {
            messages.push_back(message);
            // PeekMessage returns TRUE for WM_QUIT as for other messages, unlike GetMessage, so
            // the end must be recognised by hand.
            if (message.message == WM_QUIT)
                break;
            DispatchMessage(&message);
        }
        return messages;
    }

    MessageRecorder recorder;
};

// A timer message is listed by its timer id instead of WM_TIMER, so that expected lists can tell
// timers apart. The ids used stay clear of the posted ones: WM_USER + 3 is 1027, the timer 1484.
std::vector<UINT> Ids(const std::vector<MSG>& messages)
{
    std::vector<UINT> ids;
    for (const MSG& message : messages)
        ids.push_back(message.message == WM_TIMER ? static_cast<UINT>(message.wParam) : message.message);
    return ids;
}

TEST_F(ManualClock, PostedMessagesComeInOrderThenQuitThenTimers)
{
    HWND hwnd = recorder.Create("Queue", WS_OVERLAPPEDWINDOW);
    ASSERT_EQ(SetTimer(hwnd, 1484, 100, nullptr), 1484u);
    // The timer is due before anything is posted, and still comes after all of it.
    AdvancePlatformClock(100);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostMessage(nullptr, WM_USER + 2, 0, 0);  // a thread message
    PostQuitMessage(3);
    // Posted after PostQuitMessage yet retrieved before WM_QUIT: the quit is held back until no
    // posted message is left.
    PostMessage(hwnd, WM_USER + 3, 0, 0);
    const std::vector<MSG> first = Drain();
    EXPECT_EQ(Ids(first), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT}));
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1].hwnd, nullptr);
    EXPECT_EQ(first[3].wParam, 3u);
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{1484});
    EXPECT_TRUE(Drain().empty());  // one WM_TIMER per period, WM_QUIT only once
}

TEST_F(ManualClock, FiltersLeaveTheOtherMessagesQueued)
{
    HWND hwnd = recorder.Create("Parent", WS_OVERLAPPEDWINDOW);
    HWND child = recorder.Create("Child", WS_CHILD, 0, hwnd, 0, 0, 10, 10, 3);
    HWND other = recorder.Create("Other", WS_OVERLAPPEDWINDOW);
    // The id is repeated in wParam; 1491 occurs twice here and once more for the other window.
    for (UINT id : {1490u, 1491u, 1492u, 1491u})
        PostMessage(hwnd, id, id, 0);
    PostMessage(other, 1491, 0, 0);
    MSG message;
    // PM_NOREMOVE must leave the message where it is: the drain that follows still finds all
    // three.
    ASSERT_TRUE(PeekMessage(&message, nullptr, 1491, 1491, PM_NOREMOVE));
    EXPECT_EQ(message.message, 1491u);
    EXPECT_EQ(Ids(Drain(nullptr, 1491, 1491)), (std::vector<UINT>{1491, 1491, 1491}));
    PostMessage(child, WM_USER, 0, 0);
    PostMessage(nullptr, WM_USER + 1, 0, 0);
    PostMessage(other, WM_USER + 2, 0, 0);
    // A window filter takes the window's and its children's messages.
    EXPECT_EQ(Ids(Drain(hwnd)), (std::vector<UINT>{1490, 1492, WM_USER}));
    // A filter of -1 takes only messages posted without a window, so WM_USER + 2 for the other
    // window stays for the last drain.
    EXPECT_EQ(Ids(Drain(reinterpret_cast<HWND>(-1))), (std::vector<UINT>{WM_USER + 1}));
    EXPECT_EQ(Ids(Drain()), (std::vector<UINT>{WM_USER + 2}));
}

TEST_F(ManualClock, AdvancingDeliversEachDueTimerOnceInTimeOrder)
{
    HWND hwnd = recorder.Create("Timers", WS_OVERLAPPEDWINDOW);
    ASSERT_EQ(SetTimer(hwnd, 1484, 1000, nullptr), 1484u);
    ASSERT_EQ(SetTimer(hwnd, 1486, 250, nullptr), 1486u);
    EXPECT_TRUE(Drain().empty());
    // At 999 the 250 ms timer has passed three periods but gives one message, and its next due
    // time becomes 999 + 250 = 1249. The other timer is due at 1000, one step later.
    AdvancePlatformClock(999);
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{1486});
    AdvancePlatformClock(1);
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{1484});
    AdvancePlatformClock(1000);
    // At 2000 both are due: 1486 since 1249, 1484 since 2000, so the earlier due time comes first
    // although 1484 was set first.
    EXPECT_EQ(Ids(Drain()), (std::vector<UINT>{1486, 1484}));
    // The next period counts from retrieval: 250 ms after the last one.
    AdvancePlatformClock(249);
    EXPECT_TRUE(Drain().empty());
    AdvancePlatformClock(1);
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{1486});
    // The same pair replaces the timer; KillTimer stops it.
    ASSERT_EQ(SetTimer(hwnd, 1486, 5000, nullptr), 1486u);
    AdvancePlatformClock(1000);
    // The clock is at 3250. Timer 1484 was due at 3000; 1486 now waits until 2250 + 5000 = 7250,
    // so its old 250 ms period is gone.
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{1484});
    EXPECT_TRUE(KillTimer(hwnd, 1484));
    // A second kill finds no timer and reports failure.
    EXPECT_FALSE(KillTimer(hwnd, 1484));
    AdvancePlatformClock(1000);
    EXPECT_TRUE(Drain().empty());
    // Periods under 10 ms count as 10.
    SetTimer(hwnd, 7, 1, nullptr);
    AdvancePlatformClock(9);
    EXPECT_TRUE(Drain().empty());
    AdvancePlatformClock(1);
    EXPECT_EQ(Ids(Drain()), std::vector<UINT>{7});
    // The seven are 1486 at 999, 1484 at 1000, both at 2000, 1486 at 2250, 1484 at 3250 and timer
    // 7 at the end.
    EXPECT_EQ(recorder.MessagesOf(hwnd, {WM_TIMER}).size(), 7u);  // every one was dispatched
}

struct TimerCall {
    HWND hwnd;
    UINT message;
    UINT_PTR id;
    DWORD time;
};
// A timer procedure gets no context pointer, so its calls are collected here; a test that uses it
// clears it first.
std::vector<TimerCall> timerCalls;

void RecordTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD time)
{
    timerCalls.push_back({hwnd, message, id, time});
}

// Used only for its address, as a procedure that no SetTimer call was given.
void NeverCalled(HWND, UINT, UINT_PTR, DWORD)
{
    ADD_FAILURE() << "a forged timer procedure was called";
}

TEST_F(ManualClock, TimerProceduresGetTheirIdInsteadOfTheWindow)
{
    timerCalls.clear();
    HWND hwnd = recorder.Create("Procedures", WS_OVERLAPPEDWINDOW);
    ASSERT_EQ(SetTimer(hwnd, 1494, 50, RecordTimer), 1494u);
    // Without a window the id passed in is not used; the returned one is the only way to recognise
    // or kill this timer.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 60, RecordTimer);
    EXPECT_NE(threadTimer, 0u);
    // One step makes both due, at 50 and at 60, which fixes the order of the two recorded calls.
    AdvancePlatformClock(60);
    recorder.Clear();
    Drain();
    ASSERT_EQ(timerCalls.size(), 2u);
    EXPECT_EQ(timerCalls[0].hwnd, hwnd);
    EXPECT_EQ(timerCalls[0].message, WM_TIMER);
    EXPECT_EQ(timerCalls[0].id, 1494u);
    // The comparison can be exact because the manual clock does not move between the call and this
    // line.
    EXPECT_EQ(timerCalls[0].time, GetTickCount());
    EXPECT_EQ(timerCalls[1].hwnd, nullptr);
    EXPECT_EQ(timerCalls[1].id, threadTimer);
    // Dispatch calls the procedure in place of the window procedure, so the window must have seen
    // no WM_TIMER.
    EXPECT_TRUE(recorder.MessagesOf(hwnd, {WM_TIMER}).empty());

    // A posted WM_TIMER naming a procedure no timer has reaches the window instead.
    PostMessage(hwnd, WM_TIMER, 1494, reinterpret_cast<LPARAM>(NeverCalled));
    Drain();
    EXPECT_EQ(recorder.MessagesOf(hwnd, {WM_TIMER}).size(), 1u);
    EXPECT_TRUE(KillTimer(hwnd, 1494));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
}

TEST_F(ManualClock, MessageTimeIsThePostingTimeOfTheLastRemovedMessage)
{
    HWND hwnd = recorder.Create("Times", WS_OVERLAPPEDWINDOW);
    const DWORD posted = GetTickCount();
    PostMessage(hwnd, WM_USER, 0, 0);
    AdvancePlatformClock(500);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    MSG message;
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.time, posted);
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), posted);
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), posted);  // looking does not count
    // Removes the second message, posted 500 ms after the first, and so moves the message time on.
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), posted + 500);
    PostQuitMessage(0);
    // GetMessage returns 0 for WM_QUIT, which ends the usual message loop.
    EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
}

int pipeDescriptors[2] = {-1, -1};

// The byte has to be read, or the descriptor would stay ready and the handler would be called
// again. The advance posts nothing itself: it makes the timer due, and the wait has to notice
// that.
void AdvanceWhenTold(int descriptor, short, void*)
{
    char byte;
    [[maybe_unused]] const ssize_t got = read(descriptor, &byte, 1);
    AdvancePlatformClock(1000);
}

TEST_F(ManualClock, AnAdvanceFromAWaitSourceEndsTheWaitWithTheDueTimer)
{
    HWND hwnd = recorder.Create("Wait", WS_OVERLAPPEDWINDOW);
    SetTimer(hwnd, 1484, 1000, nullptr);
    ASSERT_EQ(pipe(pipeDescriptors), 0);
    ASSERT_TRUE(AddWaitSource(pipeDescriptors[0], POLLIN, AdvanceWhenTold, nullptr, nullptr));
    // A descriptor can be registered once; the second attempt is refused and leaves the first in
    // force.
    EXPECT_FALSE(AddWaitSource(pipeDescriptors[0], POLLIN, AdvanceWhenTold, nullptr, nullptr));
    // The delay lets GetMessage block first. Should the byte come earlier, it stays in the pipe
    // and the wait still finds it.
    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        [[maybe_unused]] const ssize_t written = write(pipeDescriptors[1], "x", 1);
    });
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));  // blocks until the advance
    writer.join();
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, 1484u);
    // Removed before the close, since the system may give the same descriptor number to the next
    // file opened.
    EXPECT_TRUE(RemoveWaitSource(pipeDescriptors[0]));
    close(pipeDescriptors[0]);
    close(pipeDescriptors[1]);
}

// Runs in signal context, so RequestReset may do only what is allowed in a signal handler.
void ResetOnHangUp(int)
{
    RequestReset();
}

TEST(MessageWait, AHangUpWhoseHandlerRequestsAResetEndsAnIdleWait)
{
    struct sigaction action {};
    action.sa_handler = ResetOnHangUp;
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGHUP, &action, nullptr), 0);
    // The flags are shared by the process: cleared first so that an older request cannot end the
    // wait, and again afterwards for later tests.
    dispatchFlags = 0;
    // Block the signal here so that the helper thread takes it: the wake-up must reach the
    // waiting thread through the descriptor, not through an interrupted poll.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
    // A new thread inherits the signal mask, so the helper must unblock SIGHUP for itself. The
    // kill addresses the whole process, and the kernel picks a thread that does not block the
    // signal.
    std::thread sender([] {
        sigset_t none;
        sigemptyset(&none);
        sigaddset(&none, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &none, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGHUP);
    });
    EXPECT_TRUE(WaitMessage());
    sender.join();
    pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
    EXPECT_TRUE(dispatchFlags & ResetRequested);
    dispatchFlags = 0;
}

TEST(MessageWait, BroadcastReachesEveryTopLevelWindow)
{
    MessageRecorder recorder;
    HWND a = recorder.Create("A", WS_OVERLAPPEDWINDOW);
    HWND b = recorder.Create("B", WS_POPUP);
    HWND child = recorder.Create("C", WS_CHILD, 0, a, 0, 0, 5, 5, 1);
    // The sent message arrives at once, the posted one only through the loop below, hence the
    // order expected in each window.
    SendMessage(HWND_BROADCAST, WM_USER + 9, 0, 0);
    PostMessage(HWND_BROADCAST, WM_USER + 10, 0, 0);
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&message);
    for (HWND hwnd : {a, b})
        EXPECT_EQ(recorder.MessagesOf(hwnd, {WM_USER + 9, WM_USER + 10}),
                  (std::vector<UINT>{WM_USER + 9, WM_USER + 10}));
    EXPECT_TRUE(recorder.MessagesOf(child, {WM_USER + 9, WM_USER + 10}).empty());
}

// Idle functions run when a wait finds nothing to return; one may remove a source or wait
// itself, and the wait inside runs the idle functions of the sources as they are then.
int idleDepth = 0;
int firstIdleRuns = 0;
int secondIdleRuns = 0;
// Nothing is written to these pipes, so the sources never become ready and only their idle
// functions matter.
int idlePipes[2][2] = {{-1, -1}, {-1, -1}};

void IgnoreReady(int, short, void*)
{
}

// The first run, at depth 1, removes the other source and waits. That wait calls this function
// again at depth 2, which posts; the post ends the inner wait and, still queued, the outer one as
// well. Later runs are at depth 1 again but only post.
void FirstIdle(void*)
{
    ++firstIdleRuns;
    ++idleDepth;
    if (idleDepth == 1 && firstIdleRuns == 1) {
        EXPECT_TRUE(RemoveWaitSource(idlePipes[1][0]));
        EXPECT_TRUE(WaitMessage());  // ended by the inner run's post
    } else {
        EXPECT_TRUE(PostMessage(nullptr, WM_USER + 1, 0, 0));
    }
    --idleDepth;
}

void SecondIdle(void*)
{
    ++secondIdleRuns;
}

TEST(MessageWait, IdleFunctionsMayRemoveSourcesAndWaitThemselves)
{
    for (auto& descriptors : idlePipes)
        ASSERT_EQ(pipe(descriptors), 0);
    ASSERT_TRUE(AddWaitSource(idlePipes[0][0], POLLIN, IgnoreReady, FirstIdle, nullptr));
    ASSERT_TRUE(AddWaitSource(idlePipes[1][0], POLLIN, IgnoreReady, SecondIdle, nullptr));
    EXPECT_TRUE(WaitMessage());
    EXPECT_EQ(firstIdleRuns, 2);  // the outer run and the one inside its own wait
    // Compared with a later count instead of a fixed number, so the test does not depend on which
    // idle function ran first.
    const int secondBefore = secondIdleRuns;
    MSG message;
    EXPECT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_TRUE(WaitMessage());
    EXPECT_EQ(firstIdleRuns, 3);
    EXPECT_EQ(secondIdleRuns, secondBefore);  // removed: no longer run
    EXPECT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    // Each outer wait left exactly one posted message behind.
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(RemoveWaitSource(idlePipes[0][0]));
    for (auto& descriptors : idlePipes) {
        close(descriptors[0]);
        close(descriptors[1]);
    }
}

TEST(MessageWait, TheQueueRefusesPostsPastItsLimit)
{
    MessageRecorder recorder;
    HWND hwnd = recorder.Create("Full", WS_POPUP);
    int accepted = 0;
    // The bound of 20000 ends the loop even if no post is ever refused.
    while (accepted < 20000 && PostMessage(hwnd, WM_USER, 0, 0))
        ++accepted;
    EXPECT_EQ(accepted, 10000);
    EXPECT_TRUE(HasPostedMessages());
}

TEST(RegisteredMessages, OneIdPerNameWhateverTheCase)
{
    const UINT first = RegisterWindowMessage("Some_Message");
    // Registered messages have ids from 0xC000 up, apart from the WM_USER range; 0 means failure,
    // as for the empty and the null name below.
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("SOME_message"), first);
    EXPECT_NE(RegisterWindowMessage("Another"), first);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);

    MessageRecorder recorder;
    EXPECT_EQ(RegisterTraceCommandMessage(nullptr), 0u);  // no window to receive it yet
    HWND hwnd = recorder.Create("Main", WS_OVERLAPPEDWINDOW);
    const UINT trace = RegisterTraceCommandMessage(hwnd);
    // The trace command is an ordinary registered message, so its id can be had from the name
    // alone, and registering the window again does not change it.
    EXPECT_EQ(trace, RegisterWindowMessage("dreln_trace_command"));
    EXPECT_EQ(RegisterTraceCommandMessage(hwnd), trace);
    EXPECT_EQ(TraceCommandMessageId(), trace);
}

}  // namespace
