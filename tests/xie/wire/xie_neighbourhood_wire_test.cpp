// The neighbourhood and level elements on the wire, in both byte orders: client photos in
// through an uncompressed import, through the element, and out through ExportClientPhoto,
// compared with what the element must make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/xie/wire/byte_photo_flos.h"

namespace {

using namespace xiewire;

using NeighbourhoodOnTheWire = BytePhotoOnTheWire;

// Sends small byte images through one or two processing elements and compares the export with a
// result computed directly in the test. In each test the flo is started first, then the client
// data is put to the imports by element number, and the last element is read. Elements are
// numbered from 1 in list order, so the number given to GetAll is the length of the list. Where an
// ROI takes part, its rectangles enter through an import of their own, and pixels outside them
// must come back unchanged.
TEST_P(NeighbourhoodOnTheWire, UnconstrainThenClipScaleGivesTheImageBack)
{
    const Picture p = Pattern(13, 6, 1);
    const Bytes clipScale = Words({F(0), F(0), F(0), F(255), F(255), F(255), 0, 0, 0, 255, 255, 255});
    const std::uint32_t flo =
        Execute({Import(p), xie::Element(Raw(), "Unconstrain", {{"src", 1}}),
                 xie::Element(Raw(), "Constrain",
                              {{"src", 2}, {"levels0", 256}, {"technique", 2}, {"lengthParams", 12}}, clipScale),
                 Export(3)});
    Put(flo, 1, p.pixels);
    EXPECT_EQ(GetAll(flo, 4), p.pixels);
}

TEST_P(NeighbourhoodOnTheWire, HardClipOfABand)
{
    const Picture p = Pattern(9, 4, 2);
    const std::uint32_t flo = Execute(
        {Import(p), xie::Element(Raw(), "Constrain", {{"src", 1}, {"levels0", 100}, {"technique", 4}}), Export(2)});
    Put(flo, 1, p.pixels);
    Bytes expected = p.pixels;
    // With 100 levels the highest value is 99, so 180 becomes 99 while 42 stays 42.
    for (std::uint8_t& v : expected)
        v = std::min<std::uint8_t>(v, 99);
    EXPECT_EQ(GetAll(flo, 3), expected);
}

TEST_P(NeighbourhoodOnTheWire, ConvolveWithinAnRoi)
{
    const Picture p = Pattern(11, 7, 3);
    // The second box reaches past the 11 by 7 picture and in effect covers columns 6 to 10 and
    // rows 4 to 6. It brings in border pixels whose neighbours are missing.
    const std::vector<std::array<std::int32_t, 4>> boxes = {{1, 1, 4, 3}, {6, 4, 9, 9}};
    const std::vector<float> kernel = {0, 0.25f, 0, 0.25f, 0, 0.25f, 0, 0.25f, 0};
    std::vector<std::uint32_t> tail;
    for (float w : kernel)
        tail.push_back(F(w));
    // Three constants follow the nine kernel weights. The element's lengthParams of 3 counts these
    // alone; the kernel is described by kernelSize.
    for (float c : {20.0f, 0.0f, 0.0f})
        tail.push_back(F(c));
    const std::uint32_t flo = Execute(
        {Import(p), RoiImport(static_cast<std::uint32_t>(boxes.size())),
         xie::Element(
             Raw(), "Convolve",
             {{"src", 1}, {"domainTag", 2}, {"bandMask", 1}, {"kernelSize", 3}, {"technique", 2}, {"lengthParams", 3}},
             Words(tail)),
         Export(3)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
    Bytes expected = p.pixels;
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x) {
            if (!InBoxes(boxes, x, y))
                continue;
            double sum = 0;
            const std::int64_t at[4][2] = {{x, y - 1}, {x - 1, y}, {x + 1, y}, {x, y + 1}};
            // A neighbour outside the picture counts as 20. At pixel (10, 6) the right and lower
            // ones are missing and add 10 together. Neighbours are read from the source picture,
            // not from the result, so pixels already convolved have no influence.
            for (const auto& n : at)
                sum += 0.25 * (n[0] < 0 || n[1] < 0 || n[0] >= p.width || n[1] >= p.height ? 20 : p.At(n[0], n[1]));
            expected[static_cast<std::size_t>(y * p.width + x)] = static_cast<std::uint8_t>(static_cast<float>(sum));
        }
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(NeighbourhoodOnTheWire, OrderedDitherOfMidGreyIsACheckerboard)
{
    const Picture grey{8, 4, Bytes(32, 128)};
    const std::uint32_t flo =
        Execute({Import(grey),
                 xie::Element(Raw(), "Dither",
                              {{"src", 1}, {"bandMask", 1}, {"levels0", 2}, {"technique", 4}, {"lengthParams", 1}},
                              Bytes{1, 0, 0, 0}),
                 Export(2, BitEncode)});
    Put(flo, 1, grey.pixels);
    // Eight pixels of one bit fill one byte per line. 0xAA is 10101010 and 0x55 is 01010101, so
    // half of the pixels are set and each line is shifted by one against the last.
    EXPECT_EQ(GetAll(flo, 3), (Bytes{0xAA, 0x55, 0xAA, 0x55}));
}

TEST_P(NeighbourhoodOnTheWire, PasteUpOfThreeTilesFromThreeImports)
{
    const Picture tiles[3] = {Pattern(3, 2, 4), Pattern(3, 3, 5), Pattern(4, 4, 6)};
    // Tiles 1 and 2 overlap at (2, 1), tiles 2 and 3 at (2, 3). The third also hangs over the left
    // and bottom edges, so both overlap and clipping are covered.
    const std::array<std::int32_t, 2> at[3] = {{0, 0}, {2, 1}, {-1, 3}};
    std::vector<std::uint32_t> placements;
    for (int t = 0; t < 3; ++t) {
        placements.push_back(static_cast<std::uint32_t>(t + 1));  // the source, then a pad
        placements.push_back(static_cast<std::uint32_t>(at[t][0]));
        placements.push_back(static_cast<std::uint32_t>(at[t][1]));
    }
    Bytes tail = Words(placements);
    // The source phototag is the first 16 bits of each tile's first word.
    for (int t = 0; t < 3; ++t) {
        // For a client sending the high byte first, tag 1 written as a 32-bit word would be 00 00
        // 00 01 and its first 16 bits would read 0. Written as 16 bits it is 00 01 00 00. With the
        // low byte first both ways give the same bytes.
        Bytes tag(4, 0);
        Raw().Put16(tag, 0, static_cast<std::uint16_t>(t + 1));
        std::copy(tag.begin(), tag.end(), tail.begin() + 12 * t);
    }
    const std::uint32_t width = 6, height = 5;
    const std::uint32_t flo =
        Execute({Import(tiles[0]), Import(tiles[1]), Import(tiles[2]),
                 xie::Element(Raw(), "PasteUp",
                              {{"numTiles", 3}, {"width", width}, {"height", height}, {"constant0", F(9.0f)}}, tail),
                 Export(4)});
    for (int t = 0; t < 3; ++t)
        Put(flo, static_cast<std::uint16_t>(t + 1), tiles[t].pixels);
    Bytes expected(std::size_t{width} * height, 9);
    // Tiles are pasted in list order, so a later one overwrites an earlier one where they meet.
    // Places no tile reaches keep the constant 9.
    for (int t = 0; t < 3; ++t)
        for (std::int64_t y = 0; y < tiles[t].height; ++y)
            for (std::int64_t x = 0; x < tiles[t].width; ++x) {
                const std::int64_t ox = at[t][0] + x, oy = at[t][1] + y;
                if (ox >= 0 && oy >= 0 && ox < width && oy < height)
                    expected[static_cast<std::size_t>(oy * width + ox)] = tiles[t].At(x, y);
            }
    EXPECT_EQ(GetAll(flo, 5), expected);
}

TEST_P(NeighbourhoodOnTheWire, PasteUpOfTilesFarApartInAWideOutput)
{
    // Lines of 4096 bytes: the output goes on in many strips while no tile is being pasted.
    const std::uint32_t width = 4096, height = 40;
    const Picture tiles[2] = {Pattern(5, 2, 8), Pattern(7, 3, 9)};
    // The first tile in the list lies far below the second: rows 30 and 31 against rows 1 to 3.
    // Its pixels are also sent first, so they arrive well before the output reaches them.
    const std::array<std::int32_t, 2> at[2] = {{4000, 30}, {10, 1}};
    Bytes tail(24, 0);
    for (int t = 0; t < 2; ++t) {
        Raw().Put16(tail, 12 * t, static_cast<std::uint16_t>(t + 1));
        Raw().Put32(tail, 12 * t + 4, static_cast<std::uint32_t>(at[t][0]));
        Raw().Put32(tail, 12 * t + 8, static_cast<std::uint32_t>(at[t][1]));
    }
    const std::uint32_t flo =
        Execute({Import(tiles[0]), Import(tiles[1]),
                 xie::Element(Raw(), "PasteUp",
                              {{"numTiles", 2}, {"width", width}, {"height", height}, {"constant0", F(3.0f)}}, tail),
                 Export(3)});
    Put(flo, 1, tiles[0].pixels);
    Put(flo, 2, tiles[1].pixels);
    // Both tiles lie fully inside the output, so the model needs no clipping here.
    Bytes expected(std::size_t{width} * height, 3);
    for (int t = 0; t < 2; ++t)
        for (std::int64_t y = 0; y < tiles[t].height; ++y)
            for (std::int64_t x = 0; x < tiles[t].width; ++x)
                expected[static_cast<std::size_t>((at[t][1] + y) * width + at[t][0] + x)] = tiles[t].At(x, y);
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(NeighbourhoodOnTheWire, MatchHistogramWithinAnRoi)
{
    // Inside the rectangle every pixel is 37: FLAT takes them all to the top level.
    Picture p = Pattern(10, 6, 7);
    const std::vector<std::array<std::int32_t, 4>> boxes = {{2, 1, 5, 3}};
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            if (InBoxes(boxes, x, y))
                p.pixels[static_cast<std::size_t>(y * p.width + x)] = 37;
    const std::uint32_t flo =
        Execute({Import(p), RoiImport(1),
                 xie::Element(Raw(), "MatchHistogram", {{"src", 1}, {"domainTag", 2}, {"technique", 2}}), Export(3)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
    // Only the 15 pixels of the rectangle change, from 37 to 255. The rest must keep the pattern.
    Bytes expected = p.pixels;
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            if (InBoxes(boxes, x, y))
                expected[static_cast<std::size_t>(y * p.width + x)] = 255;
    EXPECT_EQ(GetAll(flo, 4), expected);
}

// The parameter is the byte order letter that an X client sends when it connects: l for least
// significant byte first, B for most significant.
INSTANTIATE_TEST_SUITE_P(ByteOrders, NeighbourhoodOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
