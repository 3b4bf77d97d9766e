/*
 * Tests the platform clock, which either follows real time or stands still until it is advanced by
 * hand. Ticks, milliseconds and the _ftime wall clock are all read from the same source, so the
 * tests advance it and compare the readings. Mode and listener belong to the whole process, and
 * the fixture puts both back after each test.
 */
#include "win32/base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The listener is a plain function without a context argument, so the count lives at namespace
// scope and the test that uses it resets it first.
int notifications = 0;
void CountNotification()
{
    ++notifications;
}

class PlatformClock : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The listener goes first, so the switch back to real time is not reported to it.
        win32::SetPlatformClockListener(nullptr);
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }
};

TEST_F(PlatformClock, ManualClockMovesOnlyWhenAdvanced)
{
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    const std::int64_t start = win32::PlatformNowMillis();
    const win32::DWORD ticks = win32::GetTickCount();
    win32::_timeb before{};
    win32::_ftime(&before);

    EXPECT_EQ(win32::PlatformNowMillis(), start);
    EXPECT_TRUE(win32::AdvancePlatformClock(1500));
    EXPECT_FALSE(win32::AdvancePlatformClock(-1));
    // The refused step of -1 must leave the time alone, so only the 1500 remain.
    EXPECT_EQ(win32::PlatformNowMillis(), start + 1500);
    EXPECT_EQ(win32::GetTickCount() - ticks, 1500u);

    win32::_timeb after{};
    win32::_ftime(&after);
    // Seconds and milliseconds are joined before comparing, because an advance of 1500 can carry
    // into the seconds.
    const std::int64_t wallBefore = std::int64_t{before.time} * 1000 + before.millitm;
    const std::int64_t wallAfter = std::int64_t{after.time} * 1000 + after.millitm;
    EXPECT_EQ(wallAfter - wallBefore, 1500);
    EXPECT_LT(after.millitm, 1000);
}

TEST_F(PlatformClock, RealClockRefusesAdvanceAndNeverGoesBack)
{
    EXPECT_EQ(win32::PlatformClockMode(), win32::ClockMode::Real);
    EXPECT_FALSE(win32::AdvancePlatformClock(10));
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    // Puts the manual clock an hour ahead, so the switch back would show a jump backwards if real
    // time were simply taken up again.
    ASSERT_TRUE(win32::AdvancePlatformClock(3600 * 1000));
    const std::int64_t manual = win32::PlatformNowMillis();
    win32::SetPlatformClockMode(win32::ClockMode::Real);
    EXPECT_GE(win32::PlatformNowMillis(), manual);
}

TEST_F(PlatformClock, FtimeOnTheRealClockIsTheWallClock)
{
    win32::_timeb now{};
    win32::_ftime(&now);
    const std::time_t system = std::time(nullptr);
    // time() reads the coarse wall clock, which may still show the previous second.
    EXPECT_LE(now.time, system + 1);
    EXPECT_GE(now.time, system - 2);
    win32::_ftime(nullptr);  // refused quietly
}

// The zone fields come from the local time of the second _ftime reports, also when the clock
// moves across a change of daylight saving time between two readings.
TEST_F(PlatformClock, FtimeZoneFieldsFollowTheSecondAcrossDaylightSaving)
{
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. The pointer
    // itself still tells an unset variable from an empty one at the end.
    const std::string savedZone = saved != nullptr ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    // Past every second read before, under the zone as it was.
    ASSERT_TRUE(win32::AdvancePlatformClock(1000));
    bool sawSummer = false, sawWinter = false;
    // 30 steps of 13 days cover 390 days, more than a year, so both seasons turn up whatever the
    // starting date.
    for (int step = 0; step < 30; ++step) {
        win32::_timeb now{};
        win32::_ftime(&now);
        win32::_timeb again{};
        win32::_ftime(&again);
        const std::time_t seconds = now.time;
        std::tm local{};
        localtime_r(&seconds, &local);
        const short dst = local.tm_isdst > 0 ? 1 : 0;
        EXPECT_EQ(now.dstflag, dst) << "step " << step;
        EXPECT_EQ(now.timezone, -60) << "step " << step;  // an hour east, daylight saving apart
        EXPECT_EQ(again.dstflag, now.dstflag);
        EXPECT_EQ(again.timezone, now.timezone);
        (dst != 0 ? sawSummer : sawWinter) = true;
        ASSERT_TRUE(win32::AdvancePlatformClock(std::int64_t{13} * 24 * 3600 * 1000));  // 13 days
    }
    EXPECT_TRUE(sawSummer);
    EXPECT_TRUE(sawWinter);
    if (saved != nullptr)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(PlatformClock, ListenerHearsSwitchesAndAdvances)
{
    notifications = 0;
    win32::SetPlatformClockListener(CountNotification);
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    win32::AdvancePlatformClock(5);
    win32::AdvancePlatformClock(-5);
    // The switch and the advance of 5 count, while the refused -5 notifies nobody.
    EXPECT_EQ(notifications, 2);
}

}  // namespace
