/*
 * Checks the volumes HandleBell computes by swapping the keyboard's bell procedure for one that
 * records them, and restores the saved procedure afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/keyboard_requests.h"
#include "tests/windowing/device_fixture.h"

namespace {

std::vector<int> rungVolumes;

void RecordBell(int volume, InputDevice*, KeyboardControl*, int)
{
    rungVolumes.push_back(volume);
}

class BellRequest : public DeviceFixture {};

TEST_F(BellRequest, PercentsScaleTheBasePercentTowardsItsEnds)
{
    KeyboardFeedback* feedback = keyboard_->keyboardFeedbacks;
    ASSERT_NE(feedback, nullptr);
    ASSERT_EQ(feedback->control.bell, 50);
    EXPECT_EQ(feedback->control.bellPitch, 440) << "the shell's pitch";
    const BellProcPtr saved = feedback->bellProc;
    feedback->bellProc = RecordBell;
    rungVolumes.clear();
    ClientRecord* client = clients_[1];
    std::uint8_t request[4] = {104, 0, 1, 0};
    client->request = request;
    client->requestLength = 1;
    // From the base of 50, positive percents cover the distance up to 100 and negative ones the
    // distance down to 0: 50 gives 50 + 25 = 75, and -50 gives 50 - 25 = 25.
    for (const int percent : {50, -50, 100, -100, 0}) {
        request[1] = static_cast<std::uint8_t>(percent);
        EXPECT_EQ(HandleBell(client), 0) << percent;
    }
    feedback->bellProc = saved;
    EXPECT_EQ(rungVolumes, (std::vector<int>{75, 25, 100, 0, 50}));
}

}  // namespace
