// A root larger than the main window: the scroll bars and the resize box on the desktop, the
// view moved by them and by panning, and clients drawn where the view shows them.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// Drives the scroll bars of a server whose root does not fit its window, and compares the
// positions they report with arithmetic on the measured view. Start launches the server with the
// large root and records the client area; Child then finds a bar in the window list, and Position
// works it through its handle and reads where it ended up. The view's size is taken from where the
// bars lie, so the expected values follow the real window. Tests that depend on time switch to a
// manual clock first, and the last test uses the server's default root.
constexpr std::uint32_t Black = 0x000000, White = 0xFFFFFF, Grey = 0xC0C0C0;
constexpr int RootWidth = 1920, RootHeight = 1440;

// A child window as the window list describes it. An empty handle means that no line had the text
// looked for.
struct Bar {
    std::string handle;
    int x = 0, y = 0, width = 0, height = 0;  // on the desktop
    bool visible = false;
};

class LargeRoot : public EndToEnd {
protected:
    // Set configurationWidth before the call, as it is read here. The assertion leaves only this
    // function when it fails; a test that must not go on has to check for the failure itself.
    void Start(std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        configuration.emplace_back("RootWindowWidth", std::to_string(configurationWidth));
        configuration.emplace_back("RootWindowHeight", std::to_string(RootHeight));
        StartServer(std::move(configuration));
        ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
    }

    std::vector<std::string> Control(const std::string& command) const
    {
        return ovx::test::ControlLines(*server, command);
    }

    // The child window of that text, from the window list.
    Bar Child(const std::string& text) const
    {
        Bar bar;
        for (const std::string& line : Control("windows")) {
            // The closing quote is part of the match, so the whole text has to be equal. That is
            // how a single blank can name the resize box.
            if (line.find(" text=\"" + text + "\"") == std::string::npos)
                continue;
            bar.handle = line.substr(0, line.find(' '));
            int right = 0, bottom = 0;
            const std::size_t at = line.find(" window=");
            // The list gives left, top, right and bottom, so the size is a difference:
            // 100,50,116,450 is 16 wide and 400 high. With fewer than four numbers read, width and
            // height stay 0.
            if (at != std::string::npos &&
                std::sscanf(line.c_str() + at, " window=%d,%d,%d,%d", &bar.x, &bar.y, &right, &bottom) == 4) {
                bar.width = right - bar.x;
                bar.height = bottom - bar.y;
            }
            bar.visible = line.find(" visible=1") != std::string::npos;
        }
        return bar;
    }

    // The bar's position, from `scrollbar`; -1 when it gave none.
    int Position(const Bar& bar, const std::string& action = "") const
    {
        // Without an action this only asks. With one, the bar is moved and the new position comes
        // from the same reply.
        for (const std::string& line : Control("scrollbar " + bar.handle + (action.empty() ? "" : " " + action))) {
            const std::size_t at = line.find(" position=");
            // 10 is the length of " position=", so the number is read from just behind it.
            if (at != std::string::npos)
                return std::atoi(line.c_str() + at + 10);
        }
        return -1;
    }

    // Sent after commands whose effect is read next, such as a mouse move or a clock step.
    void Idle() const { Control("idle"); }

    Area client;
    int configurationWidth = RootWidth;
};

TEST_F(LargeRoot, BarsShowAndMoveTheViewOverTheWholeRoot)
{
    Start();
    const ToolOutput info = Tool("xdpyinfo");
    EXPECT_NE(info.text.find("dimensions:    1920x1440 pixels"), std::string::npos) << info.text;
    const Bar horizontal = Child("hScroll");
    const Bar vertical = Child("vScroll");
    const Bar resize = Child(" ");
    ASSERT_FALSE(horizontal.handle.empty());
    ASSERT_FALSE(vertical.handle.empty());
    EXPECT_TRUE(horizontal.visible);
    EXPECT_TRUE(vertical.visible);
    EXPECT_TRUE(resize.visible);
    // The view: the client area less the bars, which lie inside it at the bottom and the right.
    const int viewWidth = vertical.x - client.x;
    const int viewHeight = horizontal.y - client.y;
    EXPECT_EQ(viewWidth, client.width - 16);
    EXPECT_EQ(viewHeight, client.height - 16);
    const std::vector<std::string> state = Control("scrollbar " + horizontal.handle);
    ASSERT_EQ(state.size(), 1u);
    // The last position puts the root's far edge at the view's far edge, so the range ends at root
    // less view: a view 1200 wide gives 0..720.
    EXPECT_EQ(state[0], "range=0.." + std::to_string(RootWidth - viewWidth) + " position=0 visible=1");

    // The bars are painted in the system colours: the grey shaft, a black arrow.
    Picture picture;
    Idle();
    ASSERT_TRUE(Snapshot(&picture));
    EXPECT_EQ(picture.At(horizontal.x + horizontal.width / 2, horizontal.y + horizontal.height / 2), Grey);
    // One black pixel in the first 17 along the bar's middle is enough, so the arrow's exact shape
    // is left open.
    bool arrow = false;
    for (int x = horizontal.x; x < horizontal.x + 17; ++x)
        arrow = arrow || picture.At(x, horizontal.y + horizontal.height / 2) == Black;
    EXPECT_TRUE(arrow);

    // Far off the view at first.
    Connect();
    // At 1700,1300 the logo still fits in the 1920x1440 root but starts outside the view, so it
    // can be seen only once both bars have moved.
    BackgroundClient logo(server->Display(), "xlogo -fg black -bg white -geometry 100x100+1700+1300");
    const xcb_window_t logoWindow = WaitForTopLevel("xlogo");
    ASSERT_NE(logoWindow, 0u) << logo.Output();
    Area area;
    ASSERT_TRUE(InsideOnRoot(logoWindow, &area));

    // Dragged to both ends: the root's last column and row are in view.
    EXPECT_EQ(Position(horizontal, "drag " + std::to_string(RootWidth - viewWidth)), RootWidth - viewWidth);
    EXPECT_EQ(Position(vertical, "drag " + std::to_string(RootHeight - viewHeight)), RootHeight - viewHeight)
        << ::testing::PrintToString(
               Control("scrollbar " + vertical.handle + " drag " + std::to_string(RootHeight - viewHeight)));
    const int offsetX = RootWidth - viewWidth;
    const int offsetY = RootHeight - viewHeight;
    // Turns a root position into a desktop one: the scrolled distance comes off, the client area's
    // corner goes on. With an offset of 720, root column 1750 lies 1030 right of the client's left
    // edge.
    const auto shown = [&](const Picture& p, int rootX, int rootY) {
        return p.At(client.x + rootX - offsetX, client.y + rootY - offsetY);
    };
    // Two points tell a drawn logo from a plain area. In a 100x100 window they are 30,25 on the
    // broad black stroke and 50,8 in the white gap at the top.
    const Picture drawn = SnapshotWhen([&](const Picture& p) {
        return shown(p, area.x + area.width * 3 / 10, area.y + area.height / 4) == Black &&
               shown(p, area.x + area.width / 2, area.y + area.height / 12) == White;
    });
    EXPECT_EQ(shown(drawn, area.x + area.width * 3 / 10, area.y + area.height / 4), Black);
    EXPECT_EQ(shown(drawn, area.x + area.width / 2, area.y + area.height / 12), White);

    EXPECT_EQ(Position(horizontal, "drag 0"), 0);
    EXPECT_EQ(Position(vertical, "drag 0"), 0);
}

TEST_F(LargeRoot, LinesAreATenthOfTheRootAndPagesTheView)
{
    configurationWidth = 4000;
    Start();
    const Bar horizontal = Child("hScroll");
    const Bar vertical = Child("vScroll");
    ASSERT_FALSE(horizontal.handle.empty());
    const int viewWidth = vertical.x - client.x;
    // A line is 4000 / 10 = 400. The four clicks go 0, 400, 400 plus a view, one view, 0, so both
    // step sizes are checked in both directions.
    EXPECT_EQ(Position(horizontal, "click line-down"), 400);
    EXPECT_EQ(Position(horizontal, "click page-down"), 400 + viewWidth);
    EXPECT_EQ(Position(horizontal, "click line-up"), viewWidth);
    EXPECT_EQ(Position(horizontal, "click page-up"), 0);
    // The vertical step follows the root's height, 1440 / 10 = 144, and is not affected by the
    // wider root.
    EXPECT_EQ(Position(vertical, "click line-down"), RootHeight / 10);
    // A private command pans a line too.
    Control("send class:PernockXserver 0x111 30025 0");
    EXPECT_EQ(Position(horizontal), 400);
    // This command brings both bars to 0, the horizontal one from 400 and the vertical one from
    // the 144 left by the click above. It is more than the first command undone.
    Control("send class:PernockXserver 0x111 30029 0");
    EXPECT_EQ(Position(horizontal), 0);
    EXPECT_EQ(Position(vertical), 0);
}

TEST_F(LargeRoot, TheMouseAtAnEdgePansALineEachInterval)
{
    configurationWidth = 4000;
    const int line = configurationWidth / 10;
    Start();
    // Start's assertion returned only from Start, so the test has to stop here itself if the
    // server or its client area is missing.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const Bar horizontal = Child("hScroll");
    const Bar vertical = Child("vScroll");
    ASSERT_FALSE(horizontal.handle.empty());
    // From here time passes only by "clock advance", so the number of intervals is exact and does
    // not depend on the machine's speed.
    Control("clock manual");
    // Half way down the view, away from the top and bottom edges, so only the right edge can take
    // effect.
    const int y = client.y + (horizontal.y - client.y) / 2;
    Control("mouse move " + std::to_string(vertical.x - 5) + " " + std::to_string(y));
    Idle();
    // Reaching the edge does not pan by itself; an interval has to pass first.
    EXPECT_EQ(Position(horizontal), 0);
    // Each 250 ms adds one line of 400: 400, 800, 1200.
    for (int step = 1; step <= 3; ++step) {
        Control("clock advance 250");
        Idle();
        EXPECT_EQ(Position(horizontal), step * line) << step;
    }
    // Out of the zone: the panning stops.
    Control("mouse move " + std::to_string(client.x + 300) + " " + std::to_string(y));
    // 1000 ms is four intervals, so a pan that had not stopped would show clearly in the position.
    Control("clock advance 1000");
    Idle();
    EXPECT_EQ(Position(horizontal), 3 * line);
    // A held button stops it too.
    Control("mouse down left");
    Control("mouse move " + std::to_string(vertical.x - 5) + " " + std::to_string(y));
    Control("clock advance 1000");
    Idle();
    EXPECT_EQ(Position(horizontal), 3 * line);
    Control("mouse up left");
    // Into the zone again: it pans.
    Control("mouse move " + std::to_string(vertical.x - 6) + " " + std::to_string(y));
    Control("clock advance 250");
    Idle();
    EXPECT_EQ(Position(horizontal), 4 * line);
    // The main window deactivated, the mouse still in the zone: no more panning.
    Control("send class:PernockXserver 0x6 0 0");
    Control("clock advance 1000");
    Idle();
    EXPECT_EQ(Position(horizontal), 4 * line);
}

TEST_F(LargeRoot, WithoutAllowPanningTheEdgeDoesNothing)
{
    Start({{"AllowPanning", "0"}});
    const Bar horizontal = Child("hScroll");
    const Bar vertical = Child("vScroll");
    Control("clock manual");
    Control("mouse move " + std::to_string(vertical.x - 5) + " " +
            std::to_string(client.y + (horizontal.y - client.y) / 2));
    Control("clock advance 1000");
    Idle();
    EXPECT_EQ(Position(horizontal), 0);
}

TEST_F(LargeRoot, RefreshExposesWhatEachWindowShows)
{
    // The plain server, not Start: the windows at 20,20 and 170,20 lie near the root's corner,
    // where the view can show them whole.
    StartServer();
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 2; ++i) {
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root,
                          static_cast<std::int16_t>(20 + 150 * i), 20, 100, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection, window);
        windows.push_back(window);
    }
    // A round trip: the reply comes only after the server has handled the requests before it, so
    // both windows exist and are mapped when it returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    Control("idle");
    // What mapping gave.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);

    ovx::test::ControlLines(*server, "send class:PernockXserver 0x111 30002 0");
    ovx::test::ControlLines(*server, "idle");
    // Events sent before this reply have been read by the time it arrives, so the polling loop
    // below finds them without waiting.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // Areas are added up, since a window may be exposed in several rectangles. The sum must be
    // exactly 100 * 80 = 8000: a part left out makes it smaller, a part sent twice larger.
    std::vector<long> exposed(windows.size(), 0);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit only marks an event sent by another client; it is masked off before the type
        // is compared.
        if ((event->response_type & 0x7F) == XCB_EXPOSE) {
            const auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (expose->window == windows[i])
                    exposed[i] += long{expose->width} * expose->height;
        }
        std::free(event);
    }
    for (const long area : exposed)
        EXPECT_EQ(area, 100 * 80);
}

}  // namespace
}  // namespace e2e
