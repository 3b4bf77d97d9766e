// The screen saver as the desktop shows it: with blanking off, "xset s activate" covers the
// screen with the root's background and a logo; "xset s reset" or a move of the mouse takes
// it away again.

#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

constexpr std::uint32_t Black = 0x000000, White = 0xFFFFFF, Red = 0xFF0000, Blue = 0x0000FF;

class SaverSnapshot : public EndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
        // The open connection keeps the server from resetting when the tools leave, and holds
        // a red window the saver must hide.
        xcb_connection_t* connection = Connect();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_colormap_t colormap = screen->default_colormap;
        xcb_alloc_color_reply_t* red =
            xcb_alloc_color_reply(connection, xcb_alloc_color(connection, colormap, 0xFFFF, 0, 0), nullptr);
        ASSERT_NE(red, nullptr);
        const std::uint32_t values[] = {red->pixel};
        std::free(red);
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 50, 50, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        Xset("s noblank");
        const ToolOutput root = Tool("xsetroot -solid blue");
        ASSERT_EQ(root.status, 0) << root.text;
        const Picture shown = SnapshotWhen([&](const Picture& p) { return Count(p, Red) == 120 * 80; });
        ASSERT_EQ(Count(shown, Red), 120 * 80);
    }

    void Xset(const std::string& arguments)
    {
        const ToolOutput output = Tool("xset " + arguments);
        EXPECT_EQ(output.status, 0) << arguments << ": " << output.text;
    }

    // Pixels of the colour in the server window's client area.
    int Count(const Picture& picture, std::uint32_t colour) const
    {
        int count = 0;
        for (int y = client.y; y < client.y + client.height; ++y)
            for (int x = client.x; x < client.x + client.width; ++x)
                count += picture.At(x, y) == colour;
        return count;
    }

    // The saver's picture: the root's blue and the logo in black or white, nothing else.
    void ExpectSaverShows()
    {
        const Picture saver = SnapshotWhen([&](const Picture& p) { return Count(p, Red) == 0; });
        EXPECT_EQ(Count(saver, Red), 0) << "the window still shows";
        const int logo = Count(saver, Black) + Count(saver, White);
        EXPECT_GT(logo, 0) << "no logo";
        EXPECT_EQ(Count(saver, Blue) + logo, client.width * client.height);
    }

    void ExpectWindowBack()
    {
        const Picture back = SnapshotWhen([&](const Picture& p) { return Count(p, Red) == 120 * 80; });
        EXPECT_EQ(Count(back, Red), 120 * 80) << "the saver still shows";
    }

    Area client;
};

TEST_F(SaverSnapshot, ActivateShowsTheRootBackgroundAndALogoAndResetRemovesThem)
{
    Xset("s activate");
    ExpectSaverShows();
    Xset("s reset");
    ExpectWindowBack();
}

TEST_F(SaverSnapshot, AMouseMoveRemovesTheSaver)
{
    Xset("s activate");
    ExpectSaverShows();
    const ToolOutput moved = Deskctl(server->ControlSocket(), "mouse move " + std::to_string(client.x + 300) + " " +
                                                                  std::to_string(client.y + 300));
    ASSERT_EQ(moved.status, 0) << moved.text;
    ExpectWindowBack();
}

}  // namespace
}  // namespace e2e
