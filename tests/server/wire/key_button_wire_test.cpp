// Keys and buttons pressed on the desktop over the server's window reach the X client under
// the pointer: xev prints them as the protocol has them, and clients of both byte orders that
// selected key and button events receive the same events in their own order.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/desktop_input_fixture.h"
#include "tests/server/wire/xev_records.h"
#include "tests/server/wire/xcb_client.h"
#include "tests/support/background_client.h"

namespace wire {
namespace {

using ovx::test::BackgroundClient;

// Injects mouse and key actions through MoveMouse and Deskctl and checks what X clients report,
// first as text printed by xev, then as events decoded by an xcb client and by a raw client that
// reads most significant byte first. In each case the window must be up before the input starts,
// because earlier input would not reach it. Events are then gathered until the expected number has
// come or waiting ends, and compared in order. Windows sit at 20,20 and the first pointer position
// is 60,60, which fixes the coordinates.
constexpr int KeyPress = 2, KeyRelease = 3, ButtonPress = 4, ButtonRelease = 5;
// Press and release of keys and of buttons. Motion is not selected, so moving the pointer adds
// nothing to the compared list.
constexpr std::uint32_t KeyAndButtonMasks = 0x1 | 0x2 | 0x4 | 0x8;
constexpr int KeyA = 37, ShiftL = 49;

class XevInput : public DesktopInputTest {};

TEST_F(XevInput, ClicksDragsAndKeysArePrintedInItsWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartTestServer());
    // stdbuf makes xev flush after each line; writing to a pipe it would otherwise hold its output
    // in a block buffer, and the polling below would not see it in time.
    BackgroundClient xev(server->Display(), "stdbuf -oL xev -geometry 200x200+20+20");
    ASSERT_TRUE(xev.Started());
    // Its window is up once it was exposed.
    const auto mapped = [&] { return xev.Output().find("Expose event") != std::string::npos; };
    // Gives up after 500 waits of 10 ms, about five seconds.
    for (int tries = 0; tries < 500 && !mapped(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(mapped()) << xev.Output();
    std::regex windowLine("window (0x[0-9a-f]+)");
    std::smatch match;
    const std::string early = xev.Output();
    ASSERT_TRUE(std::regex_search(early, match, windowLine)) << early;
    // The trailing comma closes the id, so a longer id that begins with the same digits does not
    // match.
    const std::string window = "window " + match[1].str() + ",";

    MoveMouse(60, 60);
    (void)Deskctl("mouse click left");
    (void)Deskctl("mouse down left");
    MoveMouse(80, 70);
    (void)Deskctl("mouse up left");
    (void)Deskctl("key tap A");
    (void)Deskctl("key down LShift");
    (void)Deskctl("key tap A");
    (void)Deskctl("key up LShift");
    // The script releases three keys, A, A and Shift, and Shift's release is its last action, so
    // three KeyRelease records mean that everything before them was printed too.
    const auto done = [&] { return Only(XevRecords(xev.Output()), {"KeyRelease"}).size() >= 3; };
    for (int tries = 0; tries < 500 && !done(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string output = xev.Output();
    const std::vector<XevRecord> records = XevRecords(output);

    const std::vector<XevRecord> buttons = Only(records, {"ButtonPress", "ButtonRelease"});
    // Two from the click and two from the drag, so even places are presses and odd ones releases.
    ASSERT_EQ(buttons.size(), 4u) << output;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(buttons[i].text);
        EXPECT_EQ(buttons[i].name, i % 2 == 0 ? "ButtonPress" : "ButtonRelease");
        EXPECT_TRUE(Has(buttons[i], window));
        EXPECT_TRUE(Has(buttons[i], "button 1,"));
        // An event's state is the one just before it: a press does not yet show its own button,
        // and the release still shows button 1 as 0x100.
        EXPECT_TRUE(Has(buttons[i], i % 2 == 0 ? "state 0x0," : "state 0x100,"));
    }
    EXPECT_TRUE(Has(buttons[0], "root:(60,60)"));
    EXPECT_TRUE(Has(buttons[3], "root:(80,70)"));
    // The drag moved with button 1 down.
    bool dragged = false;
    // One matching motion is enough, as the number of steps reported along a drag is not fixed.
    for (const XevRecord& motion : Only(records, {"MotionNotify"}))
        dragged = dragged || (Has(motion, "state 0x100,") && Has(motion, "root:(80,70)"));
    EXPECT_TRUE(dragged) << output;

    const std::vector<XevRecord> keys = Only(records, {"KeyPress", "KeyRelease"});
    ASSERT_EQ(keys.size(), 6u) << output;
    // The same rule applies to Shift: its own press has state 0x0 and its release 0x1. Between
    // them key code 37 stays the same while its keysym turns from 0x61 to 0x41.
    const char* const expected[][2] = {
        {"KeyPress", "state 0x0, keycode 37 (keysym 0x61, a)"},
        {"KeyRelease", "state 0x0, keycode 37 (keysym 0x61, a)"},
        {"KeyPress", "state 0x0, keycode 49 (keysym 0xffe1, Shift_L)"},
        {"KeyPress", "state 0x1, keycode 37 (keysym 0x41, A)"},
        {"KeyRelease", "state 0x1, keycode 37 (keysym 0x41, A)"},
        {"KeyRelease", "state 0x1, keycode 49 (keysym 0xffe1, Shift_L)"},
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].text);
        EXPECT_EQ(keys[i].name, expected[i][0]);
        EXPECT_TRUE(Has(keys[i], expected[i][1]));
        EXPECT_TRUE(Has(keys[i], window));
    }
}

// One key or button event as the client decoded it.
struct Seen {
    int type;
    // The button number for button events, the key code for key events.
    int detail;
    int state;
    // Relative to the window that got the event, not to the root.
    int x;
    int y;
    bool operator==(const Seen&) const = default;
};

// Names the fields in failure messages, where googletest would otherwise print the struct as raw
// bytes.
std::string Describe(const Seen& s)
{
    return std::to_string(s.type) + " detail " + std::to_string(s.detail) + " state " + std::to_string(s.state) +
           " at " + std::to_string(s.x) + "," + std::to_string(s.y);
}

// With the pointer at 60,60 in a window at 20,20: a click, a tap of A, and A with Shift.
const std::vector<Seen>& ExpectedEvents()
{
    // 60 - 20 = 40 gives both coordinates. States are those before each event: 0x100 on the
    // button's release, 1 while Shift is down, its own release included.
    static const std::vector<Seen> events = {
        {ButtonPress, 1, 0, 40, 40},   {ButtonRelease, 1, 0x100, 40, 40}, {KeyPress, KeyA, 0, 40, 40},
        {KeyRelease, KeyA, 0, 40, 40}, {KeyPress, ShiftL, 0, 40, 40},     {KeyPress, KeyA, 1, 40, 40},
        {KeyRelease, KeyA, 1, 40, 40}, {KeyRelease, ShiftL, 1, 40, 40},
    };
    return events;
}

// The parameter picks the client: 'x' connects through xcb, and another value is the byte order of
// a raw connection.
class KeyButtonWire : public DesktopInputTest, public ::testing::WithParamInterface<char> {
protected:
    // Call only once the window is known to be mapped. The pointer moves first because both clicks
    // and keys go to the window under it.
    void Act()
    {
        MoveMouse(60, 60);
        for (const char* command : {"mouse click left", "key tap A", "key down LShift", "key tap A", "key up LShift"})
            (void)Deskctl(command);
    }
};

TEST_P(KeyButtonWire, SelectedKeyAndButtonEventsArriveInTheClientsOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartTestServer());
    std::vector<Seen> seen;
    if (GetParam() == 'x') {
        XcbClient xcb;
        ASSERT_TRUE(xcb.Connect(server->Display()));
        xcb_connection_t* connection = xcb.connection;
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t mask[] = {KeyAndButtonMasks};
        xcb_create_window(connection, 0, window, xcb.screen->root, 20, 20, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          0, XCB_CW_EVENT_MASK, mask);
        xcb_map_window(connection, window);
        // Only the round trip matters, not the focus: requests are handled in order, so the reply
        // shows that the window was created and mapped before Act runs.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        Act();
        // An event uses up a try without sleeping, so the limit stays near five seconds and leaves
        // ample room for eight events.
        for (int tries = 0; tries < 500 && seen.size() < ExpectedEvents().size(); ++tries) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // Core key and button events share one layout, so the key press struct reads all
                // four types.
                const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
                EXPECT_EQ(e->event, window);
                // Drops the sent bit, leaving the bare event type.
                seen.push_back({e->response_type & 0x7F, e->detail, e->state, e->event_x, e->event_y});
                std::free(event);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        SetupAnswer answer;
        auto client = Connected(GetParam(), &answer);
        ASSERT_FALSE(answer.screens.empty());
        const std::uint32_t window = answer.idBase | 1;
        // CreateWindow is eight units of fixed fields and one for the single value, the event mask
        // at byte 32.
        Bytes create = client->Request(1, 9);
        client->Put32(create, 4, window);
        client->Put32(create, 8, answer.screens[0].root);
        client->Put16(create, 12, 20);
        client->Put16(create, 14, 20);
        client->Put16(create, 16, 100);
        client->Put16(create, 18, 100);
        client->Put16(create, 22, 1);  // InputOutput
        client->Put32(create, 28, 0x800);  // the event mask
        client->Put32(create, 32, KeyAndButtonMasks);
        ASSERT_TRUE(client->Write(create));
        Bytes map = client->Request(8, 2);
        client->Put32(map, 4, window);
        ASSERT_TRUE(client->Write(map));
        Bytes reply;
        // The same round trip as in the xcb branch, with GetInputFocus written by hand.
        ASSERT_TRUE(client->Write(client->Request(43, 1)));
        ASSERT_TRUE(client->ReadAnswer(&reply));
        ASSERT_EQ(reply[0], 1);
        Act();
        // A failed read ends the loop, and the size check below then reports the missing events.
        while (seen.size() < ExpectedEvents().size()) {
            Bytes event;
            if (!client->ReadAnswer(&event))
                break;
            EXPECT_EQ(client->Get32(event, 12), window);
            // Core event layout: state at byte 28, event-x at 24 and event-y at 26. The casts
            // restore the sign, as these coordinates are signed 16-bit values.
            seen.push_back({event[0] & 0x7F, event[1], client->Get16(event, 28),
                            static_cast<std::int16_t>(client->Get16(event, 24)),
                            static_cast<std::int16_t>(client->Get16(event, 26))});
        }
    }
    // Stops on a wrong count, so the loop below cannot index past the expected list.
    ASSERT_EQ(seen.size(), ExpectedEvents().size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], ExpectedEvents()[i]) << Describe(seen[i]);
}

INSTANTIATE_TEST_SUITE_P(Clients, KeyButtonWire, ::testing::Values('x', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // Readable suffixes for the test names in place of an index.
                             return info.param == 'x' ? std::string("Xcb") : std::string("MsbFirst");
                         });

}  // namespace
}  // namespace wire
