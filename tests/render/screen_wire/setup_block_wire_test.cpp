// The connection set-up's screens as a libxcb client reads them from the test server: the
// pixmap formats, the depths with their visuals in the class order, the root visual and the
// root, for each profile of the test device.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/testdev/test_server/test_server.h"

namespace {

struct Visual {
    std::uint8_t visualClass;
    std::uint8_t bitsPerRgb;
    std::uint16_t colormapEntries;
    std::uint32_t redMask, greenMask, blueMask;
};

struct Depth {
    std::uint8_t depth;
    std::vector<Visual> visuals;
};

struct Format {
    std::uint8_t depth, bitsPerPixel, scanlinePad;
};

struct Expected {
    const char* profile;
    std::vector<Format> formats;
    std::uint8_t rootDepth;
    std::vector<Depth> depths;
    std::uint32_t whitePixel;
};

const Expected Profiles[] = {
    {"pal8",
     {{1, 1, 32}, {8, 8, 32}},
     8,
     {{1, {}},
      {8,
       {{XCB_VISUAL_CLASS_PSEUDO_COLOR, 8, 256, 0, 0, 0},
        {XCB_VISUAL_CLASS_GRAY_SCALE, 8, 256, 0, 0, 0},
        {XCB_VISUAL_CLASS_STATIC_COLOR, 8, 256, 0, 0, 0},
        {XCB_VISUAL_CLASS_STATIC_GRAY, 8, 256, 0, 0, 0}}}},
     0xFF},
    {"static8",
     {{1, 1, 32}, {8, 8, 32}},
     8,
     {{1, {}},
      {8, {{XCB_VISUAL_CLASS_STATIC_COLOR, 8, 256, 0, 0, 0}, {XCB_VISUAL_CLASS_STATIC_GRAY, 8, 256, 0, 0, 0}}}},
     0xFF},
    {"rgb16",
     {{1, 1, 32}, {16, 16, 32}},
     16,
     {{1, {}}, {16, {{XCB_VISUAL_CLASS_TRUE_COLOR, 6, 64, 0xF800, 0x07E0, 0x001F}}}},
     0xFFFF},
    {"rgb24",
     {{1, 1, 32}, {24, 32, 32}},
     24,
     {{1, {}}, {24, {{XCB_VISUAL_CLASS_TRUE_COLOR, 8, 256, 0xFF0000, 0xFF00, 0xFF}}}},
     0xFFFFFF},
    {"rgb32",
     {{1, 1, 32}, {32, 32, 32}},
     32,
     {{1, {}}, {32, {{XCB_VISUAL_CLASS_TRUE_COLOR, 11, 2048, 0xFF0000, 0xFF00, 0xFF}}}},
     // White is what the default colormap allocated for it: the visual's masks, not the depth's
     // all-ones pixel.
     0xFFFFFF},
};

void PrintTo(const Expected& expected, std::ostream* out)
{
    *out << expected.profile;
}

// Every field of the set-up that the profile decides, and the ids the server chose.
void ExpectScreenOf(const Expected& expected, const xcb_setup_t* setup)
{
    ASSERT_EQ(xcb_setup_pixmap_formats_length(setup), static_cast<int>(expected.formats.size()));
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    for (std::size_t i = 0; i < expected.formats.size(); ++i) {
        EXPECT_EQ(formats[i].depth, expected.formats[i].depth) << "format " << i;
        EXPECT_EQ(formats[i].bits_per_pixel, expected.formats[i].bitsPerPixel) << "format " << i;
        EXPECT_EQ(formats[i].scanline_pad, expected.formats[i].scanlinePad) << "format " << i;
    }

    ASSERT_EQ(xcb_setup_roots_length(setup), 1);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    EXPECT_EQ(screen->width_in_pixels, testdev::ScreenWidth);
    EXPECT_EQ(screen->height_in_pixels, testdev::ScreenHeight);
    EXPECT_EQ(screen->root_depth, expected.rootDepth);
    EXPECT_EQ(screen->white_pixel, expected.whitePixel);
    EXPECT_EQ(screen->black_pixel, 0u);
    EXPECT_EQ(screen->backing_stores, XCB_BACKING_STORE_NOT_USEFUL);
    EXPECT_EQ(screen->save_unders, 0);
    EXPECT_EQ(screen->min_installed_maps, 1);
    EXPECT_EQ(screen->max_installed_maps, 1);
    // The root, its colormap and the visuals are the server's own resources: none of them lies
    // in the client's id range, and no two share an id.
    std::set<std::uint32_t> ids = {screen->root, screen->default_colormap};
    EXPECT_NE(screen->root, 0u);
    EXPECT_NE(screen->default_colormap, 0u);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(screen->root & ~setup->resource_id_mask, setup->resource_id_base);

    ASSERT_EQ(xcb_screen_allowed_depths_length(screen), static_cast<int>(expected.depths.size()));
    std::uint32_t firstVisualOfRootDepth = 0;
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
    for (const Depth& want : expected.depths) {
        SCOPED_TRACE("depth " + std::to_string(want.depth));
        const xcb_depth_t* depth = depths.data;
        EXPECT_EQ(depth->depth, want.depth);
        ASSERT_EQ(xcb_depth_visuals_length(depth), static_cast<int>(want.visuals.size()));
        const xcb_visualtype_t* visuals = xcb_depth_visuals(depth);
        for (std::size_t v = 0; v < want.visuals.size(); ++v) {
            SCOPED_TRACE("visual " + std::to_string(v));
            EXPECT_EQ(visuals[v]._class, want.visuals[v].visualClass);
            EXPECT_EQ(visuals[v].bits_per_rgb_value, want.visuals[v].bitsPerRgb);
            EXPECT_EQ(visuals[v].colormap_entries, want.visuals[v].colormapEntries);
            EXPECT_EQ(visuals[v].red_mask, want.visuals[v].redMask);
            EXPECT_EQ(visuals[v].green_mask, want.visuals[v].greenMask);
            EXPECT_EQ(visuals[v].blue_mask, want.visuals[v].blueMask);
            EXPECT_NE(visuals[v].visual_id & ~setup->resource_id_mask, setup->resource_id_base);
            EXPECT_TRUE(ids.insert(visuals[v].visual_id).second) << "repeated id " << visuals[v].visual_id;
        }
        if (depth->depth == expected.rootDepth && !want.visuals.empty())
            firstVisualOfRootDepth = visuals[0].visual_id;
        xcb_depth_next(&depths);
    }
    // The class order puts the root visual first among its depth's visuals.
    EXPECT_NE(firstVisualOfRootDepth, 0u);
    EXPECT_EQ(screen->root_visual, firstVisualOfRootDepth);
}

class SetupBlockWire : public ::testing::TestWithParam<Expected> {
protected:
    void TearDown() override
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }

    // No authorisation data at all, whatever the user's authority file holds.
    bool Connect()
    {
        xcb_auth_info_t noAuthorisation = {};
        const std::string display = "127.0.0.1:" + std::to_string(server->Display());
        connection = xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorisation, nullptr);
        return xcb_connection_has_error(connection) == 0;
    }

    std::unique_ptr<ovx::test::ServerProcess> server;
    xcb_connection_t* connection = nullptr;
};

TEST_P(SetupBlockWire, ListsTheProfilesDepthsVisualsAndRoot)
{
    const Expected& expected = GetParam();
    server = std::make_unique<ovx::test::ServerProcess>(testdev::TestServerOptions(expected.profile));
    ASSERT_TRUE(server->Start()) << server->Failure();
    // The last client's leaving resets the server: the second connection meets the screen the
    // next generation set up.
    for (int generation = 1; generation <= 2; ++generation) {
        SCOPED_TRACE("connection " + std::to_string(generation));
        ASSERT_TRUE(Connect());
        ExpectScreenOf(expected, xcb_get_setup(connection));
        xcb_disconnect(connection);
        connection = nullptr;
    }
}

// A misspelt profile would otherwise give some other screen without a word.
TEST(TestServerProgram, EndsOnAnUnknownProfile)
{
    ovx::test::ServerProcess server(testdev::TestServerOptions("rgb25"));
    EXPECT_FALSE(server.Start());
    const ovx::test::ExitStatus status = server.Stop();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 2);
    EXPECT_NE(server.StandardError().find("rgb25"), std::string::npos) << server.StandardError();
}

INSTANTIATE_TEST_SUITE_P(Profiles, SetupBlockWire, ::testing::ValuesIn(Profiles),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             return std::string(info.param.profile);
                         });

}  // namespace
