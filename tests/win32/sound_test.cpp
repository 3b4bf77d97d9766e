// The speaker the headless desktop records: Beep's range and the control channel's beeps.

#include <gtest/gtest.h>

#include "win32/base/errors.h"
#include "win32/desktop/desktop.h"
#include "win32/kernel32/sound.h"

namespace {

TEST(Beep, IsRecordedUntilTheControlChannelListsItAndRefusesFrequenciesOutOfRange)
{
    (void)win32::TakeRecordedBeeps();
    // The accepted range is 37 to 32767 with both ends included; 36 and 32768 lie just outside. A
    // duration of 0 is accepted.
    EXPECT_TRUE(win32::Beep(880, 200));
    EXPECT_TRUE(win32::Beep(37, 0));
    EXPECT_TRUE(win32::Beep(32767, 5));
    win32::SetLastError(0);
    EXPECT_FALSE(win32::Beep(36, 100));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(win32::Beep(32768, 100));
    // Refused beeps leave no line, and listing empties the record, so the second reply has none.
    EXPECT_EQ(win32::desktop::RunControlCommand("beeps"), "ok\n880 200\n37 0\n32767 5\n.\n");
    EXPECT_EQ(win32::desktop::RunControlCommand("beeps"), "ok\n.\n");
}

}  // namespace
