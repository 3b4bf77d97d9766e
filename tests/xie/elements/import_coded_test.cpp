// Coded photo imports from the client. The fax vector, with PackBits streams: a stream shorter
// than any lookahead still completes, strips of any size decode across their boundaries, data
// sent least significant bit first is reversed once (into a copy when the strip is the
// client's), and a stream that ends early gives FloValue with the decoder's status above the
// lines decoded. The JPEG vector: one stream of one or three components, and three streams,
// into their bands in band order.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/codecs/support/jpeg_decode_harness.h"
#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "tests/xie/elements/import_fixture.h"
#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/fax_coder.h"
#include "xie/engine/xie_extension.h"

namespace importtest {
namespace {

// Passed as the technique of the fax imports below, so each of their streams has to be built by
// PackBits().
constexpr std::uint16_t TiffPackBits = 16;

class CodedImport : public ImportFlos {
protected:
    // Builds a two-element flo: the import is element 1 and the sink reading it is element 2,
    // which is why the tests call Start() with 2 and look in Captured()[2]. Two levels mean one
    // bit per pixel. The parameters are four single bytes, the one word that lengthParams
    // declares; order 1 means least significant bit first, 2 most significant first.
    Bytes Flo(const ClientRecord* who, std::uint32_t width, std::uint32_t height, std::uint8_t order)
    {
        Bytes elements = Element(who, "ImportClientPhoto",
                                 {{"class", 1},
                                  {"width0", width},
                                  {"height0", height},
                                  {"levels0", 2},
                                  {"technique", TiffPackBits},
                                  {"lengthParams", 1}},
                                 Bytes{order, 1, 0, 0});
        const Bytes sink = Sink(who, 1);
        elements.insert(elements.end(), sink.begin(), sink.end());
        return elements;
    }

    // Each line as one literal packet, or as a repeat where its bytes are all equal.
    static Bytes PackBits(const std::vector<Bytes>& lines)
    {
        // Lines must hold 1 to 128 bytes, the most one packet can carry. Packing each line by
        // itself keeps packets from crossing a line's end, so a prefix of the lines packs to a
        // stream that stops exactly between two lines.
        Bytes stream;
        for (const Bytes& line : lines) {
            if (line.size() > 1 &&
                std::all_of(line.begin(), line.end(), [&](std::uint8_t b) { return b == line[0]; })) {
                // A repeat of n bytes has the header 1 - n as a signed byte: three equal bytes
                // give -2, stored as 0xFE, then the byte once.
                stream.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(line.size())));
                stream.push_back(line[0]);
            } else {
                // A literal run of n bytes has the header n - 1, so three bytes follow a 2.
                stream.push_back(static_cast<std::uint8_t>(line.size() - 1));
                stream.insert(stream.end(), line.begin(), line.end());
            }
        }
        return stream;
    }

    // The same seed gives the same lines on each run. About a third are flat, to give PackBits()
    // something to repeat.
    static std::vector<Bytes> RandomLines(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<Bytes> lines;
        for (std::uint32_t y = 0; y < height; ++y) {
            Bytes line((width + 7) / 8);
            const bool flat = random() % 3 == 0;
            for (std::uint8_t& byte : line)
                byte = flat ? 0xA5 : static_cast<std::uint8_t>(random());
            // Clears the bits past the last pixel, since ExpectLines() compares whole bytes. For
            // width 70 the last byte holds 6 pixels and the mask is 0xFC. A flat line then ends in
            // 0xA4 after its 0xA5 bytes, so it is packed as a literal; flat lines become repeats
            // only at widths that are a multiple of 8, such as 24 and 16.
            if (width % 8 != 0)
                line.back() &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
            lines.push_back(line);
        }
        return lines;
    }

    // The band's pitch may be wider than a line's bytes; the bytes between must be zero. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    static void ExpectLines(const SinkBand& band, const std::vector<Bytes>& lines, const std::string& what)
    {
        ASSERT_EQ(band.bytes.size(), std::size_t{band.pitch} * lines.size()) << what;
        for (std::size_t y = 0; y < lines.size(); ++y) {
            const std::uint8_t* line = band.bytes.data() + y * band.pitch;
            EXPECT_EQ(Bytes(line, line + lines[y].size()), lines[y]) << what << " line " << y;
            for (std::size_t at = lines[y].size(); at < band.pitch; ++at)
                ASSERT_EQ(line[at], 0) << what << " past the pixels of line " << y;
        }
    }
};

TEST_F(CodedImport, AStreamShorterThanAnyLookaheadCompletes)
{
    for (ClientRecord* who : {client, swappedClient}) {
        Captured().clear();
        ASSERT_TRUE(Start(who, 2, Flo(who, 1, 1, 2)));
        // The whole stream is two bytes: header 0 for one literal byte, then 0x80, whose top bit
        // is the single pixel.
        Send(who, 1, Bytes{0x00, 0x80}, {});
        const Outcome outcome = Collect(who);
        ASSERT_EQ(outcome.floCode, 0);
        ExpectLines(Captured()[2][0], {Bytes{0x80}}, "1 x 1");
    }
}

TEST_F(CodedImport, StripsOfAnySizeDecodeAcrossTheirBoundaries)
{
    const std::uint32_t width = 70, height = 300;
    const std::vector<Bytes> lines = RandomLines(width, height, 5);
    const Bytes stream = PackBits(lines);
    for (ClientRecord* who : {client, swappedClient}) {
        for (std::size_t size : {1, 2, 3, 7, 9, 4096}) {
            Captured().clear();
            ASSERT_TRUE(Start(who, 2, Flo(who, width, height, 2)));
            // One cut for each full strip. A size larger than the stream gives no cuts at all, and
            // any remainder, as may be left with 7, is not listed.
            std::vector<std::size_t> cuts(stream.size() / size, size);
            Send(who, 1, stream, cuts);
            const Outcome outcome = Collect(who);
            ASSERT_EQ(outcome.floCode, 0) << size;
            ExpectLines(Captured()[2][0], lines, "strips of " + std::to_string(size));
        }
    }
}

TEST_F(CodedImport, LeastSignificantFirstDataIsReversedOnceLeavingTheClientsBytesAlone)
{
    const std::uint32_t width = 24, height = 20;
    const std::vector<Bytes> lines = RandomLines(width, height, 9);
    Bytes stream = PackBits(lines);
    // Packet headers are reversed along with the pixel data, because the bit order applies to the
    // whole stream: a repeat header of 0xFE is sent as 0x7F.
    for (std::uint8_t& byte : stream)
        byte = XieBitReverseTable[byte];
    for (ClientRecord* who : {client, swappedClient}) {
        Captured().clear();
        // A second consumer takes the data as it came: the strips are shared.
        Bytes elements = Flo(who, width, height, 1);
        // Element 3 reads element 1 as the first sink does, so the flo now has three elements.
        // Reversing the shared strips in place would show up here as bytes that differ from those
        // sent.
        const Bytes raw = Sink(who, 1, true);
        elements.insert(elements.end(), raw.begin(), raw.end());
        ASSERT_TRUE(Start(who, 3, elements));
        Send(who, 1, stream, {5, 11});
        ASSERT_EQ(Collect(who).floCode, 0);
        ExpectLines(Captured()[2][0], lines, "order 1");
        EXPECT_EQ(Captured()[3][0].bytes, stream);
    }
}

TEST_F(CodedImport, AStreamThatEndsEarlyGivesTheStatusAboveTheLinesDecoded)
{
    const std::uint32_t width = 16, height = 10;
    const std::vector<Bytes> lines = RandomLines(width, height, 2);
    for (ClientRecord* who : {client, swappedClient}) {
        for (std::size_t sent : {0, 3, 9}) {
            ASSERT_TRUE(Start(who, 2, Flo(who, width, height, 2)));
            // Only whole lines are packed, so the data runs out between packets: with 3 sent,
            // three of the ten lines can be decoded.
            Send(who, 1, PackBits(std::vector<Bytes>(lines.begin(), lines.begin() + static_cast<long>(sent))), {1});
            const Outcome outcome = Collect(who);
            EXPECT_EQ(outcome.floCode, FloValue) << sent;
            // The error value carries two numbers: the count of lines decoded in the low 16 bits
            // and the decoder's status, which must not be zero, in the high 16.
            EXPECT_EQ(outcome.floValue & 0xFFFF, sent);
            EXPECT_NE(outcome.floValue >> 16, 0u) << sent;
        }
    }
}

class JpegImport : public ImportFlos {
protected:
    // As in the fax flo, the import is element 1 and its sink element 2. One band makes class 1
    // and three make class 2, with width, height and levels given per band. Interleave is 1 when a
    // single stream holds all the components and 2 when each band has its own stream.
    Bytes Flo(const ClientRecord* who, int bands, std::uint32_t width, std::uint32_t height, std::uint8_t interleave,
              std::uint8_t bandOrder)
    {
        ovx::test::xie::Fields fields{{"class", bands == 1 ? 1u : 2u}, {"technique", 10}, {"lengthParams", 1}};
        for (int b = 0; b < bands; ++b) {
            const std::string n = std::to_string(b);
            fields["width" + n] = width;
            fields["height" + n] = height;
            fields["levels" + n] = 256;
        }
        Bytes elements = Element(who, "ImportClientPhoto", fields, Bytes{interleave, bandOrder, 1, 0});
        const Bytes sink = Sink(who, 1);
        elements.insert(elements.end(), sink.begin(), sink.end());
        return elements;
    }

    // The plane is packed at width bytes a row while the band steps by its pitch, so rows are
    // compared one at a time. Unlike ExpectLines(), bytes past the width are not checked.
    static void ExpectPlane(const SinkBand& band, const std::vector<std::uint8_t>& plane, std::uint32_t width,
                            std::uint32_t height, const std::string& what)
    {
        ASSERT_EQ(band.bytes.size(), std::size_t{band.pitch} * height) << what;
        for (std::uint32_t y = 0; y < height; ++y)
            ASSERT_EQ(Bytes(band.bytes.begin() + std::ptrdiff_t(y) * band.pitch,
                            band.bytes.begin() + std::ptrdiff_t(y) * band.pitch + width),
                      Bytes(plane.begin() + std::ptrdiff_t(y) * width, plane.begin() + std::ptrdiff_t(y + 1) * width))
                << what << " row " << y;
    }
};

TEST_F(JpegImport, OneStreamOfOneOrThreeComponentsFillsItsBandsInBandOrder)
{
    // Neither side is a multiple of 8, so the blocks at the right and bottom edges are only partly
    // filled.
    const int width = 37, height = 29;
    for (ClientRecord* who : {client, swappedClient}) {
        for (const int bands : {1, 3}) {
            for (const std::uint8_t order : {std::uint8_t{1}, std::uint8_t{2}}) {
                // With one band there is nothing to reorder, and the 2 - c index below would name
                // a band that does not exist.
                if (bands == 1 && order == 2)
                    continue;
                const auto encoded =
                    jpegtest::Encode(jpegtest::MakeImage(width, height, bands, jpegtest::Pattern::Texture));
                ASSERT_TRUE(encoded.ok);
                // JPEG is lossy, so the expected planes come from decoding the same bytes through
                // the harness, not from the source image.
                const auto alone = jpegtest::Decode(encoded.bytes);
                ASSERT_TRUE(alone.ok);
                Captured().clear();
                ASSERT_TRUE(Start(who, 2, Flo(who, bands, width, height, 1, order)));
                // The one-byte first strip splits the two-byte marker that opens a JPEG stream.
                Send(who, 1, encoded.bytes, {1, 300, 4097});
                ASSERT_EQ(Collect(who).floCode, 0) << bands << " order " << int(order);
                // Order 1 puts component c in band c; order 2 reverses them, so component 0 lands
                // in band 2 and component 1 stays in the middle.
                for (int c = 0; c < bands; ++c)
                    ExpectPlane(Captured()[2][order == 1 ? c : 2 - c], alone.planes[std::size_t(c)], width, height,
                                "component " + std::to_string(c) + " order " + std::to_string(order));
            }
        }
    }
}

TEST_F(JpegImport, ThreeStreamsFillThreeBandsInBandOrder)
{
    const int width = 20, height = 11;
    for (ClientRecord* who : {client, swappedClient}) {
        for (const std::uint8_t order : {std::uint8_t{1}, std::uint8_t{2}}) {
            std::vector<jpegtest::EncodeResult> streams;
            // Each image gets a different last argument, 3 to 5, so that the streams differ and a
            // swapped band is noticed.
            for (unsigned s = 0; s < 3; ++s)
                streams.push_back(
                    jpegtest::Encode(jpegtest::MakeImage(width, height, 1, jpegtest::Pattern::Noise, s + 3)));
            Captured().clear();
            ASSERT_TRUE(Start(who, 2, Flo(who, 3, width, height, 2, order)));
            // The last argument is the band the data is sent for. Each stream is sent in full
            // before the next one starts.
            for (std::uint8_t s = 0; s < 3; ++s)
                Send(who, 1, streams[s].bytes, {100}, s);
            ASSERT_EQ(Collect(who).floCode, 0) << "order " << int(order);
            // Stream s is sent as band s under both orders; only the output band changes, to 2 - s
            // for order 2.
            for (int s = 0; s < 3; ++s)
                ExpectPlane(Captured()[2][order == 1 ? s : 2 - s],
                            jpegtest::Decode(streams[std::size_t(s)].bytes).planes[0], width, height,
                            "stream " + std::to_string(s) + " order " + std::to_string(order));
        }
    }
}

}  // namespace
}  // namespace importtest
