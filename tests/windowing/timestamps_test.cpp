/*
 * Checks how 32-bit millisecond times are widened to a month count plus milliseconds, and how the
 * server's current time moves. The tests share the global ClockNow, which they set by hand before
 * a call and read back after it. The fixture puts the platform clock in manual mode, so time
 * passes when a test advances it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "render/input/input_queue.h"
#include "server/os/wait.h"
#include "win32/base/clock.h"
#include "windowing/timestamps.h"

namespace {

class ServerTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        ResetServerTime();
    }
    void TearDown() override
    {
        // The idle test registers the addresses of two locals, which are gone by the time this
        // runs.
        SetPendingInputCheck(nullptr, nullptr);
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }
};

TEST_F(ServerTime, ClientTimesArePlacedWithinHalfAWrap)
{
    struct Case {
        WideTimeStamp now;
        std::uint32_t clientTime;
        WideTimeStamp expected;
        int order;  // against now
    } const cases[] = {
        {{5, 0x10}, 0, {5, 0x10}, 0},           {{5, 0x10}, 0xFFFFFFF0, {4, 0xFFFFFFF0}, -1},
        {{5, 0xFFFFFFF0}, 0x10, {6, 0x10}, 1},  {{5, 1000}, 2000, {5, 2000}, 1},
        {{5, 0x80000010}, 0x10, {5, 0x10}, -1},  // exactly half a wrap behind
    };
    for (const Case& c : cases) {
        ClockNow = c.now;
        const WideTimeStamp stamp = StampFromClientTime(c.clientTime);
        EXPECT_EQ(stamp.months, c.expected.months) << c.clientTime;
        EXPECT_EQ(stamp.milliseconds, c.expected.milliseconds);
        EXPECT_EQ(TimeStampOrder(stamp, c.now), c.order) << c.clientTime;
    }
}

TEST_F(ServerTime, InputEventsBehindTheServerTakeItsTimeUpToFiveMinutes)
{
    struct Case {
        std::uint32_t behind;
        std::uint32_t months;
        bool keepsOwnTime;
    } const cases[] = {{300000, 7, false}, {300001, 8, true}, {0, 7, true}};
    for (const Case& c : cases) {
        ClockNow = {7, 1000000};
        std::uint8_t event[32] = {};
        const std::uint32_t time = 1000000 - c.behind;
        std::memcpy(event + 4, &time, 4);
        TakeInputEventTime(event);
        std::uint32_t after = 0;
        std::memcpy(&after, event + 4, 4);
        EXPECT_EQ(after, c.keepsOwnTime ? time : 1000000u) << c.behind;
        EXPECT_EQ(ClockNow.months, c.months);
        EXPECT_EQ(ClockNow.milliseconds, after);
        EXPECT_EQ(TimeStampOrder(LastInputTime, ClockNow), 0);
    }
}

TEST_F(ServerTime, TheClockNeverMovesBack)
{
    const WideTimeStamp start = ClockNow;
    ASSERT_TRUE(win32::AdvancePlatformClock(500));
    RefreshClockNow();
    EXPECT_EQ(ClockNow.months, start.months);
    EXPECT_GE(ClockNow.milliseconds - start.milliseconds, 500u);

    // A server time ahead of the time of day (set back under it) is never undone.
    const WideTimeStamp ahead{3, ClockNow.milliseconds + 100000};
    ClockNow = ahead;
    RefreshClockNow();
    EXPECT_GE(TimeStampOrder(ClockNow, ahead), 0);

    // The idle refresh takes the reading as it is, but not while input is pending.
    const volatile std::int32_t differ[2] = {0, 1};
    // Unequal values behind the two pointers mean that input is pending.
    SetPendingInputCheck(&differ[0], &differ[1]);
    ClockNow = {2, 5};
    RefreshClockNowIfIdle();
    EXPECT_EQ(ClockNow.milliseconds, 5u);
    SetPendingInputCheck(nullptr, nullptr);
    RefreshClockNowIfIdle();
    EXPECT_EQ(ClockNow.months, 2u);
    EXPECT_GT(ClockNow.milliseconds, 5u);
}

}  // namespace
