// X cursors as the desktop shows them: each profile's realisation, the cut to the system size,
// the mask, recolouring, the arrow when cursors are off, and the mono display's set-up.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "tests/server/wire/wire_fixture.h"

namespace {

using namespace gdiwire;

constexpr const WireProfile& Mono = MonoProfile;

struct Colour {
    std::uint16_t red, green, blue;
};

class DeviceCursor : public DeviceWire {
protected:
    // A depth-1 pixmap of width x height whose bit (x, y) is set where `set` says.
    xcb_pixmap_t Bitmap(int width, int height, bool (*set)(int x, int y))
    {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, 1, pixmap, Screen()->root, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height));
        const int stride = (width + 31) / 32 * 4;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (set(x, y))
                    bits[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, 0, 0, 1, static_cast<std::uint32_t>(bits.size()),
                      bits.data());
        xcb_free_gc(connection, gc);
        return pixmap;
    }

    // A cursor of the shape, set on the root.
    xcb_cursor_t DefineCursor(int width, int height, bool (*source)(int, int), bool (*mask)(int, int), int hotX,
                              int hotY, Colour fore, Colour back)
    {
        const xcb_pixmap_t sourcePixmap = Bitmap(width, height, source);
        const xcb_pixmap_t maskPixmap = Bitmap(width, height, mask);
        const xcb_cursor_t cursor = xcb_generate_id(connection);
        xcb_create_cursor(connection, cursor, sourcePixmap, maskPixmap, fore.red, fore.green, fore.blue, back.red,
                          back.green, back.blue, static_cast<std::uint16_t>(hotX), static_cast<std::uint16_t>(hotY));
        xcb_free_pixmap(connection, sourcePixmap);
        xcb_free_pixmap(connection, maskPixmap);
        const std::uint32_t value = cursor;
        xcb_change_window_attributes(connection, Screen()->root, XCB_CW_CURSOR, &value);
        Sync();
        return cursor;
    }

    // Moves the desktop pointer to the root point and answers the snapshots with and without
    // the cursor, once the one with it differs at the point or after a few tries.
    void ShowAt(int rootX, int rootY, Picture* with, Picture* without)
    {
        int originX = 0, originY = 0;
        ClientOrigin(&originX, &originY);
        pointerX = originX + rootX;
        pointerY = originY + rootY;
        // Away and back, so that the window under the pointer is asked for its cursor again.
        Control("mouse move " + std::to_string(pointerX + 1) + " " + std::to_string(pointerY + 1));
        Control("mouse move " + std::to_string(pointerX) + " " + std::to_string(pointerY));
        for (int attempt = 0; attempt < 20; ++attempt) {
            Sync();
            *with = Snapshot(true);
            *without = Snapshot(false);
            if (!with->pixels.empty() && with->pixels != without->pixels)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int pointerX = 0, pointerY = 0;
};

bool All(int, int)
{
    return true;
}

bool LeftHalf(int x, int)
{
    return x < 16;
}

constexpr Colour Red{0xFFFF, 0, 0};
constexpr Colour Green{0, 0xFFFF, 0};
constexpr Colour White{0xFFFF, 0xFFFF, 0xFFFF};
constexpr Colour Black{0, 0, 0};

TEST_F(DeviceCursor, AMonoDisplayHasOneFormatOneDepthAndOneStaticGrayVisual)
{
    Start(Mono);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    ASSERT_EQ(setup->pixmap_formats_len, 1);
    const xcb_format_t* format = xcb_setup_pixmap_formats(setup);
    EXPECT_EQ(format->depth, 1);
    EXPECT_EQ(format->bits_per_pixel, 1);
    EXPECT_EQ(format->scanline_pad, 32);
    const xcb_screen_t* screen = Screen();
    EXPECT_EQ(screen->root_depth, 1);
    ASSERT_EQ(screen->allowed_depths_len, 1);
    const xcb_depth_t* depth = xcb_screen_allowed_depths_iterator(screen).data;
    EXPECT_EQ(depth->depth, 1);
    ASSERT_EQ(depth->visuals_len, 1);
    EXPECT_EQ(xcb_depth_visuals(depth)->_class, XCB_VISUAL_CLASS_STATIC_GRAY);
}

class EveryProfile : public DeviceCursor, public ::testing::WithParamInterface<WireProfile> {};

// A 64 x 64 shape keeps its top-left 32 x 32; the hot spot (40, 40) becomes (31, 31).
TEST_P(EveryProfile, ALargeCursorIsCutToTheSystemSizeWithItsHotSpotInside)
{
    Start(GetParam());
    DefineCursor(64, 64, All, All, 40, 40, White, Black);
    Picture with, without;
    ShowAt(200, 200, &with, &without);
    ASSERT_FALSE(with.pixels.empty());
    const int left = pointerX - 31, top = pointerY - 31;
    EXPECT_EQ(with.At(left, top), 0xFFFFFFu);
    EXPECT_EQ(with.At(pointerX, pointerY), 0xFFFFFFu);
    EXPECT_EQ(with.At(left + 31, top), 0xFFFFFFu);
    // Outside the 32 x 32 the desktop shows through.
    EXPECT_EQ(with.At(pointerX + 1, pointerY + 1), without.At(pointerX + 1, pointerY + 1));
    EXPECT_EQ(with.At(left - 1, top - 1), without.At(left - 1, top - 1));
}

TEST_P(EveryProfile, XsetrootsWatchShows)
{
    Start(GetParam());
    ASSERT_EQ(wire::RunClientTool(server->Display(), "xsetroot -cursor_name watch").status, 0);
    Picture with, without;
    ShowAt(150, 150, &with, &without);
    ASSERT_FALSE(with.pixels.empty());
    EXPECT_NE(with.pixels, without.pixels);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile, ::testing::Values(ProfileNamed("xrgb32"), ProfileNamed("pal8"), Mono),
                         [](const auto& info) { return std::string(info.param.name); });

// The source outside the mask shows nothing, the colours are the cursor's, and RecolorCursor
// shows new ones.
TEST_F(DeviceCursor, AColourCursorShowsItsColoursOnlyInsideItsMaskAndFollowsRecolouring)
{
    Start(ProfileNamed("xrgb32"));
    const xcb_cursor_t cursor = DefineCursor(
        32, 32, [](int x, int y) { return (x + y) % 2 == 0; }, LeftHalf, 0, 0, Red, Green);
    Picture with, without;
    ShowAt(100, 100, &with, &without);
    ASSERT_FALSE(with.pixels.empty());
    EXPECT_EQ(with.At(pointerX, pointerY), 0xFF0000u);
    EXPECT_EQ(with.At(pointerX + 1, pointerY), 0x00FF00u);
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x)
            ASSERT_EQ(with.At(pointerX + x, pointerY + y), without.At(pointerX + x, pointerY + y)) << x << "," << y;

    xcb_recolor_cursor(connection, cursor, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0);
    Sync();
    ShowAt(100, 100, &with, &without);
    EXPECT_EQ(with.At(pointerX, pointerY), 0x0000FFu);
    EXPECT_EQ(with.At(pointerX + 1, pointerY), 0xFFFF00u);
}

// Monochrome cursors: white foreground shows white where the source is set, the colours
// exchanged black; a short shape after a full one leaves the rows below transparent.
TEST_F(DeviceCursor, MonochromeCursorsFollowTheirColoursAndAShortOneLeavesTheRestTransparent)
{
    Start(Mono);
    DefineCursor(32, 32, All, All, 0, 0, White, Black);
    Picture with, without;
    ShowAt(100, 100, &with, &without);
    ASSERT_FALSE(with.pixels.empty());
    EXPECT_EQ(with.At(pointerX + 5, pointerY + 5), 0xFFFFFFu);
    EXPECT_EQ(with.At(pointerX + 31, pointerY + 31), 0xFFFFFFu);

    DefineCursor(16, 16, All, All, 0, 0, Black, White);
    ShowAt(300, 300, &with, &without);
    EXPECT_EQ(with.At(pointerX + 5, pointerY + 5), 0x000000u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (x >= 16 || y >= 16) {
                ASSERT_EQ(with.At(pointerX + x, pointerY + y), without.At(pointerX + x, pointerY + y))
                    << x << "," << y;
            }
}

TEST_F(DeviceCursor, WithCursorsOffTheArrowShowsWhateverIsDefined)
{
    Start(ProfileNamed("xrgb32"), {{"AllowCursors", "0"}});
    DefineCursor(32, 32, All, All, 0, 0, Red, Green);
    Picture with, without;
    ShowAt(100, 100, &with, &without);
    ASSERT_FALSE(with.pixels.empty());
    // The arrow: black at its tip, white inside, nothing of the red square.
    EXPECT_EQ(with.At(pointerX, pointerY), 0x000000u);
    EXPECT_EQ(with.At(pointerX + 1, pointerY + 3), 0xFFFFFFu);
    EXPECT_EQ(with.At(pointerX + 20, pointerY + 5), without.At(pointerX + 20, pointerY + 5));
}

TEST_F(DeviceCursor, WarpingMovesTheDesktopPointerOnlyWhileTheServerIsActive)
{
    Start(ProfileNamed("xrgb32"));
    int originX = 0, originY = 0;
    ClientOrigin(&originX, &originY);
    const auto desktopPointer = [this] {
        int x = -1, y = -1;
        for (const std::string& line : Control("pointer"))
            std::sscanf(line.c_str(), "%d,%d", &x, &y);
        return std::pair<int, int>{x, y};
    };
    const auto xPointer = [this] {
        auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, Screen()->root), nullptr);
        std::pair<int, int> at{-1, -1};
        if (reply != nullptr)
            at = {reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    };
    xcb_warp_pointer(connection, XCB_NONE, Screen()->root, 0, 0, 0, 0, 50, 60);
    Sync();
    EXPECT_EQ(desktopPointer(), (std::pair<int, int>{originX + 50, originY + 60}));
    EXPECT_EQ(xPointer(), (std::pair<int, int>{50, 60}));

    // A foreign window active: only the X pointer moves.
    ASSERT_FALSE(Control("foreign add rect=500,300,700,500 topmost").empty());
    Control("mouse move 600 400");
    Control("mouse click left");
    Sync();
    xcb_warp_pointer(connection, XCB_NONE, Screen()->root, 0, 0, 0, 0, 70, 80);
    Sync();
    EXPECT_EQ(desktopPointer(), (std::pair<int, int>{600, 400}));
    EXPECT_EQ(xPointer(), (std::pair<int, int>{70, 80}));
}

}  // namespace
