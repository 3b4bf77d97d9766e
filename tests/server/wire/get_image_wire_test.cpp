// GetImage as a client reads it: images of many strips, larger than a reply gathers before it
// is written, narrow and wide, with every plane or some, in ZPixmap and XYPixmap, from deep
// pixmaps and bitmaps, give back exactly what PutImage put, in both byte orders.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;

constexpr std::uint32_t XYPixmap = 1;
constexpr std::uint32_t ZPixmap = 2;

// A drawable's pixels as PutImage sent them: ZPixmap rows, 32-bit padded, most significant
// byte and bit first (the order the server's set-up gives).
struct Picture {
    std::uint32_t id = 0;
    int depth = 0;
    int width = 0;
    int height = 0;
    Bytes rows;

    // The test makes pictures of depth 1 and 24 only; a depth 24 pixel takes a whole 32-bit word.
    int BitsPerPixel() const { return depth == 1 ? 1 : 32; }
    std::size_t RowBytes(int pixels) const
    {
        // Rounds the row up to whole 32-bit words: 1000 pixels of a bitmap need 32 words, 128
        // bytes, and 1200 deep pixels need 4800 bytes. The 64-bit product keeps a large width from
        // overflowing int.
        return static_cast<std::size_t>((std::int64_t{pixels} * BitsPerPixel() + 31) / 32 * 4);
    }
    // Does no bounds check, so x and y must lie inside the picture. In a bitmap the leftmost pixel
    // is the top bit: x = 10 is read from byte 1, shifted right by 5.
    std::uint32_t Pixel(int x, int y) const
    {
        const std::uint8_t* row = rows.data() + RowBytes(width) * static_cast<std::size_t>(y);
        if (depth == 1)
            return (row[x / 8] >> (7 - x % 8)) & 1;
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
};

// The image GetImage must answer for a rectangle of the picture, worked out pixel by pixel.
Bytes Expected(const Picture& picture, std::uint32_t format, int x, int y, int width, int height,
               std::uint32_t planeMask)
{
    // Shifting a 32-bit value by 32 is undefined, so depth 32 gets its mask directly. Depth 24
    // gives 0xFFFFFF.
    const std::uint32_t depthMask = picture.depth >= 32 ? 0xFFFFFFFFu : (1u << picture.depth) - 1;
    const std::uint32_t mask = planeMask & depthMask;
    Bytes image;
    // A bitmap has a single plane, so its XYPixmap and ZPixmap images have the same bytes and
    // share this branch.
    if (format == ZPixmap || picture.depth == 1) {
        const std::size_t rowBytes = picture.RowBytes(width);
        // In ZPixmap the plane mask never changes the size: planes left out read as 0. A 100 x 100
        // deep image with mask 0 is still 40000 bytes, all zero. Starting from zeros also gives
        // the row padding its value.
        image.assign(rowBytes * static_cast<std::size_t>(height), 0);
        for (int j = 0; j < height; ++j) {
            std::uint8_t* row = image.data() + rowBytes * static_cast<std::size_t>(j);
            for (int i = 0; i < width; ++i) {
                const std::uint32_t pixel = picture.Pixel(x + i, y + j) & mask;
                if (picture.depth == 1) {
                    if (pixel != 0)
                        row[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
                    continue;
                }
                for (int b = 0; b < 4; ++b)
                    row[4 * i + b] = static_cast<std::uint8_t>(pixel >> (24 - 8 * b));
            }
        }
        return image;
    }
    // Each plane of an XYPixmap is a bitmap of its own, with rows padded to 32 bits whatever the
    // depth: 333 pixels take 11 words, 44 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>((width + 31) / 32 * 4);
    // Planes follow one another from the most significant down, and those outside the mask take no
    // space. Mask 0x800001 over 333 x 300 gives plane 23 and then plane 0, 2 x 13200 bytes.
    for (int plane = picture.depth - 1; plane >= 0; --plane) {
        if ((mask >> plane & 1) == 0)
            continue;
        Bytes bits(rowBytes * static_cast<std::size_t>(height), 0);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                if (picture.Pixel(x + i, y + j) >> plane & 1)
                    bits[rowBytes * static_cast<std::size_t>(j) + static_cast<std::size_t>(i / 8)] |=
                        static_cast<std::uint8_t>(0x80 >> (i % 8));
        image.insert(image.end(), bits.begin(), bits.end());
    }
    return image;
}

// The parameter is the byte order letter the client connects with.
class GetImageWire : public WireTest, public ::testing::WithParamInterface<char> {
protected:
    // A pixmap filled with random pixels by PutImage, in bands that fit a request.
    Picture MakePicture(RawClient& client, const SetupAnswer& setup, std::uint32_t id, int depth, int width,
                        int height)
    {
        Picture picture{id, depth, width, height, {}};
        const std::uint32_t root = setup.screens.at(0).root;
        EXPECT_TRUE(client.Write(CoreRequest(client, "CreatePixmap",
                                             {{"depth", static_cast<std::uint32_t>(depth)},
                                              {"pid", id},
                                              {"drawable", root},
                                              {"width", static_cast<std::uint32_t>(width)},
                                              {"height", static_cast<std::uint32_t>(height)}})));
        // The GC takes the id after the pixmap's, so the caller must leave that one free; the test
        // therefore uses 1 and 3 above the id base.
        const std::uint32_t gc = id + 1;
        EXPECT_TRUE(client.Write(CoreRequest(client, "CreateGC", {{"cid", gc}, {"drawable", id}})));
        const std::size_t rowBytes = picture.RowBytes(width);
        // The new bytes are zero, which the |= for bitmap pixels relies on and which leaves the
        // padding clear.
        picture.rows.resize(rowBytes * static_cast<std::size_t>(height));
        const std::uint32_t depthMask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Bits above the depth are cleared, so the unused top byte of a depth 24 pixel is
                // stored as 0, as Expected computes it.
                const std::uint32_t pixel = static_cast<std::uint32_t>(random()) & depthMask;
                std::uint8_t* row = picture.rows.data() + rowBytes * static_cast<std::size_t>(y);
                if (depth == 1) {
                    if (pixel != 0)
                        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                } else {
                    for (int b = 0; b < 4; ++b)
                        row[4 * x + b] = static_cast<std::uint8_t>(pixel >> (24 - 8 * b));
                }
            }
        // The deep pixmap's 4800-byte rows go 41 to a band, so 1000 rows take 25 requests, the
        // last with 16 rows; the bitmap fits in one. A row must not exceed 200000 bytes: bandRows
        // would be 0 and the loop below would never advance.
        const int bandRows = static_cast<int>(200000 / rowBytes);
        for (int y = 0; y < height; y += bandRows) {
            const int rows = std::min(bandRows, height - y);
            const auto* band = picture.rows.data() + rowBytes * static_cast<std::size_t>(y);
            // Each byte becomes an element of its own; the bytes are not packed into words.
            const std::vector<std::uint32_t> data(band, band + rowBytes * static_cast<std::size_t>(rows));
            EXPECT_TRUE(client.Write(CoreRequest(client, "PutImage",
                                                 {{"format", ZPixmap},
                                                  {"drawable", id},
                                                  {"gc", gc},
                                                  {"width", static_cast<std::uint32_t>(width)},
                                                  {"height", static_cast<std::uint32_t>(rows)},
                                                  {"dst_x", 0},
                                                  {"dst_y", static_cast<std::uint32_t>(y)},
                                                  {"depth", static_cast<std::uint32_t>(depth)}},
                                                 data)));
        }
        return picture;
    }

    // The image bytes of the reply, empty for anything but a reply.
    static Bytes GetImage(RawClient& client, const Picture& picture, std::uint32_t format, int x, int y, int width,
                          int height, std::uint32_t planeMask)
    {
        EXPECT_TRUE(client.Write(CoreRequest(client, "GetImage",
                                             {{"format", format},
                                              {"drawable", picture.id},
                                              {"x", static_cast<std::uint32_t>(x)},
                                              {"y", static_cast<std::uint32_t>(y)},
                                              {"width", static_cast<std::uint32_t>(width)},
                                              {"height", static_cast<std::uint32_t>(height)},
                                              {"plane_mask", planeMask}})));
        Bytes answer;
        // The size is checked before the first byte is looked at. The empty result for an error
        // then fails the caller's size comparison.
        if (!client.ReadAnswer(&answer, 60000) || answer.size() < 32 || answer[0] != 1)
            return {};
        EXPECT_EQ(answer[1], picture.depth);
        // Drops the 32-byte reply header and keeps the image with its padding.
        return Bytes(answer.begin() + 32, answer.end());
    }

    // The fixed seed makes failures repeatable. Every parameter gets a fresh fixture, so both byte
    // orders put the same pixels, as long as the pictures are made in the same order.
    std::mt19937 random{65};
};

TEST_P(GetImageWire, EveryStripOfEveryShapeOfImageIsWhatWasPut)
{
    StartServer();
    SetupAnswer setup;
    auto client = Connected(GetParam(), &setup);
    // Picture and Expected are laid out most significant byte and bit first, so the comparison
    // means nothing unless the server announces that order. It holds for both clients, since image
    // data follows the server's order and not the connection's.
    ASSERT_EQ(setup.imageByteOrder, 1);
    ASSERT_EQ(setup.bitmapBitOrder, 1);
    ASSERT_EQ(setup.screens.at(0).rootDepth, 24);
    // 1200 x 1000 at 32 bits is 4.8 MB: more than a reply gathers before it is written.
    const Picture deep = MakePicture(*client, setup, setup.idBase | 1, 24, 1200, 1000);
    const Picture bitmap = MakePicture(*client, setup, setup.idBase | 3, 1, 1000, 900);
    struct Case {
        const char* name;
        const Picture& picture;
        std::uint32_t format;
        int x, y, width, height;
        std::uint32_t planeMask;
    };
    // The sizes and offsets reach different paths: tall, narrow images have very short rows, and
    // the odd piece of the bitmap starts at x = 3, inside a byte, so its bits have to be shifted
    // into place.
    const Case cases[] = {
        {"the whole deep pixmap", deep, ZPixmap, 0, 0, 1200, 1000, 0xFFFFFFFF},
        {"500 x 500 at an offset", deep, ZPixmap, 3, 5, 500, 500, 0xFFFFFFFF},
        {"one column", deep, ZPixmap, 7, 0, 1, 1000, 0xFFFFFFFF},
        {"three columns, the green planes", deep, ZPixmap, 1, 1, 3, 700, 0x00FF00},
        {"no planes", deep, ZPixmap, 0, 0, 100, 100, 0},
        {"rows longer than a strip", deep, ZPixmap, 0, 10, 1200, 30, 0xFFFFFFFF},
        {"two planes of XYPixmap", deep, XYPixmap, 5, 3, 333, 300, 0x800001},
        {"every plane of XYPixmap", deep, XYPixmap, 100, 200, 70, 90, 0xFFFFFFFF},
        {"the whole bitmap", bitmap, ZPixmap, 0, 0, 1000, 900, 0xFFFFFFFF},
        {"an odd piece of the bitmap", bitmap, XYPixmap, 3, 1, 77, 500, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = GetImage(*client, c.picture, c.format, c.x, c.y, c.width, c.height, c.planeMask);
        const Bytes expected = Expected(c.picture, c.format, c.x, c.y, c.width, c.height, c.planeMask);
        // Besides checking the length, this stops the test before the loop below could index past
        // a short or empty answer.
        ASSERT_EQ(got.size(), (expected.size() + 3) / 4 * 4);
        // Looking for the first differing byte keeps a failure to one offset, where comparing the
        // vectors directly could print a dump of image bytes. Being an EXPECT, it lets the
        // remaining cases run.
        std::size_t first = 0;
        while (first < expected.size() && got[first] == expected[first])
            ++first;
        EXPECT_EQ(first, expected.size()) << "first difference at byte " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, GetImageWire, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
