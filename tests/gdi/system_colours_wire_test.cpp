// A palette display that takes the Windows static colours (PreserveSystemColors 0): a client's
// store into a static entry while the server has the focus, the desktop in black and white,
// the entries that stay Windows', and the white pixel moved to 1.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/gdi/device_wire.h"

namespace {

using namespace gdiwire;

constexpr std::uint8_t AllChannels = XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE;

class SystemColours : public DeviceWire {
protected:
    void StartTakingStatics(std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> configuration = {{"PreserveSystemColors", "0"}};
        for (auto& entry : more)
            configuration.push_back(entry);
        Start(ProfileNamed("pal8"), configuration);
    }

    // An AllocAll PseudoColor map, installed.
    xcb_colormap_t InstalledClientMap()
    {
        const xcb_visualid_t pseudo = VisualOf(8, XCB_VISUAL_CLASS_PSEUDO_COLOR);
        const xcb_colormap_t map = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_ALL, map, Screen()->root, pseudo);
        xcb_install_colormap(connection, map);
        Sync();
        return map;
    }

    void Store(xcb_colormap_t map, std::uint32_t pixel, std::uint16_t red, std::uint16_t green, std::uint16_t blue)
    {
        const xcb_coloritem_t item = {pixel, red, green, blue, AllChannels, 0};
        xcb_store_colors(connection, map, 1, &item);
        Sync();
    }

    // The desktop pixel as 0xRRGGBB from the control channel.
    std::uint32_t DesktopRgb(int x, int y)
    {
        for (const std::string& line : Control("pixel " + std::to_string(x) + " " + std::to_string(y))) {
            unsigned rgb = 0;
            if (std::sscanf(line.c_str(), "rgb=0x%x", &rgb) == 1)
                return rgb;
        }
        return 0xFFFFFFFFu;
    }

    // The main window's frame colour once it is the one wanted, or after a few seconds.
    std::uint32_t FrameRgbWhen(std::uint32_t wanted)
    {
        std::uint32_t rgb = DesktopRgb(300, 2);
        for (int attempt = 0; attempt < 40 && rgb != wanted; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Sync();
            rgb = DesktopRgb(300, 2);
        }
        return rgb;
    }

    std::size_t Count(const std::string& text)
    {
        const std::string trace = TraceText();
        std::size_t count = 0;
        for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
            ++count;
        return count;
    }
};

TEST_F(SystemColours, AStoreIntoAStaticEntryTakesTheStaticsAndPaintsTheDesktopBlackAndWhite)
{
    StartTakingStatics();
    // The caption of the main window shows the desktop's own colours.
    const std::uint32_t captionBefore = DesktopRgb(300, 2);
    const xcb_colormap_t map = InstalledClientMap();
    EXPECT_EQ(Count("SetBWSystemColors: Repaint desktop in black/white"), 0u);

    Store(map, 5, 0x1200, 0x3400, 0x5600);
    const std::string trace = TraceText();
    EXPECT_NE(trace.find("ntfbStoreColors: writing to static colors has been requested on pixel <5>"),
              std::string::npos);
    EXPECT_NE(trace.find("ntfbStoreColors: Need to call SetPaletteEntries with <18>,<52>,<86>, at pixel <5>"),
              std::string::npos);
    EXPECT_EQ(Count("SetBWSystemColors: Repaint desktop in black/white"), 1u);
    EXPECT_NE(trace.find("SetXSysPalColors: restored <9> entries in lower and <9> in upper"), std::string::npos);
    EXPECT_NE(captionBefore, 0xFFFFFFu);
    EXPECT_EQ(FrameRgbWhen(0xFFFFFFu), 0xFFFFFFu);

    // A second static store finds the statics taken already.
    Store(map, 6, 0x7700, 0x7700, 0x7700);
    EXPECT_EQ(Count("SetBWSystemColors: Repaint desktop in black/white"), 1u);

    // 255 stays Windows' white: no palette entry changes.
    Store(map, 255, 0x1000, 0x2000, 0x3000);
    EXPECT_EQ(TraceText().find("at pixel <255>"), std::string::npos);
}

TEST_F(SystemColours, AColourEqualToASavedStaticIsMovedOffIt)
{
    StartTakingStatics();
    const xcb_colormap_t map = InstalledClientMap();
    // Entry 0 of the Windows palette is black, which the saved statics hold.
    Store(map, 20, 0, 0, 0);
    const std::string trace = TraceText();
    EXPECT_EQ(trace.find("with <0>,<0>,<0>, at pixel <20>"), std::string::npos);
    EXPECT_NE(trace.find("at pixel <20>"), std::string::npos);
}

TEST_F(SystemColours, ChangeWhitePixelMovesWhiteToOne)
{
    StartTakingStatics({{"ChangeWhitePixel", "1"}});
    EXPECT_EQ(Screen()->white_pixel, 1u);
    EXPECT_EQ(Screen()->black_pixel, 0u);
    const std::uint32_t pixel = 1;
    auto* reply = xcb_query_colors_reply(connection,
                                         xcb_query_colors(connection, Screen()->default_colormap, 1, &pixel), nullptr);
    ASSERT_NE(reply, nullptr);
    const xcb_rgb_t* rgb = xcb_query_colors_colors(reply);
    EXPECT_EQ(rgb->red, 0xFFFF);
    EXPECT_EQ(rgb->green, 0xFFFF);
    EXPECT_EQ(rgb->blue, 0xFFFF);
    std::free(reply);
    EXPECT_NE(TraceText().find("ntfbInitializeColormap: successfully set <8> Win entries in lower and <9> in upper"),
              std::string::npos);
}

TEST_F(SystemColours, AForeignWindowGetsTheWindowsColoursBackAndTheServerTakesThemAgain)
{
    StartTakingStatics();
    const std::uint32_t frameBefore = DesktopRgb(300, 2);
    const xcb_colormap_t map = InstalledClientMap();
    Store(map, 5, 0x1200, 0x3400, 0x5600);
    ASSERT_EQ(FrameRgbWhen(0xFFFFFFu), 0xFFFFFFu);

    ASSERT_FALSE(Control("foreign add rect=500,300,700,500 topmost").empty());
    Control("mouse move 600 400");
    Control("mouse click left");
    EXPECT_EQ(FrameRgbWhen(frameBefore), frameBefore);
    std::string trace = TraceText();
    EXPECT_NE(trace.find("ReleaseColors: successfully set system palette to STATIC, last value was NOSTATIC"),
              std::string::npos);
    EXPECT_NE(trace.find("UnsetXSysPalColors: set <9> entries in lower and <9> in upper"), std::string::npos);
    EXPECT_NE(trace.find("RestoreMSSystemColors: restoring desktop colors"), std::string::npos);

    // A store while the foreign window is active cannot take the statics.
    Store(map, 6, 0x7700, 0x7700, 0x7700);
    EXPECT_NE(TraceText().find("ntfbStoreColors: WARNING: no focus - cannot enable writing to syste colors now"),
              std::string::npos);
    EXPECT_EQ(DesktopRgb(300, 2), frameBefore);

    // Back to the server: black and white again.
    Control("mouse move 100 100");
    Control("mouse click left");
    EXPECT_EQ(FrameRgbWhen(0xFFFFFFu), 0xFFFFFFu);
}

}  // namespace
