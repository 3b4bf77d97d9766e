// ExportClientPhoto packing canonical lines into the uncompressed layouts: every layout the
// client may ask for equals the slow model of the layouts, one band, three bands by plane and
// three bands by pixel, with the ExportAvailable events the notify value asks for.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/xie/codecs/support/uncompressed_model.h"
#include "tests/xie/elements/element_bench.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/counted_memory.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;
using uncompressedtest::Stream;
using uncompressedtest::Values;

std::uint32_t LevelsOfDepth(std::uint32_t depth)
{
    // Shifting a 32-bit one by 32 is undefined, so such depths give 0 levels instead.
    return depth >= 32 ? 0 : 1u << depth;
}

Image RandomImage(std::uint32_t width, std::uint32_t height, const std::uint32_t* depths, int bands,
                  std::mt19937& random)
{
    Image image = bench::MakeImage(width, height, LevelsOfDepth(depths[0]), bands);
    for (int b = 1; b < bands; ++b)
        bench::ReshapeBand(image, b, width, height, LevelsOfDepth(depths[b]));
    // The mask keeps each value below its band's levels, for example below 32 at depth 5. It needs
    // depths under 32, which the cases respect.
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image.Set(b, x, y, static_cast<std::uint32_t>(random()) & ((1u << depths[b]) - 1));
    return image;
}

std::vector<std::uint32_t> BandValues(const Image& image, int band)
{
    // Values are listed line by line, left to right, using the band's own size, which is the order
    // the model encodes them in.
    std::vector<std::uint32_t> values;
    for (std::uint32_t y = 0; y < image.formats[band].height; ++y)
        for (std::uint32_t x = 0; x < image.formats[band].width; ++x)
            values.push_back(image.Get(band, x, y));
    return values;
}

// One uncompressed single-band layout. Each pixel of depth bits sits in a slot of stride bits, so
// stride may not be below depth; fill and pixel each take 1 or 2, and pad 0 lets a line start in
// the middle of a byte.
struct Single {
    std::uint32_t depth, stride;
    std::uint8_t fill, pixel, pad;
    std::uint32_t width, height;
};

std::vector<std::uint8_t> Model(const Single& c, const Image& image)
{
    // The stream description is built from the same case as the element's parameters, so the two
    // cannot drift apart; import is cleared to ask the model for the export direction.
    Stream s;
    s.depths[0] = c.depth;
    s.stride = c.stride;
    s.fill = c.fill;
    s.pixel = c.pixel;
    s.scanlinePad = c.pad;
    s.width = c.width;
    s.height = c.height;
    s.import = false;
    return uncompressedtest::Encode(s, Values{BandValues(image, 0)});
}

class ExportClientPhoto : public xietest::XieInProcess {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the count is taken and torn down after it is compared,
        // so its own allocations stay out of the balance.
        XieInProcess::SetUp();
        allocations = XieAllocationCount;
    }
    void TearDown() override
    {
        EXPECT_EQ(XieAllocationCount, allocations);
        XieInProcess::TearDown();
    }

    // ExportAvailable events the client received: their details.
    std::vector<int> AvailableBands()
    {
        // X events are 32 bytes each, so the output is walked in steps of 32 and an incomplete
        // tail is ignored. This relies on the output holding nothing but events; byte 1 of an
        // event is its detail, here the band number.
        std::vector<int> bands;
        const xietest::Bytes& out = Output(client);
        for (std::size_t at = 0; at + 32 <= out.size(); at += 32)
            if (out[at] == XieEventBase + XieExportAvailableEvent)
                bands.push_back(out[at + 1]);
        return bands;
    }

    std::int64_t allocations = 0;
};

Bytes SingleElement(std::uint16_t source, std::uint8_t notify, const Single& c)
{
    // A 12-byte head and one four-byte unit of parameters, hence the 1 at offset 10. The stride
    // travels in a single byte.
    Bytes element(16);
    element.U16(0, 31).U16(4, source).U8(6, notify).U16(8, 2).U16(10, 1);
    element.U8(12, c.fill).U8(13, c.pixel).U8(14, static_cast<std::uint8_t>(c.stride)).U8(15, c.pad);
    return element;
}

TEST_F(ExportClientPhoto, SingleBandsEqualTheModelInEveryLayout)
{
    std::mt19937 random(55);
    std::vector<Single> cases;
    // Strides run from packed through odd to padded slots: depth 9 gives 9, 12, 16, 16 and 32. The
    // low bit of order picks the fill order and the high bit the pixel order, so order 2 means
    // fill 1 and pixel 2. The width of 10 + depth makes many lines end inside a byte.
    for (std::uint32_t depth : {1u, 3u, 4u, 8u, 9u, 12u, 16u, 17u, 24u})
        for (std::uint32_t stride : {depth, depth + 3, (depth + 7) / 8 * 8, (depth + 15) / 16 * 16, 32u})
            for (std::uint8_t order = 0; order < 4; ++order)
                for (std::uint8_t pad : {0, 1, 4})
                    if (stride >= depth && stride <= 32)
                        cases.push_back({depth, stride, static_cast<std::uint8_t>(1 + (order & 1)),
                                         static_cast<std::uint8_t>(1 + (order >> 1)), pad, 10 + depth, 5});
    // Lines longer than a standard strip, and the width-10 bit line without padding.
    cases.push_back({24, 32, 2, 2, 0, 3000, 3});
    // 4001 pixels of 17 bits are 68017 bits, one more than 8502 bytes, so without padding the
    // second line starts one bit into a byte.
    cases.push_back({16, 17, 1, 2, 0, 4001, 2});
    cases.push_back({1, 1, 2, 2, 0, 10, 7});
    for (const Single& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " stride " << c.stride << " F " << int(c.fill)
                                        << " P " << int(c.pixel) << " pad " << int(c.pad) << " width " << c.width);
        const Image image = RandomImage(c.width, c.height, &c.depth, 1, random);
        // A new bench per case keeps one case's held output from reaching the next comparison.
        ElementBench flo;
        const std::uint16_t source = flo.Source(image, 2);
        flo.Element(SingleElement(source, 1, c).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        ASSERT_EQ(flo.HeldForClient(0), Model(c, image));
    }
}

TEST_F(ExportClientPhoto, UnalignedBitLinesFollowEachOtherInTheStream)
{
    // Width 10, stride 1, no scanline pad: line 1 starts at stream bit 10, bit 5 of byte 1.
    Image image = bench::MakeImage(10, 2, 2);
    // This expectation is worked out by hand, independently of the model. Pixel (0, 1) is stream
    // bit 10, the third bit from the top of byte 1, giving 0x20; pixel (9, 1) is bit 19, the
    // fourth from the top of byte 2, giving 0x10.
    image.Set(0, 0, 1, 1);
    image.Set(0, 9, 1, 1);
    ElementBench flo;
    const std::uint16_t source = flo.Source(image, 1);
    flo.Element(SingleElement(source, 1, Single{1, 1, 2, 2, 0, 10, 2}).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_EQ(flo.HeldForClient(0), (std::vector<std::uint8_t>{0x00, 0x20, 0x10}));
}

// A three-band layout. By pixel, stride is the slot shared by all three bands; by plane it is left
// 0 and a separate array gives each output its own stride. Band order 1 keeps the bands in
// sequence and 2 reverses them.
struct Triple {
    std::uint32_t depths[3];
    std::uint32_t stride;
    std::uint8_t fill, pixel, pad, bandOrder;
    std::uint32_t width, height;
};

Bytes TripleElement(std::uint16_t source, std::uint8_t notify, const Triple& c, std::uint8_t interleave,
                    const std::uint32_t strides[3])
{
    // A 12-byte head and three four-byte units of parameters. The strides start at offset 12 and
    // the pads at 16, one byte per band, with the pixel and fill orders in the fourth byte of each
    // group.
    Bytes element(24);
    element.U16(0, 31).U16(4, source).U8(6, notify).U16(8, 3).U16(10, 3);
    for (int k = 0; k < 3; ++k) {
        element.U8(12 + k, static_cast<std::uint8_t>(strides[k]));
        element.U8(16 + k, c.pad);
    }
    element.U8(15, c.pixel).U8(19, c.fill).U8(20, c.bandOrder).U8(21, interleave);
    return element;
}

TEST_F(ExportClientPhoto, ThreeBandsByPixelEqualTheModel)
{
    std::mt19937 random(56);
    // The depths of a case must fit its stride together: 5-6-5 fills a 16-bit slot exactly and
    // leaves one spare bit in 17. A stride of 7 with width 9 gives lines of 63 bits, so pixels
    // straddle bytes and the line needs padding.
    const Triple cases[] = {
        {{8, 8, 8}, 24, 2, 2, 1, 1, 9, 4},    {{8, 8, 8}, 24, 1, 1, 1, 2, 9, 4},    {{8, 8, 8}, 32, 2, 1, 4, 1, 5, 3},
        {{16, 16, 16}, 48, 2, 2, 1, 1, 7, 3}, {{16, 16, 16}, 48, 2, 1, 1, 2, 7, 3}, {{4, 4, 4}, 16, 2, 2, 1, 1, 11, 3},
        {{4, 4, 4}, 16, 1, 2, 2, 2, 11, 3},   {{2, 2, 2}, 8, 2, 2, 1, 1, 13, 2},    {{2, 2, 2}, 8, 1, 1, 1, 1, 13, 2},
        {{1, 3, 4}, 8, 1, 2, 1, 2, 17, 3},    {{5, 6, 5}, 16, 2, 2, 1, 1, 21, 4},   {{5, 6, 5}, 17, 2, 2, 1, 1, 21, 4},
        {{5, 6, 5}, 17, 1, 1, 1, 2, 21, 4},   {{2, 2, 2}, 7, 1, 1, 1, 1, 9, 3},     {{1, 1, 1}, 3, 2, 2, 1, 1, 30, 3},
        {{8, 8, 8}, 25, 2, 2, 1, 1, 6, 2},    {{12, 1, 9}, 30, 1, 2, 1, 1, 8, 3},
    };
    for (const Triple& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depths[0] << "-" << c.depths[1] << "-" << c.depths[2] << " stride "
                                        << c.stride << " F " << int(c.fill) << " P " << int(c.pixel) << " order "
                                        << int(c.bandOrder));
        const Image image = RandomImage(c.width, c.height, c.depths, 3, random);
        ElementBench flo;
        const std::uint16_t source = flo.Source(image, 3);
        // Only the first stride counts when the bands share a pixel, so the others are zero.
        const std::uint32_t strides[3] = {c.stride, 0, 0};
        flo.Element(TripleElement(source, 1, c, 1, strides).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        Stream s;
        s.fields = 3;
        s.stride = c.stride;
        s.fill = c.fill;
        s.pixel = c.pixel;
        s.scanlinePad = c.pad;
        s.width = c.width;
        s.height = c.height;
        s.import = false;
        Values values(3);
        for (int k = 0; k < 3; ++k) {
            // Band order 2 puts the last band in the first field. Depths have to move along with
            // the values: 1-3-4 becomes 4-3-1 for the model.
            const int band = c.bandOrder == 1 ? k : 2 - k;
            s.depths[k] = c.depths[band];
            values[k] = BandValues(image, band);
        }
        ASSERT_EQ(flo.HeldForClient(0), uncompressedtest::Encode(s, values));
    }
}

TEST_F(ExportClientPhoto, ThreeBandsByPlaneAreThreeStreams)
{
    std::mt19937 random(57);
    for (std::uint8_t order : {1, 2}) {
        SCOPED_TRACE(int(order));
        const Triple c{{8, 8, 8}, 0, 1, 2, 2, order, 19, 5};
        // Three different strides reveal a stride applied to the wrong output.
        const std::uint32_t strides[3] = {8, 11, 16};
        const Image image = RandomImage(c.width, c.height, c.depths, 3, random);
        ElementBench flo;
        const std::uint16_t source = flo.Source(image, 2);
        flo.Element(TripleElement(source, 1, c, 2, strides).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        for (int b = 0; b < 3; ++b) {
            // Strides belong to outputs, not input bands: with order 2 input band 0 leaves as
            // output 2 and takes stride 16.
            const int out = order == 1 ? b : 2 - b;
            Single single{8, strides[out], c.fill, c.pixel, c.pad, c.width, c.height};
            // The model reads band 0 only, so the band's data is placed in a one-band image of the
            // same size and levels.
            Image band = bench::MakeImage(c.width, c.height, 256);
            band.data[0] = image.data[b];
            EXPECT_EQ(flo.HeldForClient(out), Model(single, band)) << "input band " << b;
        }
    }
}

TEST_F(ExportClientPhoto, NotifyTwoAndThreeAnnounceEachBandOnce)
{
    std::mt19937 random(58);
    for (std::uint8_t notify : {1, 2, 3}) {
        SCOPED_TRACE(int(notify));
        // The client's output outlives an iteration; without clearing it, events of an earlier
        // notify value would be counted again.
        Output(client).clear();
        const std::uint32_t depths[3] = {8, 8, 8};
        const Image image = RandomImage(40, 30, depths, 3, random);
        ElementBench flo;
        // AvailableBands reads this client's output, so the flo has to run on its behalf.
        flo.Flo()->executingClient = client;
        const std::uint16_t source = flo.Source(image, 4);
        const Triple c{{8, 8, 8}, 0, 2, 2, 1, 1, 40, 30};
        const std::uint32_t strides[3] = {8, 8, 8};
        flo.Element(TripleElement(source, notify, c, 2, strides).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        // Notify 1 asks for no events; 2 and 3 are both expected to announce each output exactly
        // once.
        const std::vector<int> expected = notify == 1 ? std::vector<int>{} : std::vector<int>{0, 1, 2};
        std::vector<int> bands = AvailableBands();
        // The bands may be announced in any order, so the details are sorted; a repeated band
        // still fails, because the vectors then differ in length.
        std::sort(bands.begin(), bands.end());
        EXPECT_EQ(bands, expected);
    }
}

}  // namespace
