// Stock clients and a colormap-installing client on the palette and 1-bit displays, as the
// desktop shows them: the clients' colours in their windows, the desktop's own outside, and the
// Windows colours given back when a foreign window takes the focus.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "tests/support/background_client.h"

namespace {

using namespace gdiwire;

constexpr std::uint32_t Black = 0x000000, White = 0xFFFFFF, Red = 0xFF0000, Yellow = 0xFFFF00;

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

class PaletteClients : public DeviceWire {
protected:
    void TearDown() override
    {
        clients.clear();
        DeviceWire::TearDown();
    }

    // Starts the client and finds its viewable top-level by WM_NAME; its inside on the desktop.
    Area StartClient(const std::string& commandLine, const std::string& name)
    {
        clients.push_back(std::make_unique<ovx::test::BackgroundClient>(server->Display(), commandLine));
        for (int attempt = 0; attempt < 200; ++attempt) {
            const xcb_window_t window = ViewableNamed(name);
            if (window != 0)
                return InsideOnDesktop(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << name << " did not show: " << clients.back()->Output();
        return {};
    }

    xcb_window_t ViewableNamed(const std::string& name)
    {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, Screen()->root), nullptr);
        if (tree == nullptr)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree) && found == 0; ++index) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[index], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
                nullptr);
            if (property != nullptr &&
                std::string(static_cast<const char*>(xcb_get_property_value(property)),
                            static_cast<std::size_t>(xcb_get_property_value_length(property))) == name) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[index]),
                                                    nullptr);
                if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    found = children[index];
                std::free(attributes);
            }
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    Area InsideOnDesktop(xcb_window_t window)
    {
        Area area;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        xcb_translate_coordinates_reply_t* origin =
            xcb_translate_coordinates_reply(connection,
                                            xcb_translate_coordinates(connection, window, Screen()->root, 0, 0),
                                            nullptr);
        if (geometry != nullptr && origin != nullptr) {
            int x = 0, y = 0;
            ClientOrigin(&x, &y);
            area = Area{x + origin->dst_x, y + origin->dst_y, geometry->width, geometry->height};
        }
        std::free(geometry);
        std::free(origin);
        return area;
    }

    // Snapshots until the condition holds of one (clients draw after their Expose), a few
    // seconds at most; the last one taken.
    Picture SnapshotWhen(const std::function<bool(const Picture&)>& condition)
    {
        Picture picture;
        for (int attempt = 0; attempt < 60; ++attempt) {
            picture = Snapshot(false);
            if (!picture.pixels.empty() && condition(picture))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return picture;
    }

    // A colour the palette display shows for an X colour: a colour equal to a Windows static
    // one is moved a step off it while the server holds the statics.
    static bool Near(std::uint32_t shown, std::uint32_t wanted)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>(shown >> shift & 0xFF), b = static_cast<int>(wanted >> shift & 0xFF);
            if (a - b > 2 || b - a > 2)
                return false;
        }
        return true;
    }

    // How many pixels of the area's inner part (a margin of a tenth off each side) show the colour.
    static int Count(const Picture& picture, const Area& area, std::uint32_t colour)
    {
        int count = 0;
        for (int y = area.y + area.height / 10; y < area.y + area.height * 9 / 10; ++y)
            for (int x = area.x + area.width / 10; x < area.x + area.width * 9 / 10; ++x)
                count += Near(picture.At(x, y), colour);
        return count;
    }

    // The palette display taking the Windows statics, with a root smaller than the desktop so
    // that the bare desktop shows beside the main window.
    void StartTakingStatics()
    {
        Start(ProfileNamed("pal8"),
              {{"PreserveSystemColors", "0"}, {"RootWindowWidth", "500"}, {"RootWindowHeight", "400"}});
    }

    // The bare desktop, right of and below the main window, and a point of its caption.
    static constexpr int DesktopX = 700, DesktopY = 500, CaptionX = 300, CaptionY = 2;

    // The area shows the background with some strokes of the foreground, and nothing else.
    void ExpectDrawnIn(const Area& area, std::uint32_t foreground, std::uint32_t background, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_GT(area.width, 0);
        const int inner = (area.width * 8 / 10) * (area.height * 8 / 10);
        const Picture picture = SnapshotWhen([&](const Picture& p) {
            return Count(p, area, foreground) > inner / 50 && Count(p, area, background) > inner / 3;
        });
        ASSERT_FALSE(picture.pixels.empty());
        const int strokes = Count(picture, area, foreground), ground = Count(picture, area, background);
        EXPECT_GT(strokes, inner / 50) << std::hex << "foreground 0x" << foreground;
        EXPECT_GT(ground, inner / 3) << std::hex << "background 0x" << background;
        EXPECT_EQ(strokes + ground, inner) << "other colours than the two";
    }

    std::vector<std::unique_ptr<ovx::test::BackgroundClient>> clients;
};

TEST_F(PaletteClients, OnTheMonoDisplayXlogoAndXclockShowBlackOnWhite)
{
    Start(MonoProfile);
    const Area logo = StartClient("xlogo -fg black -bg white -geometry 100x100+20+20", "xlogo");
    const Area clock = StartClient("xclock -norender -geometry 120x120+200+20", "xclock");
    ExpectDrawnIn(logo, Black, White, "xlogo");
    ExpectDrawnIn(clock, Black, White, "xclock");
}

TEST_F(PaletteClients, OnThePaletteDisplayXlogoAndXclockShowTheirColoursAndTheDesktopKeepsItsOwn)
{
    StartTakingStatics();
    const Picture before = Snapshot(false);
    ASSERT_FALSE(before.pixels.empty());
    const Area logo = StartClient("xlogo -fg red -bg yellow -geometry 100x100+20+20", "xlogo");
    const Area clock =
        StartClient("xclock -norender -fg red -bg yellow -hd red -hl red -geometry 120x120+200+20", "xclock");
    ExpectDrawnIn(logo, Red, Yellow, "xlogo");
    ExpectDrawnIn(clock, Red, Yellow, "xclock");

    // The clients' colours sit in cells of their own, above the ten low statics.
    int width = 0, height = 0;
    const std::vector<std::uint32_t> device = DesktopPixels(&width, &height);
    ASSERT_EQ(device.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (const Area& area : {logo, clock})
        for (int y = area.y + area.height / 10; y < area.y + area.height * 9 / 10; ++y)
            for (int x = area.x + area.width / 10; x < area.x + area.width * 9 / 10; ++x) {
                const std::uint32_t cell = device[static_cast<std::size_t>(y) * width + x];
                ASSERT_TRUE(cell >= 10 && cell < 246) << "cell " << cell << " at " << x << "," << y;
            }

    // No client stored into a static entry: the desktop and the frames keep their colours.
    const Picture after = Snapshot(false);
    EXPECT_EQ(after.At(DesktopX, DesktopY), before.At(DesktopX, DesktopY));
    EXPECT_EQ(after.At(CaptionX, CaptionY), before.At(CaptionX, CaptionY));
    EXPECT_NE(after.At(DesktopX, DesktopY), White);
    EXPECT_EQ(TraceText().find("SetBWSystemColors: Repaint desktop in black/white"), std::string::npos);
}

TEST_F(PaletteClients, PixelFiveShowsTheClientsColourUntilAForeignWindowIsClicked)
{
    StartTakingStatics();
    const xcb_visualid_t pseudo = VisualOf(8, XCB_VISUAL_CLASS_PSEUDO_COLOR);
    ASSERT_NE(pseudo, 0u);
    const xcb_colormap_t map = xcb_generate_id(connection);
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_ALL, map, Screen()->root, pseudo);
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {5, map};
    xcb_create_window(connection, 8, window, Screen()->root, 20, 20, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      pseudo, XCB_CW_BACK_PIXEL | XCB_CW_COLORMAP, values);
    xcb_map_window(connection, window);
    xcb_install_colormap(connection, map);
    Sync();
    const Area area = InsideOnDesktop(window);
    ASSERT_GT(area.width, 0);
    const int x = area.x + area.width / 2, y = area.y + area.height / 2;
    auto shownWhen = [&](std::function<bool(std::uint32_t)> condition) {
        return SnapshotWhen([&](const Picture& p) { return condition(p.At(x, y)); }).At(x, y);
    };

    // Until the client stores into it, entry 5 is Windows' own: the default palette's dark magenta.
    constexpr std::uint32_t WindowsColour = 0x800080;
    const std::uint32_t windowsColour = shownWhen([](std::uint32_t rgb) { return rgb == WindowsColour; });
    ASSERT_EQ(windowsColour, WindowsColour);
    const xcb_coloritem_t item = {
        5, 0x1200, 0x3400, 0x5600, XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0};
    xcb_store_colors(connection, map, 1, &item);
    Sync();
    constexpr std::uint32_t ClientColour = 0x123456;
    ASSERT_NE(windowsColour, ClientColour);
    EXPECT_EQ(shownWhen([](std::uint32_t rgb) { return rgb == ClientColour; }), ClientColour);

    // A foreign window away from the client's takes the focus: the Windows colour again.
    ASSERT_FALSE(Control("foreign add rect=300,250,450,350 topmost").empty());
    Control("mouse move 375 300");
    Control("mouse click left");
    EXPECT_EQ(shownWhen([&](std::uint32_t rgb) { return rgb == windowsColour; }), windowsColour);

    // The server active again takes entry 5 back for the client.
    Control("mouse move 250 300");
    Control("mouse click left");
    EXPECT_EQ(shownWhen([](std::uint32_t rgb) { return rgb == ClientColour; }), ClientColour);
}

}  // namespace
