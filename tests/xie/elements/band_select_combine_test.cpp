// BandSelect and BandCombine move whole strips: the consumer gets the source's own buffers.

#include <gtest/gtest.h>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// Each value depends on the band, the position and the seed, so a strip taken from the wrong band
// or source shows up in the data. With 256 levels and seed 5, pixel (0,0) holds 5 in band 0, 34 in
// band 1 and 63 in band 2.
Image Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image.Set(b, x, y, (x * 7 + y * 13 + static_cast<std::uint32_t>(b) * 29 + seed) % levels);
    return image;
}

// The sizes and then the whole raw buffers are compared. Levels and band numbers are not, so a
// test that cares about them has to check them separately.
bool SameBand(const Image& a, int bandA, const Image& b, int bandB)
{
    return a.formats[bandA].width == b.formats[bandB].width && a.formats[bandA].height == b.formats[bandB].height &&
           a.data[bandA] == b.data[bandB];
}

// Each test must leave the allocation count where it found it. The benches are locals of the test
// body, so they are gone before TearDown reads the count.
class BandElements : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(BandElements, BandSelectHandsOnTheChosenBandsOwnStrips)
{
    for (std::uint8_t chosen = 0; chosen < 3; ++chosen) {
        SCOPED_TRACE(int(chosen));
        const Image source = Pattern(33, 9, 256, 3, 5);
        ElementBench flo;
        const std::uint16_t tag = flo.Source(source, 4);
        flo.Element(Bytes(8).U16(0, 12).U16(4, tag).U8(6, chosen).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        ASSERT_EQ(flo.Output().bands, 1);
        EXPECT_TRUE(SameBand(flo.Output(), 0, source, chosen));
        EXPECT_TRUE(flo.SinkSawOnlySourceBuffers());
        // Band 0 goes through by the bypass: the element itself never runs.
        if (chosen == 0)
            EXPECT_EQ(flo.Activations(), 0);
        else
            EXPECT_GT(flo.Activations(), 0);
    }
}

TEST_F(BandElements, BandCombineMakesThreeBandsOfThreeSourcesUncopied)
{
    const Image red = Pattern(7, 5, 256, 1, 1);
    const Image green = Pattern(7, 5, 16, 1, 2);
    // The three sources differ in levels, so a swapped band would show in the output's formats as
    // well as in its data.
    const Image blue = Pattern(7, 5, 2, 1, 3);
    ElementBench flo;
    const std::uint16_t r = flo.Source(red, 2);
    const std::uint16_t g = flo.Source(green, 3);
    const std::uint16_t b = flo.Source(blue, 1);
    flo.Element(Bytes(12).U16(0, 10).U16(4, r).U16(6, g).U16(8, b).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    ASSERT_EQ(flo.Output().bands, 3);
    EXPECT_TRUE(SameBand(flo.Output(), 0, red, 0));
    EXPECT_TRUE(SameBand(flo.Output(), 1, green, 0));
    EXPECT_TRUE(SameBand(flo.Output(), 2, blue, 0));
    EXPECT_EQ(flo.Output().formats[1].levels, 16u);
    // The band number follows the place in the output: blue is band 0 of its own source but band 2
    // here.
    EXPECT_EQ(flo.Output().formats[2].band, 2);
    EXPECT_TRUE(flo.SinkSawOnlySourceBuffers());
}

TEST_F(BandElements, OnePixelImagesGoThrough)
{
    // At a single pixel only the band term and the seed count: band 2 holds 2 x 29 + 9 = 67 and
    // band 0 holds 9, so the choice of band still shows.
    const Image source = Pattern(1, 1, 65536, 3, 9);
    ElementBench flo;
    const std::uint16_t tag = flo.Source(source);
    flo.Element(Bytes(8).U16(0, 12).U16(4, tag).U8(6, 2).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    EXPECT_TRUE(SameBand(flo.Output(), 0, source, 2));
}

}  // namespace
