// ExportClientPhoto through the coders: a PackBits stream decodes back to the image, a JPEG
// export makes one stream per output band with its markers, and a JPEG export of bands that
// are not 8 bits deep is refused before any data moves.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// TIFF PackBits: a header n of 0..127 is followed by n + 1 literal bytes, -1..-127 by one
// byte repeated 1 - n times; -128 is skipped.
std::vector<std::uint8_t> UnpackBits(const std::vector<std::uint8_t>& in)
{
    // Traced on two packets: 01 0A 0B is a literal header of 1 and gives the two bytes 0A 0B,
    // while FE 07 is a header of -2 and gives 07 three times.
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < in.size();) {
        // The signed cast is what separates runs from literals; read unsigned, 0xFE would be 254
        // instead of -2.
        const auto n = static_cast<std::int8_t>(in[at++]);
        if (n >= 0) {
            // Both branches check the remaining input, so a stream cut short yields a shorter
            // result instead of a read past its end.
            for (int k = 0; k <= n && at < in.size(); ++k)
                out.push_back(in[at++]);
        } else if (n != -128 && at < in.size()) {
            out.insert(out.end(), static_cast<std::size_t>(1 - n), in[at++]);
        }
    }
    return out;
}

class ExportClientPhotoCoded : public ::testing::Test {
protected:
    // Each bench is a local of its test body and is destroyed before TearDown compares the counts,
    // so a block an element run fails to give back shows as a difference.
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(ExportClientPhotoCoded, PackBitsRowsDecodeToTheImage)
{
    Image image = bench::MakeImage(45, 20, 2);
    // Runs of seven equal pixels that shift with the line give the coder both repeated and
    // changing bytes.
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 45; ++x)
            image.Set(0, x, y, (x / 7 + y) % 3 == 0 ? 1 : 0);
    ElementBench flo;
    const std::uint16_t source = flo.Source(image, 6);
    flo.Element(Bytes(16).U16(0, 31).U16(4, source).U8(6, 1).U16(8, 16).U16(10, 1).U8(12, 2).Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    std::vector<std::uint8_t> rows;
    // A line of 45 one-bit pixels takes 6 bytes, so the 3 unused bits of the last byte are
    // compared as well.
    for (std::uint32_t y = 0; y < 20; ++y)
        rows.insert(rows.end(), image.Line(0, y), image.Line(0, y) + 6);
    EXPECT_EQ(UnpackBits(flo.HeldForClient(0)), rows);
}

std::vector<std::uint8_t> JpegElement(std::uint16_t source, std::uint8_t interleave, std::uint8_t order)
{
    // The 28 bytes are a 12-byte head and 16 bytes of parameters; the 4 written at offset 10
    // counts those parameters in four-byte units and has to change with their size.
    Bytes element(28);
    element.U16(0, 31).U16(4, source).U8(6, 1).U16(8, 10).U16(10, 4);
    element.U8(12, interleave).U8(13, order);
    for (int k = 0; k < 6; ++k)
        element.U8(14 + k, 1);
    return element.Take();
}

bool IsJpegStream(const std::vector<std::uint8_t>& bytes)
{
    // A JPEG stream opens with the marker FF D8 and closes with FF D9. The size test comes first
    // so that an empty or tiny stream is rejected before it is indexed.
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
           bytes.back() == 0xD9;
}

TEST_F(ExportClientPhotoCoded, JpegMakesAStreamPerOutputBand)
{
    std::mt19937 random(59);
    for (std::uint8_t interleave : {1, 2}) {
        SCOPED_TRACE(int(interleave));
        Image image = bench::MakeImage(24, 16, 256, 3);
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 24; ++x)
                    image.Set(b, x, y, (x * 9 + y * 5 + static_cast<std::uint32_t>(b) * 70) & 0xFF);
        ElementBench flo;
        const std::uint16_t source = flo.Source(image, 8);
        flo.Element(JpegElement(source, interleave, 1));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        EXPECT_TRUE(IsJpegStream(flo.HeldForClient(0)));
        // With interleave 1 the three bands share the stream of output 0 and the other outputs
        // must hold none; with interleave 2 each band has its own.
        for (int b = 1; b < 3; ++b)
            EXPECT_EQ(IsJpegStream(flo.HeldForClient(b)), interleave == 2) << b;
    }
}

TEST_F(ExportClientPhotoCoded, JpegOfBandsNotEightBitsDeepIsRefusedAtSelection)
{
    // 16 levels make the band 4 bits deep.
    Image image = bench::MakeImage(16, 8, 16);
    ElementBench flo;
    const std::uint16_t source = flo.Source(image);
    flo.Element(JpegElement(source, 1, 1));
    EXPECT_FALSE(flo.Run());
    EXPECT_EQ(flo.Error(), FloTechnique);
}

}  // namespace
