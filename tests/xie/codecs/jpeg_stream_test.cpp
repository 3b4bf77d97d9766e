// The bytes of whole streams: headers segment by segment, and the scan data of blocks whose
// codes the standard tables fix.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

using jpegtest::Encode;
using jpegtest::EncodeParameters;
using jpegtest::HeaderSegments;
using jpegtest::MakeImage;
using jpegtest::Pattern;
using jpegtest::Segment;
using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The leading byte holds precision 0 and the table number. A basic value of 16 becomes (800 + 50)
// / 100 = 8; the lower bound of 1 keeps a divisor from becoming 0.
Bytes QuantizationBody(int table, const std::array<std::uint16_t, 64>& basic)
{
    Bytes body{static_cast<std::uint8_t>(table)};
    for (std::uint16_t value : basic)  // quality 75: scale 50
        body.push_back(static_cast<std::uint8_t>(std::max(1, (value * 50 + 50) / 100)));
    return body;
}

// The class is in the high four bits of the first byte, the table number in the low four. The sum
// of the counts tells how many values belong to the table.
Bytes HuffmanBody(int classAndNumber, const JpegHuffmanSpec& spec)
{
    Bytes body{static_cast<std::uint8_t>(classAndNumber)};
    int total = 0;
    for (std::uint8_t count : spec.counts) {
        body.push_back(count);
        total += count;
    }
    body.insert(body.end(), spec.values, spec.values + total);
    return body;
}

// The name with its closing 0, version 1.1, no density unit, a density of 1 by 1 and a thumbnail
// of 0 by 0.
const Bytes JfifBody = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};

// The scan data: from after SOS up to EOI, which must end the stream.
Bytes ScanData(const Bytes& stream)
{
    std::size_t start = 0;
    HeaderSegments(stream, &start);
    EXPECT_GE(stream.size(), start + 2);
    EXPECT_EQ(stream[stream.size() - 2], 0xff);
    EXPECT_EQ(stream[stream.size() - 1], 0xd9);
    // EOI is left off, so the result can be compared with PackBits directly.
    return {stream.begin() + static_cast<long>(start), stream.end() - 2};
}

// Bits written as text, packed most significant first, padded with 1-bits and stuffed.
Bytes PackBits(const std::string& bits)
{
    // For example "001010" is filled up to "00101011", which is 0x2b.
    std::string padded = bits;
    while (padded.size() % 8 != 0)
        padded.push_back('1');
    Bytes bytes;
    for (std::size_t at = 0; at < padded.size(); at += 8) {
        const auto byte = static_cast<std::uint8_t>(std::stoi(padded.substr(at, 8), nullptr, 2));
        bytes.push_back(byte);
        if (byte == 0xff)
            bytes.push_back(0);
    }
    return bytes;
}

TEST(JpegStream, ThreeComponentHeaderWithAnnexKTablesIs623Bytes)
{
    EncodeParameters parameters;
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    const auto result = Encode(MakeImage(40, 24, 3, Pattern::Smooth), parameters);
    ASSERT_TRUE(result.ok) << result.error;
    std::size_t scanStart = 0;
    const std::vector<Segment> segments = HeaderSegments(result.bytes, &scanStart);
    // The sizes with their markers are 2 + 18 + 69 + 69 + 19 + 33 + 183 + 33 + 183 + 14 = 623.
    EXPECT_EQ(scanStart, 623u);
    ASSERT_EQ(segments.size(), 10u);
    // The frame names the height, 24, before the width, 40. Each component then has its
    // identifier, its factors as 0x22 or 0x11, and its quantisation table. In the scan header 0x11
    // selects DC table 1 and AC table 1.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0xd8, {}},
        {0xe0, JfifBody},
        {0xdb, QuantizationBody(0, JpegLuminanceQuantization)},
        {0xdb, QuantizationBody(1, JpegChrominanceQuantization)},
        {0xc0, {8, 0, 24, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}},
        {0xc4, HuffmanBody(0x00, JpegLuminanceDc)},
        {0xc4, HuffmanBody(0x10, JpegLuminanceAc)},
        {0xc4, HuffmanBody(0x01, JpegChrominanceDc)},
        {0xc4, HuffmanBody(0x11, JpegChrominanceAc)},
        {0xda, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(segments[index].marker, expected[index].first);
        EXPECT_EQ(segments[index].body, expected[index].second);
    }
}

TEST(JpegStream, OneComponentHeaderHasOneTableOfEachKind)
{
    const auto result = Encode(MakeImage(9, 7, 1, Pattern::Smooth));
    ASSERT_TRUE(result.ok) << result.error;
    std::size_t scanStart = 0;
    const std::vector<Segment> segments = HeaderSegments(result.bytes, &scanStart);
    // In order SOI, APP0, DQT, SOF, the DC and AC tables and SOS, 328 bytes in all.
    EXPECT_EQ(scanStart, 2u + 18 + 69 + 13 + 33 + 183 + 10);
    ASSERT_EQ(segments.size(), 7u);
    const std::vector<std::pair<int, Bytes>> expected = {
        {0xd8, {}},
        {0xe0, JfifBody},
        {0xdb, QuantizationBody(0, JpegLuminanceQuantization)},
        {0xc0, {8, 0, 7, 0, 9, 1, 1, 0x11, 0}},
        {0xc4, HuffmanBody(0x00, JpegLuminanceDc)},
        {0xc4, HuffmanBody(0x10, JpegLuminanceAc)},
        {0xda, {1, 1, 0x00, 0, 63, 0}},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(segments[index].marker, expected[index].first);
        EXPECT_EQ(segments[index].body, expected[index].second);
    }
}

TEST(JpegStream, ClientTablesAreTheOnesCarried)
{
    EncodeParameters parameters;
    // 100 bytes: one table, natural order; the 36 bytes after it are ignored.
    for (int index = 0; index < 100; ++index)
        parameters.quantization.push_back(static_cast<std::uint8_t>(index < 64 ? index : 0xee));
    // Two AC tables and two DC tables, each 16 counts and its values.
    auto table = [](int length, int count, int firstValue) {
        // The count goes to the place of the code length, the others stay 0: table(2, 3, 7) has
        // three codes of 2 bits for the values 7, 8 and 9.
        Bytes bytes(16, 0);
        bytes[length - 1] = static_cast<std::uint8_t>(count);
        for (int value = 0; value < count; ++value)
            bytes.push_back(static_cast<std::uint8_t>(firstValue + value));
        return bytes;
    };
    Bytes ac0(16, 0), ac1;
    ac0[7] = 162;  // every baseline AC symbol, 8 bits each
    // Sixteen runs with sizes 1 to 10 make 160 symbols; the end of block, 0x00, and the run of
    // sixteen zeros, 0xf0, make up the 162 counted above.
    for (int run = 0; run < 16; ++run)
        for (int size = 0; size <= 10; ++size)
            if ((size != 0) || run == 0 || run == 15)
                ac0.push_back(static_cast<std::uint8_t>(run * 16 + size));
    ac1 = table(2, 3, 7);
    // Two surplus bytes follow the second table, and the encoder still has to accept the data.
    parameters.ac = Concat({ac0, ac1, {0, 0}});
    parameters.dc = Concat({table(4, 12, 0), table(5, 12, 0)});
    const auto result = Encode(MakeImage(16, 16, 1, Pattern::Texture), parameters);
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<Segment> segments = HeaderSegments(result.bytes);
    ASSERT_EQ(segments.size(), 7u);
    Bytes dqt{0};
    // The client value at each natural index is that index itself, so the segment must show the
    // zig-zag map, with its first entry raised from 0 to 1.
    for (int index = 0; index < 64; ++index)
        dqt.push_back(static_cast<std::uint8_t>(std::max<int>(1, JpegZigZagToNatural[index])));
    EXPECT_EQ(segments[2].body, dqt) << "zig-zag order, a 0 raised to 1";
    // With one component only the first table of each kind is carried; the second ones given above
    // don't appear.
    EXPECT_EQ(segments[4].body, Concat({{0x00}, table(4, 12, 0)}));
    EXPECT_EQ(segments[5].body, Concat({{0x10}, ac0}));
}

TEST(JpegStream, ComponentsSharingTablesGiveOneDhtPair)
{
    const auto result = Encode(MakeImage(8, 8, 3, Pattern::Smooth));
    ASSERT_TRUE(result.ok) << result.error;
    int dht = 0;
    std::vector<int> classes;
    for (const Segment& segment : HeaderSegments(result.bytes)) {
        if (segment.marker == 0xc4) {
            ++dht;
            classes.push_back(segment.body[0]);
        }
    }
    // Three components with a pair each would make six tables. The second and third share theirs,
    // which leaves four, DC before AC in each pair.
    EXPECT_EQ(dht, 4);
    EXPECT_EQ(classes, (std::vector<int>{0x00, 0x10, 0x01, 0x11}));
}

TEST(JpegStream, EqualSamplesCodeAsTheDcCodeThenEndOfBlock)
{
    // Level 128: DC 0, difference 0; the luminance DC table gives "00" for category 0, the AC
    // table "1010" for the end of block; the byte is completed with 1-bits.
    jpegtest::Image grey{8, 8, {Bytes(64, 128)}};
    const auto flat = Encode(grey);
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(ScanData(flat.bytes), PackBits("00"
                                             "1010"));
}

TEST(JpegStream, A0xFFByteIsFollowedByAStuffed0x00)
{
    // All samples 0 under quantisation values of 1: DC -1024, category 11 ("111111110") and
    // the one's complement of 1024 in 11 bits; the first byte is 0xFF.
    EncodeParameters parameters;
    // The shifted samples are -128, so the DC is -128 * 8 = -1024, and dividing by 1 keeps it
    // whole.
    parameters.quantization.assign(64, 1);
    jpegtest::Image black{8, 8, {Bytes(64, 0)}};
    const auto result = Encode(black, parameters);
    ASSERT_TRUE(result.ok);
    // The 9 + 11 + 4 bits make exactly three bytes, 0xff 0x3f 0xfa, with no padding; the stuffed 0
    // comes after the first.
    EXPECT_EQ(ScanData(result.bytes), (Bytes{0xff, 0x00, 0x3f, 0xfa}));
    EXPECT_EQ(PackBits("111111110"
                       "01111111111"
                       "1010"),
              (Bytes{0xff, 0x00, 0x3f, 0xfa}));
}

TEST(JpegStream, ARunOfFortyZerosTakesTwoZeroRunCodes)
{
    // Coefficients 1 at zig-zag index 41 and -3 at index 50, handed to the encoder itself.
    jpegtest::Image grey{8, 8, {Bytes(64, 128)}};
    jpegtest::StreamEncoder encoder(grey, {});
    ASSERT_TRUE(encoder.Step());  // the headers
    JpegCompressor& compressor = encoder.Compressor();
    // Throws away the headers that the first step wrote, so that the output holds scan bytes only.
    compressor.outputLength = 0;
    JpegBlock blocks[1] = {};
    // Indices 1 to 40 are zero, and 40 is 16 + 16 + 8: two codes for sixteen zeros, then a run of
    // 8. Between 41 and 50 lie eight more.
    blocks[0][41] = 1;
    blocks[0][50] = -3;
    ASSERT_EQ(compressor.methods->entropyEncodeMcu(&compressor, blocks), JpegDone);
    // The codes add up to 55 bits, so the last byte is incomplete until the end call fills it with
    // a 1-bit; the output is read after that.
    ASSERT_EQ(compressor.methods->entropyEnd(&compressor), JpegDone);
    const Bytes coded(compressor.output, compressor.output + compressor.outputLength);
    // DC "00"; ZRL "11111111001" twice; run 8 size 1 "111111000" and the bit "1"; run 8 size 2
    // "111111111000000" and -3 as "00"; end of block "1010".
    EXPECT_EQ(coded, PackBits("00"
                              "11111111001"
                              "11111111001"
                              "111111000"
                              "1"
                              "111111111000000"
                              "00"
                              "1010"));
}

}  // namespace
