#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/input/input_queue.h"
#include "server/os/wait.h"
#include "server/server_main.h"
#include "tests/render/input/input_fixture.h"
#include "windowing/events.h"
#include "windowing/screen_saver.h"

namespace {

using inputtest::Delivered;
using inputtest::InputFixture;
using inputtest::MakeEvent;

constexpr int KeyRelease = 3;

class InputQueue : public InputFixture {};

TEST_F(InputQueue, HoldsAtMost255EventsAndTakesOneMoreOnceOneIsTaken)
{
    const std::uint32_t now = CurrentTimeMillis();
    for (int i = 0; i < 256; ++i)
        Queue(MakeEvent(ButtonPress, now, i));
    EXPECT_TRUE(InputEventsPending());
    // Once the first is taken there is room for exactly one more; the second is refused.
    onDelivery = [&] {
        if (delivered.size() == 1) {
            Queue(MakeEvent(ButtonPress, now, 1000));
            Queue(MakeEvent(ButtonPress, now, 1001));
        }
    };
    ProcessQueuedInput();
    ASSERT_EQ(delivered.size(), 256u);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(delivered[i].x, i);
    EXPECT_EQ(delivered[255].x, 1000);
    EXPECT_FALSE(InputEventsPending());
}

// A script of queued events ('M' motion, 'K' key press, 'R' key release, 'B' button press,
// 'D' a drain) and what the devices get, as type and x in order.
TEST_F(InputQueue, ConsecutiveMotionSharesOneEntry)
{
    struct Case {
        const char* name;
        int takenBefore;  // events queued and drained first, to move the ring's indices
        const char* script;
        std::vector<std::pair<int, int>> expected;
    } const cases[] = {
        {"two motions", 0, "MM", {{MotionNotify, 2}}},
        {"three motions", 0, "MMM", {{MotionNotify, 3}}},
        {"motion key motion", 0, "MKM", {{MotionNotify, 1}, {KeyPress, 2}, {MotionNotify, 3}}},
        {"key release between", 0, "MRM", {{MotionNotify, 1}, {KeyRelease, 2}, {MotionNotify, 3}}},
        {"motion after a drain", 0, "MDM", {{MotionNotify, 1}, {MotionNotify, 3}}},
        {"across the wrap at tail 0", 255, "MM", {{MotionNotify, 2}}},
        {"button then motions", 0, "BMM", {{ButtonPress, 1}, {MotionNotify, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(miInputQueueInit(&keyboard, &pointer));
        const std::uint32_t now = CurrentTimeMillis();
        for (int i = 0; i < c.takenBefore; ++i)
            Queue(MakeEvent(ButtonPress, now));
        ProcessQueuedInput();
        delivered.clear();
        int x = 0;
        for (const char* step = c.script; *step != '\0'; ++step) {
            ++x;
            switch (*step) {
            case 'M':
                Queue(MakeEvent(MotionNotify, now, x));
                break;
            case 'K':
                Queue(MakeEvent(KeyPress, now, x));
                break;
            case 'R':
                Queue(MakeEvent(KeyRelease, now, x));
                break;
            case 'B':
                Queue(MakeEvent(ButtonPress, now, x));
                break;
            default:
                ProcessQueuedInput();
                break;
            }
        }
        if (c.takenBefore == 255) {
            EXPECT_EQ(inputQueue.tail, 0);
        }
        ProcessQueuedInput();
        std::vector<std::pair<int, int>> got;
        for (const Delivered& d : delivered) {
            got.emplace_back(d.type, d.x);
            // Keys go to the keyboard, everything else to the pointer.
            EXPECT_EQ(d.device, d.type == KeyPress || d.type == KeyRelease ? &keyboard : &pointer);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(InputQueue, EventsJustBeforeTheStartTakeTheStartTime)
{
    win32::AdvancePlatformClock(50000);
    ASSERT_TRUE(miInputQueueInit(&keyboard, &pointer));
    const std::uint32_t start = inputQueue.startTime;
    struct Case {
        std::uint32_t time;
        std::uint32_t expected;
    } const cases[] = {
        {start - 9999, start}, {start - 1, start},     {start - 10000, start - 10000},
        {start, start},        {start + 7, start + 7},
    };
    for (const Case& c : cases) {
        delivered.clear();
        Queue(MakeEvent(ButtonPress, c.time));
        ProcessQueuedInput();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].time, c.expected) << start - c.time;
    }
    // The start time stays the one of the set-up, however late the events come.
    win32::AdvancePlatformClock(60000);
    delivered.clear();
    Queue(MakeEvent(ButtonPress, start - 5000));
    ProcessQueuedInput();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].time, start);
}

TEST_F(InputQueue, AnEventQueuedDuringTheDrainIsHandledInThatDrain)
{
    const std::uint32_t now = CurrentTimeMillis();
    Queue(MakeEvent(MotionNotify, now, 1));
    // The handler of the motion queues another one: it may not merge into the entry being
    // handled, and it is delivered before the drain returns.
    onDelivery = [&] {
        if (delivered.size() == 1)
            Queue(MakeEvent(MotionNotify, now, 2));
    };
    ProcessQueuedInput();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].x, 1);
    EXPECT_EQ(delivered[1].x, 2);
    EXPECT_FALSE(InputEventsPending());
}

TEST_F(InputQueue, DrainingWithTheSaverOnSwitchesItOffFirst)
{
    const int savedMode = ScreenSaverMode;
    SwitchScreenSaver(ScreenSaverOn, 0);
    bool saverOnAtDelivery = true;
    onDelivery = [&] { saverOnAtDelivery = ScreenSaverMode == ScreenSaverOn; };
    Queue(MakeEvent(KeyPress, CurrentTimeMillis()));
    ProcessQueuedInput();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(saverOnAtDelivery);
    ScreenSaverMode = savedMode;
}

TEST_F(InputQueue, EventsLeftFromAnEarlierGenerationAreNotDelivered)
{
    Queue(MakeEvent(KeyPress, CurrentTimeMillis()));
    // The devices and screens those events name are gone with their generation.
    ++serverGeneration;
    ProcessQueuedInput();
    --serverGeneration;
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(InputEventsPending());
}

}  // namespace
