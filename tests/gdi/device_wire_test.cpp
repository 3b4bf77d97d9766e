// The device layer as a client meets it: the set-up block on each display profile, sizes,
// colours and colormaps, refused pixmaps, and the GDI objects across generations.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gdi/palettes.h"
#include "server/screen.h"
#include "tests/gdi/device_wire.h"
#include "tests/support/server_process.h"
#include "win32/desktop/framebuffer.h"

namespace {

using namespace gdiwire;

// DeviceWire brings the server and the connection, and the parameter picks the display, so a run
// of this fixture has a server process of its own.
class SetupBlock : public DeviceWire, public ::testing::WithParamInterface<WireProfile> {};

// The figures come from the connection's set-up data, which libxcb keeps from the handshake, so
// most checks need no further request. Only the last one, on the installed colormap, asks the
// server.
TEST_P(SetupBlock, DescribesTheDisplayAndItsDefaultColormap)
{
    const WireProfile& profile = GetParam();
    Start(profile);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Image and bit order are fixed at most significant first, whatever the display's own pixel
    // layout, so a client's image rows look alike on the four profiles.
    EXPECT_EQ(setup->image_byte_order, XCB_IMAGE_ORDER_MSB_FIRST);
    EXPECT_EQ(setup->bitmap_format_bit_order, XCB_IMAGE_ORDER_MSB_FIRST);
    EXPECT_EQ(setup->bitmap_format_scanline_unit, 8);
    EXPECT_EQ(setup->bitmap_format_scanline_pad, 32);
    // The count is asserted, not just expected, because the two entries are indexed below. Depth 1
    // comes first and the display's depth second, and the order is part of the check.
    ASSERT_EQ(xcb_setup_pixmap_formats_length(setup), 2);
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    EXPECT_EQ(formats[0].depth, 1);
    EXPECT_EQ(formats[0].bits_per_pixel, 1);
    EXPECT_EQ(formats[0].scanline_pad, 32);
    EXPECT_EQ(formats[1].depth, profile.depth);
    EXPECT_EQ(formats[1].bits_per_pixel, profile.bitsPerPixel);
    EXPECT_EQ(formats[1].scanline_pad, 32);

    const xcb_screen_t* screen = Screen();
    EXPECT_EQ(screen->width_in_pixels, 800);
    EXPECT_EQ(screen->height_in_pixels, 600);
    // 96 dots per inch.
    EXPECT_EQ(screen->width_in_millimeters, 212);
    // At 25.4 mm to the inch, 600 pixels are 158.75 mm and 800 are 211.67 mm, so both figures are
    // rounded to the nearest millimetre and not cut off.
    EXPECT_EQ(screen->height_in_millimeters, 159);
    EXPECT_EQ(screen->root_depth, profile.depth);
    // With the minimum and maximum both 1, exactly one colormap is installed at a time. That is
    // why Installed() is compared with a list of one further down.
    EXPECT_EQ(screen->min_installed_maps, 1);
    EXPECT_EQ(screen->max_installed_maps, 1);
    // BackingStoreMode 0, the default, promises none, whatever the device offers.
    EXPECT_EQ(screen->backing_stores, XCB_BACKING_STORE_NOT_USEFUL);
    EXPECT_EQ(screen->save_unders, 0);
    EXPECT_EQ(screen->black_pixel, 0u);
    // All planes of the default colormap's visual.
    EXPECT_EQ(screen->white_pixel, profile.red != 0 ? profile.red | profile.green | profile.blue : 255u);

    // Every colour visual of the display's depth carries its masks; the class order puts
    // PseudoColor first on the palette display.
    bool sawRootVisual = false;
    // The depth is compared inside the inner loop, so a depth that lists no visuals passes
    // whatever its value. A visual at a depth other than the display's fails.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
            EXPECT_EQ(d.data->depth, profile.depth);
            sawRootVisual = sawRootVisual || v.data->visual_id == screen->root_visual;
            // Masks mean something only for the classes that split a pixel into channels, so the
            // others are left out of this comparison.
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
                EXPECT_EQ(v.data->red_mask, profile.red);
                EXPECT_EQ(v.data->green_mask, profile.green);
                EXPECT_EQ(v.data->blue_mask, profile.blue);
            }
            // One figure has to serve the three channels. On the 565 display it is 6, the width of
            // the green field, and on the 555 display 5.
            EXPECT_EQ(v.data->bits_per_rgb_value, profile.bitsPerRgb);
        }
    }
    // The root visual's id must be among those listed, or a client could not look up the class and
    // masks of the root window.
    EXPECT_TRUE(sawRootVisual);
    // A red mask of 0 marks the palette profile. VisualOf returns the first match in the server's
    // order, so this also pins which PseudoColor visual comes first.
    if (profile.red == 0) {
        EXPECT_EQ(VisualOf(8, XCB_VISUAL_CLASS_PSEUDO_COLOR), screen->root_visual);
    }
    // Before any client installs a map, the installed one is the screen's default.
    EXPECT_EQ(Installed(), std::vector<xcb_colormap_t>{screen->default_colormap});
}

// The last argument names the runs after their profile, as in
// Profiles/SetupBlock.DescribesTheDisplayAndItsDefaultColormap/pal8. The names must be unique and
// free of punctuation for the test framework to take them. MonoProfile stands outside the array
// and is not run here.
INSTANTIATE_TEST_SUITE_P(Profiles, SetupBlock, ::testing::ValuesIn(Profiles),
                         [](const ::testing::TestParamInfo<WireProfile>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceWire, WhiteIsAllPlanesEvenWithChangeWhitePixelWhileSystemColoursArePreserved)
{
    // The two settings are appended to the ones Start gives to every server. Together they must
    // leave black at 0 and white at 255, the last cell of the 8-bit map.
    Start(ProfileNamed("pal8"), {{"ChangeWhitePixel", "1"}, {"PreserveSystemColors", "1"}});
    EXPECT_EQ(Screen()->white_pixel, 255u);
    EXPECT_EQ(Screen()->black_pixel, 0u);
}

// Tiles and stipples get 32x32 whatever was asked, larger or smaller. A cursor is limited in each
// direction by itself: 100x8 becomes 32x8, and 16x16 stays as it is.
TEST_F(DeviceWire, BestSizesFollowTheCursorSize)
{
    Start(Profiles[0]);
    const struct {
        std::uint8_t sizeClass;
        std::uint16_t width, height, bestWidth, bestHeight;
    } cases[] = {
        {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 100, 100, 32, 32},
        {XCB_QUERY_SHAPE_OF_FASTEST_STIPPLE, 3, 5, 32, 32},
        {XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, 16, 16, 16, 16},
        {XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, 100, 8, 32, 8},
    };
    for (const auto& c : cases) {
        xcb_query_best_size_reply_t* reply =
            xcb_query_best_size_reply(connection,
                                      xcb_query_best_size(connection, c.sizeClass, Screen()->root, c.width, c.height),
                                      nullptr);
        ASSERT_NE(reply, nullptr);
        // The size class is an 8-bit integer, which a stream would print as a character, hence the
        // int in the message.
        EXPECT_EQ(reply->width, c.bestWidth) << int{c.sizeClass} << " " << c.width << "x" << c.height;
        EXPECT_EQ(reply->height, c.bestHeight) << int{c.sizeClass} << " " << c.width << "x" << c.height;
        // libxcb hands out replies from malloc, and the caller frees them.
        std::free(reply);
    }
}

// Pure red on a grey map has to come back as one grey level in the three channels. The level is
// about 30 per cent of full, red's share of the luminance.
TEST_F(DeviceWire, AStaticGrayMapGivesRedAsItsLuminance)
{
    Start(ProfileNamed("pal8"));
    const xcb_visualid_t grey = VisualOf(8, XCB_VISUAL_CLASS_STATIC_GRAY);
    // VisualOf answers 0 when the display has no such visual, and a colormap could not be made
    // from that.
    ASSERT_NE(grey, 0u);
    const xcb_colormap_t map = xcb_generate_id(connection);
    // This request is unchecked. Were it refused, the allocation below would fail on the unknown
    // map and give a null reply.
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, map, Screen()->root, grey);
    xcb_alloc_color_reply_t* reply =
        xcb_alloc_color_reply(connection, xcb_alloc_color(connection, map, 0xFFFF, 0, 0), nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->red, 0x4C4C);
    EXPECT_EQ(reply->green, 0x4C4C);
    EXPECT_EQ(reply->blue, 0x4C4C);
    // The grey cell is also the pixel: 76 * 257 is 19532, or 0x4C4C, the 8-bit level widened to 16
    // bits.
    EXPECT_EQ(reply->pixel, 76u);
    std::free(reply);
}

// The expected colours are worked out in the test's own process by calling ntfbResolveRGB on a
// visual filled in by hand, and then compared with what the server answers for the same request.
TEST_F(DeviceWire, TrueColorAllocationsAreTheResolvedColours)
{
    Start(ProfileNamed("rgb565"));
    // This must describe the same display the server was started on. With other masks or offsets
    // the two sides would round to different cells.
    VisualRecord visual{};
    visual.visualClass = TrueColor;
    visual.bitsPerRgbValue = 6;
    visual.redMask = 0xF800, visual.greenMask = 0x07E0, visual.blueMask = 0x001F;
    visual.redOffset = 11, visual.greenOffset = 5, visual.blueOffset = 0;
    // The triples mix ordinary values with the ends of the range, 0xFFFF and 0x0001, where
    // rounding could run past the last cell or miss the first.
    for (const auto& [red, green, blue] : {std::tuple{0x1234, 0x5678, 0x9ABC}, std::tuple{0xFFFF, 0x8000, 0x0001},
                                           std::tuple{0x0841, 0x0C30, 0xF7DE}}) {
        std::uint16_t r = static_cast<std::uint16_t>(red), g = static_cast<std::uint16_t>(green),
                      b = static_cast<std::uint16_t>(blue);
        // The call overwrites its channel arguments, so r, g and b become the expected colour
        // while red, green and blue keep the values to ask for.
        ntfbResolveRGB(&r, &g, &b, &visual);
        xcb_alloc_color_reply_t* reply =
            xcb_alloc_color_reply(connection,
                                  xcb_alloc_color(connection, Screen()->default_colormap,
                                                  static_cast<std::uint16_t>(red), static_cast<std::uint16_t>(green),
                                                  static_cast<std::uint16_t>(blue)),
                                  nullptr);
        ASSERT_NE(reply, nullptr);
        // The reply holds a cell's 16-bit value, not the colour asked for. Red cell 2 of 31 is 2 *
        // 65535 / 31 = 4228. Going back, 4228 * 31 is 131068, just short of 2 * 65535, so the
        // pixel check adds 0x7FFF before dividing; without it the result would be 1.
        EXPECT_EQ(reply->red, r);
        EXPECT_EQ(reply->green, g);
        EXPECT_EQ(reply->blue, b);
        // The pixel's fields are the channels' cells, which are q(i * 0xFFFF / max).
        EXPECT_EQ(reply->pixel >> 11, (std::uint32_t{r} * 31 + 0x7FFF) / 0xFFFF);
        std::free(reply);
    }
}

TEST_F(DeviceWire, ThePaletteDisplaysDefaultCellsHoldTheSystemColours)
{
    // Windows keeps its 20 static colours at the two ends of a 256-entry palette, ten at each. The
    // default colormap must show them at the same pixels.
    Start(ProfileNamed("pal8"));
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t p = 0; p < 10; ++p)
        pixels.push_back(p);
    // The second ten follow the first in the list, so position 10 stands for pixel 246 and
    // position 19 for pixel 255. StaticColors() is read by the same positions.
    for (std::uint32_t p = 246; p < 256; ++p)
        pixels.push_back(p);
    xcb_query_colors_reply_t* reply =
        xcb_query_colors_reply(connection,
                               xcb_query_colors(connection, Screen()->default_colormap,
                                                static_cast<std::uint32_t>(pixels.size()), pixels.data()),
                               nullptr);
    ASSERT_NE(reply, nullptr);
    // The loop below reads 20 colours, so a shorter answer has to stop the test here.
    ASSERT_EQ(xcb_query_colors_colors_length(reply), 20);
    const xcb_rgb_t* colours = xcb_query_colors_colors(reply);
    const auto& statics = win32::desktop::StaticColors();
    for (int i = 0; i < 20; ++i) {
        // Multiplying by 257 repeats the byte in both halves of the 16-bit channel: 0x80 becomes
        // 0x8080 and 0xFF becomes 0xFFFF.
        EXPECT_EQ(colours[i].red, statics[static_cast<std::size_t>(i)].red * 257) << "pixel " << pixels[i];
        EXPECT_EQ(colours[i].green, statics[static_cast<std::size_t>(i)].green * 257) << "pixel " << pixels[i];
        EXPECT_EQ(colours[i].blue, statics[static_cast<std::size_t>(i)].blue * 257) << "pixel " << pixels[i];
    }
    std::free(reply);
}

// The pixels of the palette's trace lines for a store, with the colours they were given.
std::vector<std::pair<int, std::string>> PaletteStores(const std::string& trace)
{
    // Entries are kept in the order of the trace, so a caller can note the size before an action
    // and look only at what was added after it.
    std::vector<std::pair<int, std::string>> stores;
    const std::string marker = "ntfbStoreColors: Need to call SetPaletteEntries with <";
    // The search resumes one character past the last match, so one marker gives one entry.
    for (std::size_t at = trace.find(marker); at != std::string::npos; at = trace.find(marker, at + 1)) {
        const std::size_t colourEnd = trace.find(", at pixel <", at);
        // 12 is the length of ", at pixel <", so the search for the closing bracket starts at the
        // pixel's first digit.
        const std::size_t pixelEnd = colourEnd == std::string::npos ? colourEnd : trace.find('>', colourEnd + 12);
        // A line that breaks off before its pixel number ends the scan, and the complete ones
        // before it are still returned.
        if (pixelEnd == std::string::npos)
            break;
        // The marker ends in "<", and stepping back by one keeps that bracket. From
        // "<64>,<80>,<96>, at pixel <10>" the pair is 10 and "<64>,<80>,<96>".
        stores.emplace_back(std::atoi(trace.substr(colourEnd + 12, pixelEnd - colourEnd - 12).c_str()),
                            trace.substr(at + marker.size() - 1, colourEnd - at - marker.size() + 1));
    }
    return stores;
}

TEST_F(DeviceWire, AClientsPaletteFollowsItsStoresAndIsInstalledInEveryCachedContext)
{
    Start(ProfileNamed("pal8"));
    const xcb_visualid_t pseudo = VisualOf(8, XCB_VISUAL_CLASS_PSEUDO_COLOR);
    ASSERT_NE(pseudo, 0u);
    const xcb_colormap_t map = xcb_generate_id(connection);
    // ALLOC_ALL gives the client write access to the whole map, which the stores below need.
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_ALL, map, Screen()->root, pseudo);
    Sync();
    // Creating the map may write store lines too. The Sync before this lets them reach the trace
    // first, so only the later stores are counted as new.
    const std::size_t before = PaletteStores(TraceText()).size();
    // 5 is a static entry: the Windows palette keeps it. 10 changes; 11 gets the same colour,
    // which the palette keeps apart.
    const xcb_coloritem_t items[] = {
        {5, 0x1100, 0x2200, 0x3300, XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0},
        {10, 0x4000, 0x5000, 0x6000, XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0},
        {11, 0x4000, 0x5000, 0x6000, XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0},
    };
    xcb_store_colors(connection, map, 3, items);
    Sync();
    const std::vector<std::pair<int, std::string>> stores = PaletteStores(TraceText());
    // Three cells are stored but only two lines may be added, since the static entry gives none.
    // The assertion also guards the two indexes used next.
    ASSERT_EQ(stores.size(), before + 2) << "stores after creation";
    EXPECT_EQ(stores[before].first, 10);
    // The palette takes 8-bit channels, the high byte of the 16-bit ones: 0x4000 is 64, 0x5000 is
    // 80 and 0x6000 is 96.
    EXPECT_EQ(stores[before].second, "<64>,<80>,<96>");
    EXPECT_EQ(stores[before + 1].first, 11);
    EXPECT_NE(stores[before + 1].second, stores[before].second);

    // A window of the map hears of its installation; every cached context takes the palette.
    const xcb_window_t window = xcb_generate_id(connection);
    // X reads the values in the order of their mask bits, lowest first: the event mask, then the
    // colormap.
    const std::uint32_t values[] = {XCB_EVENT_MASK_COLOR_MAP_CHANGE, map};
    xcb_create_window(connection, 8, window, Screen()->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, pseudo,
                      XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    Sync();
    // The counters are cleared after the Sync, so the calls counted below come from the
    // installation and not from making the window.
    Control("gdi reset");
    xcb_install_colormap(connection, map);
    Sync();
    const std::map<std::string, long long> figures = GdiFigures();
    // The counters hold no entry for a function that was not called, and at() would throw on it.
    // The test for presence turns that case into 0, which then fails the comparison.
    EXPECT_GE(figures.count("call SelectPalette") ? figures.at("call SelectPalette") : 0, 5);
    EXPECT_GE(figures.count("call RealizePalette") ? figures.at("call RealizePalette") : 0, 5);
    bool installed = false;
    // Events sent before the Sync's reply are already in libxcb's queue, so polling is enough and
    // nothing has to wait.
    for (xcb_generic_event_t* event = xcb_poll_for_event(connection); event != nullptr;
         event = xcb_poll_for_event(connection)) {
        // The top bit of the type only says that another client sent the event, so it is masked
        // off before comparing.
        if ((event->response_type & 0x7F) == XCB_COLORMAP_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_colormap_notify_event_t*>(event);
            installed = installed || (notify->window == window && notify->colormap == map &&
                                      notify->state == XCB_COLORMAP_STATE_INSTALLED);
        }
        std::free(event);
    }
    EXPECT_TRUE(installed);
    EXPECT_EQ(Installed(), std::vector<xcb_colormap_t>{map});
}

// (The core never passes the default colormap on to be uninstalled; that case is the unit
// test's.)
TEST_F(DeviceWire, UninstallingAClientsColormapBringsBackTheDefault)
{
    // Installed() waits for a reply, and requests on one connection are handled in order. The
    // install and uninstall before it are therefore done without a Sync.
    Start(ProfileNamed("pal8"));
    const xcb_colormap_t map = xcb_generate_id(connection);
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, map, Screen()->root, Screen()->root_visual);
    xcb_install_colormap(connection, map);
    EXPECT_EQ(Installed(), std::vector<xcb_colormap_t>{map});
    xcb_uninstall_colormap(connection, map);
    // One map must remain installed, so removing the client's map puts the default in its place
    // rather than leaving the list empty.
    EXPECT_EQ(Installed(), std::vector<xcb_colormap_t>{Screen()->default_colormap});
}

// A refusal has to reach the client as an Alloc error, with the server still running for this
// client and for others.
TEST_F(DeviceWire, PixmapsThePageFileCannotHoldAreRefusedAndEveryoneIsServedOn)
{
    Start(Profiles[0], {}, {{"XSERVER_PAGEFILE", "1000000"}});
    const struct {
        std::uint16_t width, height;
    } cases[] = {{1000, 1000}, {65535, 65535}};
    for (const auto& c : cases) {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        // The checked form makes libxcb wait for the outcome and return the error here, instead of
        // leaving it among the events.
        xcb_generic_error_t* error =
            xcb_request_check(connection,
                              xcb_create_pixmap_checked(connection, 24, pixmap, Screen()->root, c.width, c.height));
        ASSERT_NE(error, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(error->error_code, XCB_ALLOC);
        std::free(error);
    }
    // A small one still fits, and another client is served too.
    const xcb_pixmap_t small = xcb_generate_id(connection);
    EXPECT_EQ(xcb_request_check(connection,
                                xcb_create_pixmap_checked(connection, 24, small, Screen()->root, 100, 100)),
              nullptr);
    xcb_auth_info_t noAuthorisation = {};
    const std::string display = "127.0.0.1:" + std::to_string(server->Display());
    xcb_connection_t* other = xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorisation, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr);
    EXPECT_NE(reply, nullptr);
    std::free(reply);
    // TearDown closes only the fixture's own connection, so this one is closed by hand.
    xcb_disconnect(other);
}

// Live object counts are taken with one client connected, the server is made to start a new
// generation, and the counts are taken again in the same state. A difference means that something
// was left behind or freed too often.
TEST_F(DeviceWire, AGenerationLeavesTheGdiObjectsAsItFoundThem)
{
    // The palette and the TrueColor display are run in turn, each with its own server, so the
    // fixture's members must be empty again at the end of a pass.
    for (const char* name : {"pal8", "xrgb32"}) {
        SCOPED_TRACE(name);
        Start(ProfileNamed(name), {{"EnableServerReset", "1"}});
        const std::map<std::string, long long> first = GdiFigures();
        ASSERT_FALSE(first.empty());
        // Objects of all kinds for the end of the generation to clean up.
        const xcb_colormap_t map = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, map, Screen()->root, Screen()->root_visual);
        xcb_install_colormap(connection, map);
        // The client frees none of these, so their release falls to the server's own clean-up.
        for (int i = 0; i < 3; ++i) {
            const xcb_pixmap_t pixmap = xcb_generate_id(connection);
            xcb_create_pixmap(connection, Screen()->root_depth, pixmap, Screen()->root, 20, 20);
        }
        // The round trip makes sure that the objects exist before the connection goes away.
        Sync();
        xcb_disconnect(connection);
        // TearDown disconnects whatever is still set here, so after a failed assertion below a
        // stale pointer would be closed twice.
        connection = nullptr;
        // The last client's leaving ends the generation; the next connection meets the next.
        const std::string ended = "Bitmap Statistics";
        // The generation's end shows only in the trace file, so that is polled: at most 200 waits
        // of 25 ms, about five seconds.
        for (int wait = 0; wait < 200 && TraceText().find(ended) == std::string::npos; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_NE(TraceText().find(ended), std::string::npos);
        ASSERT_TRUE(Connect());
        Sync();
        const std::map<std::string, long long> second = GdiFigures();
        // Only live counts are compared, since call counts grow from one generation to the next.
        // at() throws if a kind is missing, so an absent figure cannot pass as 0.
        for (const char* kind : {"live dc", "live bitmap", "live brush", "live palette"})
            EXPECT_EQ(second.at(kind), first.at(kind)) << kind;
        // No holder count went wrong on the way.
        const std::string trace = TraceText();
        EXPECT_EQ(trace.find("FATAL ERROR"), std::string::npos);
        EXPECT_EQ(trace.find("We should have"), std::string::npos);
        xcb_disconnect(connection);
        connection = nullptr;
        // This is the work of TearDown, done here for each pass. With both members empty
        // afterwards, TearDown has nothing left to do.
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        server.reset();
    }
}

}  // namespace

namespace {

TEST_F(DeviceWire, TheControlChannelShowsGdiFiguresAndDeviceSnapshots)
{
    Start(ProfileNamed("rgb565"));
    std::map<std::string, long long> figures = GdiFigures();
    // The five cached contexts at least, and calls since the start.
    EXPECT_GE(figures["live dc"], 5);
    EXPECT_GT(figures["call CreateCompatibleDC"], 0);
    // Indexing the map adds a 0 for a missing name, so this passes both when the figure is 0 and
    // when it is not listed.
    EXPECT_EQ(figures["misuse selectedBitmapReads"], 0);
    Control("gdi reset");
    figures = GdiFigures();
    // A reset drops the call counters altogether but leaves the live object counts, since the
    // objects are still there.
    EXPECT_EQ(figures.count("call CreateCompatibleDC"), 0u);
    EXPECT_GE(figures["live dc"], 5);

    const std::string path = server->TemporaryDirectory() + "/device.snapshot";
    Control("snapshot " + path + " --device");
    std::ifstream file(path, std::ios::binary);
    std::string header;
    // The file opens with one line of text. Reading it with its line end leaves the stream at the
    // first pixel byte.
    std::getline(file, header);
    EXPECT_EQ(header, "800 600 rgb565");
    // The extra parentheses round the first iterator keep this from being read as the declaration
    // of a function.
    const std::string pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A device pixel takes 4 bytes in the file even on this 16-bit display, 1,920,000 in total.
    EXPECT_EQ(pixels.size(), std::size_t{800} * 600 * 4);
}

// Brushes and pens may be cached but must not pile up with the number of colours used. The second
// half checks that drawing really arrives on the desktop.
TEST_F(DeviceWire, DrawingWithAThousandForegroundsMakesNoObjectsAndShowsOnTheDesktop)
{
    Start(ProfileNamed("xrgb32"));
    const xcb_window_t root = Screen()->root;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // The mask lets only the green planes change, so these drawings go through the case of a
    // partial plane mask.
    const std::uint32_t values[] = {0x00FF00};
    xcb_create_gc(connection, gc, root, XCB_GC_PLANE_MASK, values);
    const xcb_point_t line[] = {{10, 10}, {200, 10}, {200, 100}};
    const xcb_point_t triangle[] = {{300, 300}, {400, 310}, {320, 380}};
    auto draw = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // The multiplier is odd, so a thousand rounds give a thousand different values even in
            // the low 24 bits.
            const std::uint32_t foreground[] = {static_cast<std::uint32_t>(i * 40503u)};
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, foreground);
            xcb_poly_line(connection, XCB_COORD_MODE_ORIGIN, root, gc, 3, line);
            xcb_fill_poly(connection, root, gc, XCB_POLY_SHAPE_COMPLEX, XCB_COORD_MODE_ORIGIN, 3, triangle);
        }
        // Figures are read over the control channel, apart from this connection, so the drawing
        // must be finished before draw returns.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
    // A short first run makes the objects that drawing needs once, so that they are not counted as
    // growth.
    draw(20);
    std::map<std::string, long long> before = GdiFigures();
    draw(1000);
    std::map<std::string, long long> after = GdiFigures();
    EXPECT_LE(after["live brush"], before["live brush"] + 8) << "at most the brush cache fills";
    EXPECT_LE(after["live pen"], before["live pen"] + 8);
    draw(1000);
    // After the first thousand colours the caches have settled, so another thousand must leave the
    // counts exactly equal.
    EXPECT_EQ(GdiFigures()["live brush"], after["live brush"]);
    EXPECT_EQ(GdiFigures()["live region"], after["live region"]);

    // A white line with the full mask shows on the desktop as white device pixels, on a root
    // made black first (its background pattern has white in it).
    const std::uint32_t black[] = {0xFFFFFFFF, 0};
    xcb_change_gc(connection, gc, XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND, black);
    const xcb_rectangle_t whole = {0, 0, 800, 600};
    xcb_poly_fill_rectangle(connection, root, gc, 1, &whole);
    const std::uint32_t white[] = {0xFFFFFFFF, 0xFFFFFF};
    xcb_change_gc(connection, gc, XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND, white);
    // Both ends are drawn, so x from 20 to 60 makes 41 pixels.
    const xcb_segment_t segment = {20, 50, 60, 50};
    xcb_poly_segment(connection, root, gc, 1, &segment);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const std::string path = server->TemporaryDirectory() + "/drawn.snapshot";
    Control("snapshot " + path + " --device");
    std::ifstream file(path, std::ios::binary);
    std::string header;
    std::getline(file, header);
    // The loop below relies on rows of 800 pixels and on this format, so a different header stops
    // the test.
    ASSERT_EQ(header, "800 600 xrgb32");
    std::vector<std::uint32_t> pixels(800 * 600);
    file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
    ASSERT_TRUE(file);
    // Wherever the main window's client area lies, the segment is one run of 41 pixels.
    int first = -1, count = 0;
    for (int i = 0; i < 800 * 600; ++i) {
        if (pixels[static_cast<std::size_t>(i)] != 0xFFFFFF)
            continue;
        if (first < 0)
            first = i;
        // The next white pixel must follow directly on the run so far, so a gap or a second run is
        // reported. With the client area at the desktop's corner the run would go from 50 * 800 +
        // 20 = 40020 to 40060.
        EXPECT_EQ(i, first + count) << "a white pixel off the segment";
        ++count;
    }
    EXPECT_EQ(count, 41);
    // The remainder is the desktop column, which may be up to 8 more than the segment's own 20 to
    // allow for the window's position.
    EXPECT_LE(first % 800, 20 + 8) << "near the root's left edge";
}

}  // namespace
