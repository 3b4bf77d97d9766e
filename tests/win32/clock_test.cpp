#include "win32/base/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

int notifications = 0;
void CountNotification()
{
    ++notifications;
}

class PlatformClock : public ::testing::Test {
protected:
    void TearDown() override
    {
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
    EXPECT_EQ(win32::PlatformNowMillis(), start + 1500);
    EXPECT_EQ(win32::GetTickCount() - ticks, 1500u);

    win32::_timeb after{};
    win32::_ftime(&after);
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

TEST_F(PlatformClock, ListenerHearsSwitchesAndAdvances)
{
    notifications = 0;
    win32::SetPlatformClockListener(CountNotification);
    win32::SetPlatformClockMode(win32::ClockMode::Manual);
    win32::AdvancePlatformClock(5);
    win32::AdvancePlatformClock(-5);
    EXPECT_EQ(notifications, 2);
}

}  // namespace
