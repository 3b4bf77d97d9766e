// The decompressor on streams of our own compressor, edited where a case needs a segment or a
// code no encoder writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/jpeg_decode_harness.h"
#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "xie/codecs/jpeg_decompress_methods.h"
#include "xie/codecs/jpeg_tables.h"
#include "xie/engine/counted_memory.h"

namespace {

using namespace jpegtest;
using Bytes = std::vector<std::uint8_t>;

// The total is summed first so that the vector is sized once; each copy returns the place where
// the next part begins.
Bytes Join(std::initializer_list<Bytes> parts)
{
    std::size_t total = 0;
    for (const Bytes& part : parts)
        total += part.size();
    Bytes all(total);
    auto at = all.begin();
    for (const Bytes& part : parts)
        at = std::copy(part.begin(), part.end(), at);
    return all;
}

// The stream's segments rebuilt: SOI, then each header segment as given, then the scan data.
struct Parts {
    // SOI is kept as element 0 with an empty body, which makes the indices of our one-component
    // stream 2 for DQT, 3 for SOF, 4 and 5 for the DC and AC tables.
    std::vector<Segment> segments;
    Bytes scan;  // after SOS, up to and with EOI
};

Parts Split(const Bytes& stream)
{
    std::size_t scanStart = 0;
    Parts parts{HeaderSegments(stream, &scanStart), {}};
    // HeaderSegments has set scanStart in the line before, so this copy has to come after it.
    parts.scan.assign(stream.begin() + static_cast<long>(scanStart), stream.end());
    return parts;
}

// SOI stands alone, without a length. The other segments carry a big-endian length that counts its
// own two bytes but not the marker: a body of 5000 bytes gives 5002, written 0x13 0x8a. The body
// may therefore have at most 65533 bytes.
Bytes SegmentBytes(int marker, const Bytes& body)
{
    if (marker == 0xd8)
        return {0xff, 0xd8};
    const auto length = static_cast<int>(body.size() + 2);
    return Join({{0xff, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length & 0xff)},
                 body});
}

// Lengths are computed anew from the bodies, so a test that edits a body still gets a segment
// whose length field matches it. What the decoder then objects to is the content, not a broken
// segment chain.
Bytes Rebuild(const std::vector<Segment>& segments, const Bytes& scan)
{
    Bytes out;
    for (const Segment& segment : segments) {
        const Bytes bytes = SegmentBytes(segment.marker, segment.body);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), scan.begin(), scan.end());
    return out;
}

Bytes OurStream(const Image& image, const EncodeParameters& parameters = {})
{
    const auto result = Encode(image, parameters);
    EXPECT_TRUE(result.ok);
    return result.bytes;
}

TEST(JpegDecode, OurStreamsRoundTripAtQualityOne)
{
    // Quantisation 1: the samples come back within the two integer transforms' rounding.
    EncodeParameters parameters;
    // Two tables of 64 ones, so quantisation itself loses nothing.
    parameters.quantization.assign(128, 1);
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    const Image image = MakeImage(50, 35, 3, Pattern::Noise, 8);
    const DecodeResult decoded = Decode(OurStream(image, parameters), 1 << 20, false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.planes.size(), 3u);
    ASSERT_EQ(decoded.planeWidth[0], 50);
    // Factors of 2 against 1 halve the other planes with rounding up: 50 gives 25 and 35 gives 18.
    ASSERT_EQ(decoded.planeWidth[1], 25);
    ASSERT_EQ(decoded.planeHeight[1], 18);
    // Only the first plane is compared sample by sample, since it alone is coded at the image's
    // full size.
    for (std::size_t k = 0; k < decoded.planes[0].size(); ++k)
        ASSERT_LE(std::abs(decoded.planes[0][k] - image.bands[0][k]), 1) << k;
}

TEST(JpegDecode, HeaderVariantsDecodeAlike)
{
    const Image image = MakeImage(24, 20, 1, Pattern::Texture, 2);
    const Bytes stream = OurStream(image);
    const DecodeResult reference = Decode(stream);
    ASSERT_TRUE(reference.ok);
    const Parts parts = Split(stream);
    // The cases below edit segments by index, so the layout is pinned before any of them is built.
    ASSERT_EQ(parts.segments.size(), 7u);  // SOI APP0 DQT SOF DHT DHT SOS

    struct Case {
        std::string what;
        Bytes stream;
    };
    std::vector<Case> cases;
    {
        // Fill bytes before every marker after SOI.
        Bytes filled = SegmentBytes(0xd8, {});
        for (std::size_t index = 1; index < parts.segments.size(); ++index) {
            const Bytes bytes = SegmentBytes(parts.segments[index].marker, parts.segments[index].body);
            // A marker may be preceded by any number of 0xff bytes; with the marker's own there
            // are four in a row here.
            filled.insert(filled.end(), {0xff, 0xff, 0xff});
            filled.insert(filled.end(), bytes.begin(), bytes.end());
        }
        filled.insert(filled.end(), parts.scan.begin(), parts.scan.end());
        cases.push_back({"fill bytes", filled});
    }
    {
        // One DHT with all four tables, the second pair unused.
        std::vector<Segment> segments = parts.segments;
        const Bytes dc = segments[4].body;
        const Bytes ac = segments[5].body;
        Bytes dc1 = dc, ac1 = ac;
        // The first byte of a table holds its class in the high four bits and its number in the
        // low four: 0x01 is DC table 1 and 0x11 is AC table 1.
        dc1[0] = 0x01;
        ac1[0] = 0x11;
        segments[4].body = Join({dc1, ac1, dc, ac});
        // The AC table has moved into segment 4, so its old segment goes.
        segments.erase(segments.begin() + 5);
        cases.push_back({"four tables in one DHT", Rebuild(segments, parts.scan)});
    }
    {
        // The DQT with 16-bit values.
        std::vector<Segment> segments = parts.segments;
        // The high four bits of 0x10 announce 16-bit values, the low four table 0. Each old value
        // v becomes the pair 0, v, high byte first, so the reconstruction must not change.
        Bytes wide{0x10};
        for (int k = 1; k < 65; ++k)
            wide.insert(wide.end(), {0, segments[2].body[k]});
        segments[2].body = wide;
        cases.push_back({"16-bit DQT", Rebuild(segments, parts.scan)});
    }
    {
        // APP1, COM and an unknown APP15 before the frame.
        std::vector<Segment> segments = parts.segments;
        // The insertion point is just before the DQT. The APP15 segment has an empty body, so its
        // length field is 2, the smallest there is.
        segments.insert(segments.begin() + 2, {{0xe1, Bytes(300, 1)}, {0xfe, Bytes(5000, 2)}, {0xef, {}}});
        cases.push_back({"skipped segments", Rebuild(segments, parts.scan)});
    }
    {
        // A one-component frame may name any factors; its scan is one block per MCU all the
        // same, and a step covers two block rows.
        std::vector<Segment> segments = parts.segments;
        // Byte 7 of the frame body is the first component's factor byte, after precision, height,
        // width, component count and identifier.
        segments[3].body[7] = 0x22;
        cases.push_back({"one component with factors 2 x 2", Rebuild(segments, parts.scan)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Strips of 1 and 5 bytes split markers, lengths and codes between two deliveries, so the
        // decoder must pick up where it stopped; the last size hands over the whole stream at
        // once. The planes have to be identical each time.
        for (const std::size_t strip : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            const DecodeResult result = Decode(c.stream, strip);
            ASSERT_TRUE(result.ok) << result.error << " in strips of " << strip;
            EXPECT_EQ(result.planes, reference.planes);
        }
    }
}

TEST(JpegDecode, MalformedSegmentsAreRefused)
{
    const Bytes stream = OurStream(MakeImage(16, 16, 1, Pattern::Texture, 2));
    const Parts parts = Split(stream);
    // Works on a fresh copy of the segments, so one case's edit doesn't reach the next.
    auto with = [&](int index, const Bytes& body) {
        std::vector<Segment> segments = parts.segments;
        segments[index].body = body;
        return Rebuild(segments, parts.scan);
    };
    Bytes dqt = parts.segments[2].body;
    Bytes dht = parts.segments[4].body;
    struct Case {
        const char* what;
        Bytes stream;
    };
    // The first byte of a DQT or DHT body is split in halves: 0x04 puts 4 in the table number,
    // 0x20 puts 2 in the precision or class. A further Huffman table needs at least its class byte
    // and 16 counts, so three left-over bytes can't hold one. The over-subscribed table asks for
    // five codes of 2 bits where only four exist.
    const Case cases[] = {
        {"a DQT table number of 4", with(2, Join({{0x04}, Bytes(dqt.begin() + 1, dqt.end())}))},
        {"a DQT precision of 2", with(2, Join({{0x20}, Bytes(dqt.begin() + 1, dqt.end())}))},
        {"a DQT shorter than its table", with(2, Bytes(dqt.begin(), dqt.end() - 1))},
        {"a DHT table number of 4", with(4, Join({{0x04}, Bytes(dht.begin() + 1, dht.end())}))},
        {"a DHT class of 2", with(4, Join({{0x20}, Bytes(dht.begin() + 1, dht.end())}))},
        {"a DHT shorter than its values", with(4, Bytes(dht.begin(), dht.end() - 1))},
        {"a DHT remainder too short for another table", with(4, Join({dht, {0x01, 0, 0}}))},
        {"a DRI of length 3", [&] {
             // This case adds a segment instead of replacing a body, so the lambda is called on
             // the spot. One body byte and the two length bytes make the length 3, where DRI needs
             // 4.
             std::vector<Segment> segments = parts.segments;
             segments.insert(segments.begin() + 3, {0xdd, {0}});
             return Rebuild(segments, parts.scan);
         }()},
        {"DC tables over-subscribed", with(4, Join({{0x00, 0, 5}, Bytes(14, 0), {0, 1, 2, 3, 4}}))},
    };
    const std::int32_t before = XieAllocationCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult result = Decode(c.stream);
        EXPECT_FALSE(result.ok);
        // Segment errors report 4, while bad scan data reports 7 in CorruptBlocksAreRefused.
        EXPECT_TRUE(result.error == 4) << result.error;
    }
    EXPECT_EQ(XieAllocationCount, before) << "every decompressor gave its memory back";
}

// A one-component 8 x 8 stream of our header with the scan data given as bits.
Bytes WithScanBits(const Bytes& stream, const std::string& bits)
{
    const Parts parts = Split(stream);
    std::string padded = bits;
    // The last byte is filled up with 1-bits, as an encoder ends a scan: "0000" and "0001" need
    // none, "0000" alone would become 0x0f.
    while (padded.size() % 8 != 0)
        padded.push_back('1');
    Bytes scan;
    for (std::size_t at = 0; at < padded.size(); at += 8) {
        scan.push_back(static_cast<std::uint8_t>(std::stoi(padded.substr(at, 8), nullptr, 2)));
        // A 0xff in scan data needs a 0 behind it, or the decoder would take it and the byte after
        // it for a marker.
        if (scan.back() == 0xff)
            scan.push_back(0);
    }
    scan.insert(scan.end(), {0xff, 0xd9});
    return Rebuild(parts.segments, scan);
}

TEST(JpegDecode, CorruptBlocksAreRefused)
{
    // Client tables with codes for symbols no baseline block has: DC 12, AC size 11, and runs
    // that carry the index past 63.
    EncodeParameters parameters;
    // Symbols get the 4-bit codes in the order listed. For the AC table below, 0x00 is 0000, 0xf0
    // is 0001, 0x0b is 0010, 0xe1 is 0011 and 0x01 is 0100, which is how the bit strings of the
    // cases are to be read.
    auto table = [](std::initializer_list<std::uint8_t> symbols) {
        Bytes bytes(16, 0);
        bytes[3] = static_cast<std::uint8_t>(symbols.size());  // 4-bit codes 0000, 0001, ...
        bytes.insert(bytes.end(), symbols);
        return bytes;
    };
    const Bytes dc = table({0, 12, 1});
    const Bytes ac = table({0x00, 0xf0, 0x0b, 0xe1, 0x01});
    // Each table is given twice because the compressor refuses a parameter set with only one table
    // of a kind.
    parameters.dc = Join({dc, dc});
    parameters.ac = Join({ac, ac});
    // A flat block at the middle level needs just DC size 0 and the end of block, so the
    // compressor gets by with these tiny tables.
    const Image flat{8, 8, {Bytes(64, 128)}};
    const Bytes stream = OurStream(flat, parameters);
    ASSERT_TRUE(Decode(stream).ok);
    ASSERT_TRUE(Decode(WithScanBits(stream, "0000"
                                            "0000"))
                    .ok)
        << "DC 0 and the end of block";
    struct Case {
        const char* what;
        std::string bits;
    };
    // AC coefficients start at index 1. Three codes for sixteen zeros lead to 1 + 48 = 49, and a
    // fourth would lead to 65. In the last case 0100 and its bit put a coefficient at 49, the next
    // index is 50, and a run of 14 would place the coefficient after it at 64, one past the end.
    const Case cases[] = {
        {"a DC size of 12", "0001"},
        {"an AC size of 11", "0000"
                             "0010"},
        {"sixteen zeros past 63", "0000"
                                  "0001"
                                  "0001"
                                  "0001"
                                  "0001"},
        {"a run of 14 from index 50", "0000"
                                      "0001"
                                      "0001"
                                      "0001"
                                      "0100"
                                      "1"
                                      "0011"
                                      "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult result = Decode(WithScanBits(stream, c.bits));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, 7);
    }
}

TEST(JpegDecode, WildCoefficientsStayInsideTheRangeLimit)
{
    // Largest coefficients under 16-bit quantisation values of 65535: the samples are wrong,
    // nothing is read or written out of place (the sanitizer build watches).
    EncodeParameters parameters;
    // The compressor divides by 1 and so keeps the coefficients large. Only the DQT is exchanged
    // afterwards: a coefficient of 1000 is then scaled by 65535 to 65,535,000.
    parameters.quantization.assign(128, 1);
    const Bytes stream = OurStream(MakeImage(16, 16, 1, Pattern::Noise, 1), parameters);
    const Parts parts = Split(stream);
    std::vector<Segment> segments = parts.segments;
    Bytes wide{0x10};
    for (int k = 0; k < 64; ++k)
        wide.insert(wide.end(), {0xff, 0xff});
    segments[2].body = wide;
    const DecodeResult result = Decode(Rebuild(segments, parts.scan));
    // Success is all that can be asked for here, as the sample values have no meaning.
    EXPECT_TRUE(result.ok);
}

TEST(JpegDecode, RestartMarkersOutOfOrderAreResynchronised)
{
    JpegDecompressMethods methods{};
    // The input area begins with JpegInputSpare bytes, and the data of each case is placed right
    // after them.
    std::vector<std::uint8_t> input(JpegInputSpare + JpegInputBufferSize);
    JpegDecompressor decompressor{};
    JpegBindDecompressor(&decompressor, &methods, input.data());
    JpegInstallMarkerReader(&methods);
    struct Case {
        const char* what;
        int expected;
        Bytes data;  // the marker found is its first two bytes
        int consumed;  // bytes gone when resynchronised
    };
    // The expected number is that of the next restart marker, and distances count modulo 8. With 3
    // expected, 0xd2 is one behind: it is dropped, 0x55 is skipped and 0xd3 is accepted, which
    // uses 5 bytes. With 0 expected, 0xd4 is four away, neither near ahead nor near behind, and is
    // accepted as it stands, using 2.
    const Case cases[] = {
        {"RST(n + 1) stays for later", 3, {0xff, 0xd4, 0x12}, 0},
        {"RST(n + 2) stays for later", 3, {0xff, 0xd5, 0x12}, 0},
        {"EOI stays for later", 3, {0xff, 0xd9}, 0},
        {"RST(n - 1) is dropped and the next one accepted", 3, {0xff, 0xd2, 0x55, 0xff, 0xd3, 0x12}, 5},
        {"a marker below 0xC0 is dropped", 0, {0xff, 0x05, 0xff, 0xd0, 0x12}, 4},
        {"a far restart is accepted", 0, {0xff, 0xd4, 0x12}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(c.data.begin(), c.data.end(), input.begin() + JpegInputSpare);
        // The call is made as if the marker had just been read, so the offset lies behind its two
        // bytes. A marker that stays for later must be given back, which shows as 0 bytes
        // consumed.
        decompressor.readOffset = JpegInputSpare + 2;
        decompressor.bytesLeft = static_cast<int>(c.data.size()) - 2;
        decompressor.huffman.nextRestart = c.expected;
        ASSERT_EQ(methods.resynchronize(&decompressor, c.data[1]), 0);
        EXPECT_EQ(decompressor.readOffset - JpegInputSpare, c.consumed);
    }
    // RST2 is dropped as in the case above, but the single byte left holds no further marker, so
    // the search has to stop and ask for more.
    std::copy_n(Bytes{0xff, 0xd2, 0x00}.begin(), 3, input.begin() + JpegInputSpare);
    decompressor.readOffset = JpegInputSpare + 2;
    decompressor.bytesLeft = 1;
    decompressor.huffman.nextRestart = 3;
    EXPECT_EQ(methods.resynchronize(&decompressor, 0xd2), JpegNeedInput) << "the next marker is still to come";
}

TEST(JpegDecode, ADriverCalledAfterTheEndRefusesAndAllMemoryGoesBack)
{
    const std::int32_t before = XieAllocationCount;
    const Bytes stream = OurStream(MakeImage(16, 16, 3, Pattern::Smooth));
    {
        // The decoder lives in a block of its own so that it is destroyed before the allocations
        // are counted.
        StreamDecoder decoder(true);
        ASSERT_TRUE(decoder.Decode(stream, 1 << 20).ok);
        EXPECT_FALSE(decoder.Decode(stream, 1 << 20).ok) << "a second call finds the driver done";
    }
    EXPECT_EQ(XieAllocationCount, before);
}

}  // namespace
