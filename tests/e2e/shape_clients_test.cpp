// Shaped stock clients on the desktop: xeyes, xlogo -shape and oclock show the root outside
// their shapes and their own colours inside, as xwininfo and libxcb's SHAPE calls report the
// shapes, and a window passing over them brings back only the shaped parts.

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// Checks that shaped windows let the blue root through outside their shapes, by reading single
// pixels from desktop snapshots. SetUp starts the server, opens a connection and colours the root;
// Start launches a stock client and gives its inside in root coordinates, which RootPixel turns
// into places on the desktop. The sample points are fractions of the client's real size.
// PassAWindowOver covers a client and uncovers it again, after which the same checks must hold as
// before.
constexpr std::uint32_t Black = 0x000000, White = 0xFFFFFF, Red = 0xFF0000, Blue = 0x0000FF;
constexpr std::uint32_t Green = 0x00FF00;

class ShapedClients : public EndToEnd {
protected:
    // The root is painted blue, a colour that the clients below are not given, so a blue pixel
    // means that the root shows.
    void SetUp() override
    {
        StartServer();
        ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
        connection = Connect();
        const ToolOutput root = Tool("xsetroot -solid blue");
        ASSERT_EQ(root.status, 0) << root.text;
    }

    // Starts the client and waits for its top-level window; its inside on the root in `area`.
    xcb_window_t Start(const std::string& commandLine, const std::string& name, Area* area)
    {
        // The fixture holds the program so that it outlives this call; the test still has to look
        // at its window.
        programs.push_back(std::make_unique<BackgroundClient>(server->Display(), commandLine));
        const xcb_window_t window = WaitForTopLevel(name);
        EXPECT_NE(window, 0u) << programs.back()->Output();
        // Window 0 means that none appeared. The area then stays as it was, and since the failure
        // here is not fatal, callers assert on the returned window before they use the area.
        if (window != 0) {
            EXPECT_TRUE(InsideOnRoot(window, area));
        }
        return window;
    }

    // Takes root coordinates. Adding the client area's corner is enough because the view is not
    // scrolled in these tests.
    std::uint32_t RootPixel(const Picture& picture, int x, int y) const
    {
        return picture.At(client.x + x, client.y + y);
    }

    // The bounding shape's rectangles by libxcb, in window coordinates; its ordering too.
    std::vector<xcb_rectangle_t> BoundingRectangles(xcb_window_t window, std::uint8_t* ordering)
    {
        std::vector<xcb_rectangle_t> rectangles;
        xcb_shape_get_rectangles_reply_t* reply =
            xcb_shape_get_rectangles_reply(connection,
                                           xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING),
                                           nullptr);
        // Without a reply the list is empty and the ordering is left as the caller set it.
        if (reply == nullptr) {
            ADD_FAILURE() << "no GetRectangles reply";
            return rectangles;
        }
        *ordering = reply->ordering;
        const xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(reply);
        // The list points into the reply, so the rectangles are copied before the reply is freed.
        rectangles.assign(list, list + xcb_shape_get_rectangles_rectangles_length(reply));
        free(reply);
        return rectangles;
    }

    // Moves an opaque window from beside the area over it, and away again.
    void PassAWindowOver(const Area& area)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t cover = xcb_generate_id(connection);
        // The values must follow the order of the mask bits: background pixel, then override
        // redirect, which keeps a window manager from placing the cover. Green is used directly as
        // a pixel value, which relies on a visual with 0xRRGGBB pixels.
        const std::uint32_t values[] = {Green, 1};
        // 20 larger than the area and placed 10 before it, the cover reaches 10 beyond each side.
        // For 100x100 at 40,40 it spans 30 to 150 both ways.
        const auto width = static_cast<std::uint16_t>(area.width + 20);
        const auto height = static_cast<std::uint16_t>(area.height + 20);
        // Leaves a gap of 40 to the right of the area, so the cover touches no part of the client
        // before or after the pass. For the same area it waits at x 180.
        const std::int32_t away = area.x + area.width + 40;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, cover, screen->root, static_cast<std::int16_t>(away),
                          static_cast<std::int16_t>(area.y - 10), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, cover);
        // The protocol carries the position in an unsigned 32-bit slot; the cast keeps the bits of
        // a negative x.
        const std::uint32_t over[] = {static_cast<std::uint32_t>(area.x - 10)};
        xcb_configure_window(connection, cover, XCB_CONFIG_WINDOW_X, over);
        // Waiting for a reply sends the queued requests and returns after the server has handled
        // them, so the snapshots come after the move.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // The point near the corner is one where the client shows the root. Green at both points
        // proves that the cover hid the shape and its surroundings.
        Picture covered = SnapshotWhen([&](const Picture& p) {
            return RootPixel(p, area.x + area.width / 2, area.y + area.height / 2) == Green &&
                   RootPixel(p, area.x + 1, area.y + 1) == Green;
        });
        EXPECT_EQ(RootPixel(covered, area.x + area.width / 2, area.y + area.height / 2), Green);
        EXPECT_EQ(RootPixel(covered, area.x + 1, area.y + 1), Green);
        const std::uint32_t back[] = {static_cast<std::uint32_t>(away)};
        xcb_configure_window(connection, cover, XCB_CONFIG_WINDOW_X, back);
        // The cover is not destroyed, only moved aside. After this round trip the server has
        // handled the move, and the caller can wait for the client to be repaired.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    Area client;
    xcb_connection_t* connection = nullptr;
    std::vector<std::unique_ptr<BackgroundClient>> programs;
};

TEST_F(ShapedClients, XeyesIsShapedToItsEyes)
{
    // The pointer far from the eyes, so the pupils sit at the eyes' rims.
    const ToolOutput moved = Deskctl(server->ControlSocket(), "mouse move " + std::to_string(client.x + 600) + " " +
                                                                  std::to_string(client.y + 500));
    ASSERT_EQ(moved.status, 0) << moved.text;
    Area area;
    const xcb_window_t window =
        Start("xeyes -fg red -center white -outline black -geometry 150x100+40+40", "xeyes", &area);
    ASSERT_NE(window, 0u);

    const Picture picture = SnapshotWhen(
        [&](const Picture& p) { return RootPixel(p, area.x + area.width / 4, area.y + area.height / 2) != Blue; });
    // The four outermost pixels lie outside both round eyes, so they must show the root.
    for (const auto& [x, y] :
         {std::pair{0, 0}, {area.width - 1, 0}, {0, area.height - 1}, {area.width - 1, area.height - 1}})
        EXPECT_EQ(RootPixel(picture, area.x + x, area.y + y), Blue) << "corner " << x << "," << y;
    // The eyes' centres lie a quarter and three quarters across: columns 37 and 112 for a width of
    // 150. White is the eye and red a pupil, and either proves that the window is there.
    for (const int x : {area.width / 4, area.width * 3 / 4}) {
        const std::uint32_t centre = RootPixel(picture, area.x + x, area.y + area.height / 2);
        EXPECT_TRUE(centre == White || centre == Red) << std::hex << centre << " at eye centre x " << std::dec << x;
    }

    std::uint8_t ordering = 0;
    const std::vector<xcb_rectangle_t> rectangles = BoundingRectangles(window, &ordering);
    // Banded order means sorted by y and then x, with rectangles of one band sharing top and
    // height.
    EXPECT_EQ(ordering, XCB_CLIP_ORDERING_YX_BANDED);
    // An unshaped window would be a single rectangle; curved outlines need many thin bands.
    EXPECT_GT(rectangles.size(), 4u);
    for (const xcb_rectangle_t& r : rectangles) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, area.width);
        EXPECT_LE(r.y + r.height, area.height);
    }

    const ToolOutput info = Tool("xwininfo -shape -id " + std::to_string(window));
    ASSERT_EQ(info.status, 0) << info.text;
    // xwininfo names the bounding shape the window shape.
    const std::size_t extents = info.text.find("Window shape extents:");
    ASSERT_NE(extents, std::string::npos) << info.text;
    int width = 0, height = 0, x = 0, y = 0;
    // All four numbers must be read, otherwise the comparisons below would pass or fail on zeros.
    ASSERT_EQ(std::sscanf(info.text.c_str() + extents, "Window shape extents: %dx%d+%d+%d", &width, &height, &x, &y), 4)
        << info.text;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, area.width);
    EXPECT_LE(y + height, area.height);
    // One eye takes up less than half of the window, so a wider extent has to span both.
    EXPECT_GT(width, area.width / 2);
}

TEST_F(ShapedClients, XlogoShowsTheRootBetweenItsStrokesAlsoAfterAWindowPassedOver)
{
    Area area;
    const xcb_window_t window = Start("xlogo -shape -fg black -bg white -geometry 100x100+40+40", "xlogo", &area);
    ASSERT_NE(window, 0u);
    // The logo is taken as a square on the shorter side, centred in the window: in 120x100 it is
    // 100 wide and starts 10 from the left.
    const int size = std::min(area.width, area.height);
    const int left = area.x + (area.width - size) / 2, top = area.y + (area.height - size) / 2;
    // Takes fractions of that square, so 0.3 and 0.25 at size 100 are the pixel 30,25 from its
    // corner.
    auto at = [&](const Picture& picture, double x, double y) {
        return RootPixel(picture, left + static_cast<int>(x * size), top + static_cast<int>(y * size));
    };
    const auto check = [&](const Picture& picture) {
        EXPECT_EQ(at(picture, 0.3, 0.25), Black) << "the broad stroke, upper arm";
        EXPECT_EQ(at(picture, 0.7, 0.75), Black) << "the broad stroke, lower arm";
        for (const auto& [x, y] : {std::pair{0.5, 0.08}, {0.5, 0.92}, {0.08, 0.5}, {0.92, 0.5}})
            EXPECT_EQ(at(picture, x, y), Blue) << "the root between the strokes at " << x << "," << y;
    };
    check(SnapshotWhen([&](const Picture& p) { return at(p, 0.3, 0.25) == Black && at(p, 0.5, 0.08) == Blue; }));
    PassAWindowOver(area);
    // The same wait and checks as before the pass: the stroke must be painted again, and the gap
    // must be the root once more, not left green.
    check(SnapshotWhen([&](const Picture& p) { return at(p, 0.3, 0.25) == Black && at(p, 0.5, 0.08) == Blue; }));
}

TEST_F(ShapedClients, OclockShowsTheRootAroundItsRoundFace)
{
    Area area;
    const xcb_window_t window = Start("oclock -fg black -bg white -geometry 120x120+60+60", "oclock", &area);
    ASSERT_NE(window, 0u);
    const auto check = [&](const Picture& picture) {
        // One pixel in from the edges, still well outside a round face.
        for (const auto& [x, y] :
             {std::pair{1, 1}, {area.width - 2, 1}, {1, area.height - 2}, {area.width - 2, area.height - 2}})
            EXPECT_EQ(RootPixel(picture, area.x + x, area.y + y), Blue) << "corner " << x << "," << y;
        // Within the face, halfway to its rim at the four diagonals: the face, not the root.
        const double half = std::min(area.width, area.height) / 2.0;
        // 0.35 of the half width along both axes is about 0.49 of the radius on the diagonal. For
        // 120x120 that is 21 pixels each way from the centre.
        for (const auto& [dx, dy] : {std::pair{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}) {
            const int x = area.x + static_cast<int>(area.width / 2.0 + dx * half * 0.35);
            const int y = area.y + static_cast<int>(area.height / 2.0 + dy * half * 0.35);
            // Only the root's blue is ruled out, since a hand of the clock may cross the point and
            // change the colour.
            EXPECT_NE(RootPixel(picture, x, y), Blue) << "inside the face at " << dx << "," << dy;
        }
    };
    // Needs both signs at once: the face at a point above the centre, and the root at the corner.
    // A window painted but not yet shaped, or still covered, does not count as drawn.
    const auto drawn = [&](const Picture& p) {
        return RootPixel(p, area.x + area.width / 2, area.y + area.height / 4) != Blue &&
               RootPixel(p, area.x + 1, area.y + 1) == Blue;
    };
    check(SnapshotWhen(drawn));
    PassAWindowOver(area);
    check(SnapshotWhen(drawn));
}

}  // namespace
}  // namespace e2e
