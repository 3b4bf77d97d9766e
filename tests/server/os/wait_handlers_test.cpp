/*
 * Checks the order in which wait handlers run and how they are removed, and how a wait is
 * shortened. The handlers do no work but append a short mark to one shared string, so a whole run
 * can be compared as text: "b2" is the before handler with data 2, "a2(5)" the after handler with
 * data 2 and count 5, and "S0" and "s0" are the two hooks of screen 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/os/wait.h"
#include "server/screen.h"

namespace {

std::string calls;
// Read by BeforeRemovingSecond, so that a test can have one run with the removal and the next
// without it.
bool removeSecondDuringRun = false;

void Before(void* data, WaitDelay**, SocketSet*)
{
    calls += "b" + std::to_string(reinterpret_cast<std::intptr_t>(data));
}

void After(void* data, int count, SocketSet*)
{
    calls += "a" + std::to_string(reinterpret_cast<std::intptr_t>(data)) + "(" + std::to_string(count) + ")";
}

// Leaves the same mark as Before, then removes the entry with data 2 while the handlers are still
// being run.
void BeforeRemovingSecond(void* data, WaitDelay** timeout, SocketSet* ready)
{
    Before(data, timeout, ready);
    if (removeSecondDuringRun)
        RemoveWaitHandlers(Before, After, reinterpret_cast<void*>(2));
}

void ScreenBefore(int index, void*, WaitDelay**, SocketSet*)
{
    calls += "S" + std::to_string(index);
}

void ScreenAfter(int index, void*, int, SocketSet*)
{
    calls += "s" + std::to_string(index);
}

void* Data(std::intptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// The handlers and the screen table are global. Each test starts with no handlers and with one
// screen, which is a member of the fixture, so TearDown clears the table before that screen goes
// away.
class WaitHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        removeSecondDuringRun = false;
        ResetWaitHandlers();
        screen.BeforeWait = ScreenBefore;
        screen.AfterWait = ScreenAfter;
        screenTable.screens[0] = &screen;
        screenTable.screenCount = 1;
    }
    void TearDown() override
    {
        ResetWaitHandlers();
        screenTable = ScreenTable{};
    }
    // One full wait as the handlers see it. The count is passed only to the after handlers, which
    // put it into their marks.
    void RunBoth(int count)
    {
        WaitDelay zero{0, 0};
        WaitDelay* timeout = &zero;
        SocketSet ready{};
        RunBeforeWaitHandlers(&timeout, &ready);
        RunAfterWaitHandlers(count, &ready);
    }
    ScreenRecord screen{};
};

TEST_F(WaitHandlers, BeforeInOrderAfterInReverseScreensAround)
{
    for (std::intptr_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(AddWaitHandlers(Before, After, Data(i)));
    RunBoth(5);
    EXPECT_EQ(calls, "S0b1b2b3a3(5)a2(5)a1(5)s0");
}

TEST_F(WaitHandlers, RemovalDuringARunWaitsForItsEnd)
{
    ASSERT_TRUE(AddWaitHandlers(BeforeRemovingSecond, After, Data(1)));
    ASSERT_TRUE(AddWaitHandlers(Before, After, Data(2)));
    ASSERT_TRUE(AddWaitHandlers(Before, After, Data(3)));
    removeSecondDuringRun = true;
    // No delay is set; the handlers here ignore it.
    WaitDelay* timeout = nullptr;
    SocketSet ready{};
    RunBeforeWaitHandlers(&timeout, &ready);
    // Marked only: the second entry is skipped, the third still called.
    EXPECT_EQ(calls, "S0b1b3");
    removeSecondDuringRun = false;
    calls.clear();
    // By now the marked entry is gone, so neither its before nor its after handler is called.
    RunBoth(1);
    EXPECT_EQ(calls, "S0b1b3a3(1)a1(1)s0");
}

TEST_F(WaitHandlers, RemovalOutsideARunIsImmediateAndMatchesAllThree)
{
    ASSERT_TRUE(AddWaitHandlers(Before, After, Data(1)));
    ASSERT_TRUE(AddWaitHandlers(Before, After, Data(2)));
    // The after handler differs, so the entry stays; the next call names all three values and
    // removes it.
    RemoveWaitHandlers(Before, nullptr, Data(1));  // not a match
    RemoveWaitHandlers(Before, After, Data(1));
    RunBoth(0);
    EXPECT_EQ(calls, "S0b2a2(0)s0");
}

// 3000 ms is longer than the 2.5 s already set and changes nothing, while 1250 ms becomes 1 s and
// 250000 microseconds. The delay the pointer refers to is changed in place.
TEST(WaitDelays, ShortenOnlyShortens)
{
    WaitDelay delay{2, 500000};
    WaitDelay* timeout = &delay;
    ShortenWaitDelay(&timeout, 3000);
    EXPECT_EQ(delay.seconds, 2);
    EXPECT_EQ(delay.microseconds, 500000);
    ShortenWaitDelay(&timeout, 1250);
    EXPECT_EQ(delay.seconds, 1);
    EXPECT_EQ(delay.microseconds, 250000);

    // A null pointer stands for a wait without a limit, which any delay shortens: the pointer is
    // made to refer to a delay of 40 ms.
    WaitDelay* none = nullptr;
    ShortenWaitDelay(&none, 40);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->seconds, 0);
    EXPECT_EQ(none->microseconds, 40000);
}

}  // namespace
