// The desktop's mouse over the server's window reaches X through the window procedure: moves
// and clicks as xev prints them, the middle button of a two-button mouse, and the capture,
// which keeps a press and its release together wherever the mouse goes and whatever takes the
// capture away; the moves also fill the motion history that GetMotionEvents reads.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/desktop_input_fixture.h"
#include "tests/server/wire/xcb_client.h"
#include "tests/server/wire/xev_records.h"
#include "tests/support/background_client.h"

namespace wire {
namespace {

using ovx::test::BackgroundClient;

constexpr std::uint16_t Button1Mask = 0x100;
constexpr int WindowX = 20, WindowY = 20;

bool WaitFor(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class MouseWire : public DesktopInputTest {
protected:
    // xev with its window at 20,20, once it was exposed; "window 0x...," as xev names it.
    void StartXev()
    {
        xev = std::make_unique<BackgroundClient>(server->Display(), "stdbuf -oL xev -geometry 200x200+" +
                                                                        std::to_string(WindowX) + "+" +
                                                                        std::to_string(WindowY));
        ASSERT_TRUE(xev->Started());
        ASSERT_TRUE(WaitFor([&] { return xev->Output().find("Expose event") != std::string::npos; })) << xev->Output();
        std::smatch match;
        const std::string early = xev->Output();
        ASSERT_TRUE(std::regex_search(early, match, std::regex("window (0x[0-9a-f]+)"))) << early;
        xevWindow = "window " + match[1].str() + ",";
        ASSERT_TRUE(xcb.Connect(server->Display()));
    }

    std::vector<XevRecord> XevButtons() const
    {
        return Only(XevRecords(xev->Output()), {"ButtonPress", "ButtonRelease"});
    }
    bool WaitForXevButtons(std::size_t count) const
    {
        return WaitFor([&] { return XevButtons().size() >= count; });
    }

    struct PointerSeen {
        int x = -1;
        int y = -1;
        std::uint16_t mask = 0;
    };
    PointerSeen QueryPointer()
    {
        XcbOwned<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(xcb.connection, xcb_query_pointer(xcb.connection, xcb.screen->root), nullptr),
            &std::free);
        if (reply == nullptr)
            return {};
        return {reply->root_x, reply->root_y, reply->mask};
    }
    // Until the server has processed the input that makes QueryPointer answer so.
    ::testing::AssertionResult WaitForPointer(int x, int y, std::uint16_t buttons)
    {
        PointerSeen seen;
        if (WaitFor([&] {
                seen = QueryPointer();
                return seen.x == x && seen.y == y && (seen.mask & 0x1F00) == buttons;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "QueryPointer shows " << seen.x << "," << seen.y << " mask 0x" << std::hex << seen.mask;
    }

    // The desktop rectangle at these X coordinates, as deskctl's rect= takes it.
    std::string DesktopRect(int left, int top, int right, int bottom) const
    {
        return std::to_string(OriginX() + left) + "," + std::to_string(OriginY() + top) + "," +
               std::to_string(OriginX() + right) + "," + std::to_string(OriginY() + bottom);
    }

    // The "active=" field of the main window's line.
    std::string MainWindowActive()
    {
        std::istringstream lines(Deskctl("windows"));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(" active=");
            if (line.find("class=\"PernockXserver\"") != std::string::npos && at != std::string::npos)
                return line.substr(at + 8, 1);
        }
        return "?";
    }

    std::unique_ptr<BackgroundClient> xev;
    std::string xevWindow;
    XcbClient xcb;
};

TEST_F(MouseWire, MovesAndClicksOfEachButtonReachXevAtTheDesktopPosition)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer());
    ASSERT_NO_FATAL_FAILURE(StartXev());
    // The first move into the window is told by its EnterNotify; the next is motion. Both are
    // below xev's inner window.
    MoveMouse(60, 150);
    ASSERT_TRUE(WaitForPointer(60, 150, 0));
    MoveMouse(70, 160);
    ASSERT_TRUE(WaitFor([&] {
        for (const XevRecord& motion : Only(XevRecords(xev->Output()), {"MotionNotify"})) {
            if (Has(motion, "root:(70,160)") && Has(motion, xevWindow))
                return true;
        }
        return false;
    })) << xev->Output();
    for (const char* button : {"left", "middle", "right"})
        (void)Deskctl(std::string("mouse click ") + button);
    ASSERT_TRUE(WaitForXevButtons(6)) << xev->Output();
    const std::vector<XevRecord> buttons = XevButtons();
    ASSERT_EQ(buttons.size(), 6u) << xev->Output();
    const char* const states[] = {"state 0x100,", "state 0x200,", "state 0x400,"};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(buttons[i].text);
        const std::size_t button = i / 2 + 1;
        EXPECT_EQ(buttons[i].name, i % 2 == 0 ? "ButtonPress" : "ButtonRelease");
        EXPECT_TRUE(Has(buttons[i], "button " + std::to_string(button) + ","));
        EXPECT_TRUE(Has(buttons[i], i % 2 == 0 ? "state 0x0," : states[button - 1]));
        EXPECT_TRUE(Has(buttons[i], xevWindow));
        EXPECT_TRUE(Has(buttons[i], "root:(70,160)"));
    }
}

TEST_F(MouseWire, ATwoButtonMouseMakesTheMiddleButtonOfBothAndTheLeftOneAfterTheEmulationTime)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer({{"MouseType", "2"}}, {{"XSERVER_CLOCK", "manual"}}));
    ASSERT_NO_FATAL_FAILURE(StartXev());
    MoveMouse(60, 60);
    for (const char* command :
         {"mouse down left", "clock advance 100", "mouse down right", "mouse up left", "mouse up right"})
        (void)Deskctl(command);
    ASSERT_TRUE(WaitForXevButtons(2)) << xev->Output();
    (void)Deskctl("mouse down left");
    // Nothing yet: the press is held for the emulation time.
    ASSERT_TRUE(WaitForPointer(60, 60, 0));
    EXPECT_EQ(XevButtons().size(), 2u) << xev->Output();
    (void)Deskctl("clock advance 250");
    ASSERT_TRUE(WaitForXevButtons(3)) << xev->Output();
    (void)Deskctl("mouse up left");
    ASSERT_TRUE(WaitForXevButtons(4)) << xev->Output();

    const std::vector<XevRecord> buttons = XevButtons();
    ASSERT_EQ(buttons.size(), 4u) << xev->Output();
    const char* const expected[][2] = {
        {"ButtonPress", "button 2,"},
        {"ButtonRelease", "button 2,"},
        {"ButtonPress", "button 1,"},
        {"ButtonRelease", "button 1,"},
    };
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(buttons[i].text);
        EXPECT_EQ(buttons[i].name, expected[i][0]);
        EXPECT_TRUE(Has(buttons[i], expected[i][1]));
    }
}

TEST_F(MouseWire, APressKeepsTheMouseOverAForeignWindowUntilItsRelease)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer());
    ASSERT_NO_FATAL_FAILURE(StartXev());
    const std::string added = Deskctl("foreign add topmost rect=" + DesktopRect(300, 300, 400, 400));
    ASSERT_NE(added.find("0x"), std::string::npos) << added;
    MoveMouse(60, 60);
    (void)Deskctl("mouse down left");
    ASSERT_TRUE(WaitForPointer(60, 60, Button1Mask));
    MoveMouse(340, 340);
    EXPECT_TRUE(WaitForPointer(340, 340, Button1Mask)) << "the capture follows the mouse over the other window";
    // A move that leaves a window is told by the crossing events; this one is motion.
    MoveMouse(350, 350);
    EXPECT_TRUE(WaitForPointer(350, 350, Button1Mask));
    (void)Deskctl("mouse up left");
    EXPECT_TRUE(WaitForPointer(350, 350, 0)) << "the release over the other window reaches X";
    // The press's automatic grab gave xev the motion and the release outside its window.
    ASSERT_TRUE(WaitForXevButtons(2)) << xev->Output();
    const XevRecord release = XevButtons()[1];
    EXPECT_EQ(release.name, "ButtonRelease");
    EXPECT_TRUE(Has(release, xevWindow) && Has(release, "root:(350,350)")) << release.text;
    bool dragged = false;
    for (const XevRecord& motion : Only(XevRecords(xev->Output()), {"MotionNotify"}))
        dragged = dragged || (Has(motion, xevWindow) && Has(motion, "root:(350,350)") && Has(motion, "state 0x100,"));
    EXPECT_TRUE(dragged) << xev->Output();
    ASSERT_EQ(MainWindowActive(), "1");
    // Without a button down the other window is its own application's.
    (void)Deskctl("mouse click left");
    EXPECT_EQ(MainWindowActive(), "0");
}

struct LostCaptureCase {
    const char* name;
    const char* message;  // sent to the main window after the press
    bool releaseAfter;  // the button comes up on the desktop after the message
};

class LostCapture : public MouseWire, public ::testing::WithParamInterface<LostCaptureCase> {};

TEST_P(LostCapture, APressedButtonComesUpInX)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer());
    ASSERT_NO_FATAL_FAILURE(StartXev());
    MoveMouse(60, 60);
    (void)Deskctl("mouse down left");
    ASSERT_TRUE(WaitForPointer(60, 60, Button1Mask));
    (void)Deskctl(std::string("send class:PernockXserver ") + GetParam().message);
    if (GetParam().releaseAfter)
        (void)Deskctl("mouse up left");
    EXPECT_TRUE(WaitForPointer(60, 60, 0));
    ASSERT_TRUE(WaitForXevButtons(2)) << xev->Output();
    const std::vector<XevRecord> buttons = XevButtons();
    EXPECT_EQ(buttons[1].name, "ButtonRelease");
    EXPECT_TRUE(Has(buttons[1], "button 1,"));
    if (!GetParam().releaseAfter)
        (void)Deskctl("mouse up left");

    // No grab is left behind: a click in another client's window reaches that client (once the
    // server is active again: the desktop never took the activation away).
    (void)Deskctl("send class:PernockXserver 0x6 1 0");
    xcb_connection_t* connection = xcb.connection;
    const xcb_window_t other = xcb_generate_id(connection);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(connection, 0, other, xcb.screen->root, 300, 50, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, 0,
                      XCB_CW_EVENT_MASK, mask);
    xcb_map_window(connection, other);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    MoveMouse(350, 100);
    ASSERT_TRUE(WaitForPointer(350, 100, 0));
    (void)Deskctl("mouse click left");
    bool pressed = false;
    ASSERT_TRUE(WaitFor([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
            pressed = pressed || ((event->response_type & 0x7F) == XCB_BUTTON_PRESS && press->event == other);
            std::free(event);
        }
        return pressed;
    }));
}

// The desktop's moves feed the pointer's motion history: GetMotionEvents on a window answers
// the moves inside it, relative to it, between start and stop, and keeps at most the buffer's
// 256 records of a longer run.
TEST_F(MouseWire, GetMotionEventsAnswersTheDesktopsMovesOverAWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer());
    ASSERT_TRUE(xcb.Connect(server->Display()));
    xcb_connection_t* connection = xcb.connection;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, 0, window, xcb.screen->root, 100, 80, 120, 90, 3, XCB_WINDOW_CLASS_INPUT_OUTPUT, 0,
                      XCB_CW_EVENT_MASK, mask);
    xcb_map_window(connection, window);
    // The server's time, from a property change: the clock reads wall time, so a small
    // timestamp such as 1 may lie more than half a wrap ahead, in the future.
    const auto serverTime = [&] {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "t");
        xcb_flush(connection);
        xcb_timestamp_t time = 0;
        while (time == 0) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection);
            if (event == nullptr)
                break;
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
                time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
        }
        return time;
    };
    MoveMouse(10, 10);
    ASSERT_TRUE(WaitForPointer(10, 10, 0));
    const xcb_timestamp_t start = serverTime();
    ASSERT_NE(start, 0u);
    using Motion = XcbOwned<xcb_get_motion_events_reply_t>;
    const auto motionEvents = [&](xcb_timestamp_t from, xcb_timestamp_t to) {
        return Motion(xcb_get_motion_events_reply(connection, xcb_get_motion_events(connection, window, from, to),
                                                  nullptr),
                      &std::free);
    };
    const Motion before = motionEvents(start, XCB_CURRENT_TIME);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(xcb_get_motion_events_events_length(before.get()), 0) << "the pointer was never over the window";

    // Its inside starts at 103,83: on its border, inside, outside, inside again.
    const std::vector<std::pair<int, int>> moves = {{101, 81}, {153, 123}, {300, 300}, {203, 163}};
    for (const auto& [x, y] : moves) {
        MoveMouse(x, y);
        ASSERT_TRUE(WaitForPointer(x, y, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A time after the last move: a record at the stop time itself is left out.
    const xcb_timestamp_t afterMoves = serverTime();
    const Motion seen = motionEvents(start, afterMoves);
    ASSERT_NE(seen, nullptr);
    const xcb_timecoord_t* records = xcb_get_motion_events_events(seen.get());
    const int count = xcb_get_motion_events_events_length(seen.get());
    ASSERT_EQ(count, 3);
    const std::vector<std::pair<int, int>> relative = {{-2, -2}, {50, 40}, {100, 80}};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::make_pair(int{records[i].x}, int{records[i].y}), relative[static_cast<std::size_t>(i)])
            << "record " << i;
        EXPECT_GE(records[i].time, start);
        EXPECT_LT(records[i].time, afterMoves);
        if (i > 0) {
            EXPECT_GT(records[i].time, records[i - 1].time);
        }
    }
    // Start counts, stop does not.
    const Motion between = motionEvents(records[1].time, records[2].time);
    ASSERT_NE(between, nullptr);
    ASSERT_EQ(xcb_get_motion_events_events_length(between.get()), 1);
    EXPECT_EQ(xcb_get_motion_events_events(between.get())[0].time, records[1].time);

    for (int i = 0; i < 300; ++i)
        MoveMouse(110 + i % 100, 100 + i % 2);
    ASSERT_TRUE(WaitForPointer(110 + 299 % 100, 101, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Motion many = motionEvents(start, serverTime());
    ASSERT_NE(many, nullptr);
    const int manyCount = xcb_get_motion_events_events_length(many.get());
    EXPECT_GT(manyCount, 0);
    EXPECT_LE(manyCount, 256);
    EXPECT_EQ(xcb_get_motion_events_events(many.get())[manyCount - 1].x, 110 + 299 % 100 - 103);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCapture,
                         ::testing::Values(LostCaptureCase{"CancelMode", "0x1f 0 0", false},
                                           LostCaptureCase{"DeactivatedBeforeTheRelease", "0x6 0 0", true}),
                         [](const ::testing::TestParamInfo<LostCaptureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wire
