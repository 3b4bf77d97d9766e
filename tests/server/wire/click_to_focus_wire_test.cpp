// A click-to-focus window manager's way with the pointer: a synchronous passive grab of the
// button on the root, and AllowEvents ReplayPointer once it has seen the press, so that the
// click still reaches the client's window, once. And a stock xev told about focus and
// mapping changes that other clients make.

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/round_trip.h"
#include "tests/server/wire/wire_fixture.h"
#include "tests/support/background_client.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;

// Plays a window manager and an application against each other, then watches a stock xev react to
// another client. In the first test input is injected through XTEST, and a NoOperation exchange on
// each connection collects the events that client has received. The press must first reach the
// manager alone and, after the replay, the application alone. The second test starts xev in the
// background and polls its printed output, since its text is the only view of what it received.
constexpr int ButtonPress = 4, ButtonRelease = 5, MotionNotify = 6;
constexpr std::uint32_t CWEventMask = 0x800, ButtonPressMask = 0x4;

int Count(const std::vector<Bytes>& answers, int type)
{
    int n = 0;
    // The mask removes the SendEvent bit, so an event sent by a client counts like one from the
    // server.
    for (const Bytes& answer : answers)
        n += (answer[0] & 0x7F) == type ? 1 : 0;
    return n;
}

class ClickToFocusTest : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(ClickToFocusTest, AReplayedClickReachesTheWindowOnce)
{
    StartServer();
    SetupAnswer answer;
    auto application = Connected(GetParam(), &answer);
    SetupAnswer managerAnswer;
    auto manager = Connected(GetParam(), &managerAnswer);
    RawClient& a = *application;
    RawClient& m = *manager;
    const std::uint32_t root = answer.screens.at(0).root;
    const std::uint32_t window = answer.idBase | 1;
    // The window selects presses and nothing else, so the injected motion does not show up among
    // the application's events.
    RunSteps(a, {{"window",
                  CoreRequest(a, "CreateWindow",
                              {{"wid", window},
                               {"parent", root},
                               {"x", 100},
                               {"y", 100},
                               {"width", 100},
                               {"height", 100},
                               {"class", 1},
                               {"value_mask", CWEventMask}},
                              {ButtonPressMask}),
                  0, 0, false},
                 {"map", CoreRequest(a, "MapWindow", {{"window", window}}), 0, 0, false}});
    // Pointer mode 0 is synchronous: the press activates the grab and freezes the pointer until
    // AllowEvents. Keyboard mode 1 leaves the keyboard running. Modifiers 0x8000 is AnyModifier,
    // so the grab does not depend on the keys held.
    RunSteps(m, {{"synchronous GrabButton",
                  CoreRequest(m, "GrabButton",
                              {{"grab_window", root},
                               {"button", 1},
                               {"modifiers", 0x8000},
                               {"event_mask", ButtonPressMask},
                               {"pointer_mode", 0},
                               {"keyboard_mode", 1}}),
                  0, 0, false}});
    ovx::test::ExtensionProtocol xtest;
    ASSERT_TRUE(xtest.Query(a, "xtest"));
    const auto fake = [&](int type, int detail, int x = 0, int y = 0) {
        return xtest.Request(a, "FakeInput",
                             {{"type", static_cast<std::uint32_t>(type)},
                              {"detail", static_cast<std::uint32_t>(detail)},
                              {"rootX", static_cast<std::uint32_t>(x)},
                              {"rootY", static_cast<std::uint32_t>(y)}});
    };
    // The pointer has to be over the window before the press: 150,150 is inside its span of 100 to
    // 199.
    ASSERT_TRUE(a.Write(fake(MotionNotify, 0, 150, 150)));
    ASSERT_TRUE(a.Write(fake(ButtonPress, 1)));
    // The answers must be empty here, which shows that the grab on the root took the press before
    // the window below it.
    EXPECT_TRUE(Exchange(a, CoreRequest(a, "NoOperation")).empty()) << "the press waits for the manager";

    // This exchange also uses up the manager's first press, so the count at the end starts afresh.
    std::vector<Bytes> seen = Exchange(m, CoreRequest(m, "NoOperation"));
    EXPECT_EQ(Count(seen, ButtonPress), 1) << "the manager's grab saw the press";
    // Mode 2 is ReplayPointer: the grab is released and the press is handled again, this time
    // ignoring passive grabs from the root down to the grab window. That is why the manager does
    // not catch it a second time.
    RunSteps(m, {{"ReplayPointer", CoreRequest(m, "AllowEvents", {{"mode", 2}}), 0, 0, false}});
    ASSERT_TRUE(a.Write(fake(ButtonRelease, 1)));
    // Collected after the release as well, so a press delivered twice would show as a count of 2.
    const std::vector<Bytes> clicked = Exchange(a, CoreRequest(a, "NoOperation"));
    EXPECT_EQ(Count(clicked, ButtonPress), 1);
    EXPECT_EQ(Count(Exchange(m, CoreRequest(m, "NoOperation")), ButtonPress), 0);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ClickToFocusTest, ::testing::Values('l', 'B'));

class XevTest : public WireTest {};

TEST_F(XevTest, PrintsTheFocusAnotherClientGivesItAndEachMappingChange)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected('l', &answer);
    RawClient& c = *client;
    ovx::test::BackgroundClient xev(server->Display(), "xev");
    ASSERT_TRUE(xev.Started());
    std::smatch match;
    const std::regex outer("Outer window is (0x[0-9a-f]+)");
    std::string output;
    // Waits up to five seconds, 200 tries of 25 ms. The id alone is not enough: setting the focus
    // to a window that is not viewable is a Match error, so MapNotify must have been printed too.
    for (int attempt = 0; attempt < 200; ++attempt) {
        output = xev.Output();
        if (std::regex_search(output, match, outer) && output.find("MapNotify") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Searches again so that a timeout fails here with the output shown. The match keeps iterators
    // into output, so the id must be read before output is assigned again below.
    ASSERT_TRUE(std::regex_search(output, match, outer)) << output;
    const std::uint32_t window = static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 16));
    RunSteps(c,
             {{"SetInputFocus to xev's window", CoreRequest(c, "SetInputFocus", {{"focus", window}}), 0, 0, false}});
    // Confirms the focus on the server's side first, so that a missing FocusIn later points to
    // event delivery.
    EXPECT_EQ(ReplyOf(c, "GetInputFocus", CoreRequest(c, "GetInputFocus")).at("focus"), window);
    // Changing the keyboard mapping makes the server send MappingNotify to every client, without
    // xev having asked for it.
    EXPECT_EQ(RunClientTool(server->Display(), "xmodmap -e 'keycode 38 = b B'").status, 0);
    // Both texts are awaited together because the two events come from different clients' requests
    // and are printed in xev's own time.
    for (int attempt = 0; attempt < 200; ++attempt) {
        output = xev.Output();
        if (output.find("FocusIn event") != std::string::npos &&
            output.find("MappingNotify event") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(output.find("FocusIn event"), std::string::npos) << output;
    EXPECT_NE(output.find("MappingNotify event"), std::string::npos) << output;
}

}  // namespace
}  // namespace wire
