// The pointer moved on the desktop over the server's window: a client with two overlapping
// windows that selected crossing and motion events receives the EnterNotify, LeaveNotify and
// MotionNotify sequence the protocol predicts, through libxcb and as a raw client of the other
// byte order.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/wire/desktop_input_fixture.h"
#include "tests/server/wire/xcb_client.h"

namespace wire {
namespace {

constexpr std::uint32_t CrossingAndMotion = 0x10 | 0x20 | 0x40;  // EnterWindow, LeaveWindow, PointerMotion
constexpr int EnterNotify = 7, LeaveNotify = 8, MotionNotify = 6;
constexpr int Ancestor = 0, Nonlinear = 3;

// One event as the client decoded it: type, event window (0 = the first window, 1 = the
// second), detail, and the event-relative position.
struct Seen {
    int type;
    int window;
    int detail;
    int x;
    int y;
    bool operator==(const Seen&) const = default;
};

std::string Describe(const Seen& s)
{
    return std::to_string(s.type) + " on " + std::to_string(s.window) + " detail " + std::to_string(s.detail) +
           " at " + std::to_string(s.x) + "," + std::to_string(s.y);
}

// Two windows, the second mapped over the first where they overlap: first (20,20) 100x100,
// second (70,70) 100x100. Each move goes to an X position, and the events it must give.
struct Step {
    int x;
    int y;
    std::vector<Seen> expected;
};
const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {30, 30, {{EnterNotify, 0, Ancestor, 10, 10}}},  // from the root into the first window
        {40, 45, {{MotionNotify, 0, 0, 20, 25}}},
        // Into the overlap, where the second window is on top: a sibling, so Nonlinear.
        {100, 100, {{LeaveNotify, 0, Nonlinear, 80, 80}, {EnterNotify, 1, Nonlinear, 30, 30}}},
        {150, 140, {{MotionNotify, 1, 0, 80, 70}}},
        {300, 300, {{LeaveNotify, 1, Ancestor, 230, 230}}},  // out to the root
    };
    return steps;
}

class PointerWire : public DesktopInputTest, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDesktopServer()); }

    // Each step's events are read before the next move, so that no two moves merge in the queue.
    void RunSteps(const std::function<bool(Seen*)>& next)
    {
        for (const Step& step : Steps()) {
            SCOPED_TRACE(std::to_string(step.x) + "," + std::to_string(step.y));
            MoveMouse(step.x, step.y);
            for (const Seen& expected : step.expected) {
                Seen seen{};
                ASSERT_TRUE(next(&seen)) << "missing " << Describe(expected);
                EXPECT_EQ(seen, expected) << Describe(seen);
            }
        }
    }
};

TEST_P(PointerWire, MovesOverOverlappingWindowsGiveThePredictedEvents)
{
    if (GetParam() == 'x') {
        XcbClient xcb;
        ASSERT_TRUE(xcb.Connect(server->Display()));
        xcb_connection_t* connection = xcb.connection;
        const xcb_screen_t* screen = xcb.screen;
        xcb_window_t windows[2] = {xcb_generate_id(connection), xcb_generate_id(connection)};
        const std::uint32_t mask[] = {CrossingAndMotion};
        for (int i = 0; i < 2; ++i) {
            const auto at = static_cast<std::int16_t>(20 + 50 * i);
            xcb_create_window(connection, 0, windows[i], screen->root, at, at, 100, 100, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, 0, XCB_CW_EVENT_MASK, mask);
            xcb_map_window(connection, windows[i]);
        }
        // The round trip makes sure the windows are there before the pointer moves.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        RunSteps([&](Seen* seen) {
            // A bounded wait: poll until an event arrives.
            for (int tries = 0; tries < 500; ++tries) {
                if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                    const auto* e = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
                    *seen = {e->response_type & 0x7F, e->event == windows[1] ? 1 : (e->event == windows[0] ? 0 : -1),
                             e->detail, e->event_x, e->event_y};
                    std::free(event);
                    return true;
                }
                struct timespec pause = {0, 10 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            return false;
        });
        return;
    }

    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    ASSERT_FALSE(answer.screens.empty());
    const std::uint32_t windows[2] = {answer.idBase | 1, answer.idBase | 2};
    for (int i = 0; i < 2; ++i) {
        Bytes create = client->Request(1, 9);
        client->Put32(create, 4, windows[i]);
        client->Put32(create, 8, answer.screens[0].root);
        client->Put16(create, 12, static_cast<std::uint16_t>(20 + 50 * i));
        client->Put16(create, 14, static_cast<std::uint16_t>(20 + 50 * i));
        client->Put16(create, 16, 100);
        client->Put16(create, 18, 100);
        client->Put16(create, 22, 1);  // InputOutput
        client->Put32(create, 28, 0x800);  // the event mask
        client->Put32(create, 32, CrossingAndMotion);
        ASSERT_TRUE(client->Write(create));
        Bytes map = client->Request(8, 2);
        client->Put32(map, 4, windows[i]);
        ASSERT_TRUE(client->Write(map));
    }
    Bytes reply;
    ASSERT_TRUE(client->Write(client->Request(43, 1)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    RunSteps([&](Seen* seen) {
        Bytes event;
        if (!client->ReadAnswer(&event))
            return false;
        const std::uint32_t window = client->Get32(event, 12);
        *seen = {event[0] & 0x7F, window == windows[1] ? 1 : (window == windows[0] ? 0 : -1), event[1],
                 static_cast<std::int16_t>(client->Get16(event, 24)),
                 static_cast<std::int16_t>(client->Get16(event, 26))};
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Clients, PointerWire, ::testing::Values('x', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return info.param == 'x' ? std::string("Xcb") : std::string("MsbFirst");
                         });

}  // namespace
}  // namespace wire
