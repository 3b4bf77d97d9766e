/*
 * Tests the layer between pointer movement and the screen's cursor, on a 64 x 48 test screen.
 * Movements come in through MoveCursorTo, miMovePointerAbsolute or the shell's mouse handler; the
 * tests then look at the pointer state, the queued events, the motion history and the device's log
 * of calls. Queued motions reach the device cursor and the delivered events only when the input is
 * processed, which Drain does. Because the log is compared whole, it has to be cleared before each
 * part that is to be looked at by itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/input/input_queue.h"
#include "render/pointer/mi_pointer.h"
#include "server/os/wait.h"
#include "server/screen.h"
#include "shell/event/input_devices.h"
#include "shell/event/mouse_input.h"
#include "tests/render/input/input_fixture.h"
#include "windowing/events.h"
#include "windowing/input_device.h"

namespace {

using inputtest::InputFixture;
using Lines = std::vector<std::string>;

// Cursors are only compared and handed on by this layer: any distinct addresses do.
alignas(8) std::uint8_t cursorBytes[2][8];
CursorRecord* const cursorA = reinterpret_cast<CursorRecord*>(cursorBytes[0]);
CursorRecord* const cursorB = reinterpret_cast<CursorRecord*>(cursorBytes[1]);

std::string A()
{
    return testdev::CursorText(cursorA);
}

class PointerLayer : public InputFixture {
protected:
    // Leaves cursorA shown at 32,24 and the log empty, which the tests rely on when they name that
    // position or compare the log.
    void SetUp() override
    {
        InputFixture::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it has to be
        // looked for before the screen is used.
        if (HasFatalFailure())
            return;
        screen = Screen();
        // The sprite's start: the limits of the screen, the cursor shown at the centre.
        const Box screenBox = {0, 0, screen->width, screen->height};
        screen->ConfineCursor(screen, &screenBox);
        ASSERT_TRUE(screen->MoveCursorTo(screen, 32, 24, false));
        ASSERT_TRUE(screen->DisplayCursorShape(screen, cursorA));
        startLog = testdev::Device().log;
        testdev::Device().log.clear();
    }
    // Processes the queue and returns just what this call delivered; events from earlier calls are
    // dropped first.
    std::vector<inputtest::Delivered> Drain()
    {
        delivered.clear();
        ProcessQueuedInput();
        return delivered;
    }
    // The motion history as the core pointer hands it out, every record.
    struct Motion {
        std::uint32_t time;
        int x;
        int y;
    };
    // Reads the records with start <= time < stop. The buffer has room for 256, one more than the
    // history keeps. A record holds the time in bytes 0 to 3, x in 4 and 5 and y in 6 and 7, and
    // is copied out piece by piece because the buffer is plain bytes.
    static std::vector<Motion> History(std::uint32_t start = 0, std::uint32_t stop = 0xFFFFFFFF)
    {
        std::uint8_t buffer[256 * TimeCoordSize];
        const int count = ReadMotionHistory(nullptr, buffer, start, stop, nullptr);
        std::vector<Motion> records;
        for (int i = 0; i < count; ++i) {
            Motion m;
            std::int16_t x, y;
            std::memcpy(&m.time, buffer + i * TimeCoordSize, 4);
            std::memcpy(&x, buffer + i * TimeCoordSize + 4, 2);
            std::memcpy(&y, buffer + i * TimeCoordSize + 6, 2);
            m.x = x;
            m.y = y;
            records.push_back(m);
        }
        return records;
    }
    ScreenRecord* screen = nullptr;
    Lines startLog;  // what the device saw of the set-up
};

TEST_F(PointerLayer, TheFirstCursorShownEntersTheScreenAtThePointer)
{
    // The move made the screen the pointer's, with no cursor yet; the cursor then replaced
    // the empty one.
    EXPECT_EQ(startLog, (Lines{"WarpPointer 32,24", "ScreenCrossing enter", "SpriteShowCursor none 32,24",
                               "SpriteShowCursor " + A() + " 32,24"}));
}

TEST_F(PointerLayer, MoveCursorToQueuesMotionOrMovesTheCursorAtOnce)
{
    // With an event: the warp goes through the device and back into the layer, a MotionNotify
    // is queued, and the device cursor waits for the input to be processed.
    ASSERT_TRUE(screen->MoveCursorTo(screen, 10, 20, true));
    // Only the warp is logged so far, although pointerState already has the new position.
    EXPECT_EQ(testdev::Device().log, (Lines{"WarpPointer 10,20"}));
    EXPECT_EQ(pointerState.x, 10);
    EXPECT_EQ(pointerState.y, 20);
    EXPECT_TRUE(InputEventsPending());
    testdev::Device().log.clear();
    const auto events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, MotionNotify);
    EXPECT_EQ(events[0].device, &pointer);
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[0].y, 20);
    EXPECT_EQ(testdev::Device().log, (Lines{"SpriteMoveCursor 10,20"}));

    // Without one: nothing queued, the device cursor moves before the call returns.
    testdev::Device().log.clear();
    ASSERT_TRUE(screen->MoveCursorTo(screen, 30, 40, false));
    EXPECT_EQ(testdev::Device().log, (Lines{"WarpPointer 30,40", "SpriteMoveCursor 30,40"}));
    EXPECT_FALSE(InputEventsPending());
    EXPECT_EQ(pointerState.x, 30);
    EXPECT_EQ(pointerState.y, 40);
}

TEST_F(PointerLayer, WithoutWaitingForUpdatesTheCursorFollowsAQueuedMotionAtOnce)
{
    // With the flag off the sprite moves within the call. The motion is still queued and
    // delivered, but processing it must not move the sprite a second time, hence the empty log
    // after Drain.
    PointerPrivateOf(screen)->waitForUpdate = 0;
    ASSERT_TRUE(screen->MoveCursorTo(screen, 10, 20, true));
    EXPECT_EQ(testdev::Device().log, (Lines{"WarpPointer 10,20", "SpriteMoveCursor 10,20"}));
    testdev::Device().log.clear();
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_TRUE(testdev::Device().log.empty());
}

TEST_F(PointerLayer, MouseMovesAreClampedIntoTheLimitsAndQueuedOnce)
{
    // Every movement gets a later time than the one before. Movements with equal times share a
    // history record, so a wrongly accepted repeat could otherwise go unnoticed in the record
    // count.
    const std::uint32_t now = CurrentTimeMillis();
    struct Case {
        int x, y;
        int expectedX, expectedY;
    } const cases[] = {
        {500, 500, 63, 47},  // past the edge: (x2 - 1, y2 - 1)
        {-7, 3, 0, 3},
        {12, -1, 12, 0},
        {64, 48, 63, 47},
    };
    std::uint32_t time = now;
    // Successive cases must end at different positions, as the first movement of each has to count
    // as motion. The first and last both end at 63,47, which works only because others stand
    // between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        miMovePointerAbsolute(c.x, c.y, ++time);
        const auto first = Drain();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].x, c.expectedX);
        EXPECT_EQ(first[0].y, c.expectedY);
        // The same position again, or another past the same edge, is no motion.
        const std::size_t records = History().size();
        miMovePointerAbsolute(c.x, c.y, ++time);
        EXPECT_FALSE(InputEventsPending());
        EXPECT_EQ(History().size(), records);
    }
    // Confinement to a smaller box holds too.
    const Box box = {10, 10, 20, 15};
    screen->ConfineCursor(screen, &box);
    // The upper edges are excluded, so the box allows x 10 to 19 and y 10 to 14, and 0,40 becomes
    // 10,14.
    miMovePointerAbsolute(0, 40, ++time);
    const auto confined = Drain();
    ASSERT_EQ(confined.size(), 1u);
    EXPECT_EQ(confined[0].x, 10);
    EXPECT_EQ(confined[0].y, 14);
}

TEST_F(PointerLayer, TheMotionHistoryKeepsTheLast255Motions)
{
    const std::uint32_t base = CurrentTimeMillis();
    // Each position differs from the one before and lies on the screen, so none of the 300 is
    // dropped as no motion. The queue is not processed here: the history is filled when a movement
    // comes in.
    for (int i = 0; i < 300; ++i)
        miMovePointerAbsolute(i % 60, i / 60, base + static_cast<std::uint32_t>(i));
    const auto all = History();
    ASSERT_EQ(all.size(), 255u);
    // 300 motions less the 255 kept leaves out the first 45, so the oldest record is number 45, at
    // 45,0. The newest, number 299, is at 59,4.
    EXPECT_EQ(all.front().time, base + 45);
    EXPECT_EQ(all.front().x, 45);
    EXPECT_EQ(all.back().time, base + 299);
    EXPECT_EQ(all.back().x, 299 % 60);
    EXPECT_EQ(all.back().y, 299 / 60);

    // start <= time < stop.
    const auto some = History(base + 100, base + 110);
    ASSERT_EQ(some.size(), 10u);
    EXPECT_EQ(some.front().time, base + 100);
    EXPECT_EQ(some.back().time, base + 109);
    // The newest time is base + 299, so a range starting just after it is empty.
    EXPECT_TRUE(History(base + 300, base + 400).empty());
}

TEST_F(PointerLayer, MotionsWithOneTimeLeaveOneHistoryRecord)
{
    const std::uint32_t time = CurrentTimeMillis();
    miMovePointerAbsolute(1, 2, time);
    miMovePointerAbsolute(3, 4, time);
    const auto records = History();
    // The second movement replaces the position in the record of the first instead of adding one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].x, 3);
    EXPECT_EQ(records[0].y, 4);
}

TEST_F(PointerLayer, RecolouringTheShownCursorShowsItsNewDeviceCursor)
{
    ASSERT_EQ(testdev::Device().shownDeviceCursor, cursorA);
    // The last argument says whether the cursor is being shown. If so, the device cursor is freed,
    // made again and shown at the unchanged position, in that order.
    screen->RecolorCursor(screen, cursorA, true);
    EXPECT_EQ(testdev::Device().log,
              (Lines{"SpriteCursorFreed " + A(), "SpriteCursorCreated " + A(), "SpriteShowCursor " + A() + " 32,24"}));
    EXPECT_EQ(testdev::Device().shownDeviceCursor, cursorA);
    EXPECT_EQ(testdev::Device().deviceCursors.count({screen->index, cursorA}), 1u);

    // A cursor not shown is only made anew.
    testdev::Device().log.clear();
    screen->RecolorCursor(screen, cursorB, false);
    const std::string b = testdev::CursorText(cursorB);
    EXPECT_EQ(testdev::Device().log, (Lines{"SpriteCursorFreed " + b, "SpriteCursorCreated " + b}));
    EXPECT_EQ(testdev::Device().shownDeviceCursor, cursorA);
}

TEST_F(PointerLayer, ShowingAnotherCursorOrNoneChangesTheDeviceCursor)
{
    // Asking for the cursor already shown must not reach the device. A null cursor does, and is
    // logged as "none".
    ASSERT_TRUE(screen->DisplayCursorShape(screen, cursorA));
    EXPECT_TRUE(testdev::Device().log.empty());  // already shown
    ASSERT_TRUE(screen->DisplayCursorShape(screen, cursorB));
    ASSERT_TRUE(screen->DisplayCursorShape(screen, nullptr));
    EXPECT_EQ(testdev::Device().log,
              (Lines{"SpriteShowCursor " + testdev::CursorText(cursorB) + " 32,24", "SpriteShowCursor none 32,24"}));
}

TEST_F(PointerLayer, TheShellsMouseMovesReachTheCorePointersHistory)
{
    // The real core devices take the places of the fixture's in the input queue and the pointer
    // state. They have to be set up and started before the shell's mouse move can reach them.
    ntfbInitInputDevices(0, nullptr);
    ASSERT_EQ(StartInputDevices(), 0);
    InputDevice* corePointer = CorePointerDevice();
    EXPECT_EQ(inputQueue.pointer, corePointer);
    EXPECT_EQ(inputQueue.keyboard, CoreKeyboardDevice());
    EXPECT_EQ(pointerState.pointerDevice, corePointer);

    OnMouseMove(0, 7, 8);
    EXPECT_TRUE(InputEventsPending());
    ASSERT_NE(corePointer->valuators, nullptr);
    EXPECT_EQ(corePointer->valuators->motionBufferSize, MotionBufferSize());
    std::uint8_t buffer[256 * TimeCoordSize];
    // The history is read through the device's own function, as a client's request would be
    // served. The single record shows that the move was recorded before the queue was processed.
    ASSERT_EQ(corePointer->valuators->motionHistory(corePointer, buffer, 0, 0xFFFFFFFF, screen), 1);
    std::int16_t x, y;
    std::memcpy(&x, buffer + 4, 2);
    std::memcpy(&y, buffer + 6, 2);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    // The queued motion is worked off while the devices still exist, before they are closed.
    ProcessQueuedInput();
    EXPECT_FALSE(InputEventsPending());
    CloseAllInputDevices();
}

TEST_F(PointerLayer, ClosingTheScreenForgetsItAndUnwraps)
{
    ASSERT_NE(PointerPrivateOf(screen), nullptr);
    // Closing has to undo the wrapping, so that the screen's close function is the device's own
    // again, and to clear the pointers to the screen in pointerState. The movement made afterwards
    // must then find no screen and queue nothing.
    ASSERT_TRUE(screen->ScreenClose(screen->index, screen));
    // Every layer below unwrapped itself too.
    EXPECT_EQ(screen->ScreenClose, testdev::DeviceScreenClose());
    EXPECT_EQ(pointerState.pointerScreen, nullptr);
    EXPECT_EQ(pointerState.shownScreen, nullptr);
    EXPECT_EQ(PointerPrivateOf(screen), nullptr);
    // Input after the close reaches no screen.
    miMovePointerAbsolute(3, 3, CurrentTimeMillis());
    EXPECT_FALSE(InputEventsPending());
    // The device closed already; the generation's end must not close it twice.
    screen->ScreenClose = nullptr;
}

}  // namespace
