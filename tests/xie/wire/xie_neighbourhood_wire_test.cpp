// The neighbourhood and level elements on the wire, in both byte orders: client photos in
// through an uncompressed import, through the element, and out through ExportClientPhoto,
// compared with what the element must make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;

// Bytes, most significant bit first, lines padded to a byte.
const Bytes ByteDecode{2, 2, 8, 0, 1, 0, 0, 0};
const Bytes ByteEncode{2, 2, 8, 1};
const Bytes BitEncode{2, 2, 1, 1};

struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    Bytes pixels;  // one byte each

    std::uint8_t At(std::int64_t x, std::int64_t y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Picture Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Picture p{width, height, Bytes(std::size_t{width} * height)};
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>((i * 37 + seed * 11 + (i * i) % 7) & 0xFF);
    return p;
}

class NeighbourhoodOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
        nextFlo = xie->IdBase() + 1;
    }

    RawClient& Raw() { return xie->Raw(); }

    Bytes Words(const std::vector<std::uint32_t>& words)
    {
        Bytes bytes(4 * words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            Raw().Put32(bytes, 4 * i, words[i]);
        return bytes;
    }
    static std::uint32_t F(float value) { return std::bit_cast<std::uint32_t>(value); }

    Bytes Import(const Picture& p)
    {
        return xie::Element(Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", p.width},
                             {"height0", p.height},
                             {"levels0", 256},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            ByteDecode);
    }
    Bytes Export(std::uint16_t source, const Bytes& encode = ByteEncode)
    {
        return xie::Element(Raw(), "ExportClientPhoto",
                            {{"src", source}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}}, encode);
    }
    Bytes RoiImport(std::uint32_t count) { return xie::Element(Raw(), "ImportClientROI", {{"rectangles", count}}); }

    // Creates and executes the photoflo; false when anything answered.
    std::uint32_t Execute(const std::vector<Bytes>& elements)
    {
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        const std::uint32_t id = nextFlo++;
        const auto count = static_cast<std::uint32_t>(elements.size());
        EXPECT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", count}}, all)).empty());
        for (const Bytes& answer : xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}}))) {
            const xie::ErrorFields error = xie::ParseError(Raw(), answer);
            ADD_FAILURE() << "ExecutePhotoflo answered " << int(answer[0]) << ": flo error " << int(error.floCode)
                          << " at phototag " << error.tag << " type " << error.type;
        }
        return id;
    }

    void Put(std::uint32_t flo, std::uint16_t tag, const Bytes& data)
    {
        const auto answers = xie->Run(xie->Request(
            "PutClientData",
            {{"floId", flo}, {"element", tag}, {"final", 1}, {"byteCount", static_cast<std::uint32_t>(data.size())}},
            data));
        for (const Bytes& a : answers)
            EXPECT_NE(a[0], 0) << "error " << int(a[1]) << " code " << int(a.size() > 11 ? a[11] : 0);
    }

    void PutRectangles(std::uint32_t flo, std::uint16_t tag, const std::vector<std::array<std::int32_t, 4>>& boxes)
    {
        std::vector<std::uint32_t> words;
        for (const auto& box : boxes)
            for (std::int32_t v : box)
                words.push_back(static_cast<std::uint32_t>(v));
        Put(flo, tag, Words(words));
    }

    Bytes GetAll(std::uint32_t flo, std::uint16_t tag)
    {
        Bytes data;
        for (int turn = 0; turn < 100; ++turn) {
            const Bytes reply =
                xie->One(xie->Request("GetClientData",
                                      {{"floId", flo}, {"element", tag}, {"maxBytes", 1u << 20}, {"bandNumber", 0}}));
            if (reply.size() < 32 || reply[0] != 1) {
                ADD_FAILURE() << "no GetClientData reply";
                return data;
            }
            const std::uint32_t count = Raw().Get32(reply, 8);
            data.insert(data.end(), reply.begin() + 32, reply.begin() + 32 + count);
            if (reply[1] != 2)
                return data;
        }
        ADD_FAILURE() << "the export never said it was done";
        return data;
    }

    std::unique_ptr<XieConnection> xie;
    std::uint32_t nextFlo = 0;
};

bool InBoxes(const std::vector<std::array<std::int32_t, 4>>& boxes, std::int64_t x, std::int64_t y)
{
    for (const auto& b : boxes)
        if (x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3])
            return true;
    return false;
}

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
    for (std::uint8_t& v : expected)
        v = std::min<std::uint8_t>(v, 99);
    EXPECT_EQ(GetAll(flo, 3), expected);
}

TEST_P(NeighbourhoodOnTheWire, ConvolveWithinAnRoi)
{
    const Picture p = Pattern(11, 7, 3);
    const std::vector<std::array<std::int32_t, 4>> boxes = {{1, 1, 4, 3}, {6, 4, 9, 9}};
    const std::vector<float> kernel = {0, 0.25f, 0, 0.25f, 0, 0.25f, 0, 0.25f, 0};
    std::vector<std::uint32_t> tail;
    for (float w : kernel)
        tail.push_back(F(w));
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
    EXPECT_EQ(GetAll(flo, 3), (Bytes{0xAA, 0x55, 0xAA, 0x55}));
}

TEST_P(NeighbourhoodOnTheWire, PasteUpOfThreeTilesFromThreeImports)
{
    const Picture tiles[3] = {Pattern(3, 2, 4), Pattern(3, 3, 5), Pattern(4, 4, 6)};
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
    Bytes expected = p.pixels;
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            if (InBoxes(boxes, x, y))
                expected[static_cast<std::size_t>(y * p.width + x)] = 255;
    EXPECT_EQ(GetAll(flo, 4), expected);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NeighbourhoodOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
