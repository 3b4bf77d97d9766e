// Drawable imports on the test device, for every profile: pixmaps of the screen's depth and of
// depth 1 read back as the pixel values PutImage wrote, one plane of them, and a window half
// covered by a sibling: the covered half as the fill value with one ImportObscured per filled
// rectangle at the end, or from backing store with none, and none when the flo is aborted.

#include <gtest/gtest.h>

#include "server/dispatch.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/xie/elements/import_fixture.h"
#include "windowing/window.h"
#include "xie/elements/import_drawable.h"
#include "xie/engine/xie_extension.h"

namespace importtest {
namespace {

struct Facts {
    int depth;
    int bitsPerPixel;
};

// A profile without a case of its own counts as depth 8 in 8 bits. Depth8Palette, the first
// profile instantiated at the end, gets its facts this way.
Facts FactsOf(testdev::Profile profile)
{
    switch (profile) {
    case testdev::Profile::Depth16:
        return {16, 16};
    case testdev::Profile::Depth24:
        return {24, 32};
    case testdev::Profile::Depth32:
        return {32, 32};
    default:
        return {8, 8};
    }
}

testdev::Options OptionsOf(testdev::Profile profile)
{
    testdev::Options options;
    options.profile = profile;
    return options;
}

// Backing store as its mode 2 sets it, for the generation made while it lives.
struct BackingStoreOn {
    BackingStoreOn() { NoBackingStore = false; }
    ~BackingStoreOn() { NoBackingStore = true; }
};

// Bases are constructed in the order listed, so NoBackingStore is already false when ImportFlos is
// constructed, and it turns true again after ImportFlos is destroyed. Listed second,
// BackingStoreOn would change the flag too late.
class DrawableImport : private BackingStoreOn,
                       public ImportFlos,
                       public testing::WithParamInterface<testdev::Profile> {
protected:
    DrawableImport() : ImportFlos(OptionsOf(GetParam())) {}

    void SetUp() override
    {
        FillRequestTables();
        ImportFlos::SetUp();
    }

    struct Put {
        int offset;
        int width;
        std::uint32_t value;
    };
    // Builds a core request of `units` four-byte words plus the tail, padded to a whole word, and
    // returns what Run makes of it. Example: the depth 1 PutImage of 37 by 70 pixels has 6 words
    // and 560 bytes of image, so 584 bytes and a length field of 146.
    int Core(ClientRecord* who, std::uint8_t opcode, std::uint8_t data, int units, const std::vector<Put>& fields,
             const Bytes& tail = {})
    {
        Bytes bytes(4 * static_cast<std::size_t>(units), 0);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        bytes[0] = opcode;
        bytes[1] = data;
        // The length counts the whole request in words, so it is taken after the padding. It is
        // stored in host order and then swapped in place, like the wider fields below.
        PutCard16(bytes.data(), 2, static_cast<std::uint16_t>(bytes.size() / 4));
        if (who->swapped)
            SwapCard16At(bytes.data() + 2);
        for (const Put& put : fields) {
            if (put.width == 4) {
                PutCard32(bytes.data(), put.offset, put.value);
                if (who->swapped)
                    SwapCard32At(bytes.data() + put.offset);
            } else if (put.width == 2) {
                PutCard16(bytes.data(), put.offset, static_cast<std::uint16_t>(put.value));
                if (who->swapped)
                    SwapCard16At(bytes.data() + put.offset);
            } else {
                bytes[static_cast<std::size_t>(put.offset)] = static_cast<std::uint8_t>(put.value);
            }
        }
        return Run(who, bytes);
    }

    std::uint32_t RootId() const { return generation.Root()->drawable.id; }

    // CreatePixmap uses its drawable to name the screen, so the root will do. A failed ASSERT
    // leaves just this helper and marks the test failed; the calling test runs on.
    void Pixmap(ClientRecord* who, std::uint32_t id, int depth, int width, int height)
    {
        ASSERT_EQ(Core(who, 53, static_cast<std::uint8_t>(depth), 4,
                       {{4, 4, id}, {8, 4, RootId()}, {12, 2, std::uint32_t(width)}, {14, 2, std::uint32_t(height)}}),
                  0);
    }
    void Gc(ClientRecord* who, std::uint32_t id, std::uint32_t drawable)
    {
        ASSERT_EQ(Core(who, 55, 0, 4, {{4, 4, id}, {8, 4, drawable}, {12, 4, 0}}), 0);
    }
    // A mapped child of the root, optionally with backing store Always.
    void Window(ClientRecord* who, std::uint32_t id, int x, int y, int width, int height, bool backing)
    {
        // Border width, depth and visual stay zero: no border, the rest copied from the parent.
        // The 1 at offset 22 is InputOutput. Mask bit 0x40 announces one more word, the backing
        // store mode, so the request grows from 8 words to 9.
        std::vector<Put> fields{{4, 4, id},
                                {8, 4, RootId()},
                                {12, 2, std::uint32_t(x)},
                                {14, 2, std::uint32_t(y)},
                                {16, 2, std::uint32_t(width)},
                                {18, 2, std::uint32_t(height)},
                                {22, 2, 1},
                                {28, 4, backing ? 0x40u : 0u}};
        if (backing)
            fields.push_back({32, 4, 2});
        ASSERT_EQ(Core(who, 1, 0, backing ? 9 : 8, fields), 0);
        // MapWindow. A new window goes on top of its siblings, so one made later covers an earlier
        // one where they overlap.
        ASSERT_EQ(Core(who, 8, 0, 2, {{4, 4, id}}), 0);
    }
    // ZPixmap rows of the screen's depth, most significant byte first, padded to 32 bits.
    Bytes Image(const std::vector<std::uint32_t>& pixels, int width, int height, int bitsPerPixel) const
    {
        // With 37 pixels, 1 bit each gives (37 + 31) / 32 * 4 = 8 bytes a row, and 16 bits each
        // gives (592 + 31) / 32 * 4 = 76, two more than the pixels need.
        const int rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
        Bytes bytes(static_cast<std::size_t>(rowBytes * height), 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t value = pixels[static_cast<std::size_t>(y * width + x)];
                std::uint8_t* row = bytes.data() + y * rowBytes;
                if (bitsPerPixel == 1) {
                    if (value & 1)
                        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                } else {
                    // A depth 24 pixel of 0x123456 is stored in 32 bits as 00 12 34 56.
                    const int size = bitsPerPixel / 8;
                    for (int k = 0; k < size; ++k)
                        row[x * size + k] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - k)));
                }
            }
        }
        return bytes;
    }
    void PutImage(ClientRecord* who, std::uint32_t drawable, std::uint32_t gc, int depth, int bitsPerPixel, int x,
                  int y, int width, int height, const std::vector<std::uint32_t>& pixels)
    {
        ASSERT_EQ(Core(who, 72, 2, 6,
                       {{4, 4, drawable},
                        {8, 4, gc},
                        {12, 2, std::uint32_t(width)},
                        {14, 2, std::uint32_t(height)},
                        {16, 2, std::uint32_t(x)},
                        {18, 2, std::uint32_t(y)},
                        {21, 1, std::uint32_t(depth)}},
                       Image(pixels, width, height, bitsPerPixel)),
                  0);
    }

    Bytes ImportOf(const ClientRecord* who, std::uint32_t drawable, int width, int height, std::uint32_t fill,
                   bool notify, std::uint32_t plane = 0)
    {
        // The import becomes phototag 1 and the sink phototag 2, so callers start two elements and
        // read Captured()[2]. `plane` is a mask with one bit set, not an index; 0 picks the import
        // of whole pixels.
        Bytes elements = plane == 0 ? Element(who, "ImportDrawable",
                                              {{"drawable", drawable},
                                               {"width", std::uint32_t(width)},
                                               {"height", std::uint32_t(height)},
                                               {"fill", fill},
                                               {"notify", notify ? 1u : 0u}})
                                    : Element(who, "ImportDrawablePlane",
                                              {{"drawable", drawable},
                                               {"width", std::uint32_t(width)},
                                               {"height", std::uint32_t(height)},
                                               {"fill", fill},
                                               {"bitPlane", plane},
                                               {"notify", notify ? 1u : 0u}});
        const Bytes sink = Sink(who, 1);
        elements.insert(elements.end(), sink.begin(), sink.end());
        return elements;
    }

    // Pixel x, y of the sink's band as a canonical line of the depth holds it.
    std::uint32_t Read(const SinkBand& band, int depth, int x, int y) const
    {
        return CanonicalPixel(band.bytes.data() + std::size_t(y) * band.pitch, static_cast<std::uint32_t>(depth),
                              static_cast<std::uint32_t>(x));
    }

    // The pixel a pixmap filled with `fill` imports as: the hidden parts are filled the same way.
    std::uint32_t FilledPixel(std::uint32_t fill, int depth)
    {
        const std::uint32_t pixmap = client->idBase | 0x50, gc = client->idBase | 0x51;
        Pixmap(client, pixmap, depth, 1, 1);
        // Mask 0x4 sets the foreground, and the fill covers the pixmap's single pixel. Importing
        // that pixel gives the value as the sink sees it, so the test needs no rule of its own for
        // converting a fill value.
        EXPECT_EQ(Core(client, 55, 0, 5, {{4, 4, gc}, {8, 4, pixmap}, {12, 4, 0x4}, {16, 4, fill}}), 0);
        EXPECT_EQ(Core(client, 70, 0, 5, {{4, 4, pixmap}, {8, 4, gc}, {16, 2, 1}, {18, 2, 1}}), 0);
        // The sink appends to what a tag already holds, so old lines have to go before a run that
        // is read back by position.
        Captured().clear();
        EXPECT_TRUE(Start(client, 2, ImportOf(client, pixmap, 1, 1, 0, false)));
        EXPECT_EQ(Collect(client).floCode, 0);
        const std::uint32_t value = Read(Captured()[2][0], depth, 0, 0);
        EXPECT_EQ(Core(client, 54, 0, 2, {{4, 4, pixmap}}), 0);
        EXPECT_EQ(Core(client, 60, 0, 2, {{4, 4, gc}}), 0);
        Captured().clear();
        return value;
    }

    std::vector<std::uint32_t> Pattern(int width, int height, int depth) const
    {
        // A shift by 32 would be undefined for a 32-bit value, hence the separate case. The
        // products wrap around, and the odd constants change the low bits from pixel to pixel:
        // depth 8 starts with 0x67, 0x18, and depth 1 alternates 1, 0, 1, 0.
        const std::uint32_t mask = depth >= 32 ? ~0u : (1u << depth) - 1;
        std::vector<std::uint32_t> pixels;
        for (int i = 0; i < width * height; ++i)
            pixels.push_back((static_cast<std::uint32_t>(i) * 2654435761u + 0x1234567u) & mask);
        return pixels;
    }
};

TEST_P(DrawableImport, PixmapsGiveThePixelValuesPutImageWrote)
{
    const Facts facts = FactsOf(GetParam());
    const int width = 37, height = 70;  // more lines than one strip of the deepest depth holds
    for (ClientRecord* who : {client, swappedClient}) {
        for (const Facts each : {facts, Facts{1, 1}}) {
            const std::uint32_t pixmap = who->idBase | 1, gc = who->idBase | 2;
            Pixmap(who, pixmap, each.depth, width, height);
            Gc(who, gc, pixmap);
            const std::vector<std::uint32_t> pixels = Pattern(width, height, each.depth);
            PutImage(who, pixmap, gc, each.depth, each.bitsPerPixel, 0, 0, width, height, pixels);
            Captured().clear();
            ASSERT_TRUE(Start(who, 2, ImportOf(who, pixmap, width, height, 0, true)));
            const Outcome outcome = Collect(who);
            // Start still succeeds at depth 32, because the mismatch comes back as a Flo error and
            // not as a refused request.
            if (each.depth > 24) {
                // No canonical class holds 32 bits.
                EXPECT_EQ(outcome.floCode, FloMatch);
            } else {
                ASSERT_EQ(outcome.floCode, 0) << each.depth;
                EXPECT_TRUE(outcome.events.empty());
                const SinkBand& band = Captured()[2][0];
                // The exact size shows that no line was lost or delivered twice, and it keeps the
                // reads below inside the band.
                ASSERT_EQ(band.bytes.size(), std::size_t{band.pitch} * height) << each.depth;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(Read(band, each.depth, x, y), pixels[std::size_t(y * width + x)])
                            << "depth " << each.depth << " at " << x << "," << y;
            }
            // One plane of it as a bit image, where pixels are single bytes: the test device
            // reads wider image pixels in the machine's order whatever the image byte order.
            if (each.depth > 1 && each.bitsPerPixel == 8) {
                Captured().clear();
                // Mask 1 << 2 picks bit 2 of each pixel, and the result is read as depth 1. The
                // first two pixels are 0x67 and 0x18, so the first row starts with 1, 0.
                ASSERT_TRUE(Start(who, 2, ImportOf(who, pixmap, width, height, 0, false, 1u << 2)));
                ASSERT_EQ(Collect(who).floCode, 0);
                const SinkBand& band = Captured()[2][0];
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(Read(band, 1, x, y), (pixels[std::size_t(y * width + x)] >> 2) & 1)
                            << "plane 2 at " << x << "," << y;
            }
            // The next pass uses the same ids for a pixmap of another depth, so both are freed
            // first.
            ASSERT_EQ(Core(who, 54, 0, 2, {{4, 4, pixmap}}), 0);
            ASSERT_EQ(Core(who, 60, 0, 2, {{4, 4, gc}}), 0);
        }
    }
}

// Draws into a window, covers its right half and imports all of it, without and with backing
// store. The uncovered columns must show the drawn pixels both times; the covered ones show the
// fill unless backing store kept them.
TEST_P(DrawableImport, ACoveredHalfIsTheFillValueReportedAtTheEnd)
{
    const Facts facts = FactsOf(GetParam());
    if (facts.depth > 24)
        GTEST_SKIP() << "no canonical class holds 32 bits";
    const std::uint32_t window = client->idBase | 1, cover = client->idBase | 2, gc = client->idBase | 3;
    const int width = 20, height = 10;
    const std::uint32_t fill = 0x5a & ((1u << facts.depth) - 1);
    const std::uint32_t filled = FilledPixel(fill, facts.depth);
    for (const bool backing : {false, true}) {
        Window(client, window, 4, 4, width, height, backing);
        Gc(client, gc, window);
        const std::vector<std::uint32_t> pixels = Pattern(width, height, facts.depth);
        // The pattern is drawn while the whole window is visible, and the cover comes afterwards.
        // Without backing store, a later PutImage would be clipped to the left half.
        PutImage(client, window, gc, facts.depth, facts.bitsPerPixel, 0, 0, width, height, pixels);
        // A sibling over the right half.
        Window(client, cover, 4 + width / 2, 4, width / 2, height, false);
        for (const bool notify : {true, false}) {
            Captured().clear();
            ASSERT_TRUE(Start(client, 2, ImportOf(client, window, width, height, fill, notify)));
            const Outcome outcome = Collect(client);
            ASSERT_EQ(outcome.floCode, 0);
            const SinkBand& band = Captured()[2][0];
            ASSERT_EQ(band.bytes.size(), std::size_t{band.pitch} * height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The condition groups as (x < width / 2 || backing): the pattern is expected
                    // on the left and, with backing store, everywhere.
                    const std::uint32_t expected = x < width / 2 || backing ? pixels[std::size_t(y * width + x)]
                                                                            : filled;
                    ASSERT_EQ(Read(band, facts.depth, x, y), expected)
                        << (backing ? "backing store" : "fill") << " at " << x << "," << y;
                }
            }
            if (notify && !backing) {
                ASSERT_EQ(outcome.events.size(), 1u);
                const Bytes& event = outcome.events[0];
                EXPECT_EQ(event[0], XieEventBase + XieImportObscuredEvent);
                // The rectangle is relative to the window: the cover starts at 14 on the root and
                // the window at 4, so x is 10, y is 0, and 10 by 10 pixels are hidden.
                EXPECT_EQ(Read32(client, event, 20), window);
                EXPECT_EQ(Read16(client, event, 24), width / 2);
                EXPECT_EQ(Read16(client, event, 26), 0);
                EXPECT_EQ(Read16(client, event, 28), width / 2);
                EXPECT_EQ(Read16(client, event, 30), height);
            } else {
                EXPECT_TRUE(outcome.events.empty());
            }
        }
        // The cover is a sibling and not a child, so destroying the window would not remove it;
        // both go before their ids are used again.
        ASSERT_EQ(Core(client, 4, 0, 2, {{4, 4, cover}}), 0);
        ASSERT_EQ(Core(client, 4, 0, 2, {{4, 4, window}}), 0);
        ASSERT_EQ(Core(client, 60, 0, 2, {{4, 4, gc}}), 0);
    }
}

// The window's columns 4 to 7 are hidden and notify is on, so a finished flo would have a
// rectangle to report. That event is due at the end, and the abort has to keep it from being sent.
TEST_P(DrawableImport, AnAbortedFloSendsNoImportObscured)
{
    if (FactsOf(GetParam()).depth > 24)
        GTEST_SKIP() << "no canonical class holds 32 bits";
    const std::uint32_t window = client->idBase | 1, cover = client->idBase | 2;
    Window(client, window, 0, 0, 8, 8, false);
    Window(client, cover, 4, 0, 8, 8, false);
    // A second import that waits for the client keeps the flo running.
    Bytes elements = ImportOf(client, window, 8, 8, 0, true);
    const Bytes lut =
        Element(client, "ImportClientLUT", {{"class", 1}, {"bandOrder", 1}, {"length0", 4}, {"levels0", 4}});
    // The first import and its sink hold tags 1 and 2, so the table import is 3 and this sink, tag
    // 4, reads from it.
    const Bytes sink = Sink(client, 3);
    elements.insert(elements.end(), lut.begin(), lut.end());
    elements.insert(elements.end(), sink.begin(), sink.end());
    ASSERT_TRUE(Start(client, 4, elements));
    // No data is sent for tag 3, so the flo is still waiting here and can be aborted.
    ASSERT_EQ(Abort(client, SpaceOf(client), Flo), 0);
    const Outcome outcome = Collect(client);
    EXPECT_TRUE(outcome.events.empty());
}

// Both helpers work in place, so the buffer must have room for the result: five nibbles grow from
// three bytes to five, and two packed pixels from six bytes to eight.
TEST(DrawablePixels, FourBitPixelsExpandHighNibbleFirstAndTwentyFourBitOnesWiden)
{
    std::uint8_t nibbles[8] = {0x12, 0x34, 0x50};
    XieExpandPixels4To8(nibbles, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(nibbles, nibbles + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    std::uint8_t packed[8] = {0x11, 0x22, 0x33, 0xaa, 0xbb};
    packed[5] = 0xcc;
    XieWidenPixels24To32(packed, 2);
    // The widened pixels are read as 32-bit values in host order, with the first packed byte the
    // most significant: 11 22 33 becomes 0x112233.
    std::uint32_t values[2];
    std::memcpy(values, packed, sizeof values);
    EXPECT_EQ(values[0], 0x112233u);
    EXPECT_EQ(values[1], 0xaabbccu);
}

// Depth32 is in the list for the FloMatch check in the first test; the other two tests skip it.
INSTANTIATE_TEST_SUITE_P(Profiles, DrawableImport,
                         testing::Values(testdev::Profile::Depth8Palette, testdev::Profile::Depth16,
                                         testdev::Profile::Depth24, testdev::Profile::Depth32));

}  // namespace
}  // namespace importtest
