// The exports that hand the client data other than photos: LUT ranges, ROI rectangles and
// histograms, each checked against a model written from the protocol's description, with the
// ExportAvailable events a client of either byte order receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "tests/xie/elements/element_bench.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/elements/roi_data.h"
#include "xie/engine/counted_memory.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using xietest::XieInProcess;

// Runs one export element at a time in an ElementBench and checks two results: the bytes held for
// the client, and the events written to that client's output. The expected bytes come from models
// that compute the answer directly from the LUT, rectangles or image the test sent. Held bytes are
// compared in this machine's order, while events are decoded in the receiving client's order. A
// test that looks at events must set the flo's executingClient before Run. Each event's first data
// word counts entries, rectangles or value-count pairs, not bytes.
struct Event {
    std::uint8_t code;
    std::uint8_t detail;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t data[3];
};

// Copied out with memcpy because the address need not be aligned for a 32-bit read; the bytes are
// turned round for a client of the other order.
std::uint32_t Word(const std::uint8_t* at, bool swapped)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return swapped ? __builtin_bswap32(value) : value;
}

std::uint16_t Half(const std::uint8_t* at, bool swapped)
{
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return swapped ? __builtin_bswap16(value) : value;
}

// The allocation count is taken after the base class has set itself up, so what the base allocates
// belongs to the starting value and not to the test.
class ExportClientData : public XieInProcess {
protected:
    void SetUp() override
    {
        XieInProcess::SetUp();
        allocations = XieAllocationCount;
    }

    // The events the client received, in its byte order.
    std::vector<Event> Events(const ClientRecord* who)
    {
        std::vector<Event> events;
        const xietest::Bytes& out = Output(who);
        // Walks the output in records of 32 bytes, the size of an X event, and stops before an
        // incomplete one. Each record is taken to be an event, so the output must hold nothing
        // else; tests that loop over cases clear it first.
        for (std::size_t at = 0; at + 32 <= out.size(); at += 32) {
            const std::uint8_t* e = out.data() + at;
            // The code is made relative to the extension's event base, so it can be compared with
            // XieExportAvailableEvent whatever base is in use.
            events.push_back(
                Event{static_cast<std::uint8_t>(e[0] - XieEventBase),
                      e[1],
                      Half(e + 16, who->swapped),
                      Half(e + 18, who->swapped),
                      {Word(e + 20, who->swapped), Word(e + 24, who->swapped), Word(e + 28, who->swapped)}});
        }
        return events;
    }

    std::int64_t allocations = 0;
};

// ---- ExportClientLUT --------------------------------------------------------------------

std::vector<std::uint8_t> EntryBytes(const bench::Lut& lut, std::uint32_t first, std::uint32_t count)
{
    // Bytes per entry: 1 up to 256 levels, 2 up to 65536, otherwise 4. Levels of 0 mean floats and
    // also take 4, which is why 0 is excluded before each comparison.
    const int unit = lut.levels != 0 && lut.levels <= 256 ? 1 : (lut.levels != 0 && lut.levels <= 65536 ? 2 : 4);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint32_t v = lut.entries[i];
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        // The value is narrowed to 16 bits first, so that the two bytes taken from the buffer are
        // the entry in this machine's order.
        if (unit == 2) {
            const auto h = static_cast<std::uint16_t>(v);
            std::memcpy(b, &h, 2);
        }
        bytes.insert(bytes.end(), b, b + unit);
    }
    return bytes;
}

// The multiplication wraps at 32 bits and scatters the entries, so a range that starts one entry
// off gives other bytes. With 256 levels and seed 3, entry 0 is 3 and entry 1 is 180. For 0 levels
// the entries are arbitrary 32-bit patterns, compared as bits and not as floats.
bench::Lut MakeLut(std::uint32_t entries, std::uint32_t levels, std::uint32_t seed)
{
    bench::Lut lut;
    lut.levels = levels;
    for (std::uint32_t i = 0; i < entries; ++i)
        lut.entries.push_back((i * 2654435761u + seed) % (levels == 0 ? 0xFFFFFFFFu : levels));
    return lut;
}

TEST_F(ExportClientData, LutRangesAreTheEntriesAskedFor)
{
    struct Case {
        std::uint32_t entries, levels, start, count;
        std::uint32_t sent;  // what the model sends
    };
    // A count of 0 asks for everything from the start on: 16 entries from 5 leave 11, and 300 from
    // 7 leave 293. Starting at 16 of 16 leaves nothing, yet the run must still succeed and send
    // its one event.
    const Case cases[] = {
        {16, 256, 0, 16, 16},     {16, 256, 3, 5, 5},           {16, 256, 0, 0, 16},
        {16, 256, 5, 0, 11},      {16, 256, 16, 0, 0},          {300, 65536, 7, 0, 293},
        {40, 1u << 20, 39, 1, 1}, {9000, 256, 100, 8000, 8000}, {5000, 0, 4000, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, levels " << c.levels << ", start " << c.start
                                        << ", count " << c.count);
        Output(client).clear();
        const bench::Lut lut = MakeLut(c.entries, c.levels, c.start);
        {
            // The bench lives in this inner block so that it is destroyed before the allocation
            // count is compared; inside the block its own memory would still be counted.
            ElementBench flo;
            flo.Flo()->executingClient = client;
            const std::uint16_t source = flo.LutSource({lut});
            // Bytes 0 and 4 hold the element type and the source's phototag, byte 6 the notify
            // value and byte 7 the band order. The three starts lie from byte 8 and the three
            // counts from byte 20; a one-band LUT uses the first of each.
            const std::uint16_t tag = flo.Element(
                Bytes(32).U16(0, 30).U16(4, source).U8(6, 2).U8(7, 1).U32(8, c.start).U32(20, c.count).Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            EXPECT_EQ(flo.HeldForClient(0), EntryBytes(lut, c.start, c.sent));
            const std::vector<Event> events = Events(client);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].code, XieExportAvailableEvent);
            EXPECT_EQ(events[0].detail, 0);
            EXPECT_EQ(events[0].tag, tag);
            EXPECT_EQ(events[0].type, 30);
            // Entries, not bytes: the case of 293 two-byte entries announces 293 although 586
            // bytes are held.
            EXPECT_EQ(events[0].data[0], c.sent);
            EXPECT_EQ(events[0].data[1], 0u);
        }
        EXPECT_EQ(XieAllocationCount, allocations);
    }
}

// Starts 1, 2, 0 and counts 3, 0, 4 give each band its own range. The zero count of the middle
// band runs to its end, so 12 entries from 2 give 10. The three bands also differ in entry width,
// so an exchanged band cannot pass for the right one.
TEST_F(ExportClientData, ThreeBandLutsInReversedOrderNameTheInputBand)
{
    for (std::uint8_t order : {1, 2}) {
        SCOPED_TRACE(int(order));
        // The swapped client affects only how the events are read; the held bytes are still
        // compared in machine order.
        Output(swappedClient).clear();
        const std::vector<bench::Lut> luts = {MakeLut(8, 256, 1), MakeLut(12, 65536, 2), MakeLut(4, 1u << 18, 3)};
        ElementBench flo;
        flo.Flo()->executingClient = swappedClient;
        const std::uint16_t source = flo.LutSource(luts);
        Bytes element(32);
        element.U16(0, 30).U16(4, source).U8(6, 3).U8(7, order);
        element.U32(8, 1).U32(12, 2).U32(16, 0).U32(20, 3).U32(24, 0).U32(28, 4);
        flo.Element(element.Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const std::vector<std::uint8_t> expected[3] = {EntryBytes(luts[0], 1, 3), EntryBytes(luts[1], 2, 10),
                                                       EntryBytes(luts[2], 0, 4)};
        // With order 2 the data of input band b is held under band 2 - b, so the first LUT is
        // found at band 2. The events below keep the input band's number in either order.
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(flo.HeldForClient(order == 1 ? b : 2 - b), expected[b]) << "input band " << b;
        const std::vector<Event> events = Events(swappedClient);
        ASSERT_EQ(events.size(), 3u);
        const std::uint32_t counts[3] = {3, 10, 4};
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(events[b].detail, b);
            EXPECT_EQ(events[b].data[0], counts[b]);
        }
    }
}

// The notify value governs the event alone: the four one-byte entries must still be held. Start
// and count are left at zero, which asks for the whole LUT.
TEST_F(ExportClientData, NotifyOneSendsNoEvent)
{
    ElementBench flo;
    flo.Flo()->executingClient = client;
    const std::uint16_t source = flo.LutSource({MakeLut(4, 256, 9)});
    flo.Element(Bytes(32).U16(0, 30).U16(4, source).U8(6, 1).U8(7, 1).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_EQ(flo.HeldForClient(0).size(), 4u);
    EXPECT_TRUE(Events(client).empty());
}

// ---- ExportClientROI --------------------------------------------------------------------

struct Rect {
    // Four 32-bit fields in this order make 16 bytes, the layout of an exported rectangle. Rects
    // copies held bytes straight into this struct, so its fields must not be reordered or widened.
    std::int32_t x, y, width, height;
    bool operator==(const Rect&) const = default;
};

// The rectangles are gathered in a list, turned into a banded region and written out as one block.
// The block's size comes from the finished region, so banding has to come first. List and region
// are both freed here, and the caller keeps only the bytes. An empty list still yields a block,
// which the empty ROI test relies on.
std::vector<std::uint8_t> RoiBlock(const std::vector<Rect>& rects)
{
    XieRoiBoxList list;
    for (const Rect& r : rects)
        EXPECT_TRUE(XieRoiAddRectangle(list, r.x, r.y, r.width, r.height));
    XieRoiRegion region;
    EXPECT_TRUE(XieRoiBandBoxes(list, region));
    std::vector<std::uint8_t> block(XieRoiBlockBytes(region));
    XieRoiWriteBlock(region, block.data());
    XieRoiFreeRegion(region);
    XieRoiFreeBoxes(list);
    return block;
}

std::vector<Rect> Rects(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Rect> rects(bytes.size() / 16);
    std::memcpy(rects.data(), bytes.data(), rects.size() * 16);
    return rects;
}

// Rectangles come back cut into horizontal bands, not as they were sent. The two overlapping 4 x 4
// squares become three: rows 0-1 from x 0 to 3, rows 2-3 merged from x 0 to 5, and rows 4-5 from x
// 2 to 5. The event then counts 3 rectangles for the 2 sent.
TEST_F(ExportClientData, RoisComeBackAsTheirBandedRectangles)
{
    struct Case {
        const char* name;
        std::vector<Rect> sent;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"one rectangle", {{3, 4, 10, 5}}, {{3, 4, 10, 5}}},
        {"side by side", {{0, 0, 4, 3}, {10, 0, 2, 3}}, {{0, 0, 4, 3}, {10, 0, 2, 3}}},
        {"overlapping", {{0, 0, 4, 4}, {2, 2, 4, 4}}, {{0, 0, 4, 2}, {0, 2, 6, 2}, {2, 4, 4, 2}}},
        {"negative corner", {{-5, -7, 3, 2}, {1, -7, 1, 2}}, {{-5, -7, 3, 2}, {1, -7, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output(client).clear();
        ElementBench flo;
        flo.Flo()->executingClient = client;
        const std::uint16_t source = flo.RoiSource(RoiBlock(c.sent));
        const std::uint16_t tag = flo.Element(Bytes(8).U16(0, 32).U16(4, source).U8(6, 3).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        EXPECT_EQ(Rects(flo.HeldForClient(0)), c.expected);
        const std::vector<Event> events = Events(client);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].tag, tag);
        EXPECT_EQ(events[0].type, 32);
        EXPECT_EQ(events[0].data[0], c.expected.size());
    }
}

// An ROI without rectangles must still bring the export to its end: no band stays open, and one
// event with a count of 0 tells the client so.
TEST_F(ExportClientData, AnEmptyRoiEndsTheBandWithoutData)
{
    ElementBench flo;
    flo.Flo()->executingClient = client;
    const std::uint16_t source = flo.RoiSource(RoiBlock({}));
    flo.Element(Bytes(8).U16(0, 32).U16(4, source).U8(6, 2).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_TRUE(flo.HeldForClient(0).empty());
    EXPECT_EQ(flo.Tested()->exportBandsOpen, 0);
    const std::vector<Event> events = Events(client);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data[0], 0u);
}

TEST_F(ExportClientData, ABlockWhoseRowsOverrunItIsRefused)
{
    std::vector<std::uint8_t> block = RoiBlock({{0, 0, 2, 2}});
    // The block starts out valid, with a single 2 x 2 rectangle. Only this one number is then
    // raised to 1000, far beyond what the block has room for, so the refusal can have no other
    // cause.
    const std::int32_t runs = 1000;
    std::memcpy(block.data() + 24 + 8, &runs, 4);
    ElementBench flo;
    const std::uint16_t source = flo.RoiSource(block);
    flo.Element(Bytes(8).U16(0, 32).U16(4, source).U8(6, 1).Take());
    EXPECT_FALSE(flo.Run());
    EXPECT_EQ(flo.Error(), FloSource);
}

// ---- ExportClientHistogram --------------------------------------------------------------

std::vector<std::uint8_t> HistogramModel(const bench::Image& image, std::uint64_t bins)
{
    // The map keeps the bins in ascending order and holds only those that were hit, which is the
    // order and selection the export must produce. Each bin becomes a pair of 32-bit words, value
    // and then count, 8 bytes in all.
    std::map<std::uint64_t, std::uint32_t> counts;
    for (std::uint32_t y = 0; y < image.formats[0].height; ++y)
        for (std::uint32_t x = 0; x < image.formats[0].width; ++x)
            ++counts[image.Get(0, x, y) % bins];
    std::vector<std::uint8_t> bytes;
    for (const auto& [value, count] : counts) {
        const std::uint32_t pair[2] = {static_cast<std::uint32_t>(value), count};
        const auto* p = reinterpret_cast<const std::uint8_t*>(pair);
        bytes.insert(bytes.end(), p, p + 8);
    }
    return bytes;
}

TEST_F(ExportClientData, HistogramsCountEveryPixelIntoItsBin)
{
    struct Case {
        std::uint32_t width, height, levels;
        std::uint32_t valueLimit;  // values set from 0 to this (at or above levels: wrapped)
        std::uint64_t bins;
    };
    // The bins are the levels rounded up to a power of two: 200 gives 256, 5 gives 8 and 1000
    // gives 1024. Values beyond them wrap: with 5 levels the pixel (1, 0) holds 31 % 16 = 15 and
    // is counted in bin 7.
    const Case cases[] = {
        {37, 5, 2, 2, 2},          {64, 3, 2, 2, 2},
        {19, 7, 256, 256, 256},    {19, 7, 200, 256, 256},
        {9, 4, 5, 16, 8},          {33, 3, 65536, 65536, 65536},
        {33, 3, 1000, 5000, 1024}, {11, 2, 1u << 20, 1u << 24, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.levels << " levels");
        Output(client).clear();
        bench::Image image = bench::MakeImage(c.width, c.height, c.levels);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                image.Set(0, x, y, (x * 31 + y * 17 + x * y) % c.valueLimit);
        ElementBench flo;
        flo.Flo()->executingClient = client;
        // Two lines a strip spread most of these images over several strips, so the counts have to
        // add up across them.
        const std::uint16_t source = flo.Source(image, 2);
        const std::uint16_t tag = flo.Element(Bytes(20).U16(0, 29).U16(4, source).U8(6, 2).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const std::vector<std::uint8_t> expected = HistogramModel(image, c.bins);
        EXPECT_EQ(flo.HeldForClient(0), expected);
        const std::vector<Event> events = Events(client);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].tag, tag);
        EXPECT_EQ(events[0].type, 29);
        // A pair takes 8 bytes, so this is the number of bins that were hit, not the number of
        // pixels.
        EXPECT_EQ(events[0].data[0], expected.size() / 8);
    }
}

TEST_F(ExportClientData, AHistogramCountsOnlyInsideItsDomain)
{
    // A control plane at the offsets: only pixels under its set pixels are counted.
    bench::Image image = bench::MakeImage(11, 6, 256);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 11; ++x)
            image.Set(0, x, y, (x * 7 + y * 3) % 5);
    bench::Image plane = bench::MakeImage(6, 4, 2);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            plane.Set(0, x, y, (x + y) % 3 == 0 ? 1 : 0);
    struct Offsets {
        std::int32_t x, y;
    };
    // The offsets cover a plane at the image's corner, one running past its right and lower edges,
    // one starting before it, and one beyond its 11 columns. The last leaves no pixel inside, so
    // no bytes are expected.
    for (const Offsets o : {Offsets{0, 0}, Offsets{7, 3}, Offsets{-2, -1}, Offsets{20, 0}}) {
        SCOPED_TRACE(testing::Message() << o.x << "," << o.y);
        std::map<std::uint32_t, std::uint32_t> counts;
        for (std::uint32_t y = 0; y < 6; ++y)
            for (std::uint32_t x = 0; x < 11; ++x) {
                // Image coordinates become plane coordinates by subtracting the offset: at (7, 3)
                // image pixel (7, 3) meets plane pixel (0, 0), and at (-2, -1) image pixel (0, 0)
                // meets plane pixel (2, 1). The signed 64-bit type lets a result below zero be
                // recognised as outside instead of wrapping.
                const std::int64_t px = std::int64_t{x} - o.x, py = std::int64_t{y} - o.y;
                if (px >= 0 && py >= 0 && px < 6 && py < 4 &&
                    plane.Get(0, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)) != 0)
                    ++counts[image.Get(0, x, y)];
            }
        std::vector<std::uint8_t> expected;
        for (const auto& [value, count] : counts) {
            const std::uint32_t pair[2] = {value, count};
            const auto* p = reinterpret_cast<const std::uint8_t*>(pair);
            expected.insert(expected.end(), p, p + 8);
        }
        ElementBench flo;
        const std::uint16_t source = flo.Source(image, 2);
        // The plane comes one line a strip and the image two, so the element has to match lines
        // that arrive in different portions.
        const std::uint16_t domain = flo.Source(plane, 1);
        // The offset lies at bytes 8 and 12 and the domain's phototag at 16; the other histogram
        // tests without a domain leave these zero.
        flo.Element(Bytes(20).U16(0, 29).U16(4, source).U8(6, 1).I32(8, o.x).I32(12, o.y).U16(16, domain).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        EXPECT_EQ(flo.HeldForClient(0), expected);
    }
}

TEST_F(ExportClientData, AHistogramInsideAnRoiCountsItsRectangles)
{
    bench::Image image = bench::MakeImage(12, 8, 16);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 12; ++x)
            image.Set(0, x, y, (x + 2 * y) % 16);
    // The rectangles must not overlap, because the model adds a pixel once for each rectangle that
    // contains it. These two cover 6 + 10 = 16 pixels of the 96.
    const std::vector<Rect> inside = {{1, 1, 3, 2}, {6, 0, 2, 5}};
    std::map<std::uint32_t, std::uint32_t> counts;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 12; ++x)
            for (const Rect& r : inside)
                if (std::int32_t(x) >= r.x && std::int32_t(x) < r.x + r.width && std::int32_t(y) >= r.y &&
                    std::int32_t(y) < r.y + r.height)
                    ++counts[image.Get(0, x, y)];
    std::vector<std::uint8_t> expected;
    for (const auto& [value, count] : counts) {
        const std::uint32_t pair[2] = {value, count};
        const auto* p = reinterpret_cast<const std::uint8_t*>(pair);
        expected.insert(expected.end(), p, p + 8);
    }
    ElementBench flo;
    const std::uint16_t source = flo.Source(image, 3);
    const std::uint16_t domain = flo.RoiSource(RoiBlock(inside));
    // The offset is left at zero, so the rectangles are in the image's own coordinates.
    flo.Element(Bytes(20).U16(0, 29).U16(4, source).U8(6, 1).U16(16, domain).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_EQ(flo.HeldForClient(0), expected);
}

// A domain with no pixel set leaves no bin to send. The export must nevertheless close its band
// and send one event with a count of 0, or the client would wait for data that never comes.
TEST_F(ExportClientData, AHistogramThatCountsNothingStillAnnouncesItsEnd)
{
    bench::Image image = bench::MakeImage(5, 4, 256);
    bench::Image plane = bench::MakeImage(5, 4, 2);  // no pixel set
    ElementBench flo;
    flo.Flo()->executingClient = client;
    const std::uint16_t source = flo.Source(image, 2);
    const std::uint16_t domain = flo.Source(plane, 2);
    flo.Element(Bytes(20).U16(0, 29).U16(4, source).U8(6, 3).U16(16, domain).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_TRUE(flo.HeldForClient(0).empty());
    EXPECT_EQ(flo.Tested()->exportBandsOpen, 0);
    const std::vector<Event> events = Events(client);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, XieExportAvailableEvent);
    EXPECT_EQ(events[0].data[0], 0u);
}

TEST_F(ExportClientData, AConstantImageGivesOnePair)
{
    bench::Image image = bench::MakeImage(13, 6, 256);
    // Fills the whole buffer, including any bytes of a line beyond its 13 pixels. The count must
    // still be 13 * 6 = 78, so counting such bytes as pixels would show.
    std::fill(image.data[0].begin(), image.data[0].end(), 77);
    ElementBench flo;
    const std::uint16_t source = flo.Source(image, 4);
    flo.Element(Bytes(20).U16(0, 29).U16(4, source).U8(6, 1).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    const std::uint32_t pair[2] = {77, 13 * 6};
    std::vector<std::uint8_t> expected(8);
    std::memcpy(expected.data(), pair, 8);
    EXPECT_EQ(flo.HeldForClient(0), expected);
}

}  // namespace
