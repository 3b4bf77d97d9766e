// The point-wise elements on the wire, in both byte orders: client photos in through an
// uncompressed import, through the element, and out through ExportClientPhoto, compared with
// what the element must make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/xie/wire/byte_photo_flos.h"

namespace {

using namespace xiewire;

using PointwiseOnTheWire = BytePhotoOnTheWire;

// Elements are numbered from 1 in the order they are listed, and those numbers serve both as
// sources and as the tags client data is sent to. Here the import is 1, the table 2, Point 3 and
// the export 4, so Export(3) names its source while GetAll(flo, 4) reads from the export itself.
TEST_P(PointwiseOnTheWire, PointMapsThroughAClientLut)
{
    const Picture p = Pattern(13, 5, 1);
    Bytes lut(256);
    // The table falls as its index rises: 0 and 1 give 255, 100 gives 205, 255 gives 128. Only 170
    // maps to itself, so pixels that bypass the table show up in the comparison.
    for (std::size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<std::uint8_t>(255 - i / 2);
    const std::uint32_t flo = Execute(
        {Import(p),
         xie::Element(Raw(), "ImportClientLUT", {{"class", 1}, {"bandOrder", 1}, {"length0", 256}, {"levels0", 256}}),
         xie::Element(Raw(), "Point", {{"src", 1}, {"lut", 2}, {"bandMask", 1}}), Export(3)});
    Put(flo, 2, lut);
    Put(flo, 1, p.pixels);
    Bytes expected = p.pixels;
    for (std::uint8_t& v : expected)
        v = lut[v];
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(PointwiseOnTheWire, ArithmeticAddsWithinAnRoi)
{
    const Picture p = Pattern(11, 7, 2);
    // The second box runs past the last of the picture's 7 lines, so the region has to be clipped
    // to the image. The loop below gets the same effect by visiting only pixels that exist.
    const std::vector<std::array<std::int32_t, 4>> boxes = {{1, 1, 4, 3}, {6, 4, 9, 9}};
    const std::uint32_t flo = Execute(
        {Import(p), RoiImport(static_cast<std::uint32_t>(boxes.size())),
         xie::Element(Raw(), "Arithmetic",
                      {{"src1", 1}, {"domainTag", 2}, {"operator", 1}, {"bandMask", 1}, {"constant0", F(100.4f)}}),
         Export(3)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
    // Pixels outside the boxes must come through unchanged, so the expectation starts as a copy of
    // the source. Inside, the constant 100.4 counts as 100 and the sum is clamped: 50 becomes 150
    // and 200 becomes 255, not a wrapped 44.
    Bytes expected = p.pixels;
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            if (InBoxes(boxes, x, y))
                expected[static_cast<std::size_t>(y * p.width + x)] =
                    static_cast<std::uint8_t>(std::min(p.At(x, y) + 100, 255));
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(PointwiseOnTheWire, CompareWithinAnRoiGivesBits)
{
    // A width of 8 makes each line of the bit export exactly one byte, which is why the
    // expectation below needs one byte per line and no padding.
    const Picture p = Pattern(8, 4, 3);
    const std::vector<std::array<std::int32_t, 4>> boxes = {{0, 0, 5, 3}};
    const std::uint32_t flo = Execute(
        {Import(p), RoiImport(1),
         xie::Element(Raw(), "Compare",
                      {{"src1", 1}, {"domainTag", 2}, {"operator", 5}, {"constant0", F(127.5f)}, {"bandMask", 1}}),
         Export(3, BitEncode)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
    // The bits start clear, so pixels outside the box must read 0 whatever their value. The
    // leftmost pixel is the high bit: x = 0 sets 0x80 and x = 4 sets 0x08. The constant 127.5 is
    // expected to act as 128 under a strict comparison, so 128 gives 0 and 129 gives 1.
    Bytes expected(p.height, 0);
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            if (InBoxes(boxes, x, y) && p.At(x, y) > 128)
                expected[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80u >> x);
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(PointwiseOnTheWire, BlendWithANarrowerSecondSource)
{
    const Picture a = Pattern(9, 4, 4);
    const Picture b = Pattern(5, 3, 5);
    const std::uint32_t flo = Execute(
        {Import(a), Import(b),
         xie::Element(Raw(), "Blend", {{"src1", 1}, {"src2", 2}, {"bandMask", 1}, {"alphaConstant", F(0.25f)}}),
         Export(3)});
    Put(flo, 1, a.pixels);
    Put(flo, 2, b.pixels);
    // Where the 5 by 3 second source does not reach, the first source must pass through untouched.
    // The loop therefore runs over b's size but steps by a's width: pixel (4, 2) is byte 2 * 9 + 4
    // = 22.
    Bytes expected = a.pixels;
    // 0.75 and 0.25 are exact in binary, so mixing float and long double adds no error. The blend
    // is truncated, not rounded: 10 and 21 give 7.5 + 5.25 = 12.75, stored as 12.
    const float oneMinus = 0.75f;
    for (std::int64_t y = 0; y < b.height; ++y)
        for (std::int64_t x = 0; x < b.width; ++x)
            expected[static_cast<std::size_t>(y * a.width + x)] = static_cast<std::uint8_t>(static_cast<std::int64_t>(
                static_cast<long double>(a.At(x, y)) * oneMinus + static_cast<long double>(b.At(x, y)) * 0.25L));
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(PointwiseOnTheWire, LogicalAndMathOfOneImport)
{
    // One picture serves two separate photoflos, each with its own import, so its pixels are sent
    // again in the second block.
    const Picture p = Pattern(7, 3, 6);
    {
        const std::uint32_t flo = Execute(
            {Import(p),
             xie::Element(Raw(), "Logical", {{"src1", 1}, {"operator", 6}, {"bandMask", 1}, {"constant0", F(90)}}),
             Export(2)});
        Put(flo, 1, p.pixels);
        Bytes expected = p.pixels;
        // Operator 6 of Logical is expected to be an exclusive or with the constant: 255 becomes
        // 165.
        for (std::uint8_t& v : expected)
            v ^= 90;
        EXPECT_EQ(GetAll(flo, 3), expected);
    }
    {
        const std::uint32_t flo = Execute(
            {Import(p), xie::Element(Raw(), "Math", {{"src", 1}, {"operator", 6}, {"bandMask", 1}}), Export(2)});
        Put(flo, 1, p.pixels);
        Bytes expected = p.pixels;
        // Operator 6 of Math is expected to be the square root rounded to nearest: 2 gives 1, 3
        // gives 2 and 255 gives 16.
        for (std::uint8_t& v : expected)
            v = static_cast<std::uint8_t>(std::sqrt(static_cast<long double>(v)) + 0.5L);
        EXPECT_EQ(GetAll(flo, 3), expected);
    }
}

TEST_P(PointwiseOnTheWire, BandsCombinedSelectedAndExtracted)
{
    const Picture r = Pattern(6, 3, 7), g = Pattern(6, 3, 8), b = Pattern(6, 3, 9);
    {
        // The three imports are elements 1 to 3, the combined photo is 4, the selection 5 and the
        // export 6. Band numbers start at 0, so band 1 is the second source, the picture g.
        const std::uint32_t flo =
            Execute({Import(r), Import(g), Import(b),
                     xie::Element(Raw(), "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}),
                     xie::Element(Raw(), "BandSelect", {{"src", 4}, {"bandNumber", 1}}), Export(5)});
        Put(flo, 1, r.pixels);
        Put(flo, 2, g.pixels);
        Put(flo, 3, b.pixels);
        EXPECT_EQ(GetAll(flo, 6), g.pixels);
    }
    {
        const std::uint32_t flo = Execute({Import(r), Import(g), Import(b),
                                           xie::Element(Raw(), "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}),
                                           xie::Element(Raw(), "BandExtract",
                                                        {{"src", 4},
                                                         {"levels", 256},
                                                         {"bias", F(0)},
                                                         {"coefficient0", F(0.299f)},
                                                         {"coefficient1", F(0.587f)},
                                                         {"coefficient2", F(0.114f)}}),
                                           Export(5)});
        Put(flo, 1, r.pixels);
        Put(flo, 2, g.pixels);
        Put(flo, 3, b.pixels);
        Bytes expected(r.pixels.size());
        // The weighted sum is kept in 64ths, and each product is truncated before it is added. For
        // 255 in all three bands the products are 4879, 9579 and 1860; their sum 16318 shifted
        // right by 6 is 254, where rounding once at the end would give 255.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::int64_t sum = 0;
            const float c[3] = {0.299f, 0.587f, 0.114f};
            const std::uint8_t v[3] = {r.pixels[i], g.pixels[i], b.pixels[i]};
            for (int k = 0; k < 3; ++k)
                sum += static_cast<std::int64_t>(64.0 * v[k] * double(c[k]));
            expected[i] = static_cast<std::uint8_t>(sum >> 6);
        }
        EXPECT_EQ(GetAll(flo, 6), expected);
    }
}

// The parameter is the byte that opens an X connection, 'l' for least and 'B' for most significant
// byte first, so every test above runs once in each order.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PointwiseOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
