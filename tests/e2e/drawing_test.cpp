// xlogo and xeyes on the desktop: their pixels in a desktop snapshot, through GetImage and
// through xwd. SHAPE and RENDER stay off through the tools' options, so the pictures do not
// depend on which extensions the server carries.

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

constexpr std::uint32_t Black = 0x000000, White = 0xFFFFFF, Red = 0xFF0000, Blue = 0x0000FF;

// With backing store off (the run configuration) and on: the pictures are the same.
class Drawing : public EndToEnd, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        StartServer({{"BackingStoreMode", std::to_string(GetParam())}});
        ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
        // xeyes makes its windows with background None, so the root shows around its eyes: a
        // solid root makes that area known. The open connection keeps the server from
        // resetting (and the root from its pattern) when xsetroot leaves.
        Connect();
        const ToolOutput root = Tool("xsetroot -solid blue");
        ASSERT_EQ(root.status, 0) << root.text;
        logo =
            std::make_unique<BackgroundClient>(server->Display(), "xlogo -fg black -bg white -geometry 100x100+40+40");
        eyes = std::make_unique<BackgroundClient>(server->Display(),
                                                  "xeyes +shape +render -fg red -center white -outline black -bg blue "
                                                  "-geometry 150x100+300+40");
        const xcb_window_t logoWindow = WaitForTopLevel("xlogo");
        const xcb_window_t eyesWindow = WaitForTopLevel("xeyes");
        ASSERT_NE(logoWindow, 0u) << logo->Output();
        ASSERT_NE(eyesWindow, 0u) << eyes->Output();
        ASSERT_TRUE(InsideOnRoot(logoWindow, &logoArea));
        ASSERT_TRUE(InsideOnRoot(eyesWindow, &eyesArea));
        logoId = logoWindow;
        eyesId = eyesWindow;
    }

    // The logo's broad stroke and a wedge are there: the clients have drawn.
    // Once the logo is drawn, snapshots until two in a row agree: the clients have finished
    // their first drawing (xeyes turns its pupils on a timer).
    Picture SettledSnapshot()
    {
        Picture last = SnapshotWhen([&](const Picture& p) { return LogoDrawn(p); });
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Picture next;
            EXPECT_TRUE(Snapshot(&next));
            if (next.pixels == last.pixels)
                return next;
            last = std::move(next);
        }
        return last;
    }

    bool LogoDrawn(const Picture& picture) const
    {
        return RootPixel(picture, logoArea.x + logoArea.width * 3 / 10, logoArea.y + logoArea.height / 4) == Black &&
               RootPixel(picture, logoArea.x + logoArea.width / 2, logoArea.y + logoArea.height / 12) == White;
    }

    // The snapshot's pixel at a root position.
    std::uint32_t RootPixel(const Picture& picture, int x, int y) const
    {
        return picture.At(client.x + x, client.y + y);
    }

    Area client, logoArea, eyesArea;
    xcb_window_t logoId = 0, eyesId = 0;
    std::unique_ptr<BackgroundClient> logo, eyes;
};

TEST_P(Drawing, TheLogoHasBothStrokesInTheForegroundAndWedgesInTheBackground)
{
    const int size = std::min(logoArea.width, logoArea.height);
    const int left = logoArea.x + (logoArea.width - size) / 2, top = logoArea.y + (logoArea.height - size) / 2;
    auto at = [&](const Picture& picture, double x, double y) {
        return RootPixel(picture, left + static_cast<int>(x * size), top + static_cast<int>(y * size));
    };
    // The crossing itself is left out: the thin stroke's gaps cut the broad one there.
    const Picture picture =
        SnapshotWhen([&](const Picture& p) { return at(p, 0.3, 0.25) == Black && at(p, 0.5, 0.08) == White; });

    EXPECT_EQ(at(picture, 0.3, 0.25), Black) << "the broad stroke, upper arm";
    EXPECT_EQ(at(picture, 0.7, 0.75), Black) << "the broad stroke, lower arm";
    for (const auto& [x, y] : {std::pair{0.5, 0.08}, {0.5, 0.92}, {0.08, 0.5}, {0.92, 0.5}})
        EXPECT_EQ(at(picture, x, y), White) << "wedge at " << x << "," << y;
    // A row through the upper arms crosses both strokes: two runs of the foreground, the broad
    // one first, and nothing but the two colours.
    for (const double row : {0.25, 0.75}) {
        std::vector<int> runs;
        bool inside = false;
        for (int x = 0; x < size; ++x) {
            const std::uint32_t pixel = at(picture, static_cast<double>(x) / size, row);
            ASSERT_TRUE(pixel == Black || pixel == White) << std::hex << pixel;
            if (pixel == Black && !inside)
                runs.push_back(0);
            if (pixel == Black)
                ++runs.back();
            inside = pixel == Black;
        }
        ASSERT_EQ(runs.size(), 2u) << "row " << row;
        EXPECT_GT(row < 0.5 ? runs[0] : runs[1], row < 0.5 ? runs[1] : runs[0]) << "row " << row;
    }
}

TEST_P(Drawing, TheEyesLookAtThePointer)
{
    // The pointer below and to the right of the eyes.
    const int pointerX = eyesArea.x + eyesArea.width + 200, pointerY = eyesArea.y + eyesArea.height + 300;
    const ToolOutput moved = Deskctl(server->ControlSocket(), "mouse move " + std::to_string(client.x + pointerX) +
                                                                  " " + std::to_string(client.y + pointerY));
    ASSERT_EQ(moved.status, 0) << moved.text;
    xcb_connection_t* connection = Connect();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    ASSERT_NE(pointer, nullptr);
    const double reportedX = pointer->root_x, reportedY = pointer->root_y;
    std::free(pointer);

    struct Eye {
        double whiteX = 0, whiteY = 0, pupilX = 0, pupilY = 0;
        int whites = 0, pupils = 0;
    };
    auto measure = [&](const Picture& picture, int half) {
        Eye eye;
        const int from = eyesArea.x + half * eyesArea.width / 2, to = eyesArea.x + (half + 1) * eyesArea.width / 2;
        for (int y = eyesArea.y; y < eyesArea.y + eyesArea.height; ++y) {
            for (int x = from; x < to; ++x) {
                const std::uint32_t pixel = RootPixel(picture, x, y);
                if (pixel == White || pixel == Red) {
                    eye.whiteX += x;
                    eye.whiteY += y;
                    ++eye.whites;
                }
                if (pixel == Red) {
                    eye.pupilX += x;
                    eye.pupilY += y;
                    ++eye.pupils;
                }
            }
        }
        return eye;
    };
    // The eyes follow the pointer on a timer: the picture is taken once the pupils sit low
    // and right.
    auto lookingDownRight = [&](const Eye& eye) {
        return eye.pupils > 0 && eye.whites > 0 && eye.pupilX / eye.pupils > eye.whiteX / eye.whites &&
               eye.pupilY / eye.pupils > eye.whiteY / eye.whites;
    };
    const Picture picture = SnapshotWhen(
        [&](const Picture& p) { return lookingDownRight(measure(p, 0)) && lookingDownRight(measure(p, 1)); });

    for (int half = 0; half < 2; ++half) {
        SCOPED_TRACE(half == 0 ? "left eye" : "right eye");
        const Eye eye = measure(picture, half);
        ASSERT_GT(eye.pupils, 0);
        ASSERT_GT(eye.whites, eye.pupils);
        const double centreX = eye.whiteX / eye.whites, centreY = eye.whiteY / eye.whites;
        const double lookX = eye.pupilX / eye.pupils - centreX, lookY = eye.pupilY / eye.pupils - centreY;
        const double toX = reportedX - centreX, toY = reportedY - centreY;
        const double cosine = (lookX * toX + lookY * toY) / (std::hypot(lookX, lookY) * std::hypot(toX, toY));
        EXPECT_GT(cosine, 0.8) << "the pupil looks away from the pointer";
        // The pupil lies inside the eye: every pupil pixel has eye on both sides of its row.
        const int from = eyesArea.x + half * eyesArea.width / 2, to = eyesArea.x + (half + 1) * eyesArea.width / 2;
        for (int y = eyesArea.y; y < eyesArea.y + eyesArea.height; ++y) {
            int firstPupil = -1, lastPupil = -1, firstWhite = -1, lastWhite = -1;
            for (int x = from; x < to; ++x) {
                const std::uint32_t pixel = RootPixel(picture, x, y);
                if (pixel == Red) {
                    firstPupil = firstPupil < 0 ? x : firstPupil;
                    lastPupil = x;
                }
                if (pixel == White) {
                    firstWhite = firstWhite < 0 ? x : firstWhite;
                    lastWhite = x;
                }
            }
            if (firstPupil >= 0) {
                EXPECT_TRUE(firstWhite >= 0 && firstWhite < firstPupil && lastWhite > lastPupil) << "row " << y;
            }
        }
    }
    EXPECT_EQ(RootPixel(picture, eyesArea.x + 1, eyesArea.y + 1), Blue) << "the root around the eyes";
}

// A window's pixels through GetImage, as 0xRRGGBB (the default visual of the 24-plane screen).
std::vector<std::uint32_t> WindowImage(xcb_connection_t* connection, xcb_window_t window, const Area& area)
{
    std::vector<std::uint32_t> pixels;
    xcb_get_image_reply_t* image = xcb_get_image_reply(connection,
                                                       xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                                                     0, static_cast<std::uint16_t>(area.width),
                                                                     static_cast<std::uint16_t>(area.height), ~0u),
                                                       nullptr);
    if (image == nullptr)
        return pixels;
    const bool mostFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const std::uint8_t* data = xcb_get_image_data(image);
    const std::size_t count = static_cast<std::size_t>(area.width) * area.height;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= count * 4) {
        for (std::size_t at = 0; at < count; ++at) {
            const std::uint8_t* p = data + 4 * at;
            const std::uint32_t value = mostFirst ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                                  : (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
            pixels.push_back(value & 0xFFFFFF);
        }
    }
    std::free(image);
    return pixels;
}

TEST_P(Drawing, GetImageOfEachWindowEqualsTheSnapshot)
{
    const Picture picture = SettledSnapshot();
    xcb_connection_t* connection = Connect();
    for (const auto& [window, area] : {std::pair{logoId, logoArea}, {eyesId, eyesArea}}) {
        const std::vector<std::uint32_t> image = WindowImage(connection, window, area);
        ASSERT_EQ(image.size(), static_cast<std::size_t>(area.width) * area.height);
        int differing = 0;
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x)
                differing += image[static_cast<std::size_t>(y) * area.width + x] !=
                             RootPixel(picture, area.x + x, area.y + y);
        }
        EXPECT_EQ(differing, 0) << "window 0x" << std::hex << window;
    }
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST_P(Drawing, XwdOfTheRootEqualsTheMainWindowsClientArea)
{
    const Picture picture = SettledSnapshot();
    const std::string path = server->TemporaryDirectory() + "/root.xwd";
    const ToolOutput dumped = Tool("xwd -root -silent -out '" + path + "'");
    ASSERT_EQ(dumped.status, 0) << dumped.text;
    std::ifstream in(path, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string file = whole.str();
    ASSERT_GE(file.size(), 100u);
    // The dump's header: 25 big-endian words, then the window name, the colours (12 bytes each)
    // and the image.
    const std::uint32_t headerSize = BigEndian32(file, 0), width = BigEndian32(file, 16),
                        height = BigEndian32(file, 20);
    const std::uint32_t byteOrder = BigEndian32(file, 28), bitsPerPixel = BigEndian32(file, 44);
    const std::uint32_t bytesPerLine = BigEndian32(file, 48), colours = BigEndian32(file, 76);
    const std::uint32_t redMask = BigEndian32(file, 56), greenMask = BigEndian32(file, 60),
                        blueMask = BigEndian32(file, 64);
    EXPECT_EQ(static_cast<int>(width), client.width);
    EXPECT_EQ(static_cast<int>(height), client.height);
    ASSERT_EQ(bitsPerPixel, 32u);
    ASSERT_EQ(redMask, 0xFF0000u);
    ASSERT_EQ(greenMask, 0xFF00u);
    ASSERT_EQ(blueMask, 0xFFu);
    const std::size_t image = headerSize + 12u * colours;
    ASSERT_GE(file.size(), image + std::size_t(bytesPerLine) * height);
    int differing = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* p =
                reinterpret_cast<const std::uint8_t*>(file.data() + image + std::size_t(y) * bytesPerLine + 4 * x);
            const std::uint32_t value = byteOrder == 1 ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                                       : (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
            differing += (value & 0xFFFFFF) != RootPixel(picture, static_cast<int>(x), static_cast<int>(y));
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(BackingStoreModes, Drawing, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "BackingStoreMode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace e2e
