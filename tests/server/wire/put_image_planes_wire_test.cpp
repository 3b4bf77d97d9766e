// PutImage of an XYPixmap as a client sends it: each plane of the image written through the
// GC's function into only the planes of its plane mask, on a window and on a deep pixmap, at
// odd widths, offsets and left pads, in both byte orders; the rest of each pixel, and every
// pixel outside the image, stays as it was.

#include <cstdint>
#include <random>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;

// Draws random images plane by plane into a window and a pixmap and compares what the server then
// holds with a model computed here. For each combination the test writes a random background with
// a plain copy, changes the one shared GC, sends the XYPixmap request and reads the background's
// whole area back. EncodeZ and DecodeZ carry pixels to and from the server, EncodeXY builds the
// planes, and Apply together with the plane mask predicts each pixel. The GC keeps its state on
// the server between combinations, so its function and mask are set before the background and
// again before the image.
constexpr std::uint32_t XYPixmap = 1;
constexpr std::uint32_t ZPixmap = 2;
constexpr std::uint32_t Depth = 24;
// The bits of a pixel that exist at depth 24. The top byte of a 32-bit ZPixmap pixel lies outside
// them, so it is masked off wherever pixels are generated, decoded or predicted and cannot cause a
// mismatch.
constexpr std::uint32_t DepthMask = 0xFFFFFF;

// Pixels of a rectangle, row by row.
using Pixels = std::vector<std::uint32_t>;

// ZPixmap rows of 32-bit pixels, most significant byte first (the server's image order), as
// the values of PutImage's byte list.
std::vector<std::uint32_t> EncodeZ(const Pixels& pixels)
{
    std::vector<std::uint32_t> bytes;
    // Each list element holds one byte, not one pixel: 0x123456 becomes 0x00, 0x12, 0x34, 0x56.
    for (const std::uint32_t pixel : pixels)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(pixel >> (24 - 8 * b) & 0xFF);
    return bytes;
}

Pixels DecodeZ(const Bytes& bytes)
{
    Pixels pixels(bytes.size() / 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (std::uint32_t{bytes[4 * i]} << 24 | std::uint32_t{bytes[4 * i + 1]} << 16 |
                     std::uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3]) &
                    DepthMask;
    return pixels;
}

// XYPixmap planes from the most significant, each of rows of leftPad + width bits padded to
// 32, most significant bit first; the pad bits are set so that a reader taking them for
// pixels is caught.
std::vector<std::uint32_t> EncodeXY(const Pixels& pixels, int width, int height, int leftPad)
{
    // Rounds the row up to whole 32-bit units: a left pad of 31 with width 33 is 64 bits and takes
    // 8 bytes, with width 100 it is 131 bits and takes 20.
    const int rowBytes = (leftPad + width + 31) / 32 * 4;
    std::vector<std::uint32_t> bytes(static_cast<std::size_t>(rowBytes) * height * Depth, 0xFF);
    // index counts the planes in the order they are sent, plane is the bit number within the
    // pixel: index 0 carries bit 23, index 23 carries bit 0. plane is signed so that the loop can
    // end at -1.
    for (int plane = Depth - 1, index = 0; plane >= 0; --plane, ++index)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int bit = leftPad + x;
                // Whole planes come first, then rows, then the byte within the row. With a left
                // pad of 5, pixel x = 3 is bit 8 of its row, so it lands in byte 1 under mask
                // 0x80.
                std::uint32_t& byte = bytes[(static_cast<std::size_t>(index) * height + y) * rowBytes + bit / 8];
                const std::uint32_t mask = 0x80u >> (bit % 8);
                if ((pixels[static_cast<std::size_t>(y * width + x)] >> plane & 1) != 0)
                    byte |= mask;
                else
                    byte &= ~mask;
            }
    return bytes;
}

// Models the three GC functions the test uses: copy, xor and or-inverted. The complement in the
// last one also sets bits above the depth, so the caller has to mask the result. Any other
// function leaves the destination unchanged.
std::uint32_t Apply(int function, std::uint32_t source, std::uint32_t destination)
{
    switch (function) {
    case 3:
        return source;
    case 6:
        return source ^ destination;
    case 13:
        return ~source | destination;
    default:
        return destination;
    }
}

class PutImagePlanesWire : public WireTest, public ::testing::WithParamInterface<char> {
protected:
    // Draws through whatever function and plane mask the GC holds at that moment, so the pixels
    // are stored as given only after ChangeGC has set copy and all planes.
    void PutZ(RawClient& client, std::uint32_t drawable, std::uint32_t gc, int x, int y, int width, int height,
              const Pixels& pixels)
    {
        EXPECT_TRUE(client.Write(CoreRequest(client, "PutImage",
                                             {{"format", ZPixmap},
                                              {"drawable", drawable},
                                              {"gc", gc},
                                              {"width", static_cast<std::uint32_t>(width)},
                                              {"height", static_cast<std::uint32_t>(height)},
                                              {"dst_x", static_cast<std::uint32_t>(x)},
                                              {"dst_y", static_cast<std::uint32_t>(y)},
                                              {"depth", Depth}},
                                             EncodeZ(pixels))));
    }

    void ChangeGC(RawClient& client, std::uint32_t gc, int function, std::uint32_t planeMask)
    {
        // Function and plane mask, in value-mask order.
        EXPECT_TRUE(client.Write(CoreRequest(client, "ChangeGC", {{"gc", gc}, {"value_mask", 0x3}},
                                             {static_cast<std::uint32_t>(function), planeMask})));
    }

    // Reads all planes of a rectangle. The next answer has to be the image reply, so an error
    // caused by an earlier request, which has no reply of its own, is also reported here. A
    // failure returns no pixels, and the caller's comparison then fails too.
    Pixels GetZ(RawClient& client, std::uint32_t drawable, int x, int y, int width, int height)
    {
        EXPECT_TRUE(client.Write(CoreRequest(client, "GetImage",
                                             {{"format", ZPixmap},
                                              {"drawable", drawable},
                                              {"x", static_cast<std::uint32_t>(x)},
                                              {"y", static_cast<std::uint32_t>(y)},
                                              {"width", static_cast<std::uint32_t>(width)},
                                              {"height", static_cast<std::uint32_t>(height)},
                                              {"plane_mask", 0xFFFFFFFFu}})));
        Bytes answer;
        if (!client.ReadAnswer(&answer) || answer.size() < 32 || answer[0] != 1) {
            ADD_FAILURE() << "no image, answer " << (answer.empty() ? -1 : int(answer[0]));
            return {};
        }
        // The image data follows the 32-byte reply header.
        return DecodeZ(Bytes(answer.begin() + 32, answer.end()));
    }

    Pixels Random(std::size_t count)
    {
        Pixels pixels(count);
        for (std::uint32_t& p : pixels)
            p = static_cast<std::uint32_t>(random()) & DepthMask;
        return pixels;
    }

    // The fixed seed gives the same pixels on every run, so a failing combination can be repeated.
    std::mt19937 random{24};
};

TEST_P(PutImagePlanesWire, EveryPlaneOfTheMaskTakesItsOwnDataAndTheRestStays)
{
    StartServer();
    SetupAnswer setup;
    auto client = Connected(GetParam(), &setup);
    // The encoders write the most significant byte and bit first whatever the client's own byte
    // order, because image data follows the order the server announces. The test parameter changes
    // only how the request fields are encoded.
    ASSERT_EQ(setup.imageByteOrder, 1);
    ASSERT_EQ(setup.bitmapBitOrder, 1);
    ASSERT_EQ(setup.screens.at(0).rootDepth, Depth);
    const std::uint32_t root = setup.screens.at(0).root;
    const std::uint32_t window = setup.idBase | 1;
    const std::uint32_t pixmap = setup.idBase | 2;
    const std::uint32_t gc = setup.idBase | 3;
    // Depth 0 takes the parent's depth, which was just checked to be 24, so the window and the
    // pixmap accept the same images and the same GC.
    ASSERT_TRUE(client->Write(CoreRequest(*client, "CreateWindow",
                                          {{"depth", 0},
                                           {"wid", window},
                                           {"parent", root},
                                           {"x", 30},
                                           {"y", 40},
                                           {"width", 140},
                                           {"height", 12},
                                           {"class", 1}})));
    // GetImage on a window needs it to be viewable, so it is mapped before anything is drawn.
    ASSERT_TRUE(client->Write(CoreRequest(*client, "MapWindow", {{"window", window}})));
    ASSERT_TRUE(client->Write(
        CoreRequest(*client, "CreatePixmap",
                    {{"depth", Depth}, {"pid", pixmap}, {"drawable", root}, {"width", 140}, {"height", 12}})));
    ASSERT_TRUE(client->Write(CoreRequest(*client, "CreateGC", {{"cid", gc}, {"drawable", root}})));

    // The image lands at (x, 2) inside a frame one pixel wider all round, read back whole.
    constexpr int Height = 3;
    struct Target {
        const char* name;
        std::uint32_t drawable;
    };
    const Target targets[] = {{"window", window}, {"pixmap", pixmap}};
    // The widths and left pads give rows that end inside a byte, exactly on a 32-bit unit (1 + 31,
    // 33 + 31) and beyond several units. The masks cover all planes with bits above the depth, one
    // middle byte, only the outermost two planes, and a scattered set.
    for (const Target& target : targets)
        for (const int width : {1, 9, 33, 100})
            for (const int leftPad : {0, 5, 31})
                for (const std::uint32_t planeMask : {0xFFFFFFFFu, 0x00FF00u, 0x800001u, 0x5A5A5Au})
                    for (const int function : {3, 6, 13}) {
                        SCOPED_TRACE(::testing::Message()
                                     << target.name << " width " << width << " left pad " << leftPad << " mask "
                                     << std::hex << planeMask << std::dec << " function " << function);
                        // Varies the destination alignment with the width, giving 4, 5, 8 and 5.
                        // The widest frame covers columns 4 to 105 and rows 1 to 5, which stays
                        // inside the 140 by 12 drawables.
                        const int x = 3 + width % 7;
                        const int frameWidth = width + 2;
                        const int frameHeight = Height + 2;
                        const Pixels before = Random(static_cast<std::size_t>(frameWidth) * frameHeight);
                        const Pixels image = Random(static_cast<std::size_t>(width) * Height);
                        // The previous combination left its own function and mask in the GC;
                        // without this reset the background would be stored only in part.
                        ChangeGC(*client, gc, 3, 0xFFFFFFFFu);
                        PutZ(*client, target.drawable, gc, x - 1, 1, frameWidth, frameHeight, before);
                        ChangeGC(*client, gc, function, planeMask);
                        ASSERT_TRUE(client->Write(CoreRequest(*client, "PutImage",
                                                              {{"format", XYPixmap},
                                                               {"drawable", target.drawable},
                                                               {"gc", gc},
                                                               {"width", static_cast<std::uint32_t>(width)},
                                                               {"height", static_cast<std::uint32_t>(Height)},
                                                               {"dst_x", static_cast<std::uint32_t>(x)},
                                                               {"dst_y", 2},
                                                               {"left_pad", static_cast<std::uint32_t>(leftPad)},
                                                               {"depth", Depth}},
                                                              EncodeXY(image, width, Height, leftPad))));
                        Pixels expected = before;
                        const std::uint32_t mask = planeMask & DepthMask;
                        for (int j = 0; j < Height; ++j)
                            for (int i = 0; i < width; ++i) {
                                // The offset of one row and one column skips the frame's border,
                                // which stays as in before and so catches writes outside the
                                // image.
                                std::uint32_t& pixel = expected[static_cast<std::size_t>(j + 1) * frameWidth +
                                                                static_cast<std::size_t>(i + 1)];
                                const std::uint32_t source = image[static_cast<std::size_t>(j) * width + i];
                                // For pixel 0x123456, source 0xFFFFFF, function 6 and mask
                                // 0x00FF00, the kept part is 0x120056 and the xor contributes
                                // 0x00CB00, giving 0x12CB56.
                                pixel = ((pixel & ~mask) | (Apply(function, source, pixel) & mask)) & DepthMask;
                            }
                        ASSERT_EQ(GetZ(*client, target.drawable, x - 1, 1, frameWidth, frameHeight), expected);
                    }
}

// 'l' and 'B' are the bytes an X client opens its connection with to choose least or most
// significant byte first.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PutImagePlanesWire, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
