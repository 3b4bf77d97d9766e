/*
 * Sends mouse messages to the main window and compares the X events left in the input queue,
 * together with the Windows capture and the state of a press held back for middle button
 * emulation. A Setting is copied into the global configuration, each Step becomes one message or a
 * clock advance, and the queue is then drained into readable names. Configuration, queue, capture
 * record and held press are globals, so every test starts from the fixture's reset, and the table
 * test also resets them between its cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/input/input_queue.h"
#include "server/os/wait.h"
#include "server/screen.h"
#include "server/protocol/events.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/event/input_devices.h"
#include "shell/event/mouse_capture.h"
#include "shell/event/mouse_input.h"
#include "shell/main_window.h"
#include "tests/render/input/input_fixture.h"
#include "win32/base/clock.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

// A queued event as the table names it: "press 1", "release 2", "motion".
using Queued = std::vector<std::string>;

// One mouse message, a clock advance (with the due timers run) or a lost capture.
struct Step {
    enum Kind { Down, Up, Move, Advance, CancelMode, Deactivate } kind;
    // For Move it is the coordinate used for both x and y; CancelMode and Deactivate leave it at
    // 0.
    int value = 0;  // the physical button (1 left, 2 middle, 3 right) or milliseconds
};

Step Down(int button)
{
    return {Step::Down, button};
}
Step Up(int button)
{
    return {Step::Up, button};
}
Step Move(int x)
{
    return {Step::Move, x};
}
Step Advance(int ms)
{
    return {Step::Advance, ms};
}
constexpr Step CancelMode{Step::CancelMode};
constexpr Step Deactivate{Step::Deactivate};

// The defaults are the case in which a left or right press is held back for emulation. A test
// changes just the fields it is about; mouseType -1 or emulate 0 is enough to have presses sent at
// once.
struct Setting {
    int mouseType = 2;
    int emulate = 1;
    int leftButton = 1;
    int rightButton = 3;
    int serverActive = 1;
};

class MouseInput : public inputtest::InputFixture {
protected:
    void SetUp() override
    {
        InputFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would go on with a screen that may not exist.
        if (HasFatalFailure())
            return;
        // The pointer free on the whole screen, as the first cursor shown leaves it.
        ScreenRecord* screen = Screen();
        const Box screenBox = {0, 0, screen->width, screen->height};
        screen->ConfineCursor(screen, &screenBox);
        ASSERT_TRUE(screen->MoveCursorTo(screen, 0, 0, false));
        SetConfigDefaults(&ServerConfig);
        ServerConfig.StartMaximized = 0;
        DisplayInfo.WindowsPlatformId = 2;
        ASSERT_TRUE(CreateMainWindow());
        main = DisplayInfo.mainWindow;
        DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
        // Creating the window and moving the pointer may leave events or capture state behind.
        // Clearing them here lets the first Take of a test report nothing but its own steps.
        ResetMouseInput();
        Capture = {};
        Take();
    }
    void TearDown() override
    {
        // The mouse state is reset while the window still exists. The pump after the destruction
        // empties the message queue, so nothing addressed to this window is left for the next
        // test.
        ResetMouseInput();
        DestroyMainWindow();
        Pump();
        Capture = {};
        DisplayInfo.serverActive = 0;
        FreeConfigStrings(&ServerConfig);
        InputFixture::TearDown();
    }

    void Apply(const Setting& setting)
    {
        ServerConfig.MouseType = setting.mouseType;
        ServerConfig.EmulateMiddleButton = static_cast<std::uint8_t>(setting.emulate);
        ServerConfig.LeftButton = setting.leftButton;
        ServerConfig.RightButton = setting.rightButton;
        DisplayInfo.serverActive = setting.serverActive;
    }

    static void Pump()
    {
        // Runs until the queue is empty. PeekMessage hands out WM_QUIT like other messages, so a
        // quit posted by the window's destruction is removed too and does not end the loop early.
        MSG message{};
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }

    // The mouse keys while these physical buttons are down.
    WPARAM Keys() const
    {
        return (down[1] ? MK_LBUTTON : 0) | (down[2] ? MK_MBUTTON : 0) | (down[3] ? MK_RBUTTON : 0);
    }

    // SendMessage returns after the window procedure has run, so the events of a button or move
    // step are already queued when this returns. Timers are different: they need the pump of an
    // Advance step.
    void Run(const Step& step)
    {
        // Slot 0 is a filler, so the physical button numbers 1 to 3 index both tables directly.
        static constexpr UINT downs[] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
        static constexpr UINT ups[] = {0, WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
        switch (step.kind) {
        case Step::Down:
            // Recorded before Keys() is read, because Windows counts the button just pressed in
            // the flags of its down message and leaves the released one out of its up message.
            // Down(1) then Down(3) sends MK_LBUTTON | MK_RBUTTON with the second press.
            down[step.value] = true;
            SendMessage(main, downs[step.value], Keys(), MAKELPARAM(20, 20));
            break;
        case Step::Up:
            down[step.value] = false;
            SendMessage(main, ups[step.value], Keys(), MAKELPARAM(20, 20));
            break;
        case Step::Move:
            SendMessage(main, WM_MOUSEMOVE, Keys(), MAKELPARAM(step.value, step.value));
            break;
        case Step::Advance:
            // The clock moves first, then the pump lets a timer that has come due deliver its
            // WM_TIMER; without the pump a held press would stay held however far the clock went.
            AdvancePlatformClock(step.value);
            Pump();
            break;
        case Step::CancelMode:
            SendMessage(main, WM_CANCELMODE, 0, 0);
            break;
        case Step::Deactivate:
            SendMessage(main, WM_ACTIVATE, WA_INACTIVE, 0);
            break;
        }
    }

    // What was queued since the last look, taken off the queue.
    static Queued Take()
    {
        Queued events;
        // The ring is empty when head equals tail, and the index wraps at InputQueueSize, so
        // entries on both sides of the wrap are read in order.
        for (int i = inputQueue.head; i != inputQueue.tail; i = (i + 1) % InputQueueSize) {
            const std::uint8_t* event = inputQueue.ring[i].event;
            // Byte 0 of an X event is its type and byte 1 its detail, for a button event the
            // button number after any swapping of the buttons.
            if (event[0] == ButtonPress)
                events.push_back("press " + std::to_string(event[1]));
            else if (event[0] == ButtonRelease)
                events.push_back("release " + std::to_string(event[1]));
            else if (event[0] == MotionNotify)
                events.push_back("motion");
            else
                events.push_back("type " + std::to_string(event[0]));
        }
        // Moving head up to tail consumes the entries. The motion flag speaks of the last entry
        // queued, which is now gone, so it is cleared with it.
        inputQueue.head = inputQueue.tail;
        inputQueue.lastWasMotion = 0;
        return events;
    }

    HWND main = nullptr;
    // Indexed by physical button, with slot 0 unused. It lasts from one table case to the next, so
    // each case has to end with its buttons released.
    bool down[4] = {};
};

// The queued list is the complete expected result: an extra, missing or reordered event fails the
// case.
struct SequenceCase {
    const char* name;
    Setting setting;
    std::vector<Step> steps;
    Queued queued;
};

TEST_F(MouseInput, MessageSequencesQueueTheirButtonEvents)
{
    // The swapped and inactive settings start from threeButtons, so no press is held back in those
    // cases and the events show the mapping or the inactive server alone.
    const Setting twoButtons;
    Setting threeButtons;
    threeButtons.mouseType = -1;
    Setting emulationOff;
    emulationOff.emulate = 0;
    Setting swapped = threeButtons;
    swapped.leftButton = 3;
    swapped.rightButton = 1;
    Setting inactive = threeButtons;
    inactive.serverActive = 0;
    // In the first case Down(1) is held, Down(3) follows within the emulation time and the pair
    // becomes one press of button 2; the two releases give a single release 2. Just the order of
    // events is compared here, so the exact moment at which a held press is sent is left to the
    // test with the 120 ms limit.
    const SequenceCase cases[] = {
        {"left, right 100 ms later, both up: the middle button only",
         twoButtons,
         {Down(1), Advance(100), Down(3), Up(1), Up(3)},
         {"press 2", "release 2"}},
        {"right first, released in the other order",
         twoButtons,
         {Down(3), Advance(100), Down(1), Up(3), Up(1)},
         {"press 2", "release 2"}},
        {"left alone: its press at the emulation time",
         twoButtons,
         {Down(1), Advance(250), Up(1)},
         {"press 1", "release 1"}},
        {"a released held press is sent before its release",
         twoButtons,
         {Down(3), Advance(50), Up(3), Advance(500)},
         {"press 3", "release 3"}},
        {"a move sends the held press before the motion", twoButtons, {Down(1), Move(30)}, {"press 1", "motion"}},
        {"a middle press while left is held: left first",
         twoButtons,
         {Down(1), Down(2), Up(2), Up(1)},
         {"press 1", "press 2", "release 2", "release 1"}},
        {"left twice in a row: the first is sent",
         twoButtons,
         {Down(1), Up(1), Down(1), Advance(250), Up(1)},
         {"press 1", "release 1", "press 1", "release 1"}},
        {"MouseType -1: presses at once",
         threeButtons,
         {Down(1), Down(3), Up(3), Up(1)},
         {"press 1", "press 3", "release 3", "release 1"}},
        {"EmulateMiddleButton 0: presses at once", emulationOff, {Down(1), Down(3)}, {"press 1", "press 3"}},
        {"LeftButton 3 and RightButton 1 swap the buttons",
         swapped,
         {Down(1), Up(1), Down(3), Up(3), Down(2), Up(2)},
         {"press 3", "release 3", "press 1", "release 1", "press 2", "release 2"}},
        {"server not active: nothing", inactive, {Down(1), Up(1), Down(3), Up(3)}, {}},
        {"deactivated between press and release: the release still comes",
         threeButtons,
         {Down(1), Deactivate, Up(1)},
         {"press 1", "release 1"}},
        {"deactivated with the middle button emulated",
         twoButtons,
         {Down(1), Down(3), Deactivate, Up(1), Up(3)},
         {"press 2", "release 2"}},
        {"deactivated while a press is held: it never comes",
         twoButtons,
         {Down(1), Deactivate, Up(1), Advance(500)},
         {}},
        {"capture taken away: the buttons X holds come up",
         threeButtons,
         {Down(1), Down(3), CancelMode},
         {"press 1", "press 3", "release 1", "release 3"}},
        {"capture taken away under an emulated middle button",
         twoButtons,
         {Down(1), Down(3), CancelMode},
         {"press 2", "release 2"}},
        {"capture taken away while a press is held: it is dropped",
         twoButtons,
         {Down(1), CancelMode, Advance(500)},
         {}},
    };
    for (const SequenceCase& test : cases) {
        SCOPED_TRACE(test.name);
        Apply(test.setting);
        for (const Step& step : test.steps)
            Run(step);
        EXPECT_EQ(Take(), test.queued);
        // Every sequence ends with the mouse free and nothing held.
        for (int button = 1; button <= 3; ++button) {
            // The capture cases stop with buttons still marked as down. Sending their releases
            // brings down[] and the window back to rest before the checks below.
            if (down[button])
                Run(Up(button));
        }
        Pump();
        // The releases just sent may have queued events of their own, which must not show up in
        // the next case.
        static_cast<void>(Take());
        EXPECT_EQ(HeldButton, 0);
        EXPECT_EQ(EmulationTimerWindow, nullptr);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_FALSE(Capture.MouseCaptured);
        EXPECT_EQ(Capture.CaptureCount, 0);
        // Reset after the checks, so state left over is reported under the case that caused it and
        // does not fail the ones that follow.
        ResetMouseInput();
        Capture = {};
    }
}

TEST_F(MouseInput, AHeldPressWaitsForTheEmulationTimeExactly)
{
    Apply(Setting{});
    // EmulationTime is not part of Setting, so Apply leaves it alone. The steps of 119 ms and then
    // 1 ms test both sides of the limit: nothing at 119, the press at 120.
    ServerConfig.EmulationTime = 120;
    Run(Down(1));
    EXPECT_EQ(EmulationTimerWindow, main);
    Run(Advance(119));
    EXPECT_EQ(Take(), Queued{});
    Run(Advance(1));
    EXPECT_EQ(Take(), Queued{"press 1"});
    EXPECT_EQ(EmulationTimerWindow, nullptr);
    Run(Up(1));
    EXPECT_EQ(Take(), Queued{"release 1"});
}

TEST_F(MouseInput, APressCapturesTheMouseUntilItsRelease)
{
    Setting setting;
    setting.mouseType = -1;
    for (const int active : {1, 0}) {
        SCOPED_TRACE(active);
        // With the server inactive no button event is queued, yet the capture must follow the
        // physical buttons in the same way, so both states run through the same checks.
        setting.serverActive = active;
        Apply(setting);
        Run(Down(1));
        EXPECT_EQ(GetCapture(), main);
        EXPECT_EQ(Capture.CaptureCount, 1);
        EXPECT_TRUE(Capture.MouseCaptured);
        Run(Down(3));
        Run(Up(1));
        EXPECT_EQ(GetCapture(), main) << "one button is still down";
        Run(Up(3));
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(Capture.CaptureCount, 0);
        EXPECT_FALSE(Capture.MouseCaptured);
        static_cast<void>(Take());
    }
}

TEST_F(MouseInput, APointerGrabHoldsTheCaptureAndDoesNotNest)
{
    GrabPointer(nullptr);
    EXPECT_EQ(GetCapture(), main);
    // The second grab must leave the count at 1, so that the single ReleasePointer below is enough
    // to free the mouse.
    GrabPointer(nullptr);
    EXPECT_EQ(Capture.CaptureCount, 1);
    EXPECT_EQ(Capture.XPointerGrab, 1);
    ReleasePointer(nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Capture.XPointerGrab, 0);

    // A press's automatic grab: the capture outlives whichever of the two ends first.
    Setting setting;
    setting.mouseType = -1;
    Apply(setting);
    Run(Down(1));
    GrabPointer(nullptr);
    Run(Up(1));
    EXPECT_EQ(GetCapture(), main);
    ReleasePointer(nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Capture.CaptureCount, 0);
}

TEST_F(MouseInput, AGrabWhoseCaptureWasTakenAwayReleasesNoOneElsesCapture)
{
    GrabPointer(nullptr);
    const HWND other = CreateWindowEx(0, "PernockXserver", "other", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // SetCapture sends WM_CAPTURECHANGED to the window that loses the capture before it returns,
    // so the record is expected to be cleared already on the next line.
    SetCapture(other);
    EXPECT_FALSE(Capture.MouseCaptured);
    EXPECT_EQ(Capture.CaptureCount, 0);
    // ReleaseCapture frees the capture whichever window of the thread holds it, so a late release
    // of the grab must notice that its own capture is gone.
    ReleasePointer(nullptr);
    EXPECT_EQ(GetCapture(), other);
    ReleaseCapture();
    DestroyWindow(other);
}

TEST_F(MouseInput, ButtonPositionsAboveFortyThousandAreNegative)
{
    struct PositionCase {
        WORD x, y;
        int offsetX, offsetY;
        LONG rootX, rootY;
    };
    // Coordinates arrive as unsigned 16-bit words, and those above 40000 stand for value minus
    // 65536: 40001 gives -25535 and 65535 gives -1, while 40000 stays as it is. The offset is
    // added afterwards: 65526 becomes -10, plus 100 makes 90.
    const PositionCase cases[] = {
        {10, 20, 0, 0, 10, 20},
        {40000, 40000, 0, 0, 40000, 40000},
        {40001, 65535, 0, 0, -25535, -1},
        {65526, 5, 100, 50, 90, 55},
    };
    for (const PositionCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.x << "," << test.y);
        DisplayInfo.curOffsetX = test.offsetX;
        DisplayInfo.curOffsetY = test.offsetY;
        const POINT root = MouseRootPosition(main, MAKELPARAM(test.x, test.y));
        EXPECT_EQ(root.x, test.rootX);
        EXPECT_EQ(root.y, test.rootY);
    }
}

TEST_F(MouseInput, AMoveSetsTheSyntheticKeyTime)
{
    AdvancePlatformClock(1234);
    // Cleared so that a value left by an earlier move cannot pass for the one this move sets.
    SyntheticKeyTime = 0;
    Run(Move(40));
    // The tail one slot past the head, with the wrap, means exactly one entry was queued. This is
    // an ASSERT because the lines below read that entry.
    ASSERT_EQ(inputQueue.tail, (inputQueue.head + 1) % InputQueueSize);
    const std::uint8_t* motion = inputQueue.ring[inputQueue.head].event;
    std::uint32_t time = 0;
    // An X motion event carries its time in the four bytes at offset 4. They are copied out
    // because the byte buffer need not be aligned for a 32-bit read.
    std::memcpy(&time, motion + 4, sizeof time);
    EXPECT_EQ(motion[0], MotionNotify);
    EXPECT_EQ(SyntheticKeyTime, time);
}

}  // namespace
