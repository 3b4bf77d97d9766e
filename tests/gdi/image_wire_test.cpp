// Images and copies as a client meets them: PutImage then GetImage give the client's bytes
// back in every format on windows and pixmaps, the GC functions and plane masks act as the
// protocol's model says, copies within a drawable read their source first, and a copy whose
// source was not all there is reported.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "tests/gdi/figure_support.h"

namespace {

using namespace gdiwire;
using figure_test::Function;

// A shift by 32 is undefined for a 32-bit value, so depths from 32 up take the full mask directly.
// Depth 1 gives 1, depth 24 gives 0xFFFFFF.
std::uint32_t DepthMask(int depth)
{
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}

// The bits a ZPixmap pixel occupies, which may exceed its depth: depth 24 is stored in 32 bits,
// while depth 1 stays packed eight pixels to the byte. DecodeZ derives its row length from this.
int BitsPerPixel(int depth)
{
    return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
}

// Pixels of a width x height image, row by row.
using Pixels = std::vector<std::uint32_t>;

// ZPixmap rows, 32-bit padded, most significant byte and bit first.
std::vector<std::uint8_t> EncodeZ(const Pixels& pixels, int width, int height, int depth)
{
    return figure_test::Encode(pixels, width, height, depth);
}

Pixels DecodeZ(const std::vector<std::uint8_t>& bytes, int width, int height, int depth)
{
    // Rounds a row up to whole 32-bit units: 33 pixels at depth 1 give (33 + 31) / 32 * 4 = 8
    // bytes, 31 pixels at depth 8 give (248 + 31) / 32 * 4 = 32.
    const std::size_t rowBytes = static_cast<std::size_t>((width * BitsPerPixel(depth) + 31) / 32 * 4);
    // Get returns an empty vector when the request fails. Such short data becomes an empty image
    // here, which then compares unequal to the expected pixels instead of being decoded past its
    // end.
    if (bytes.size() < rowBytes * static_cast<std::size_t>(height))
        return {};
    return figure_test::Decode(bytes, width, height, depth);
}

// XYPixmap planes from the most significant, each of rows of leftPad + width bits; the pad
// bits carry `padBits` so that a reader taking them for pixels is caught.
std::vector<std::uint8_t> EncodeXY(const Pixels& pixels, int width, int height, int depth, int leftPad,
                                   std::uint8_t padBits = 0)
{
    // The left pad counts towards the row length: a pad of 31 before 100 pixels makes 131 bits,
    // rounded up to five units or 20 bytes.
    const int rowBytes = (leftPad + width + 31) / 32 * 4;
    // The whole buffer starts out as padBits, so the bits before the image and after its right
    // edge keep that pattern. The loop below must therefore clear bits as well as set them.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * height * depth, padBits);
    // Two counters run in opposite directions: plane is the bit taken from the pixel, index the
    // plane's place in the buffer. At depth 8, plane 7 is stored at index 0 and plane 0 at index
    // 7.
    for (int plane = depth - 1, index = 0; plane >= 0; --plane, ++index)
        for (int y = 0; y < height; ++y) {
            // A plane is a block of height rows. With a height of 3, row 2 of the plane at index 1
            // is row 1 * 3 + 2 = 5 of the buffer.
            std::uint8_t* row = bytes.data() + (static_cast<std::size_t>(index) * height + y) * rowBytes;
            for (int x = 0; x < width; ++x) {
                const int bit = leftPad + x;
                // The leftmost pixel sits in the high bit of its byte: bit 10 of a row is in byte
                // 1 under the mask 0x80 >> 2 = 0x20.
                const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
                if ((pixels[static_cast<std::size_t>(y * width + x)] >> plane) & 1)
                    row[bit / 8] |= mask;
                else
                    row[bit / 8] &= static_cast<std::uint8_t>(~mask);
            }
        }
    return bytes;
}

// The mask keeps the values within the drawable's depth, since bits above it could not come back
// from the server and the comparisons would fail. The generator is taken by reference, so
// successive calls give different images.
Pixels Random(std::mt19937& random, std::size_t count, std::uint32_t mask)
{
    Pixels pixels(count);
    for (std::uint32_t& p : pixels)
        p = static_cast<std::uint32_t>(random()) & mask;
    return pixels;
}

// One server setup for the parameterised tests. The name both selects the profile to start and
// becomes the suffix of the test's name, so it has to stay within the characters GoogleTest
// accepts there.
struct ImageProfile {
    const char* name;
    int depth;
    // Applied to the destination's planes: 0x07E0 lets bits 5 to 10 of a 16-bit pixel change and
    // keeps the other ten.
    std::uint32_t partialMask;  // a plane mask that leaves planes out
    int backingStoreMode;  // the configuration's BackingStoreMode: the pixels must not change
};

// The tests that need a particular depth pick their entry by position: 0 for depth 24, 1 for depth
// 8, 2 for depth 16. A new entry belongs at the end, or those indexes have to change with it.
constexpr ImageProfile ImageProfiles[] = {
    {"xrgb32", 24, 0x00FF00, 0},
    {"pal8", 8, 0x0F, 0},
    {"rgb565", 16, 0x07E0, 0},
};
constexpr ImageProfile BackingStoreProfile = {"xrgb32", 24, 0x00FF00, 2};

// The fixture for every test here. A test calls StartProfile before anything else, because the
// helpers send their requests over the connection and the tests size their images by the depth set
// there.
class ImageWire : public DeviceWire {
protected:
    // Starts the server with the named profile and remembers its depth. Tests use that depth for
    // pixmaps and images that must match the root and the windows made from it.
    void StartProfile(const ImageProfile& profile)
    {
        std::vector<std::pair<std::string, std::string>> configuration;
        // Mode 0 adds no entry at all, so the setting is then simply absent from the configuration
        // passed to Start.
        if (profile.backingStoreMode != 0)
            configuration.emplace_back("BackingStoreMode", std::to_string(profile.backingStoreMode));
        Start(ProfileNamed(profile.name), std::move(configuration));
        depth = profile.depth;
    }

    // Adds a check to every test: the server's count of reads from a selected bitmap must be zero.
    // It needs a live connection and a running server, so it comes before the base class's
    // TearDown and is skipped when either is gone.
    void TearDown() override
    {
        if (connection != nullptr && server != nullptr && server->Running()) {
            Sync();
            EXPECT_EQ(GdiFigures()["misuse selectedBitmapReads"], 0) << "a selected bitmap was read";
        }
        DeviceWire::TearDown();
    }

    xcb_window_t Root() const { return Screen()->root; }

    // Creates and maps an InputOutput window without a border, so its pixel 0,0 lies exactly at x,
    // y of the parent. A parent of 0 stands for the root. Depth and visual come from the parent,
    // which is why the tests treat windows as having the profile's depth.
    xcb_window_t MakeWindow(int x, int y, int width, int height, std::uint32_t eventMask = 0, xcb_window_t parent = 0)
    {
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t values[] = {eventMask};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent != 0 ? parent : Root(),
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection, window);
        Sync();
        return window;
    }

    // The root only tells the server which screen the pixmap belongs to. A new pixmap's contents
    // are undefined in the protocol, so a test that compares pixels must write them first.
    xcb_pixmap_t MakePixmap(int pixmapDepth, int width, int height)
    {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, static_cast<std::uint8_t>(pixmapDepth), pixmap, Root(),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        return pixmap;
    }

    // A GC works only with drawables of the depth it was made for. Tests that mix a deep and a
    // 1-bit destination therefore keep one for each. Every attribute starts at its default,
    // including graphics exposures, which are on.
    xcb_gcontext_t MakeGC(xcb_drawable_t drawable)
    {
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, drawable, 0, nullptr);
        return gc;
    }

    // Function, plane mask, foreground, background (in value-mask order).
    void SetGC(xcb_gcontext_t gc, int function, std::uint32_t planeMask, std::uint32_t foreground,
               std::uint32_t background)
    {
        // The server takes the values in ascending order of their mask bits: function, plane mask,
        // foreground, background. Swapping two entries would set the wrong attributes without any
        // error from the compiler.
        const std::uint32_t values[] = {static_cast<std::uint32_t>(function), planeMask, foreground, background};
        xcb_change_gc(connection, gc, XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND,
                      values);
    }

    // Sends the image and returns without waiting. A protocol error is not seen here; it would
    // arrive later in the event queue, and the tests notice it by the pixels that are missing. The
    // data must already have the row length that format, depth and left pad imply.
    void Put(xcb_drawable_t drawable, xcb_gcontext_t gc, int format, int imageDepth, int x, int y, int width,
             int height, int leftPad, const std::vector<std::uint8_t>& data)
    {
        xcb_put_image(connection, static_cast<std::uint8_t>(format), drawable, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint8_t>(leftPad), static_cast<std::uint8_t>(imageDepth),
                      static_cast<std::uint32_t>(data.size()), data.data());
    }

    // Pixels written with copy through every plane.
    void Fill(xcb_drawable_t drawable, xcb_gcontext_t gc, int drawableDepth, int x, int y, int width, int height,
              const Pixels& pixels)
    {
        // Function 3 is copy. This leaves the GC changed, so a caller that wants to draw with
        // another function, mask or colour must call SetGC after Fill and not before it.
        SetGC(gc, 3, 0xFFFFFFFFu, 1, 0);
        Put(drawable, gc, XCB_IMAGE_FORMAT_Z_PIXMAP, drawableDepth, x, y, width, height, 0,
            EncodeZ(pixels, width, height, drawableDepth));
    }

    // Waits for the reply, and since the server handles a client's requests in order, the bytes
    // reflect everything sent before. A failed request drops the error and gives an empty vector,
    // which a comparison with expected data then reports.
    std::vector<std::uint8_t> Get(xcb_drawable_t drawable, int format, int x, int y, int width, int height,
                                  std::uint32_t planeMask = 0xFFFFFFFFu)
    {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, static_cast<std::uint8_t>(format), drawable,
                                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                              static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                              planeMask),
                                nullptr);
        std::vector<std::uint8_t> bytes;
        if (reply == nullptr)
            return bytes;
        const std::uint8_t* data = xcb_get_image_data(reply);
        // The data pointer leads into the reply itself, so the bytes are copied out before the
        // reply is freed.
        bytes.assign(data, data + xcb_get_image_data_length(reply));
        std::free(reply);
        return bytes;
    }

    // Reads through every plane and unpacks to one value per pixel. The result is empty when
    // GetImage fails, so code that indexes it must check its size first.
    Pixels Read(xcb_drawable_t drawable, int drawableDepth, int x, int y, int width, int height)
    {
        return DecodeZ(Get(drawable, XCB_IMAGE_FORMAT_Z_PIXMAP, x, y, width, height), width, height, drawableDepth);
    }

    // The events that came, by type.
    std::vector<xcb_generic_event_t*> Events()
    {
        // Polling returns only what has already arrived, so Sync goes first to let the events of
        // earlier requests come in. The list keeps arrival order, and each entry is heap memory
        // that now belongs to the caller.
        Sync();
        std::vector<xcb_generic_event_t*> events;
        for (xcb_generic_event_t* event = xcb_poll_for_event(connection); event != nullptr;
             event = xcb_poll_for_event(connection))
            events.push_back(event);
        return events;
    }

    // Zero until StartProfile has run.
    int depth = 0;
    // The seed is fixed and every test gets a new fixture, so a test draws the same pixels on each
    // run and a failure can be repeated.
    std::mt19937 random{29};
};

class ImageRoundTrip : public ImageWire, public ::testing::WithParamInterface<ImageProfile> {};

// Each image is written and read back in two ways: ZPixmap against ZPixmap, then bit planes at
// every left pad against planes without a pad. The comparisons are on raw bytes, so row padding in
// the reply has to match too.
TEST_P(ImageRoundTrip, EveryFormatGivesTheClientsBytesBack)
{
    StartProfile(GetParam());
    // Large enough for the widest image at its offset: 2 + 100 columns and 1 + 3 rows fit in 110
    // by 8, so nothing is clipped and GetImage stays within the window.
    const xcb_window_t window = MakeWindow(20, 20, 110, 8);
    struct Target {
        const char* name;
        xcb_drawable_t drawable;
        int depth;
    };
    const Target targets[] = {
        {"window", window, depth},
        {"pixmap", MakePixmap(depth, 110, 8), depth},
        {"bitmap", MakePixmap(1, 110, 8), 1},
    };
    constexpr int Height = 3;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const xcb_gcontext_t gc = MakeGC(target.drawable);
        // None of the widths is a multiple of 32, so bitmap rows end inside a unit: 31 falls just
        // short of one, 33 just passes it, 100 leaves four bits in the fourth.
        for (const int width : {1, 31, 33, 100}) {
            SCOPED_TRACE(width);
            const std::size_t count = static_cast<std::size_t>(width) * Height;
            const Pixels z = Random(random, count, DepthMask(target.depth));
            const std::vector<std::uint8_t> zBytes = EncodeZ(z, width, Height, target.depth);
            Fill(target.drawable, gc, target.depth, 2, 1, width, Height, z);
            EXPECT_EQ(Get(target.drawable, XCB_IMAGE_FORMAT_Z_PIXMAP, 2, 1, width, Height), zBytes) << "ZPixmap";
            // Every pad that fits within a 32-bit unit is tried. New pixels are drawn for each, so
            // a PutImage without effect would leave the previous round's image to be read back.
            for (int leftPad = 0; leftPad < 32; ++leftPad) {
                SCOPED_TRACE(leftPad);
                const Pixels xy = Random(random, count, DepthMask(target.depth));
                // Foreground 1 and background 0 make an XYBitmap at depth 1 reproduce its own
                // bits. An XYPixmap carries real pixel values and ignores both.
                SetGC(gc, 3, 0xFFFFFFFFu, 1, 0);
                // The bitmap goes through XYBitmap and the deep targets through XYPixmap, so both
                // plane formats get the full range of pads. The pad pattern 0xA5 mixes ones and
                // zeros, so a shift by the wrong amount is likely to show.
                if (target.depth == 1)
                    Put(target.drawable, gc, XCB_IMAGE_FORMAT_XY_BITMAP, 1, 2, 1, width, Height, leftPad,
                        EncodeXY(xy, width, Height, 1, leftPad, 0xA5));
                else
                    Put(target.drawable, gc, XCB_IMAGE_FORMAT_XY_PIXMAP, target.depth, 2, 1, width, Height, leftPad,
                        EncodeXY(xy, width, Height, target.depth, leftPad, 0xA5));
                // The expected planes are encoded with no left pad and zero pad bits, because
                // GetImage has no left pad to give back. The assertion ends the test at the first
                // mismatch instead of repeating it for each remaining pad.
                ASSERT_EQ(Get(target.drawable, XCB_IMAGE_FORMAT_XY_PIXMAP, 2, 1, width, Height),
                          EncodeXY(xy, width, Height, target.depth, 0));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ImageRoundTrip, ::testing::ValuesIn(ImageProfiles),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });
// This profile has the same name as the first of ImageProfiles, and names must be unique within
// one instantiation. It therefore gets an instantiation and a prefix of its own.
INSTANTIATE_TEST_SUITE_P(BackingStore, ImageRoundTrip, ::testing::Values(BackingStoreProfile),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });

// (B & ~m) | (f(S, B) & m) for every pixel, within the depth.
Pixels Model(int function, std::uint32_t mask, int drawableDepth, const Pixels& source, const Pixels& background)
{
    // The result is as long as the background, and the source must have at least that many pixels.
    Pixels result(background.size());
    // With copy, mask 0x0F at depth 8, B = 0xA5 and S = 0x3C, the result is 0xA0 | 0x0C = 0xAC.
    // Functions that invert also set bits above the depth, and cutting the mask to the depth
    // removes them.
    const std::uint32_t m = mask & DepthMask(drawableDepth);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = ((background[i] & ~m) | (Function(function, source[i], background[i]) & m)) &
                    DepthMask(drawableDepth);
    return result;
}

class ImageFunctions : public ImageWire, public ::testing::WithParamInterface<ImageProfile> {};

// Runs every way of bringing an image into a pixmap under all 16 functions and three plane masks.
// Each case follows the same steps: prepare resets the destination and the GC, one request draws,
// and check compares the result with Model.
TEST_P(ImageFunctions, EveryFunctionAndPlaneMaskMatchesTheModel)
{
    const ImageProfile& profile = GetParam();
    StartProfile(profile);
    constexpr int W = 12, H = 3;
    constexpr std::size_t N = W * H;
    // Destinations and sources are separate pixmaps, one pair at the profile's depth and one at
    // depth 1, so no drawing case disturbs the source of another.
    const xcb_pixmap_t deep = MakePixmap(depth, W, H);
    const xcb_pixmap_t bitmap = MakePixmap(1, W, H);
    const xcb_pixmap_t deepSource = MakePixmap(depth, W, H);
    const xcb_pixmap_t bitmapSource = MakePixmap(1, W, H);
    const xcb_gcontext_t deepGC = MakeGC(deep);
    const xcb_gcontext_t bitmapGC = MakeGC(bitmap);
    const std::uint32_t deepMask = DepthMask(depth);

    // Each operation draws source pixels S (with the GC's foreground and background where it
    // takes them) onto a background B of the destination; `source` gives S.
    struct Operation {
        const char* name;
        bool intoBitmap;
    };
    for (int function = 0; function < 16; ++function) {
        // The mask 0 must leave the destination as it was whatever the function. On the 1-bit
        // destination only bit 0 of a mask counts: 0x00FF00 protects its single plane, while 0x0F
        // leaves it writable.
        for (const std::uint32_t mask : {0xFFFFFFFFu, profile.partialMask, 0u}) {
            SCOPED_TRACE(::testing::Message() << "function " << function << " mask " << std::hex << mask);
            const std::uint32_t foreground = static_cast<std::uint32_t>(random()) & deepMask;
            const std::uint32_t background = static_cast<std::uint32_t>(random()) & deepMask;
            const Pixels deepB = Random(random, N, deepMask);
            const Pixels bitB = Random(random, N, 1);
            const Pixels deepS = Random(random, N, deepMask);
            const Pixels bitS = Random(random, N, 1);
            // The argument drawn holds the source pixels after any expansion to foreground and
            // background. The flag intoBitmap has to be the one given to prepare, since it also
            // chooses which background the model starts from.
            auto check = [&](const char* name, bool intoBitmap, const Pixels& drawn) {
                const xcb_pixmap_t target = intoBitmap ? bitmap : deep;
                const int targetDepth = intoBitmap ? 1 : depth;
                EXPECT_EQ(Read(target, targetDepth, 0, 0, W, H),
                          Model(function, mask, targetDepth, drawn, intoBitmap ? bitB : deepB))
                    << name;
            };
            // Fill puts the GC back to a plain copy, so the function, mask and colours under test
            // are set only after the background has been written.
            auto prepare = [&](bool intoBitmap, std::uint32_t fg, std::uint32_t bg) {
                Fill(intoBitmap ? bitmap : deep, intoBitmap ? bitmapGC : deepGC, intoBitmap ? 1 : depth, 0, 0, W, H,
                     intoBitmap ? bitB : deepB);
                SetGC(intoBitmap ? bitmapGC : deepGC, function, mask, fg, bg);
            };
            // Through the bits of S: the foreground where a bit is 1, the background elsewhere.
            auto byBits = [&](const Pixels& bits, std::uint32_t fg, std::uint32_t bg) {
                Pixels drawn(N);
                for (std::size_t i = 0; i < N; ++i)
                    drawn[i] = bits[i] ? fg : bg;
                return drawn;
            };

            prepare(false, foreground, background);
            Put(deep, deepGC, XCB_IMAGE_FORMAT_Z_PIXMAP, depth, 0, 0, W, H, 0, EncodeZ(deepS, W, H, depth));
            check("PutImage ZPixmap", false, deepS);

            // Both colours serve once as foreground and once as background, so an implementation
            // that mixes up the two roles for some function is not hidden by one lucky pair.
            for (const bool swapped : {false, true}) {
                const std::uint32_t fg = swapped ? background : foreground;
                const std::uint32_t bg = swapped ? foreground : background;
                prepare(false, fg, bg);
                // The left pad of 5 puts the first pixel at bit 5 of each row, so a row takes 17
                // bits and the image does not start on a byte boundary.
                Put(deep, deepGC, XCB_IMAGE_FORMAT_XY_BITMAP, 1, 0, 0, W, H, 5, EncodeXY(bitS, W, H, 1, 5));
                check("PutImage XYBitmap", false, byBits(bitS, fg, bg));
                // Only the lowest bit of a colour exists at depth 1, so the colours are cut to it
                // both for the GC and for the expected pixels.
                prepare(true, fg & 1, bg & 1);
                Put(bitmap, bitmapGC, XCB_IMAGE_FORMAT_XY_BITMAP, 1, 0, 0, W, H, 5, EncodeXY(bitS, W, H, 1, 5));
                check("PutImage XYBitmap into depth 1", true, byBits(bitS, fg & 1, bg & 1));
            }

            // The sources are refilled with plain copy before prepare sets the function under
            // test. In the other order the Fill would undo the GC state that the copy is meant to
            // use.
            Fill(deepSource, deepGC, depth, 0, 0, W, H, deepS);
            Fill(bitmapSource, bitmapGC, 1, 0, 0, W, H, bitS);
            prepare(false, foreground, background);
            xcb_copy_area(connection, deepSource, deep, deepGC, 0, 0, 0, 0, W, H);
            check("CopyArea", false, deepS);
            // CopyArea moves pixels as they are, so the model gets the source bits themselves and
            // these colours have no part in the result.
            prepare(true, 1, 0);
            xcb_copy_area(connection, bitmapSource, bitmap, bitmapGC, 0, 0, 0, 0, W, H);
            check("CopyArea 1-bit", true, bitS);

            prepare(false, foreground, background);
            // The last argument is a plane mask with exactly one bit, and 1 is the only plane a
            // 1-bit source has. Its set bits become the foreground, the others the background.
            xcb_copy_plane(connection, bitmapSource, deep, deepGC, 0, 0, 0, 0, W, H, 1);
            check("CopyPlane 1-bit to deep", false, byBits(bitS, foreground, background));
            prepare(true, background & 1, foreground & 1);
            xcb_copy_plane(connection, bitmapSource, bitmap, bitmapGC, 0, 0, 0, 0, W, H, 1);
            check("CopyPlane 1-bit to 1-bit", true, byBits(bitS, background & 1, foreground & 1));
            // Plane 0x80 is the top plane at depth 8 but an inner one at depth 24; 0x01 is the
            // lowest in both.
            for (const std::uint32_t plane : {0x01u, 0x80u}) {
                SCOPED_TRACE(plane);
                Pixels planeBits(N);
                // Reduces the chosen plane to 0 or 1 per pixel: with plane 0x80, a source pixel
                // 0x9F gives 1 and 0x7F gives 0.
                for (std::size_t i = 0; i < N; ++i)
                    planeBits[i] = (deepS[i] & plane) != 0;
                prepare(false, foreground, background);
                xcb_copy_plane(connection, deepSource, deep, deepGC, 0, 0, 0, 0, W, H, plane);
                check("CopyPlane deep to deep", false, byBits(planeBits, foreground, background));
                // With foreground 1 and background 0 the plane arrives in the bitmap as its own
                // bits, so planeBits is also the expected source.
                prepare(true, 1, 0);
                xcb_copy_plane(connection, deepSource, bitmap, bitmapGC, 0, 0, 0, 0, W, H, plane);
                check("CopyPlane deep to 1-bit", true, byBits(planeBits, 1, 0));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ImageFunctions, ::testing::Values(ImageProfiles[0], ImageProfiles[1]),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(BackingStore, ImageFunctions, ::testing::Values(BackingStoreProfile),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });

// Covers what the model test leaves out: XYPixmap written through a partial mask, and the plane
// mask of GetImage, which acts on the reply and not on the drawable.
TEST_F(ImageWire, PlaneMasksOfImagesAtDepth8)
{
    StartProfile(ImageProfiles[1]);
    constexpr int W = 40, H = 4;
    constexpr std::size_t N = W * H;
    const xcb_pixmap_t pixmap = MakePixmap(8, W, H);
    const xcb_gcontext_t gc = MakeGC(pixmap);
    const Pixels background = Random(random, N, 0xFF);
    const Pixels image = Random(random, N, 0xFF);

    // XYPixmap through 0x0F: the four low planes come from their own data, the high ones stay.
    Fill(pixmap, gc, 8, 0, 0, W, H, background);
    // With a background pixel 0x5E and an image pixel 0xC7 the result is 0x50 | 0x07 = 0x57. All
    // eight planes are still sent, and the mask decides which of them take effect.
    SetGC(gc, 3, 0x0F, 1, 0);
    Put(pixmap, gc, XCB_IMAGE_FORMAT_XY_PIXMAP, 8, 0, 0, W, H, 3, EncodeXY(image, W, H, 8, 3));
    Pixels expected(N);
    for (std::size_t i = 0; i < N; ++i)
        expected[i] = (background[i] & 0xF0) | (image[i] & 0x0F);
    EXPECT_EQ(Read(pixmap, 8, 0, 0, W, H), expected);

    // GetImage through 0xF0 gives the high nibble, through 0 nothing but zeros.
    Fill(pixmap, gc, 8, 0, 0, W, H, image);
    Pixels high(N);
    for (std::size_t i = 0; i < N; ++i)
        high[i] = image[i] & 0xF0;
    // A ZPixmap keeps its full pixel size under a plane mask, with the planes left out reading as
    // zero: 0xC7 comes back as 0xC0.
    EXPECT_EQ(DecodeZ(Get(pixmap, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, 0, W, H, 0xF0), W, H, 8), high);
    // At depth 8 a row of 40 pixels is 40 bytes, already a multiple of four, so the reply is
    // exactly 160 bytes without padding.
    EXPECT_EQ(Get(pixmap, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, 0, W, H, 0),
              std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H, 0));
    // An XYPixmap holds one block for each plane in the mask, so unlike the ZPixmap above an empty
    // mask leaves no data at all.
    EXPECT_TRUE(Get(pixmap, XCB_IMAGE_FORMAT_XY_PIXMAP, 0, 0, W, H, 0).empty());
    // XYPixmap through 0xF0: the four high planes only.
    const std::vector<std::uint8_t> planes = EncodeXY(image, W, H, 8, 0);
    // Each plane is 4 rows of 8 bytes, so the eight planes take 256 bytes. They run from the most
    // significant down, which makes the first 128 bytes planes 7 to 4.
    EXPECT_EQ(Get(pixmap, XCB_IMAGE_FORMAT_XY_PIXMAP, 0, 0, W, H, 0xF0),
              std::vector<std::uint8_t>(planes.begin(), planes.begin() + static_cast<long>(planes.size() / 2)));
}

TEST_F(ImageWire, CopyPlaneOfTheTopPlaneOfAPixmapDrawsTheForegroundWhereItIsSet)
{
    StartProfile(ImageProfiles[1]);
    constexpr int W = 30, H = 5;
    const xcb_window_t window = MakeWindow(10, 30, W, H);
    const xcb_pixmap_t pixmap = MakePixmap(8, W, H);
    // One GC serves the window and the pixmap because both have depth 8.
    const xcb_gcontext_t gc = MakeGC(window);
    const Pixels source = Random(random, W * H, 0xFF);
    Fill(pixmap, gc, 8, 0, 0, W, H, source);
    // Two colours that differ in several bits and are neither 0 nor 1, so plane bits copied raw
    // would not pass for them. A source pixel 0x9F must turn into 0x2A, and 0x7F into 0xC3.
    SetGC(gc, 3, 0xFF, 0x2A, 0xC3);
    xcb_copy_plane(connection, pixmap, window, gc, 0, 0, 0, 0, W, H, 0x80);
    Pixels expected(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        expected[i] = (source[i] & 0x80) != 0 ? 0x2A : 0xC3;
    EXPECT_EQ(Read(window, 8, 0, 0, W, H), expected);
}

// The figure operations over the wire on pixmaps, read back by GetImage: in a cell of its own,
// each function and plane mask over a background B with foreground F leaves
// (B & ~m) | (f(F, B) & m) where the figure covers (its coverage drawn with copy) and B elsewhere.
struct Figure {
    const char* name;
    // When false, the test skips the partial mask for this figure and expects the middle row of
    // cells to keep its background.
    bool partialMasks;
    // Set in the GC once per figure; 0 selects the server's thin lines.
    std::uint32_t lineWidth;
    // Draws the figure with x, y as the top left corner of its cell. The lambdas capture nothing,
    // which is what lets them convert to this plain pointer.
    void (*draw)(xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y);
};

// Adding to a 16-bit coordinate gives an int, and a braced initialiser refuses to narrow that
// back, so the cast is made in one place here.
std::int16_t At(int base, int offset)
{
    return static_cast<std::int16_t>(base + offset);
}

// A figure has to stay inside its cell of 20 by 20 pixels, because the test decides from a pixel's
// position which function and mask it was drawn with. It must also touch each pixel only once, or
// functions such as xor would be applied twice.
const Figure Figures[] = {
    {"PolyPoint", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_point_t points[] = {{At(x, 3), At(y, 3)}, {At(x, 10), At(y, 5)}, {At(x, 15), At(y, 15)}};
         xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, d, gc, 3, points);
     }},
    {"PolyLine width 0", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_point_t points[] = {{At(x, 2), At(y, 2)}, {At(x, 17), At(y, 6)}, {At(x, 8), At(y, 17)}};
         xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, 3, points);
     }},
    {"PolyLine width 5", true, 5,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_point_t points[] = {{At(x, 4), At(y, 4)}, {At(x, 15), At(y, 6)}, {At(x, 9), At(y, 15)}};
         xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, 3, points);
     }},
    {"PolySegment", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         // The segments have no pixel in common: the first lies on row 3, the second runs from row
         // 8 to row 17.
         const xcb_segment_t segments[] = {{At(x, 2), At(y, 3), At(x, 17), At(y, 3)},
                                           {At(x, 6), At(y, 8), At(x, 16), At(y, 17)}};
         xcb_poly_segment(c, d, gc, 2, segments);
     }},
    {"PolyRectangle", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         // An outline reaches one pixel past its width and height, so this one spans columns 3 to
         // 15 and rows 3 to 13 of the cell.
         const xcb_rectangle_t rectangle = {At(x, 3), At(y, 3), 12, 10};
         xcb_poly_rectangle(c, d, gc, 1, &rectangle);
     }},
    {"PolyArc", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         // Arc angles are in 64ths of a degree, counted anticlockwise from three o'clock, so this
         // draws three quarters of the ellipse.
         const xcb_arc_t arc = {At(x, 2), At(y, 2), 15, 13, 0, 270 * 64};
         xcb_poly_arc(c, d, gc, 1, &arc);
     }},
    {"FillPoly", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_point_t points[] = {{At(x, 2), At(y, 2)}, {At(x, 17), At(y, 4)}, {At(x, 6), At(y, 17)}};
         xcb_fill_poly(c, d, gc, XCB_POLY_SHAPE_COMPLEX, XCB_COORD_MODE_ORIGIN, 3, points);
     }},
    {"PolyFillRectangle", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_rectangle_t rectangle = {At(x, 3), At(y, 4), 11, 9};
         xcb_poly_fill_rectangle(c, d, gc, 1, &rectangle);
     }},
    // More than 15 rectangles: with the idempotent functions the fill goes through one region.
    // They do not overlap, since an overlap is drawn twice and the model covers each pixel once.
    {"PolyFillRectangle 16", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         xcb_rectangle_t rectangles[16];
         // Places a 4 by 4 grid with steps of 4 pixels: i = 6 lands in column 2, row 1, at 9,5. A
         // width of 3 leaves a gap between columns, while a height of 4 makes the rows touch
         // without overlapping.
         for (int i = 0; i < 16; ++i)
             rectangles[i] = {At(x, 1 + i % 4 * 4), At(y, 1 + i / 4 * 4), 3, 4};
         xcb_poly_fill_rectangle(c, d, gc, 16, rectangles);
     }},
    {"PolyFillArc", true, 0,
     [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, std::int16_t x, std::int16_t y) {
         const xcb_arc_t arc = {At(x, 2), At(y, 2), 15, 13, 30 * 64, 200 * 64};
         xcb_poly_fill_arc(c, d, gc, 1, &arc);
     }},
};

class FigureTable : public ImageWire, public ::testing::WithParamInterface<ImageProfile> {};

// Draws each figure twice. The first pass uses plain copy over zeros and records which pixels the
// server covers; the second uses the function and mask of each cell over random pixels. The shape
// is thus taken from the server, and what is tested is how colours combine inside and outside it.
TEST_P(FigureTable, EveryFunctionAndPlaneMaskOnPixmapsMatchesTheModel)
{
    const ImageProfile& profile = GetParam();
    StartProfile(profile);
    // A table of cells with a column for each of the 16 functions and a row for each of the three
    // masks, 320 by 60 pixels in all.
    constexpr int Cell = 20, W = 16 * Cell, H = 3 * Cell;
    for (const int targetDepth : {depth, 1}) {
        const xcb_pixmap_t pixmap = MakePixmap(targetDepth, W, H);
        const xcb_gcontext_t gc = MakeGC(pixmap);
        const std::uint32_t all = DepthMask(targetDepth);
        // At depth 1 the middle mask becomes 1, since a profile's partial mask such as 0x00FF00
        // may not contain the single plane there is.
        const std::uint32_t masks[3] = {0xFFFFFFFFu, targetDepth == 1 ? 1u : profile.partialMask, 0};
        for (const Figure& figure : Figures) {
            SCOPED_TRACE(::testing::Message() << figure.name << " depth " << targetDepth);
            const std::uint32_t width[] = {figure.lineWidth};
            // Neither Fill nor SetGC touches the line width, so setting it once holds for both
            // passes of this figure.
            xcb_change_gc(connection, gc, XCB_GC_LINE_WIDTH, width);
            Fill(pixmap, gc, targetDepth, 0, 0, W, H, Pixels(static_cast<std::size_t>(W) * H, 0));
            // Drawing with all bits set over zeros makes every covered pixel nonzero. This has to
            // follow Fill, which leaves the foreground at 1.
            SetGC(gc, 3, 0xFFFFFFFFu, all, 0);
            for (int f = 0; f < 16; ++f)
                for (int m = 0; m < 3; ++m)
                    figure.draw(connection, pixmap, gc, static_cast<std::int16_t>(f * Cell),
                                static_cast<std::int16_t>(m * Cell));
            const Pixels coverage = Read(pixmap, targetDepth, 0, 0, W, H);
            // Asks for more than two pixels per cell on average, 96 in all. The sparsest figure,
            // three points, gives 3 * 48 = 144. A failed Read also ends here, before coverage is
            // indexed below.
            ASSERT_GT(std::count_if(coverage.begin(), coverage.end(), [](std::uint32_t p) { return p != 0; }), 16 * 3 * 2)
                << "the figure covers nothing";
            const Pixels background = Random(random, static_cast<std::size_t>(W) * H, all);
            const std::uint32_t foreground = static_cast<std::uint32_t>(random()) & all;
            // Replaces the coverage drawing with the random background and puts the GC back to
            // copy; SetGC then selects the state for each cell.
            Fill(pixmap, gc, targetDepth, 0, 0, W, H, background);
            for (int f = 0; f < 16; ++f)
                for (int m = 0; m < 3; ++m) {
                    if (!figure.partialMasks && m == 1)
                        continue;
                    SetGC(gc, f, masks[m], foreground, 0);
                    figure.draw(connection, pixmap, gc, static_cast<std::int16_t>(f * Cell),
                                static_cast<std::int16_t>(m * Cell));
                }
            const Pixels drawn = Read(pixmap, targetDepth, 0, 0, W, H);
            // Read gives an empty result on failure, so the size is checked before the loop
            // indexes it.
            ASSERT_EQ(drawn.size(), background.size());
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * W + x);
                    // The position alone identifies the case: a pixel at 65,25 belongs to function
                    // 65 / 20 = 3 and mask row 25 / 20 = 1, at 5,5 within its cell.
                    const int f = x / Cell, m = y / Cell;
                    // A skipped cell is treated as if its mask were 0, so its pixels must still
                    // equal the background.
                    const std::uint32_t mask = (!figure.partialMasks && m == 1 ? 0 : masks[m]) & all;
                    const std::uint32_t b = background[i];
                    // Pixels outside the coverage must be untouched, which also catches a function
                    // or mask that makes the server draw a larger area than plain copy did.
                    const std::uint32_t expected =
                        coverage[i] != 0 ? ((b & ~mask) | (Function(f, foreground, b) & mask)) & all : b;
                    // The increment happens for each mismatch, but only the first three are
                    // described. The total is still checked after the loop.
                    if (drawn[i] != expected && wrong++ < 3)
                        ADD_FAILURE() << "function " << f << " mask " << std::hex << masks[m] << " at " << std::dec
                                      << x % Cell << "," << y % Cell << ": " << std::hex << drawn[i] << " not "
                                      << expected;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FigureTable, ::testing::ValuesIn(ImageProfiles),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(BackingStore, FigureTable, ::testing::Values(BackingStoreProfile),
                         [](const ::testing::TestParamInfo<ImageProfile>& info) {
                             return std::string(info.param.name);
                         });

// Copies within one drawable read the source before writing: the model copies from a copy.
Pixels CopyWithin(const Pixels& before, int width, int height, int sx, int sy, int w, int h, int dx, int dy)
{
    // Pixels are read from before and written to after, so the order of the loops cannot affect
    // the result even when the two areas overlap.
    Pixels after = before;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int fx = sx + x, fy = sy + y, tx = dx + x, ty = dy + y;
            // A pixel whose source or target falls outside the drawable is left as it was, as the
            // clipped copies of the test below require.
            if (fx < 0 || fy < 0 || fx >= width || fy >= height || tx < 0 || ty < 0 || tx >= width || ty >= height)
                continue;
            after[static_cast<std::size_t>(ty * width + tx)] = before[static_cast<std::size_t>(fy * width + fx)];
        }
    return after;
}

TEST_F(ImageWire, OverlappingCopiesWithinADrawableReadTheirSourceFirst)
{
    StartProfile(ImageProfiles[0]);
    constexpr int W = 60, H = 50;
    const xcb_window_t window = MakeWindow(30, 30, W, H);
    const xcb_pixmap_t pixmap = MakePixmap(24, W, H);
    const xcb_gcontext_t gc = MakeGC(window);
    // The copied block is 25 by 20 pixels, so even a shift of 17 leaves an overlap of 8 columns or
    // 3 rows. The signs cover every direction, as a row or column order that suits one would
    // overwrite unread source in the opposite one.
    const struct {
        int dx, dy;
    } offsets[] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {17, 0}, {-17, 0}, {0, 17}, {0, -17}};
    for (const xcb_drawable_t drawable : {static_cast<xcb_drawable_t>(window), static_cast<xcb_drawable_t>(pixmap)}) {
        for (const auto& offset : offsets) {
            SCOPED_TRACE(::testing::Message()
                         << (drawable == window ? "window " : "pixmap ") << offset.dx << "," << offset.dy);
            const Pixels before = Random(random, W * H, 0xFFFFFF);
            Fill(drawable, gc, 24, 0, 0, W, H, before);
            SetGC(gc, 3, 0xFFFFFFFFu, 1, 0);
            // Some shifts run over the edge: 17 to the right ends at column 62 of 60, 17 down at
            // row 52 of 50, and 17 up starts at row -2. Those parts are clipped, in the model as
            // well.
            xcb_copy_area(connection, drawable, drawable, gc, 20, 15, 20 + offset.dx, 15 + offset.dy, 25, 20);
            EXPECT_EQ(Read(drawable, 24, 0, 0, W, H),
                      CopyWithin(before, W, H, 20, 15, 25, 20, 20 + offset.dx, 15 + offset.dy));
        }
    }
    // Between a window and a pixmap, both ways.
    const Pixels inWindow = Random(random, W * H, 0xFFFFFF);
    const Pixels inPixmap = Random(random, W * H, 0xFFFFFF);
    Fill(window, gc, 24, 0, 0, W, H, inWindow);
    Fill(pixmap, gc, 24, 0, 0, W, H, inPixmap);
    // The first copy writes only the pixmap's upper 25 rows and the second reads only its lower
    // 25. Neither sees the other's output, so both expected images can be put together from the
    // original pixels.
    xcb_copy_area(connection, window, pixmap, gc, 0, 0, 0, 0, W, H / 2);
    xcb_copy_area(connection, pixmap, window, gc, 0, H / 2, 0, H / 2, W, H - H / 2);
    Pixels expected = inWindow;
    std::copy(inPixmap.begin() + (H / 2) * W, inPixmap.end(), expected.begin() + (H / 2) * W);
    EXPECT_EQ(Read(window, 24, 0, 0, W, H), expected);
    expected = inPixmap;
    std::copy(inWindow.begin(), inWindow.begin() + (H / 2) * W, expected.begin());
    EXPECT_EQ(Read(pixmap, 24, 0, 0, W, H), expected);
}

// The rectangles of the GraphicsExpose events (x, y, w, h), or "none" for a NoExpose.
std::vector<std::vector<int>> CopyReports(const std::vector<xcb_generic_event_t*>& events)
{
    // A NoExpose is recorded as an empty rectangle, so "nothing was missing" differs from "no
    // report came". Other events and errors are dropped. Each event is freed here, and the
    // pointers passed in are invalid afterwards.
    std::vector<std::vector<int>> reports;
    for (xcb_generic_event_t* event : events) {
        // The top bit marks events sent by another client through SendEvent; it is removed before
        // the type is compared.
        const int type = event->response_type & 0x7F;
        if (type == XCB_GRAPHICS_EXPOSURE) {
            const auto* e = reinterpret_cast<xcb_graphics_exposure_event_t*>(event);
            reports.push_back({e->x, e->y, e->width, e->height});
        } else if (type == XCB_NO_EXPOSURE) {
            reports.push_back({});
        }
        std::free(event);
    }
    return reports;
}

// Each copy must be answered by a GraphicsExpose for the missing part, in destination coordinates,
// or by a single NoExpose. The pixmaps are never filled, as only the events matter here.
TEST_F(ImageWire, CopiesReportWhatTheirSourceCouldNotGive)
{
    StartProfile(ImageProfiles[0]);
    const xcb_pixmap_t source = MakePixmap(24, 40, 20);
    const xcb_pixmap_t destination = MakePixmap(24, 100, 100);
    const xcb_gcontext_t gc = MakeGC(destination);
    // Empties the queue, so that the next list holds only what the following copy caused.
    Events();

    // A pixmap source reaching 10 columns past its right edge, by CopyArea and CopyPlane.
    xcb_copy_area(connection, source, destination, gc, 30, 0, 5, 5, 20, 20);
    EXPECT_EQ(CopyReports(Events()), (std::vector<std::vector<int>>{{15, 5, 10, 20}}));
    xcb_copy_plane(connection, source, destination, gc, 30, 0, 5, 5, 20, 20, 1);
    EXPECT_EQ(CopyReports(Events()), (std::vector<std::vector<int>>{{15, 5, 10, 20}}));
    // The whole source and nothing beyond it, so a NoExpose is expected.
    xcb_copy_area(connection, source, destination, gc, 0, 0, 5, 5, 40, 20);
    EXPECT_EQ(CopyReports(Events()), (std::vector<std::vector<int>>{{}}));

    // A window source with a sibling over its right part.
    const xcb_window_t window = MakeWindow(200, 100, 50, 30);
    // Created later and so stacked above the window. It starts 30 columns into it and reaches past
    // its top, right and bottom, which hides the columns 30 to 49 over the full height.
    const xcb_window_t sibling = MakeWindow(230, 90, 40, 60);
    (void)sibling;
    Events();
    xcb_copy_area(connection, window, destination, gc, 0, 0, 0, 0, 50, 30);
    EXPECT_EQ(CopyReports(Events()), (std::vector<std::vector<int>>{{30, 0, 20, 30}}));
    // Stops at the last column before the sibling: a window that is partly hidden must not be
    // reported when the copied part is all visible.
    xcb_copy_area(connection, window, destination, gc, 0, 0, 0, 0, 30, 30);
    EXPECT_EQ(CopyReports(Events()), (std::vector<std::vector<int>>{{}}));
}

// Whether the desktop shows the pixels as a block somewhere near its corner (the root shows at
// the main window's client corner, wherever that lies).
bool ShownOnDesktop(const Pixels& desktop, int desktopWidth, int desktopHeight, const Pixels& block, int width,
                    int height)
{
    // Tries each offset below 80 in both directions at which the block still fits completely. The
    // pixel loops stop at the first difference, so a wrong offset usually costs a single
    // comparison.
    for (int oy = 0; oy + height <= desktopHeight && oy < 80; ++oy)
        for (int ox = 0; ox + width <= desktopWidth && ox < 80; ++ox) {
            bool same = true;
            for (int y = 0; y < height && same; ++y)
                for (int x = 0; x < width && same; ++x)
                    same = desktop[static_cast<std::size_t>((oy + y) * desktopWidth + ox + x)] ==
                           block[static_cast<std::size_t>(y * width + x)];
            if (same)
                return true;
        }
    return false;
}

TEST_F(ImageWire, GetImageOfTheRootIsWhatTheDesktopShows)
{
    StartProfile(ImageProfiles[0]);
    constexpr int W = 120, H = 90;
    const xcb_gcontext_t gc = MakeGC(Root());
    Fill(Root(), gc, 24, 0, 0, W, H, Random(random, W * H, 0xFFFFFF));
    // The block to search for is what GetImage returned and not what was put, so the test compares
    // the server's answer with the screen. The size check that follows keeps an empty reply from
    // being indexed in the search.
    const Pixels root = Read(Root(), 24, 0, 0, W, H);
    ASSERT_EQ(root.size(), static_cast<std::size_t>(W) * H);
    int desktopWidth = 0, desktopHeight = 0;
    const Pixels desktop = DesktopPixels(&desktopWidth, &desktopHeight);
    ASSERT_FALSE(desktop.empty());
    EXPECT_TRUE(ShownOnDesktop(desktop, desktopWidth, desktopHeight, root, W, H))
        << "the root's pixels are nowhere on the desktop";
}

// The 16-bit values are compared with the desktop's without any conversion, so a change of pixel
// format or a colour mapping on the way would make the search fail.
TEST_F(ImageWire, A16BitImageShowsTheClientsPixelsUnchanged)
{
    StartProfile(ImageProfiles[2]);
    constexpr int W = 64, H = 20;
    const xcb_window_t window = MakeWindow(0, 0, W, H);
    const xcb_gcontext_t gc = MakeGC(window);
    const Pixels pixels = Random(random, W * H, 0xFFFF);
    Fill(window, gc, 16, 0, 0, W, H, pixels);
    // PutImage is only queued, and no GetImage follows that would wait for it. Sync comes before
    // the desktop is read.
    Sync();
    int desktopWidth = 0, desktopHeight = 0;
    const Pixels desktop = DesktopPixels(&desktopWidth, &desktopHeight);
    ASSERT_FALSE(desktop.empty());
    EXPECT_TRUE(ShownOnDesktop(desktop, desktopWidth, desktopHeight, pixels, W, H))
        << "the device pixels are not the client's";
}

// The main window's client rectangle on the desktop, from the control channel's window list.
bool MainClientRect(const std::vector<std::string>& windows, int rect[4])
{
    // Only the first line of the wanted class counts. A missing or incomplete rectangle gives
    // false, and rect may then be partly written.
    for (const std::string& line : windows) {
        if (line.find("class=\"PernockXserver\"") == std::string::npos)
            continue;
        const std::size_t at = line.find(" client=");
        if (at == std::string::npos)
            return false;
        // The 8 skips the length of " client=", and all four numbers must be read for success.
        return std::sscanf(line.c_str() + at + 8, "%d,%d,%d,%d", &rect[0], &rect[1], &rect[2], &rect[3]) == 4;
    }
    return false;
}

// The foreign window is not one of the server's own, so the client cannot know that it hides part
// of the source. The part that could not be copied must come back as Expose events on the
// destination.
TEST_F(ImageWire, ACopyFromUnderAForeignWindowExposesTheDestinationThere)
{
    StartProfile(ImageProfiles[0]);
    int client[4] = {};
    ASSERT_TRUE(MainClientRect(Control("windows"), client));
    // The destination starts at row 150, well below the source's last row 79, so the foreign
    // window can cover the one without touching the other.
    const xcb_window_t source = MakeWindow(20, 20, 100, 60, XCB_EVENT_MASK_EXPOSURE);
    const xcb_window_t destination = MakeWindow(20, 150, 100, 60, XCB_EVENT_MASK_EXPOSURE);
    // Mapping the windows produces Expose events of its own; they are discarded so that they are
    // not counted below.
    for (xcb_generic_event_t* event : Events())
        std::free(event);
    // Over the right half of the source, from x 50 of it on.
    const std::vector<std::string> added =
        Control("foreign add rect=" + std::to_string(client[0] + 70) + "," + std::to_string(client[1] + 10) + "," +
                std::to_string(client[0] + 130) + "," + std::to_string(client[1] + 90));
    ASSERT_FALSE(added.empty());
    for (xcb_generic_event_t* event : Events())
        std::free(event);
    const xcb_gcontext_t gc = MakeGC(source);
    // With graphics exposures off the copy sends neither GraphicsExpose nor NoExpose, which leaves
    // Expose as the event to look for.
    const std::uint32_t noExposures[] = {0};
    xcb_change_gc(connection, gc, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    xcb_copy_area(connection, source, destination, gc, 0, 0, 0, 0, 100, 60);
    // The exposure goes through the desktop's message queue: wait for it.
    int x1 = 1000, y1 = 1000, x2 = -1, y2 = -1, count = 0;
    // Sleeps 20 ms between rounds, up to about two seconds in all, and ends after the first round
    // that brought an Expose.
    for (int round = 0; round < 100 && count == 0; ++round) {
        for (xcb_generic_event_t* event : Events()) {
            if ((event->response_type & 0x7F) == XCB_EXPOSE) {
                const auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
                EXPECT_EQ(e->window, destination) << "only the destination is exposed";
                // Collects the bounding box of the exposed rectangles, since the area may arrive
                // in several pieces. The start values are inverted, so the first event replaces
                // them. The explicit int is needed because the event's fields are 16 bits wide.
                x1 = std::min<int>(x1, e->x);
                y1 = std::min<int>(y1, e->y);
                x2 = std::max<int>(x2, e->x + e->width);
                y2 = std::max<int>(y2, e->y + e->height);
                ++count;
            }
            std::free(event);
        }
        if (count == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Without an event the box still holds its start values, so the comparisons below would mean
    // nothing.
    ASSERT_GT(count, 0) << "the destination was not exposed";
    // The box must be exactly the hidden half of the 100 by 60 copy, columns 50 to 99 over all
    // rows; its right and bottom edges are exclusive.
    EXPECT_EQ(x1, 50);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 100);
    EXPECT_EQ(y2, 60);
}

}  // namespace
