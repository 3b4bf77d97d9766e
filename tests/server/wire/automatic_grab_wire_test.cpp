// The automatic grab a ButtonPress starts, as clients of both byte orders see it on the
// server: pressed over window A, moved over window B and released there, the motion and the
// release are reported on A in A's coordinates, and B hears of the pointer only when the grab
// ends, with an EnterNotify of mode Ungrab.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/protocol/events.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "tests/server/wire/desktop_input_fixture.h"
#include "tests/server/wire/xcb_client.h"

namespace wire {
namespace {

// Drives the real server with fake mouse input and compares the pointer events a client receives
// with the ones an automatic grab should produce. The parameter picks the client: xcb for 'x',
// otherwise a hand-encoded connection in the given byte order. Each branch creates windows A and
// B, makes a round trip so that they exist, calls Act to move the mouse, and collects pointer
// events into a list of Seen until the Ungrab EnterNotify on B arrives or waiting ends. Check then
// judges that list in the same way for both clients, so the branches differ in transport and
// decoding, not in what they expect.
constexpr std::uint32_t Selected = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                   LeaveWindowMask;
// A at 20,20 and B at 140,20, 100 x 100 each.
constexpr int AX = 20, BX = 140, Top = 20, Side = 100;

// A pointer event as the client decoded it: type, event window, event position and, for
// crossing events, the mode.
struct Seen {
    // The core event code with the SendEvent bit already removed, so it compares directly with
    // ButtonPress, MotionNotify and the others.
    int type;
    std::uint32_t window;
    int x;
    int y;
    // Taken from byte 30 of every recorded event. It is a crossing mode just for EnterNotify and
    // LeaveNotify; in button and motion events that byte has another meaning, so test the type
    // before trusting it.
    int mode;
};

std::string Describe(const std::vector<Seen>& events)
{
    std::string text;
    for (const Seen& s : events)
        text += std::to_string(s.type) + " on " + std::to_string(s.window) + " at " + std::to_string(s.x) + "," +
                std::to_string(s.y) + " mode " + std::to_string(s.mode) + "\n";
    return text;
}

bool IsUngrabEnter(const Seen& s, std::uint32_t window)
{
    // The type is tested along with the mode because byte 30 of a button or motion event could
    // happen to equal NotifyUngrab.
    return s.type == EnterNotify && s.window == window && s.mode == NotifyUngrab;
}

class AutomaticGrabWire : public DesktopInputTest, public ::testing::WithParamInterface<char> {
protected:
    void Act()
    {
        // The press must land inside A: 60,60 on the root is 40,40 in A, which spans 20 to 119 on
        // both axes.
        MoveMouse(AX + 40, Top + 40);
        (void)Deskctl("mouse down left");
        // The first move takes the pointer out of A with the button still down; the second, to
        // 190,70 on the root, is the position that Check expects in both the last motion and the
        // release.
        MoveMouse(BX + 40, Top + 40);
        MoveMouse(BX + 50, Top + 50);
        (void)Deskctl("mouse up left");
    }

    // What happened from the press on: the motion and the release on A in its coordinates,
    // nothing on B until the Ungrab EnterNotify, which comes after the release.
    void Check(const std::vector<Seen>& all, std::uint32_t a, std::uint32_t b)
    {
        // Events before the press, such as the EnterNotify from moving onto A, are outside the
        // grab and are skipped.
        std::size_t press = 0;
        while (press < all.size() && all[press].type != ButtonPress)
            ++press;
        // Without a press the iterator arithmetic below would step past the end of the list, so
        // the check stops here.
        ASSERT_LT(press, all.size()) << Describe(all);
        EXPECT_EQ(all[press].window, a);
        const std::vector<Seen> after(all.begin() + static_cast<std::ptrdiff_t>(press) + 1, all.end());
        int release = -1;
        int lastMotion = -1;
        int ungrabEnter = -1;
        for (int i = 0; i < static_cast<int>(after.size()); ++i) {
            const Seen& s = after[static_cast<std::size_t>(i)];
            // Motion after the release no longer belongs to the grab, so it must not replace the
            // last grabbed motion. Taking the last one also makes the result independent of how
            // many motion events the moves produce.
            if (s.type == MotionNotify && release < 0)
                lastMotion = i;
            if (s.type == ButtonRelease)
                release = i;
            if (IsUngrabEnter(s, b))
                ungrabEnter = i;
            // B selected the same events as A, so its silence here comes from the grab and not
            // from a missing event mask.
            if (s.window == b && !IsUngrabEnter(s, b))
                ADD_FAILURE() << "B heard of the pointer under the grab:\n" << Describe(after);
        }
        ASSERT_GE(lastMotion, 0) << Describe(after);
        ASSERT_GE(release, 0) << Describe(after);
        // Fails both when the EnterNotify is missing, since -1 is below any valid index, and when
        // it came before the release.
        ASSERT_GT(ungrabEnter, release) << Describe(after);
        for (int i : {lastMotion, release}) {
            const Seen& s = after[static_cast<std::size_t>(i)];
            EXPECT_EQ(s.window, a) << Describe(after);
            // A's coordinates run past its own edge during the grab: 190 - 20 gives x 170 in a
            // window 100 wide, and 70 - 20 gives y 50. B's coordinates would have been 50,50.
            EXPECT_EQ(s.x, BX + 50 - AX) << Describe(after);
            EXPECT_EQ(s.y, Top + 50 - Top) << Describe(after);
        }
    }
};

TEST_P(AutomaticGrabWire, MotionAndReleaseOverAnotherWindowGoToThePressedOne)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktopServer());
    std::vector<Seen> seen;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Looks at the newest event alone, so it has to be asked after each append. It captures b by
    // reference because the window ids are assigned later.
    const auto done = [&] { return !seen.empty() && IsUngrabEnter(seen.back(), b); };
    if (GetParam() == 'x') {
        XcbClient xcb;
        ASSERT_TRUE(xcb.Connect(server->Display()));
        xcb_connection_t* connection = xcb.connection;
        const std::uint32_t mask[] = {Selected};
        // The pairs hold pointers to a and b, so the ids generated in the loop end up in the
        // variables that done and Check read.
        for (auto [window, x] : {std::pair{&a, AX}, std::pair{&b, BX}}) {
            *window = xcb_generate_id(connection);
            xcb_create_window(connection, 0, *window, xcb.screen->root, static_cast<std::int16_t>(x), Top, Side, Side,
                              0, XCB_WINDOW_CLASS_INPUT_OUTPUT, 0, XCB_CW_EVENT_MASK, mask);
            xcb_map_window(connection, *window);
        }
        // Waiting for a reply flushes the requests and proves the server has handled them. The
        // mouse does not go through this connection, so without the round trip the press could
        // happen before the windows are mapped.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        Act();
        // Each try either takes one event or sleeps 10 ms, which bounds the wait at about five
        // seconds. On a timeout the loop just ends and Check fails with the events listed.
        for (int tries = 0; tries < 500 && !done(); ++tries) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                std::uint8_t bytes[32];
                std::memcpy(bytes, event, sizeof bytes);
                std::free(event);
                std::uint32_t window = 0;
                std::int16_t x = 0;
                std::int16_t y = 0;
                // An xcb connection uses the host's byte order, so the fields can be copied out as
                // they lie: event window at 12, event x at 24, event y at 26.
                std::memcpy(&window, bytes + 12, 4);
                std::memcpy(&x, bytes + 24, 2);
                std::memcpy(&y, bytes + 26, 2);
                const int type = bytes[0] & 0x7F;
                // The core codes from ButtonPress to LeaveNotify are consecutive, 4 to 8, so the
                // range takes buttons, motion and crossings and drops errors and the rest.
                if (type >= ButtonPress && type <= LeaveNotify)
                    seen.push_back({type, window, x, y, bytes[30]});
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        SetupAnswer answer;
        auto client = Connected(GetParam(), &answer);
        ASSERT_FALSE(answer.screens.empty());
        a = answer.idBase | 1;
        b = answer.idBase | 2;
        for (auto [window, x] : {std::pair{a, AX}, std::pair{b, BX}}) {
            // Nine units are 36 bytes: 32 fixed bytes and one value, the event mask at offset 32
            // that the CWEventMask bit announces.
            Bytes create = client->Request(CreateWindowOpcode, 9);
            client->Put32(create, 4, window);
            client->Put32(create, 8, answer.screens[0].root);
            client->Put16(create, 12, static_cast<std::uint16_t>(x));
            client->Put16(create, 14, Top);
            client->Put16(create, 16, Side);
            client->Put16(create, 18, Side);
            client->Put16(create, 22, InputOutput);
            client->Put32(create, 28, CWEventMask);
            client->Put32(create, 32, Selected);
            ASSERT_TRUE(client->Write(create));
            Bytes map = client->Request(MapWindowOpcode, 2);
            client->Put32(map, 4, window);
            ASSERT_TRUE(client->Write(map));
        }
        Bytes reply;
        ASSERT_TRUE(client->Write(client->Request(GetInputFocusOpcode, 1)));
        ASSERT_TRUE(client->ReadAnswer(&reply));
        // An error from CreateWindow or MapWindow would be read before this reply and start with
        // 0, so the check also covers the requests above.
        ASSERT_EQ(reply[0], 1);
        Act();
        while (!done()) {
            Bytes event;
            if (!client->ReadAnswer(&event))
                break;
            const int type = event[0] & 0x7F;
            if (type >= ButtonPress && type <= LeaveNotify)
                seen.push_back({type, client->Get32(event, 12), static_cast<std::int16_t>(client->Get16(event, 24)),
                                static_cast<std::int16_t>(client->Get16(event, 26)), event[30]});
        }
    }
    Check(seen, a, b);
}

// 'x' is no byte order but the mark for the xcb branch; 'B' is passed on to Connected as the order
// of the raw client.
INSTANTIATE_TEST_SUITE_P(Clients, AutomaticGrabWire, ::testing::Values('x', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return info.param == 'x' ? std::string("Xcb") : std::string("MsbFirst");
                         });

}  // namespace
}  // namespace wire
