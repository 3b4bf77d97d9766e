// Window backgrounds, borders, exposures and moves as a client sees them on the desktop: the
// device pixels under the main window's client area, which shows the root.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/server_process.h"

namespace {

struct Rect {
    int x, y, width, height;
    // Half-open: the right and bottom edges lie outside, so a rectangle of width 0 contains no
    // point. The move test relies on this for its case with nothing hidden.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Starts a server for each test and talks to it in two ways: X requests over xcb, and control
// commands that list windows, add foreign ones and write the device pixels to a file. A test sends
// requests, calls Settle(), then compares Desktop() and Exposures() with what it expects.
class WindowPaintWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ovx::test::ServerProcessOptions options;
        options.configuration = {{"RootWindowWidth", "800"}, {"RootWindowHeight", "600"}};
        // At() uses 800 as its row length, so the desktop width here and that number must change
        // together.
        options.environment = {{"XSERVER_DESKTOP", "800x600,xrgb32"}};
        server = std::make_unique<ovx::test::ServerProcess>(options);
        ASSERT_TRUE(server->Start()) << server->Failure();
        // Passing an empty record makes xcb connect without authorisation data; a null pointer
        // would make it look for the user's own.
        xcb_auth_info_t noAuthorisation = {};
        const std::string display = "127.0.0.1:" + std::to_string(server->Display());
        connection = xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorisation, nullptr);
        // xcb returns a connection object even when connecting fails, so the error state has to be
        // asked for.
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        ASSERT_TRUE(FindClientOrigin());
    }
    // SetUp can stop before either object exists, hence the null checks. The client disconnects
    // first; the server must then exit with code 0, so a crash during shutdown fails the test too.
    void TearDown() override
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }

    std::vector<std::string> Control(const std::string& command) { return ovx::test::ControlLines(*server, command); }

    // Where root (0, 0) lies on the desktop: the client corner of the server's main window.
    bool FindClientOrigin()
    {
        for (const std::string& line : Control("windows")) {
            if (line.find("class=\"PernockXserver\"") == std::string::npos)
                continue;
            const std::size_t at = line.find(" client=");
            if (at == std::string::npos)
                return false;
            int right = 0, bottom = 0;
            // The text " client=" is 8 characters long, so the scan begins at the first number.
            // All four numbers must parse, though just the corner is kept.
            return std::sscanf(line.c_str() + at + 8, "%d,%d,%d,%d", &originX, &originY, &right, &bottom) == 4;
        }
        return false;
    }

    // The server handles a client's requests in order, so this reply arrives after all earlier
    // requests on the connection have been processed. Waiting for it also flushes xcb's output
    // buffer.
    void Sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
    // Everything sent and every posted message handled, then once more for what they caused.
    void Settle()
    {
        Sync();
        Control("idle");
        // Reading this reply also brings in the events sent before it, so a later Exposures()
        // finds them queued without waiting.
        Sync();
    }

    // The device pixel at a root position.
    std::uint32_t At(const std::vector<std::uint32_t>& desktop, int x, int y) const
    {
        // Rows are 800 pixels long. If the client corner were at 4, 23, root 20, 20 would be index
        // (23 + 20) * 800 + 4 + 20 = 34424. There is no bounds check, so the position must lie on
        // the desktop.
        return desktop[static_cast<std::size_t>((originY + y) * 800 + originX + x)];
    }
    std::vector<std::uint32_t> Desktop()
    {
        const std::string path = server->TemporaryDirectory() + "/desktop.snapshot";
        Control("snapshot " + path + " --device");
        std::ifstream file(path, std::ios::binary);
        std::string header;
        // The pixel data starts right after the first newline, so the header line is taken off
        // before the rest is read as raw bytes.
        std::getline(file, header);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::uint32_t> pixels(bytes.size() / 4);
        // Four bytes make a pixel, lowest byte first: 33 22 11 00 becomes 0x00112233. The cast to
        // uint8_t comes first because a signed char such as 0xAA would otherwise spread its sign
        // bit over the higher bytes.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            for (int b = 0; b < 4; ++b)
                pixels[i] |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i * 4 + b])) << (8 * b);
        return pixels;
    }

    // Gives -1 when no line of the answer carries the count. The move test compares the number
    // before and after each move to see that no region is left behind.
    long long LiveRegions()
    {
        for (const std::string& line : Control("gdi")) {
            long long count = 0;
            if (std::sscanf(line.c_str(), "live region %lld", &count) == 1)
                return count;
        }
        return -1;
    }

    // A foreign window over a root rectangle; its handle.
    std::string AddForeign(const Rect& r)
    {
        // The command takes left, top, right, bottom on the desktop, so the root position is
        // shifted by the client corner and the size is turned into far edges.
        const std::vector<std::string> answer =
            Control("foreign add rect=" + std::to_string(originX + r.x) + "," + std::to_string(originY + r.y) + "," +
                    std::to_string(originX + r.x + r.width) + "," + std::to_string(originY + r.y + r.height));
        return answer.empty() ? std::string() : answer.back();
    }

    // The X protocol reads the values in ascending order of their mask bits, so callers must list
    // a background before a border and a border before an event mask. Width and height leave out
    // the border. The window stays invisible until the caller maps it.
    xcb_window_t Window(xcb_window_t parent, const Rect& r, int border, std::uint32_t mask,
                        std::vector<std::uint32_t> values)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, parent, static_cast<std::int16_t>(r.x),
                          static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                          static_cast<std::uint16_t>(r.height), static_cast<std::uint16_t>(border),
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, mask, values.data());
        return id;
    }

    // A pixmap of the root depth whose pixel (x, y) is `pixel(x, y)`, drawn with fills.
    template <class Pixel>
    xcb_pixmap_t Pattern(int width, int height, Pixel pixel)
    {
        const xcb_pixmap_t id = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, id, screen->root, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height));
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, id, 0, nullptr);
        // One fill of 1 by 1 per pixel, with the foreground changed before each: a 5 by 3 tile
        // takes 15 fills. This needs no image format or byte order, but suits small patterns.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t value = pixel(x, y);
                xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &value);
                const xcb_rectangle_t one{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1};
                xcb_poly_fill_rectangle(connection, id, gc, 1, &one);
            }
        xcb_free_gc(connection, gc);
        return id;
    }

    void Fill(xcb_drawable_t drawable, std::uint32_t pixel, const Rect& r)
    {
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, drawable, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rectangle{static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                        static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)};
        xcb_poly_fill_rectangle(connection, drawable, gc, 1, &rectangle);
        xcb_free_gc(connection, gc);
    }

    // The Expose rectangles of a window waiting now.
    std::vector<Rect> Exposures(xcb_window_t window)
    {
        // Empties the whole queue, so events of other kinds or for other windows are dropped as
        // well. Polling does not wait: call Settle() first, or events still on their way are
        // missed. The rectangles are relative to the window.
        std::vector<Rect> rects;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit of the type marks events made by SendEvent and is masked off before
            // comparing.
            if ((event->response_type & 0x7F) == XCB_EXPOSE) {
                const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
                if (expose->window == window)
                    rects.push_back(Rect{expose->x, expose->y, expose->width, expose->height});
            }
            std::free(event);
        }
        return rects;
    }

    // Every pixel of the root rectangle, checked against `expected(x, y)`.
    template <class Expected>
    void ExpectArea(const std::vector<std::uint32_t>& desktop, const Rect& r, const char* what, Expected expected)
    {
        // A failed ASSERT returns from this helper but not from the test, so one bad area reports
        // its first wrong pixel and the areas after it are still checked.
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                ASSERT_EQ(At(desktop, x, y), expected(x, y)) << what << " at root " << x << "," << y;
    }

    std::unique_ptr<ovx::test::ServerProcess> server;
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
    int originX = 0;
    int originY = 0;
};

// Gives the 15 pixels of the 5 by 3 tile different colours, from 0x100040 at 0, 0 to 0x5000C0 at
// 4, 2, so a tile drawn from a wrong origin shows up.
std::uint32_t Tile(int x, int y)
{
    return 0x100000u * static_cast<std::uint32_t>(x + 1) + 0x40u * static_cast<std::uint32_t>(y + 1);
}
// Leaves the red byte zero, up to 0x009024 at 2, 3, while Tile() has red in all its pixels. Border
// and background can therefore not be taken for one another.
std::uint32_t BorderTile(int x, int y)
{
    return 0x003000u * static_cast<std::uint32_t>(x + 1) + 0x09u * static_cast<std::uint32_t>(y + 1);
}
// A remainder that stays in 0..side-1 for negative values too. Border pixels left of the tile
// origin need it: -4 with side 3 gives -1, then 2, where plain % would give a negative column.
std::uint32_t Mod(int value, int side)
{
    return static_cast<std::uint32_t>((value % side + side) % side);
}

TEST_F(WindowPaintWire, BackgroundsAndBordersOfEveryKind)
{
    const xcb_pixmap_t tile = Pattern(5, 3, Tile);
    const xcb_pixmap_t borderTile = Pattern(3, 4, BorderTile);
    // Here ox, oy is the root position where the pattern starts; the checks below differ mainly in
    // which corner they pass.
    const auto tileAt = [](int x, int y, int ox, int oy) { return Tile(Mod(x - ox, 5), Mod(y - oy, 3)); };
    const auto borderAt = [](int x, int y, int ox, int oy) { return BorderTile(Mod(x - ox, 3), Mod(y - oy, 4)); };

    // Pixel background with a pixel border.
    const Rect a{20, 20, 40, 30};
    const xcb_window_t pixelWindow =
        Window(screen->root, a, 3, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, {0x112233, 0x445566});
    // Pixmap background from the window's origin, pixmap border likewise.
    const Rect b{100, 20, 41, 31};
    const xcb_window_t pixmapWindow =
        Window(screen->root, b, 4, XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXMAP, {tile, borderTile});
    // No background: what the parent painted stays.
    const Rect p{20, 100, 60, 50};
    const xcb_window_t parent = Window(screen->root, p, 0, XCB_CW_BACK_PIXEL, {0xAA0000});
    const Rect c{10, 10, 20, 20};
    const xcb_window_t noneWindow = Window(parent, c, 0, XCB_CW_BACK_PIXMAP, {XCB_BACK_PIXMAP_NONE});
    // Parent-relative two levels down, with a border pixmap that follows the ancestor.
    const Rect g{200, 20, 120, 100};
    const xcb_window_t ancestor = Window(screen->root, g, 0, XCB_CW_BACK_PIXMAP, {tile});
    const Rect h{10, 10, 90, 70};
    const xcb_window_t middle = Window(ancestor, h, 0, XCB_CW_BACK_PIXMAP, {XCB_BACK_PIXMAP_PARENT_RELATIVE});
    const Rect i{7, 5, 40, 30};
    (void)Window(middle, i, 2, XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXMAP,
                 {XCB_BACK_PIXMAP_PARENT_RELATIVE, borderTile});
    xcb_map_window(connection, pixelWindow);
    xcb_map_window(connection, pixmapWindow);
    xcb_map_window(connection, parent);
    Settle();
    // Mapped after the parent has been painted. Had it been there already, the parent's painting
    // would have left out its area, and there would be no 0xAA0000 for it to keep.
    xcb_map_window(connection, noneWindow);
    // Mapped from the innermost outwards. Nothing shows until the ancestor itself is mapped, and
    // then all three levels appear together.
    xcb_map_subwindows(connection, middle);
    xcb_map_subwindows(connection, ancestor);
    xcb_map_window(connection, ancestor);
    Settle();
    std::vector<std::uint32_t> desktop = Desktop();

    // A window's place is its border's outer corner; the inside starts past the border.
    const Rect ai{a.x + 3, a.y + 3, a.width, a.height};
    const Rect bi{b.x + 4, b.y + 4, b.width, b.height};
    ExpectArea(desktop, ai, "pixel background", [](int, int) { return 0x112233u; });
    ExpectArea(desktop, Rect{a.x, a.y, a.width + 6, 3}, "pixel border", [](int, int) { return 0x445566u; });
    ExpectArea(desktop, bi, "pixmap background", [&](int x, int y) { return tileAt(x, y, bi.x, bi.y); });
    // The bottom strip starts at y = 24 + 31 = 55. Its tile counts from the inside corner, not
    // from the strip: the leftmost pixel is 4 to the left of it and so takes column 2.
    ExpectArea(desktop, Rect{b.x, bi.y + b.height, b.width + 8, 4}, "pixmap border",
               [&](int x, int y) { return borderAt(x, y, bi.x, bi.y); });
    ExpectArea(desktop, Rect{p.x + c.x, p.y + c.y, c.width, c.height}, "no background",
               [](int, int) { return 0xAA0000u; });
    // The inside corner is 200+10+7+2 = 219 and 20+10+5+2 = 37. Tiles count from the ancestor at
    // 200, 20, so the first pixel is Tile(19 mod 5, 17 mod 3) = Tile(4, 2).
    const Rect innerRoot{g.x + h.x + i.x + 2, g.y + h.y + i.y + 2, i.width, i.height};
    ExpectArea(desktop, innerRoot, "parent-relative two levels down",
               [&](int x, int y) { return tileAt(x, y, g.x, g.y); });
    // The left border strip starts at 217, 35. Its own pixmap is also laid out from the ancestor's
    // corner, because the background is parent-relative: 17 mod 3 and 15 mod 4 give BorderTile(2,
    // 3).
    ExpectArea(desktop, Rect{innerRoot.x - 2, innerRoot.y - 2, 2, innerRoot.height + 4},
               "border under a parent-relative background", [&](int x, int y) { return borderAt(x, y, g.x, g.y); });

    // ClearArea paints the background again where it is asked.
    Fill(pixelWindow, 0x000000, Rect{0, 0, a.width, a.height});
    // Both windows are black before the clears, so a pixel with background colour afterwards must
    // come from ClearArea.
    Fill(pixmapWindow, 0x000000, Rect{0, 0, b.width, b.height});
    xcb_clear_area(connection, 0, pixelWindow, 5, 5, 10, 10);
    xcb_clear_area(connection, 0, pixmapWindow, 3, 4, 20, 9);
    Settle();
    desktop = Desktop();
    ExpectArea(desktop, ai, "pixel background after ClearArea", [&](int x, int y) {
        return Rect{ai.x + 5, ai.y + 5, 10, 10}.Contains(x, y) ? 0x112233u : 0u;
    });
    // The tile stays anchored to the window rather than to the cleared rectangle: its first pixel,
    // 3, 4 inside the window, is Tile(3, 1).
    ExpectArea(desktop, bi, "pixmap background after ClearArea", [&](int x, int y) {
        return Rect{bi.x + 3, bi.y + 4, 20, 9}.Contains(x, y) ? tileAt(x, y, bi.x, bi.y) : 0u;
    });
}

TEST_F(WindowPaintWire, RemovingAForeignWindowExposesExactlyWhatItUncovers)
{
    const Rect e{20, 150, 200, 100};
    const std::uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
    const xcb_window_t window =
        Window(screen->root, e, 0, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, {0x0000AA, exposure});
    xcb_map_window(connection, window);
    Settle();
    (void)Exposures(window);
    const Rect covered{60, 170, 60, 50};
    const std::string foreign = AddForeign(covered);
    ASSERT_FALSE(foreign.empty());
    Settle();
    // Black goes in while the foreign window is still there. Afterwards blue must appear just
    // where it stood, which shows that part was repainted, and black must remain elsewhere, which
    // shows nothing more was.
    Fill(window, 0x000000, Rect{0, 0, e.width, e.height});
    Settle();
    Control("foreign remove " + foreign);
    Settle();
    const std::vector<Rect> exposed = Exposures(window);
    ASSERT_EQ(exposed.size(), 1u);
    // Expose events are window-relative: 60 - 20 = 40 across and 170 - 150 = 20 down.
    EXPECT_EQ(exposed[0].x, covered.x - e.x);
    EXPECT_EQ(exposed[0].y, covered.y - e.y);
    EXPECT_EQ(exposed[0].width, covered.width);
    EXPECT_EQ(exposed[0].height, covered.height);
    const std::vector<std::uint32_t> desktop = Desktop();
    ExpectArea(desktop, e, "after the foreign window left",
               [&](int x, int y) { return covered.Contains(x, y) ? 0x0000AAu : 0u; });
}

TEST_F(WindowPaintWire, MovedContentsFollowAndWhatWasHiddenIsExposedAtTheNewPlace)
{
    const Rect start{20, 20, 60, 40};
    const std::uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
    const xcb_window_t window =
        Window(screen->root, start, 0, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, {0x00AA00, exposure});
    xcb_map_window(connection, window);
    Settle();
    // Taken once the window is up, as the count that each later move must come back to.
    const long long regions = LiveRegions();
    // The hidden part has two uses: it is covered at the old place, so its pixels cannot be
    // copied, and the same part must then be exposed and painted with the background at the new
    // place.
    struct Case {
        const char* name;
        Rect hidden;  // window-relative part under a foreign window at the old place; empty: none
        Rect place;  // the new place in root coordinates
    };
    const Case cases[] = {
        {"in the open", Rect{0, 0, 0, 0}, Rect{300, 40, 60, 40}},
        {"half under a foreign window", Rect{30, 0, 30, 40}, Rect{120, 200, 60, 40}},
        {"wholly under a foreign window", Rect{0, 0, 60, 40}, Rect{400, 250, 60, 40}},
    };
    // Follows the window from case to case, since the hidden part is relative to where it is now.
    // The second case starts at 300, 40, so its foreign window covers root 330, 40 with size 30 by
    // 40.
    Rect at = start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A left half red and a right half blue, so that a copy shows.
        Fill(window, 0xFF0000, Rect{0, 0, 30, 40});
        Fill(window, 0x0000FF, Rect{30, 0, 30, 40});
        std::string foreign;
        if (c.hidden.width > 0) {
            foreign = AddForeign(Rect{at.x + c.hidden.x, at.y + c.hidden.y, c.hidden.width, c.hidden.height});
            ASSERT_FALSE(foreign.empty());
        }
        // Filling and covering must be finished, and the exposures so far thrown away, before the
        // move; otherwise they would be counted as caused by it.
        Settle();
        (void)Exposures(window);
        const std::uint32_t place[] = {static_cast<std::uint32_t>(c.place.x), static_cast<std::uint32_t>(c.place.y)};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        Settle();
        const std::vector<Rect> exposed = Exposures(window);
        const std::vector<std::uint32_t> desktop = Desktop();
        ExpectArea(desktop, c.place, "at the new place", [&](int x, int y) {
            const int wx = x - c.place.x, wy = y - c.place.y;
            if (c.hidden.Contains(wx, wy))
                return 0x00AA00u;
            return wx < 30 ? 0xFF0000u : 0x0000FFu;
        });
        // Each exposed pixel must lie in the hidden part, and the areas must add up to its size:
        // 0, 1200 and 2400 for the three cases. In the open, any exposure with an area is
        // therefore a failure.
        int exposedArea = 0;
        for (const Rect& r : exposed) {
            exposedArea += r.width * r.height;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    ASSERT_TRUE(c.hidden.Contains(x, y)) << "exposed " << x << "," << y;
        }
        EXPECT_EQ(exposedArea, c.hidden.width * c.hidden.height);
        if (!foreign.empty())
            Control("foreign remove " + foreign);
        // Taking the foreign window away may expose things again. That is settled and dropped
        // here, so the region count is read at rest and the next case starts with an empty queue.
        Settle();
        (void)Exposures(window);
        EXPECT_EQ(LiveRegions(), regions);
        at = c.place;
    }
}

}  // namespace
