// ExportDrawable and ExportDrawablePlane on the wire: pixels sent to an uncompressed import
// come out in pixmaps and windows, read back with the core GetImage, on a 16-bit and a
// 32-bit display, in both byte orders.

#include <gtest/gtest.h>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;
using ovx::test::CoreRequest;

// Sends pixels or bits through a two-element photoflo into a pixmap or window and reads the result
// back with GetImage. Start brings up a server for one display profile, connects, and sets the
// depth and pixel size that the import, export and read-back helpers rely on, so it comes before
// all of them. Core makes the drawables and GCs, Run feeds the photoflo, and Pixels turns the
// reply into numbers to compare. Ids are offsets from the connection's id base, a different one
// for each resource on a server.
constexpr std::uint32_t FillStippledStyle = 2;
// Bits of the CreateGC value mask. The values must be listed from the lowest bit up: foreground,
// background, fill style.
constexpr std::uint32_t GCForegroundBit = 0x4, GCBackgroundBit = 0x8, GCFillStyleBit = 0x100;

class XieDrawableExportsOnTheWire : public XieOnTheWire {
protected:
    // Keeps the base from starting its own server; the profile is known only inside the tests,
    // which call Start.
    void SetUp() override {}

    void Start(const char* profile)
    {
        // The order matters: Connect needs a running server, and the depth comes from the
        // connection's setup answer.
        server = std::make_unique<ovx::test::ServerProcess>(testdev::TestServerOptions(profile));
        ASSERT_TRUE(server->Start()) << server->Failure();
        xie = Connect();
        depth = xie->RootDepth();
        // Depth 16 takes two bytes a pixel; depths 24 and 32 take four.
        bytesPerPixel = depth > 16 ? 4 : 2;
    }

    void Core(const std::string& name, const ovx::test::FieldValues& fields,
              const std::vector<std::uint32_t>& list = {})
    {
        // Run reads up to its fence, so an error from this request is reported here and not at a
        // later one. Answers that are not errors pass.
        const std::vector<Bytes> answers = xie->Run(CoreRequest(xie->Raw(), name, fields, list));
        for (const Bytes& a : answers)
            EXPECT_NE(a[0], 0) << name << " error " << int(a[1]);
    }

    std::uint32_t Pixmap(std::uint32_t id, int width, int height, std::uint8_t pixmapDepth)
    {
        // The root only tells the screen; the depth is free to differ from it, as with the bitmap
        // below. The id is returned so that a test can create and name the pixmap in one line.
        Core("CreatePixmap", {{"depth", pixmapDepth},
                              {"pid", id},
                              {"drawable", xie->Root()},
                              {"width", static_cast<std::uint32_t>(width)},
                              {"height", static_cast<std::uint32_t>(height)}});
        return id;
    }

    std::uint32_t Gc(std::uint32_t id, std::uint32_t drawable, std::uint32_t mask,
                     const std::vector<std::uint32_t>& values)
    {
        // The list needs one value for each bit set in the mask, and none for a mask of 0.
        Core("CreateGC", {{"cid", id}, {"drawable", drawable}, {"value_mask", mask}}, values);
        return id;
    }

    void Fill(std::uint32_t drawable, std::uint32_t gc, int width, int height)
    {
        // The list is a single rectangle: x, y, width, height.
        Core("PolyFillRectangle", {{"drawable", drawable}, {"gc", gc}},
             {0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    }

    // The drawable's pixels, row by row; the server's images hold pixels most significant
    // byte first.
    std::vector<std::uint32_t> Pixels(std::uint32_t drawable, int width, int height)
    {
        // Format 2 is ZPixmap, whole pixels side by side, here with all planes.
        const Bytes reply = xie->One(CoreRequest(xie->Raw(), "GetImage",
                                                 {{"format", 2},
                                                  {"drawable", drawable},
                                                  {"width", static_cast<std::uint32_t>(width)},
                                                  {"height", static_cast<std::uint32_t>(height)},
                                                  {"plane_mask", 0xFFFFFFFF}}));
        std::vector<std::uint32_t> pixels;
        // Rows are padded to four bytes: 7 pixels of two bytes are 14, so a row takes 16.
        const std::size_t row = (static_cast<std::size_t>(width) * bytesPerPixel + 3) / 4 * 4;
        // Also catches the empty answer that One gives on failure, before any byte is read.
        if (reply.size() < 32 + row * static_cast<std::size_t>(height)) {
            ADD_FAILURE() << "GetImage answered " << reply.size() << " bytes";
            return pixels;
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t value = 0;
                const std::uint8_t* at = reply.data() + 32 + row * static_cast<std::size_t>(y) +
                                         static_cast<std::size_t>(x) * bytesPerPixel;
                // The first byte ends up highest, so 12 34 reads as 0x1234 whatever the
                // connection's byte order.
                for (int k = 0; k < bytesPerPixel; ++k)
                    value = value << 8 | at[k];
                // Drops the unused top byte of a 24-bit pixel held in 32 bits. Depth 32 has its
                // own case because shifting a 32-bit value by 32 is undefined.
                pixels.push_back(value & (depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1));
            }
        return pixels;
    }

    // A photoflo of an uncompressed import of `data` into one export; true when it ran clean.
    bool Run(std::uint32_t flo, const Bytes& import, const Bytes& exportElement, const Bytes& data)
    {
        // The order fixes the tags: the import is 1, which DrawableExport names as its source, and
        // the export is 2.
        const Bytes elements = Concat({import, exportElement});
        for (const Bytes& request : {xie->Request("CreatePhotoflo", {{"floId", flo}, {"numElements", 2}}, elements),
                                     xie->Request("ExecutePhotoflo", {{"floId", flo}, {"notify", 0}})}) {
            // Neither request has a reply and notify is 0, so any answer counts as a failure.
            const std::vector<Bytes> answers = xie->Run(request);
            if (!answers.empty()) {
                ADD_FAILURE() << "error " << int(answers[0][1]) << ", flo error " << int(answers[0][11])
                              << " of element type " << xie->Raw().Get16(answers[0], 18) << " (depth " << int(depth)
                              << ")";
                return false;
            }
        }
        // The photoflo has been waiting for this data, so an error of the export can show up only
        // now, among the answers to this request.
        const std::vector<Bytes> answers = xie->Run(xie->Request(
            "PutClientData",
            {{"floId", flo}, {"element", 1}, {"final", 1}, {"byteCount", static_cast<std::uint32_t>(data.size())}},
            data));
        for (const Bytes& a : answers) {
            if (a[0] == 0) {
                ADD_FAILURE() << "error " << int(a[1]) << ", flo error " << int(a[11]) << " of element type "
                              << xie->Raw().Get16(a, 18);
                return false;
            }
        }
        return true;
    }

    // Pixels of the display's depth, sent least significant byte first in whole words or
    // halves.
    Bytes PixelImport(int width, int height)
    {
        // The stride must match the bytes a test pushes for each pixel.
        const std::uint8_t stride = bytesPerPixel == 4 ? 32 : 16;
        // Depth 16 gives 65536 levels. The padding is one byte, so rows follow each other without
        // gaps and the tests can push pixels in one plain loop.
        return xie::Element(xie->Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", static_cast<std::uint32_t>(width)},
                             {"height0", static_cast<std::uint32_t>(height)},
                             {"levels0", 1u << depth},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            Bytes{2, 2, stride, 0, 1, 0, 0, 0});
    }
    Bytes BitImport(int width, int height)
    {
        // Two levels at one bit a pixel. With one-byte padding, a row of 11 pixels takes two
        // bytes.
        return xie::Element(xie->Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", static_cast<std::uint32_t>(width)},
                             {"height0", static_cast<std::uint32_t>(height)},
                             {"levels0", 2},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            Bytes{2, 2, 1, 0, 1, 0, 0, 0});
    }
    Bytes DrawableExport(const char* name, std::uint32_t drawable, std::uint32_t gc, int x, int y)
    {
        // The casts keep the low 16 bits, so a coordinate of -1 would be sent as 0xFFFF.
        return xie::Element(xie->Raw(), name,
                            {{"src", 1},
                             {"dstX", static_cast<std::uint16_t>(x)},
                             {"dstY", static_cast<std::uint16_t>(y)},
                             {"drawable", drawable},
                             {"gc", gc}});
    }

    std::unique_ptr<XieConnection> xie;
    // Set by Start for the current profile; 0 until then.
    std::uint8_t depth = 0;
    int bytesPerPixel = 0;
};

TEST_P(XieDrawableExportsOnTheWire, PixelsLandInPixmapsAndWindows)
{
    for (const char* profile : {"rgb16", "rgb24"}) {
        SCOPED_TRACE(profile);
        Start(profile);
        const std::uint32_t base = xie->IdBase();
        const int width = 7, height = 5;
        // Keeps the test values within the depth, as Pixels does with what it reads back.
        const std::uint32_t mask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
        std::vector<std::uint32_t> values;
        Bytes data;
        for (int i = 0; i < width * height; ++i) {
            // Unsigned arithmetic wraps, and the odd multiplier keeps all 35 values different and
            // nonzero, so none can pass for the zero border. The first at depth 16 is 0x79B9.
            const std::uint32_t v = (0x9E3779B9u * static_cast<std::uint32_t>(i + 1)) & mask;
            values.push_back(v);
            // Least significant byte first, as PixelImport declares: 0x79B9 is sent as B9 79.
            for (int k = 0; k < bytesPerPixel; ++k)
                data.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
        // Three columns and two rows larger than the image, so that painting outside it would be
        // seen.
        const std::uint32_t pixmap = Pixmap(base + 1, width + 3, height + 2, depth);
        const std::uint32_t gc = Gc(base + 2, pixmap, GCForegroundBit, {0});
        // A new pixmap's contents are undefined, so it is cleared before the border is compared
        // with 0.
        Fill(pixmap, gc, width + 3, height + 2);
        ASSERT_TRUE(
            Run(base + 3, PixelImport(width, height), DrawableExport("ExportDrawable", pixmap, gc, 2, 1), data));
        const std::vector<std::uint32_t> got = Pixels(pixmap, width + 3, height + 2);
        ASSERT_EQ(got.size(), static_cast<std::size_t>((width + 3) * (height + 2)));
        for (int y = 0; y < height + 2; ++y)
            for (int x = 0; x < width + 3; ++x) {
                // The image lies at (2, 1), which makes columns 2 to 8 and rows 1 to 5 the inside.
                // Pixel (2, 1) is values[0] and pixel (8, 5) is values[4 * 7 + 6], the last.
                const bool inside = x >= 2 && x < width + 2 && y >= 1 && y < height + 1;
                const std::uint32_t expected = inside ? values[static_cast<std::size_t>((y - 1) * width + x - 2)] : 0;
                EXPECT_EQ(got[static_cast<std::size_t>(y * (width + 3) + x)], expected) << x << "," << y;
            }

        const std::uint32_t window = base + 4;
        // Depth 0 takes the parent's depth, which is the one PixelImport uses. Class 1 is
        // InputOutput, needed for drawing.
        Core("CreateWindow", {{"depth", 0},
                              {"wid", window},
                              {"parent", xie->Root()},
                              {"x", 20},
                              {"y", 30},
                              {"width", static_cast<std::uint32_t>(width)},
                              {"height", static_cast<std::uint32_t>(height)},
                              {"class", 1}});
        // GetImage fails on a window that is not viewable, and output to an unmapped window is
        // lost.
        Core("MapWindow", {{"window", window}});
        // A GC fits only drawables of the root and depth it was created for, so it is made on the
        // window itself.
        const std::uint32_t windowGc = Gc(base + 5, window, 0, {});
        ASSERT_TRUE(
            Run(base + 6, PixelImport(width, height), DrawableExport("ExportDrawable", window, windowGc, 0, 0), data));
        EXPECT_EQ(Pixels(window, width, height), values);
        // Drops this profile's server before the next Start; assigning over it would construct the
        // new object while the old one still existed.
        server.reset();
    }
}

TEST_P(XieDrawableExportsOnTheWire, PlanesPaintForegroundAndBackgroundOrOnlyThroughAStipple)
{
    for (const char* profile : {"rgb16", "rgb24"}) {
        SCOPED_TRACE(profile);
        Start(profile);
        const std::uint32_t base = xie->IdBase();
        // Eleven columns end inside the second byte, so a partly used byte is tested in every row.
        const int width = 11, height = 3;
        // Byte-symmetric colours: the GC's pixels come back from the device the same in either
        // byte order.
        const std::uint32_t before = depth > 16 ? 0x123456 : 0x1234;
        // In a 32-bit pixel this is 00 5A 5A 00, the same from either end; 0x5A5A5A would not be.
        // The earlier contents never pass through a GC, so they need no such symmetry.
        const std::uint32_t foreground = depth > 16 ? 0x5A5A00 : 0x5A5A;
        const std::uint32_t background = depth > 16 ? 0x0F0F00 : 0x0F0F;
        // Rows of two bytes (padded to the scanline pad of 1 byte).
        const Bytes bits = {0xA5, 0x40, 0x0F, 0xE0, 0x81, 0x20};
        // The leftmost pixel is the highest bit. For (9, 0) it takes byte 1, 0x40, and shifts by
        // 6, which gives 1.
        auto bit = [&](int x, int y) { return (bits[static_cast<std::size_t>(y * 2 + x / 8)] >> (7 - x % 8)) & 1; };
        for (bool stippled : {false, true}) {
            SCOPED_TRACE(stippled ? "FillStippled" : "FillSolid");
            // The second round uses ids from base + 11 on, clear of the first round's, which still
            // exist on the same server.
            const std::uint32_t id = base + (stippled ? 10 : 0);
            const std::uint32_t pixmap = Pixmap(id + 1, width, height, depth);
            // What lies there before comes in through ExportDrawable itself.
            const std::uint32_t filler = Gc(id + 2, pixmap, 0, {});
            Bytes constant;
            for (int i = 0; i < width * height; ++i)
                for (int k = 0; k < bytesPerPixel; ++k)
                    constant.push_back(static_cast<std::uint8_t>(before >> (8 * k)));
            ASSERT_TRUE(Run(id + 5, PixelImport(width, height), DrawableExport("ExportDrawable", pixmap, filler, 0, 0),
                            constant));
            // The values follow the order of the mask bits, with the fill style last. The solid
            // case leaves the fill style at its default, FillSolid.
            const std::uint32_t gc =
                stippled ? Gc(id + 3, pixmap, GCForegroundBit | GCBackgroundBit | GCFillStyleBit,
                              {foreground, background, FillStippledStyle})
                         : Gc(id + 3, pixmap, GCForegroundBit | GCBackgroundBit, {foreground, background});
            ASSERT_TRUE(
                Run(id + 4, BitImport(width, height), DrawableExport("ExportDrawablePlane", pixmap, gc, 0, 0), bits));
            const std::vector<std::uint32_t> got = Pixels(pixmap, width, height);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(width * height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // A set bit gives the foreground in both cases. A clear bit paints the
                    // background when solid, but leaves the old pixel when stippled. Row 0 starts
                    // with 0xA5, 10100101, so columns 0, 2, 5 and 7 are foreground.
                    const std::uint32_t expected = bit(x, y) ? foreground : stippled ? before : background;
                    EXPECT_EQ(got[static_cast<std::size_t>(y * width + x)], expected) << x << "," << y;
                }
        }
        server.reset();
    }
}

// A pixmap of depth 1 takes the bits as its plane, whatever the GC's colours: a new GC's
// foreground is 0 and its background 1.
TEST_P(XieDrawableExportsOnTheWire, ABitmapTakesTheBitsAsItsPlane)
{
    Start("rgb24");
    const std::uint32_t base = xie->IdBase();
    const int width = 11, height = 3;
    const Bytes bits = {0xA5, 0x40, 0x0F, 0xE0, 0x81, 0x20};
    const std::uint32_t pixmap = Pixmap(base + 1, width, height, 1);
    // Created on the bitmap, since a GC of the root's depth would not match it.
    const std::uint32_t gc = Gc(base + 2, pixmap, 0, {});
    // If the GC's colours were applied, the bits would come back inverted, 0xA5 as 0x5A.
    ASSERT_TRUE(
        Run(base + 3, BitImport(width, height), DrawableExport("ExportDrawablePlane", pixmap, gc, 0, 0), bits));
    // Pixels cannot be used here, because it reads whole pixels of the display's depth.
    const Bytes reply = xie->One(CoreRequest(xie->Raw(), "GetImage",
                                             {{"format", 2},
                                              {"drawable", pixmap},
                                              {"width", static_cast<std::uint32_t>(width)},
                                              {"height", static_cast<std::uint32_t>(height)},
                                              {"plane_mask", 0xFFFFFFFF}}));
    // Eleven bits are padded to 32, so each row takes four bytes and the reply at least 32 + 12 =
    // 44.
    ASSERT_GE(reply.size(), 32u + 4 * height);
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(reply[32 + 4 * y], bits[static_cast<std::size_t>(2 * y)]) << y;
        // Only columns 8 to 10 lie in this byte; 0xE0 keeps those three bits and ignores the
        // padding. The bytes sent have their low five bits clear, so they need no mask.
        EXPECT_EQ(reply[33 + 4 * y] & 0xE0, bits[static_cast<std::size_t>(2 * y + 1)]) << y;
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, XieDrawableExportsOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // Becomes the readable end of each test's name in place of an index.
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
