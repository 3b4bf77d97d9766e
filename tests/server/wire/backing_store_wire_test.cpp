// Backing store and save-unders as clients see them: what the server offers with
// BackingStoreMode 2 and 0, drawing under another client's window that comes back without
// Expose, a save-under popup, and a generation that ends with nothing left in use.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/server/wire/xcb_client.h"

namespace {

using wire::XcbClient;
using wire::XcbOwned;

// Exercises the server with two independent xcb clients, one drawing and one covering it, and
// reads back pixels and Expose counts to see whether hidden contents survived. The helpers end
// their drawing and mapping with Sync, because two connections have no order between them until
// the server has answered the first. ExposesOf empties the event queue as it counts, so tests call
// it once after mapping to discard the initial exposures and again after uncovering. StartWithMode
// must come before any client connects.
class BackingStoreWire : public wire::WireTest {
protected:
    void StartWithMode(int mode)
    {
        ASSERT_NO_FATAL_FAILURE(StartServer({{"BackingStoreMode", std::to_string(mode)}}));
    }

    static void Sync(const XcbClient& client)
    {
        // The server handles one client's requests in order, so once this reply is here the
        // earlier ones are done and the events they caused for this client are in xcb's queue.
        XcbOwned<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(client.connection, xcb_get_input_focus(client.connection), nullptr), &std::free);
    }

    // A mapped window of the client at (x, y) with the attributes given, once its first
    // exposure arrived (when it asked for exposures).
    static xcb_window_t MapWindow(const XcbClient& client, int x, int y, int width, int height, std::uint32_t mask,
                                  std::vector<std::uint32_t> values)
    {
        // The values must follow the mask bits from the lowest up, one for each bit set:
        // background pixel (0x2), backing store (0x40), override redirect (0x200), save under
        // (0x400), event mask (0x800).
        const xcb_window_t window = xcb_generate_id(client.connection);
        (void)xcb_create_window(client.connection, XCB_COPY_FROM_PARENT, window, client.screen->root,
                                static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                                XCB_WINDOW_CLASS_INPUT_OUTPUT, client.screen->root_visual, mask, values.data());
        (void)xcb_map_window(client.connection, window);
        // Any Expose from the mapping stays queued for ExposesOf to take.
        Sync(client);
        return window;
    }

    static void Fill(const XcbClient& client, xcb_window_t window, std::uint32_t pixel, xcb_rectangle_t rectangle)
    {
        // A graphics context of its own for each call keeps fills independent: the foreground is
        // given at creation and no state carries over to the next colour.
        const xcb_gcontext_t gc = xcb_generate_id(client.connection);
        (void)xcb_create_gc(client.connection, gc, window, XCB_GC_FOREGROUND, &pixel);
        (void)xcb_poly_fill_rectangle(client.connection, window, gc, 1, &rectangle);
        (void)xcb_free_gc(client.connection, gc);
        Sync(client);
    }

    // The Expose events that arrived for the window since the last look.
    static int ExposesOf(const XcbClient& client, xcb_window_t window)
    {
        // The poll below reads what has arrived and does not wait, so without this round trip a
        // late Expose would be counted as none.
        Sync(client);
        int count = 0;
        // Every queued event is consumed, also those that do not match, so a second call counts
        // just what came in between.
        while (xcb_generic_event_t* event = xcb_poll_for_event(client.connection)) {
            if ((event->response_type & 0x7F) == XCB_EXPOSE &&
                reinterpret_cast<xcb_expose_event_t*>(event)->window == window)
                ++count;
            std::free(event);
        }
        return count;
    }

    static std::uint32_t PixelAt(const XcbClient& client, xcb_window_t window, int x, int y)
    {
        // Reads a single pixel with all planes. For a covered point the result depends on the
        // server having kept the hidden contents.
        XcbOwned<xcb_get_image_reply_t> image(
            xcb_get_image_reply(client.connection,
                                xcb_get_image(client.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
                                nullptr),
            &std::free);
        // The failure value has bits above the low 24, while a real result is masked to 24 bits,
        // so it cannot pass for an expected colour.
        if (image == nullptr || xcb_get_image_data_length(image.get()) < 4)
            return 0xDEADBEEF;
        // The bytes 00 12 34 56 give 0x123456. The top byte is masked off so that the result
        // compares with plain RGB values.
        const std::uint8_t* data = xcb_get_image_data(image.get());
        // The server's image byte order is most significant byte first.
        return (std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3]) &
               0xFFFFFF;
    }
};

// One configuration and what clients must be told under it: mode goes into the server's settings,
// the other fields are expectations.
struct Offer {
    int mode;
    // In the setup block 0 means Never and 2 means Always.
    std::uint8_t backingStores;
    bool saveUnders;
    const char* xdpyinfo;
};

class BackingStoreOffer : public BackingStoreWire, public ::testing::WithParamInterface<Offer> {};

TEST_P(BackingStoreOffer, TheSetUpBlockAndXdpyinfoSayWhatTheScreenOffers)
{
    const Offer& offer = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithMode(offer.mode));
    // The setup block is encoded separately for each byte order, so both are asked.
    for (char order : {'l', 'B'}) {
        wire::SetupAnswer answer;
        auto client = Connected(order, &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        EXPECT_EQ(answer.screens[0].backingStores, offer.backingStores) << order;
        EXPECT_EQ(answer.screens[0].saveUnders != 0, offer.saveUnders) << order;
    }
    // A stock client decodes the same block on its own, which guards against this test's decoder
    // and the server sharing a mistake.
    const wire::ToolOutput output = wire::RunClientTool(server->Display(), "xdpyinfo");
    ASSERT_EQ(output.status, 0) << output.text;
    EXPECT_NE(output.text.find(offer.xdpyinfo), std::string::npos) << output.text;
}

INSTANTIATE_TEST_SUITE_P(Modes, BackingStoreOffer,
                         ::testing::Values(Offer{2, 2, true, "backing-store YES, save-unders YES"},
                                           Offer{0, 0, false, "backing-store NO, save-unders NO"}),
                         [](const ::testing::TestParamInfo<Offer>& info) {
                             return "Mode" + std::to_string(info.param.mode);
                         });

TEST_F(BackingStoreWire, DrawingUnderAnotherClientsWindowComesBackWithoutExpose)
{
    ASSERT_NO_FATAL_FAILURE(StartWithMode(2));
    XcbClient owner, other;
    ASSERT_TRUE(owner.Connect(server->Display()));
    ASSERT_TRUE(other.Connect(server->Display()));
    // The window covers 20,20 to 119,99 on the root. The later cover at 60,50 therefore hides it
    // from 40,30 in its own coordinates to its lower right corner.
    const xcb_window_t window =
        MapWindow(owner, 20, 20, 100, 80, XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE | XCB_CW_EVENT_MASK,
                  {owner.screen->white_pixel, XCB_BACKING_STORE_ALWAYS, XCB_EVENT_MASK_EXPOSURE});
    (void)ExposesOf(owner, window);
    // The red part reaches x 49, so a strip from x 40 to 49 is drawn while visible and hidden
    // afterwards.
    Fill(owner, window, 0xFF0000, {0, 0, 50, 80});
    const xcb_window_t cover = MapWindow(other, 60, 50, 100, 100, XCB_CW_BACK_PIXEL, {other.screen->black_pixel});
    // The blue rectangle, 50,40 to 99,79, lies wholly under the cover, so nothing of it can reach
    // the screen when it is drawn.
    Fill(owner, window, 0x0000FF, {50, 40, 50, 40});
    EXPECT_EQ(PixelAt(owner, window, 70, 60), 0x0000FFu);
    (void)xcb_unmap_window(other.connection, cover);
    Sync(other);
    // The exposures of the first mapping were taken above, so any Expose counted here comes from
    // removing the cover.
    EXPECT_EQ(ExposesOf(owner, window), 0);
    EXPECT_EQ(PixelAt(owner, window, 10, 10), 0xFF0000u);
    // Drawn before the cover came and hidden by it: tests that the old contents were saved, while
    // 70,60 tests drawing done during the cover.
    EXPECT_EQ(PixelAt(owner, window, 45, 70), 0xFF0000u);
    EXPECT_EQ(PixelAt(owner, window, 70, 60), 0x0000FFu);
    // Untouched background above the cover's edge at y 30. The pixel is masked because PixelAt
    // returns 24 bits.
    EXPECT_EQ(PixelAt(owner, window, 70, 10), owner.screen->white_pixel & 0xFFFFFF);
}

TEST_F(BackingStoreWire, XwdOfAHalfCoveredWindowShowsTheClientsDrawing)
{
    ASSERT_NO_FATAL_FAILURE(StartWithMode(2));
    XcbClient owner, other;
    ASSERT_TRUE(owner.Connect(server->Display()));
    ASSERT_TRUE(other.Connect(server->Display()));
    const xcb_window_t window = MapWindow(owner, 20, 20, 80, 60, XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE,
                                          {owner.screen->white_pixel, XCB_BACKING_STORE_ALWAYS});
    // Eight stripes of 10 pixels, each a different colour, so that lost or shifted contents change
    // the dump. The largest pixel, 0x102030 * 8 = 0x810180, still fits in 24 bits.
    for (int i = 0; i < 8; ++i)
        Fill(owner, window, 0x102030u * static_cast<std::uint32_t>(i + 1),
             {static_cast<std::int16_t>(i * 10), 0, 10, 60});
    const std::string directory = server->TemporaryDirectory();
    // Returns the bytes of the file xwd wrote, or an empty string when there is no readable file.
    const auto dump = [&](const std::string& name) {
        const std::string path = directory + "/" + name;
        const wire::ToolOutput output =
            wire::RunClientTool(server->Display(), "xwd -silent -id " + std::to_string(window) + " -out " + path);
        EXPECT_EQ(output.status, 0) << output.text;
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    };
    const std::string uncovered = dump("uncovered.xwd");
    // The cover starts at 40,-10 in the window's coordinates and hides its right half over the
    // full height, which is stripes 4 to 7.
    const xcb_window_t cover = MapWindow(other, 60, 10, 100, 100, XCB_CW_BACK_PIXEL, {other.screen->black_pixel});
    const std::string covered = dump("covered.xwd");
    // Two failed dumps would both be empty and compare equal, so this has to hold first.
    ASSERT_FALSE(uncovered.empty());
    EXPECT_EQ(covered, uncovered);
    (void)cover;
}

TEST_F(BackingStoreWire, ASaveUnderPopupLeavesNoExposeAndThePixelsComeBack)
{
    ASSERT_NO_FATAL_FAILURE(StartWithMode(2));
    XcbClient owner, other;
    ASSERT_TRUE(owner.Connect(server->Display()));
    ASSERT_TRUE(other.Connect(server->Display()));
    // The window says backing store is not useful to it, so here the popup's save-under attribute
    // is what asks for its pixels to be kept.
    const xcb_window_t window =
        MapWindow(owner, 20, 20, 100, 80, XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE | XCB_CW_EVENT_MASK,
                  {owner.screen->white_pixel, XCB_BACKING_STORE_NOT_USEFUL, XCB_EVENT_MASK_EXPOSURE});
    (void)ExposesOf(owner, window);
    Fill(owner, window, 0x00FF00, {0, 0, 100, 80});
    Fill(owner, window, 0xFF00FF, {40, 30, 20, 20});
    // The popup hides 30,20 to 89,59 of the window, which takes in the whole magenta square and
    // part of the green around it.
    const xcb_window_t popup = MapWindow(other, 50, 40, 60, 40,
                                         XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER,
                                         {other.screen->black_pixel, 1, 1});
    (void)xcb_unmap_window(other.connection, popup);
    Sync(other);
    EXPECT_EQ(ExposesOf(owner, window), 0);
    // Both points lay under the popup: 45,35 in the magenta square and 80,50 in the green, so a
    // restore in one flat colour would fail.
    EXPECT_EQ(PixelAt(owner, window, 45, 35), 0xFF00FFu);
    EXPECT_EQ(PixelAt(owner, window, 80, 50), 0x00FF00u);
}

TEST_F(BackingStoreWire, TheGenerationEndsWithNothingStillUsed)
{
    // The trace is what the test reads at the end, so it is switched on at the start with the
    // filter open.
    ASSERT_NO_FATAL_FAILURE(StartServer({{"BackingStoreMode", "2"}}, {{"XSERVER_TRACE_FILTER", "all"}}));
    {
        // The block ends the lifetime of both clients before the server is stopped. Until then a
        // backing store window lies partly under a save-under window and is drawn and read there,
        // so there is something to release.
        XcbClient owner, other;
        ASSERT_TRUE(owner.Connect(server->Display()));
        ASSERT_TRUE(other.Connect(server->Display()));
        const xcb_window_t window = MapWindow(owner, 20, 20, 100, 80, XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE,
                                              {owner.screen->white_pixel, XCB_BACKING_STORE_ALWAYS});
        (void)MapWindow(other, 60, 50, 100, 100, XCB_CW_BACK_PIXEL | XCB_CW_SAVE_UNDER,
                        {other.screen->black_pixel, 1});
        Fill(owner, window, 0xFF0000, {0, 0, 100, 80});
        (void)PixelAt(owner, window, 70, 60);
    }
    // The trace is read after the stop because the usage counts are about the end of the
    // generation.
    const ovx::test::ExitStatus status = server->Stop();
    EXPECT_TRUE(status.exited);
    const std::string trace = TraceText();
    // The padding inside the strings is part of the match, so a change to the trace's column
    // layout fails here too.
    for (const char* line : {"Pixmaps Still Used:    0", "DCs Still Used:        0", "Regions Still Used:  0"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

}  // namespace
