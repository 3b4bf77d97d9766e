// LUT and ROI imports from the client, in both byte orders: tables sent in pieces into their
// power-of-two strips with every byte past the table 0, band order, and rectangle lists banded
// into ROI data that covers exactly the pixels of the rectangles; short lists end in FloValue
// without the announced count sizing anything.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "server/protocol/wire.h"
#include "tests/xie/elements/import_fixture.h"
#include "xie/engine/xie_extension.h"

namespace importtest {
namespace {

class ClientTableImport : public ImportFlos {
protected:
    // Entries in the client's byte order, `size` bytes each.
    Bytes Entries(const ClientRecord* who, const std::vector<std::uint32_t>& values, int size) const
    {
        Bytes bytes;
        for (std::uint32_t value : values) {
            for (int k = 0; k < size; ++k) {
                // A swapped client sends the most significant byte first: 0x0102 in two bytes goes
                // out as 01 02, otherwise as 02 01.
                const int shift = who->swapped ? 8 * (size - 1 - k) : 8 * k;
                bytes.push_back(static_cast<std::uint8_t>(value >> shift));
            }
        }
        return bytes;
    }
    static std::uint32_t Native(const Bytes& bytes, std::size_t at, int size)
    {
        // Starts at zero because fewer than four bytes may be copied. They land in the low end of
        // the value, which needs a little-endian host.
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, static_cast<std::size_t>(size));
        return value;
    }
};

TEST_F(ClientTableImport, EntriesSentInPiecesFillTheirStripAndTheRestReadsZero)
{
    struct Case {
        std::uint32_t length, levels;
        int size;
        std::size_t stripBytes;
    };
    // The last column is the expected strip size, the entries' bytes rounded up to a power of two:
    // 300 entries of 2 bytes take 600 and get 1024, 5 of 4 bytes take 20 and get 32. A single
    // one-byte entry still gets 2.
    const Case cases[] = {{256, 256, 1, 256},
                          {300, 1024, 2, 1024},
                          {3, 70000, 4, 16},
                          {1, 2, 1, 2},
                          {5, 1u << 20, 4, 32}};
    for (ClientRecord* who : {client, swappedClient}) {
        for (const Case& c : cases) {
            std::vector<std::uint32_t> values;
            // Masking with levels - 1 cannot give more than levels - 1, so the values stay valid
            // even for 70000, which is no power of two.
            for (std::uint32_t i = 0; i < c.length; ++i)
                values.push_back((i * 2654435761u) & (c.levels == 0 ? ~0u : c.levels - 1));
            Bytes data = Entries(who, values, c.size);
            // Entries past the table are dropped.
            const Bytes extra = Entries(who, {0xffffffff, 0xffffffff}, c.size);
            // The extra entries are all ones, so one that slipped into the strip's unused end
            // would fail the zero check below.
            data.insert(data.end(), extra.begin(), extra.end());
            Captured().clear();
            Bytes elements = Element(who, "ImportClientLUT",
                                     {{"class", 1}, {"bandOrder", 1}, {"length0", c.length}, {"levels0", c.levels}});
            const Bytes sink = Sink(who, 1);
            elements.insert(elements.end(), sink.begin(), sink.end());
            ASSERT_TRUE(Start(who, 2, elements));
            const auto unit = static_cast<std::size_t>(c.size);
            // The cuts fall between entries. The one-entry table has 3 entries of data, so it goes
            // out as 1, 2 and 0 entries and an empty final piece.
            Send(who, 1, data, {unit, 4 * unit, 2 * unit});
            const Outcome outcome = Collect(who);
            ASSERT_EQ(outcome.floCode, 0) << c.length;
            const SinkBand& band = Captured()[2][0];
            EXPECT_EQ(band.dataClass, XieLutClass);
            EXPECT_TRUE(band.final);
            ASSERT_EQ(band.bytes.size(), c.stripBytes) << c.length;
            for (std::uint32_t i = 0; i < c.length; ++i)
                ASSERT_EQ(Native(band.bytes, i * unit, c.size), values[i]) << c.length << " entry " << i;
            for (std::size_t at = c.length * unit; at < c.stripBytes; ++at)
                ASSERT_EQ(band.bytes[at], 0) << c.length << " byte " << at;
        }
    }
}

TEST_F(ClientTableImport, BandOrderTwoSendsTheFirstTableToTheLastBand)
{
    for (ClientRecord* who : {client, swappedClient}) {
        for (const std::uint32_t order : {1u, 2u}) {
            Captured().clear();
            Bytes elements = Element(who, "ImportClientLUT",
                                     {{"class", 2},
                                      {"bandOrder", order},
                                      {"length0", 4},
                                      {"length1", 8},
                                      {"length2", 2},
                                      {"levels0", 16},
                                      {"levels1", 16},
                                      {"levels2", 16}});
            const Bytes sink = Sink(who, 1);
            elements.insert(elements.end(), sink.begin(), sink.end());
            ASSERT_TRUE(Start(who, 2, elements));
            // The lengths differ, so a table in the wrong band fails on size alone. They are
            // powers of two, so no zeros follow the entries, and with 16 levels an entry is one
            // byte, the same for both clients.
            const Bytes tables[3] = {{1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11, 12}, {13, 14}};
            for (std::uint8_t b = 0; b < 3; ++b)
                Send(who, 1, tables[b], {1}, b);
            ASSERT_EQ(Collect(who).floCode, 0);
            for (int b = 0; b < 3; ++b) {
                const SinkBand& band = Captured()[2][order == 1 ? b : 2 - b];
                ASSERT_EQ(band.bytes.size(), tables[b].size()) << "order " << order << " table " << b;
                EXPECT_EQ(band.bytes, tables[b]) << "order " << order << " table " << b;
            }
        }
    }
}

struct Rect {
    std::int32_t x, y, width, height;
};

using PixelSet = std::set<std::pair<std::int64_t, std::int64_t>>;

// Builds the expected answer one pixel at a time. The set merges overlaps and duplicates, an empty
// or negative size adds nothing, and 64-bit edges cannot overflow. The cost grows with the area,
// so this suits small rectangles.
PixelSet PixelsOf(const std::vector<Rect>& rects)
{
    PixelSet pixels;
    for (const Rect& r : rects)
        for (std::int64_t y = r.y; y < std::int64_t{r.y} + r.height; ++y)
            for (std::int64_t x = r.x; x < std::int64_t{r.x} + r.width; ++x)
                pixels.insert({x, y});
    return pixels;
}

// The pixels an ROI block covers, its rows and runs checked on the way.
PixelSet PixelsOfBlock(const Bytes& block, std::int32_t* rectangles)
{
    // The block is read as 32-bit values in host order: a 24-byte header, then rows. A row holds
    // its y, height and run count, followed by a gap and a width for each run.
    auto field = [&](std::size_t at) {
        std::int32_t value = 0;
        std::memcpy(&value, block.data() + at, 4);
        return value;
    };
    PixelSet pixels;
    const std::int32_t left = field(0);
    *rectangles = field(16);
    const auto end = static_cast<std::size_t>(field(20));
    EXPECT_EQ(end, block.size());
    std::int32_t runs = 0;
    std::int64_t previousBottom = INT64_MIN;
    for (std::size_t at = 24; at + 12 <= end;) {
        const std::int32_t y = field(at), height = field(at + 4), count = field(at + 8);
        at += 12;
        // Rows must go downwards without sharing a line; touching rows are allowed.
        EXPECT_GE(y, previousBottom) << "rows overlap";
        previousBottom = std::int64_t{y} + height;
        std::int64_t x = left;
        for (std::int32_t k = 0; k < count; ++k, at += 8) {
            // The gap counts from the end of the run before, or from the left edge for the first.
            // With left 2, the runs (0, 3) and (4, 2) cover columns 2 to 4 and 9 to 10.
            x += field(at);
            const std::int32_t width = field(at + 4);
            EXPECT_GT(width, 0);
            for (std::int64_t row = y; row < std::int64_t{y} + height; ++row)
                for (std::int64_t column = x; column < x + width; ++column)
                    pixels.insert({column, row});
            x += width;
            ++runs;
        }
    }
    EXPECT_EQ(runs, *rectangles);
    return pixels;
}

class ClientRoiImport : public ImportFlos {
protected:
    Bytes Rectangles(const ClientRecord* who, const std::vector<Rect>& rects) const
    {
        std::vector<std::uint32_t> words;
        for (const Rect& r : rects) {
            words.push_back(static_cast<std::uint32_t>(r.x));
            words.push_back(static_cast<std::uint32_t>(r.y));
            words.push_back(static_cast<std::uint32_t>(r.width));
            words.push_back(static_cast<std::uint32_t>(r.height));
        }
        return Words(who, words);
    }
    // `announced` goes into the element as it is and need not match the rectangles sent later,
    // which the tests for short and long lists use.
    bool StartRoi(ClientRecord* who, std::uint32_t announced)
    {
        Bytes elements = Element(who, "ImportClientROI", {{"rectangles", announced}});
        const Bytes sink = Sink(who, 1);
        elements.insert(elements.end(), sink.begin(), sink.end());
        return Start(who, 2, elements);
    }
};

TEST_F(ClientRoiImport, RandomListsBandIntoExactlyTheirPixels)
{
    // The fixed seed gives the same lists on each run, so a failing round can be repeated.
    std::mt19937 random(11);
    for (ClientRecord* who : {client, swappedClient}) {
        for (int round = 0; round < 40; ++round) {
            std::vector<Rect> rects;
            // Rounds 0, 10, 20 and 30 start from exactly 0, 1, 2 and 3 rectangles, so the empty
            // list is always tried.
            const int count = round % 10 == 0 ? round / 10 : static_cast<int>(random() % 30);
            for (int i = 0; i < count; ++i) {
                const auto x = static_cast<std::int32_t>(random() % 40) - 10;
                const auto y = static_cast<std::int32_t>(random() % 40) - 10;
                // Some empty, some negative, duplicates and touching ones through the small range.
                const auto width = static_cast<std::int32_t>(random() % 14) - 2;
                const auto height = static_cast<std::int32_t>(random() % 14) - 2;
                rects.push_back({x, y, width, height});
                if (random() % 5 == 0)
                    rects.push_back(rects.back());
                if (random() % 5 == 0)
                    rects.push_back({x + width, y, 3, height});
            }
            Captured().clear();
            // The loop may add extra rectangles, so the number announced is the list's size and
            // not `count`.
            ASSERT_TRUE(StartRoi(who, static_cast<std::uint32_t>(rects.size())));
            const Bytes data = Rectangles(who, rects);
            // A rectangle takes 16 bytes, so the pieces hold one, none, two and three rectangles,
            // then the rest. The empty piece in the middle must not end the list.
            Send(who, 1, data, {16, 0, 32, 16 * 3});
            const Outcome outcome = Collect(who);
            ASSERT_EQ(outcome.floCode, 0) << round << " rects " << rects.size() << " value " << outcome.floValue;
            const SinkBand& band = Captured()[2][0];
            EXPECT_EQ(band.dataClass, XieRunClass);
            EXPECT_TRUE(band.final);
            std::int32_t runs = 0;
            EXPECT_EQ(PixelsOfBlock(band.bytes, &runs), PixelsOf(rects)) << "round " << round;
        }
    }
}

// The first rectangle's right edge and the second one's bottom edge lie past INT32_MAX. The header
// and first row are checked directly, because listing pixels would mean billions of entries.
TEST_F(ClientRoiImport, HugeRectanglesClampInsteadOfWrapping)
{
    const std::vector<Rect> rects{{INT32_MAX - 4, 0, 100, 2}, {INT32_MIN, 5, 3, INT32_MAX}};
    for (ClientRecord* who : {client, swappedClient}) {
        Captured().clear();
        ASSERT_TRUE(StartRoi(who, 2));
        Send(who, 1, Rectangles(who, rects), {});
        ASSERT_EQ(Collect(who).floCode, 0);
        const Bytes& block = Captured()[2][0].bytes;
        ASSERT_GE(block.size(), 24u);
        std::int32_t header[6];
        std::memcpy(header, block.data(), sizeof header);
        EXPECT_EQ(header[0], INT32_MIN);
        EXPECT_EQ(header[4], 2);
        // The first run ends at the largest coordinate, not below the start.
        std::int32_t firstRow[5];
        std::memcpy(firstRow, block.data() + 24, sizeof firstRow);
        EXPECT_EQ(firstRow[0], 0);
        EXPECT_EQ(firstRow[1], 2);
        // Of the 100 columns asked for, 4 remain between INT32_MAX - 4 and INT32_MAX.
        EXPECT_EQ(firstRow[4], 4);
    }
}

// Two rectangles arrive where more were announced, and the error must carry the announced count
// back. At 16 bytes each, 0x80000000 rectangles would come to 0 in 32-bit arithmetic, so the large
// counts also try the size computation.
TEST_F(ClientRoiImport, FewerRectanglesThanAnnouncedEndInFloValueAndTheServerServesOn)
{
    for (ClientRecord* who : {client, swappedClient}) {
        for (const std::uint32_t announced : {3u, 0x80000000u, 0xffffffffu}) {
            ASSERT_TRUE(StartRoi(who, announced));
            Send(who, 1, Rectangles(who, {{0, 0, 2, 2}, {1, 1, 2, 2}}), {16});
            const Outcome outcome = Collect(who);
            EXPECT_EQ(outcome.floCode, FloValue);
            EXPECT_EQ(outcome.floValue, announced);
            // Nothing but the final empty data.
            ASSERT_TRUE(StartRoi(who, announced));
            // With no data and no cuts, Send makes one call, an empty piece marked final.
            Send(who, 1, {}, {});
            EXPECT_EQ(Collect(who).floValue, announced);
        }
        Captured().clear();
        // A correct list through the same photospace and flo id shows that the failed flos left
        // nothing behind that blocks a new one.
        ASSERT_TRUE(StartRoi(who, 1));
        Send(who, 1, Rectangles(who, {{0, 0, 2, 2}}), {});
        EXPECT_EQ(Collect(who).floCode, 0);
        EXPECT_TRUE(Captured()[2][0].final);
    }
}

// The first piece already completes the list of one. The second piece and the final one carry a
// rectangle each, and neither may raise an error or add pixels.
TEST_F(ClientRoiImport, RectanglesAfterTheListIsCompleteAreDropped)
{
    for (ClientRecord* who : {client, swappedClient}) {
        Captured().clear();
        ASSERT_TRUE(StartRoi(who, 1));
        Send(who, 1, Rectangles(who, {{0, 0, 2, 2}, {10, 10, 2, 2}, {20, 20, 2, 2}}), {16, 16});
        ASSERT_EQ(Collect(who).floCode, 0);
        std::int32_t runs = 0;
        EXPECT_EQ(PixelsOfBlock(Captured()[2][0].bytes, &runs), PixelsOf({{0, 0, 2, 2}}));
    }
}

}  // namespace
}  // namespace importtest
