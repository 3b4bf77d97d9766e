// The point-wise elements on the wire, in both byte orders: client photos in through an
// uncompressed import, through the element, and out through ExportClientPhoto, compared with
// what the element must make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;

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

bool InBoxes(const std::vector<std::array<std::int32_t, 4>>& boxes, std::int64_t x, std::int64_t y)
{
    for (const auto& b : boxes)
        if (x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3])
            return true;
    return false;
}

class PointwiseOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
        nextFlo = xie->IdBase() + 1;
    }

    RawClient& Raw() { return xie->Raw(); }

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
        Bytes bytes(16 * boxes.size());
        std::size_t at = 0;
        for (const auto& box : boxes)
            for (std::int32_t v : box) {
                Raw().Put32(bytes, at, static_cast<std::uint32_t>(v));
                at += 4;
            }
        Put(flo, tag, bytes);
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

TEST_P(PointwiseOnTheWire, PointMapsThroughAClientLut)
{
    const Picture p = Pattern(13, 5, 1);
    Bytes lut(256);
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
    const std::vector<std::array<std::int32_t, 4>> boxes = {{1, 1, 4, 3}, {6, 4, 9, 9}};
    const std::uint32_t flo = Execute(
        {Import(p), RoiImport(static_cast<std::uint32_t>(boxes.size())),
         xie::Element(Raw(), "Arithmetic",
                      {{"src1", 1}, {"domainTag", 2}, {"operator", 1}, {"bandMask", 1}, {"constant0", F(100.4f)}}),
         Export(3)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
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
    const Picture p = Pattern(8, 4, 3);
    const std::vector<std::array<std::int32_t, 4>> boxes = {{0, 0, 5, 3}};
    const std::uint32_t flo = Execute(
        {Import(p), RoiImport(1),
         xie::Element(Raw(), "Compare",
                      {{"src1", 1}, {"domainTag", 2}, {"operator", 5}, {"constant0", F(127.5f)}, {"bandMask", 1}}),
         Export(3, BitEncode)});
    PutRectangles(flo, 2, boxes);
    Put(flo, 1, p.pixels);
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
    Bytes expected = a.pixels;
    const float oneMinus = 0.75f;
    for (std::int64_t y = 0; y < b.height; ++y)
        for (std::int64_t x = 0; x < b.width; ++x)
            expected[static_cast<std::size_t>(y * a.width + x)] = static_cast<std::uint8_t>(static_cast<std::int64_t>(
                static_cast<long double>(a.At(x, y)) * oneMinus + static_cast<long double>(b.At(x, y)) * 0.25L));
    EXPECT_EQ(GetAll(flo, 4), expected);
}

TEST_P(PointwiseOnTheWire, LogicalAndMathOfOneImport)
{
    const Picture p = Pattern(7, 3, 6);
    {
        const std::uint32_t flo = Execute(
            {Import(p),
             xie::Element(Raw(), "Logical", {{"src1", 1}, {"operator", 6}, {"bandMask", 1}, {"constant0", F(90)}}),
             Export(2)});
        Put(flo, 1, p.pixels);
        Bytes expected = p.pixels;
        for (std::uint8_t& v : expected)
            v ^= 90;
        EXPECT_EQ(GetAll(flo, 3), expected);
    }
    {
        const std::uint32_t flo = Execute(
            {Import(p), xie::Element(Raw(), "Math", {{"src", 1}, {"operator", 6}, {"bandMask", 1}}), Export(2)});
        Put(flo, 1, p.pixels);
        Bytes expected = p.pixels;
        for (std::uint8_t& v : expected)
            v = static_cast<std::uint8_t>(std::sqrt(static_cast<long double>(v)) + 0.5L);
        EXPECT_EQ(GetAll(flo, 3), expected);
    }
}

TEST_P(PointwiseOnTheWire, BandsCombinedSelectedAndExtracted)
{
    const Picture r = Pattern(6, 3, 7), g = Pattern(6, 3, 8), b = Pattern(6, 3, 9);
    {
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

INSTANTIATE_TEST_SUITE_P(ByteOrders, PointwiseOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
