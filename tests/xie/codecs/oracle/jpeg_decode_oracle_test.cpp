// libjpeg-turbo's streams through our decompressor, against libjpeg-turbo's own decode of
// them: within 1 per sample at full resolution and where samples are replicated, within 2
// where the triangle filters upsample.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/jpeg_decode_harness.h"
#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "tests/xie/codecs/support/libjpeg_oracle.h"

namespace {

using namespace jpegtest;
using Bytes = std::vector<std::uint8_t>;

// The sampling factors are those of component 0. In a colour stream they set how far the chroma is
// reduced against it: 2 by 2 gives one chroma sample for four of luminance.
struct Factors {
    const char* name;
    int bands;
    int h0;
    int v0;
    bool triangle;  // the chroma components go through the triangle filters
};

// Tests pick entries by index, 0 for grey, 1 for 1x1, 2 for 2x1 and 3 for 2x2, so new entries
// belong at the end. The triangle flag is set for 2x1 and 2x2; 1x2 and 4x1 replicate their
// samples.
const Factors AllFactors[] = {{"grey", 1, 1, 1, false}, {"1x1", 3, 1, 1, false}, {"2x1", 3, 2, 1, true},
                              {"2x2", 3, 2, 2, true},   {"1x2", 3, 1, 2, false}, {"4x1", 3, 4, 1, false}};

// Takes the options by value and replaces just the factors of component 0, so a caller can combine
// any other option with any entry of AllFactors.
Bytes Stream(const Image& image, const Factors& factors, OracleEncodeOptions options = {})
{
    options.horizontal[0] = factors.h0;
    options.vertical[0] = factors.v0;
    // These pointers refer to the image's own planes, which must outlive the encode call.
    std::vector<const std::uint8_t*> bands;
    for (const auto& band : image.bands)
        bands.push_back(band.data());
    return OracleEncodeWith(image.width, image.height, bands, options);
}

// Ours with upsampling against libjpeg-turbo's full-size decode.
void CompareFull(const Bytes& stream, const Factors& factors, std::size_t strip = 1 << 20)
{
    ASSERT_FALSE(stream.empty());
    const DecodeResult ours = Decode(stream, strip, true);
    ASSERT_TRUE(ours.ok) << "error " << ours.error;
    // libjpeg-turbo must upsample in the same way as ours. Replicated samples set against filtered
    // ones would differ by far more than the limits at any sharp edge.
    const OracleResult theirs = OracleDecodeFull(stream, factors.triangle);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    // Counts and sizes are asserted before the samples, since the loops below index both results
    // with one subscript.
    ASSERT_EQ(ours.planes.size(), theirs.components.size());
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    for (std::size_t c = 0; c < ours.planes.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "component " << c);
        ASSERT_EQ(ours.planes[c].size(), theirs.components[c].samples.size());
        // Component 0 is at full resolution in all these streams, so it keeps the limit of 1 even
        // where the chroma is filtered.
        const int limit = c > 0 && factors.triangle ? 2 : 1;
        for (std::size_t k = 0; k < ours.planes[c].size(); ++k)
            ASSERT_LE(std::abs(ours.planes[c][k] - theirs.components[c].samples[k]), limit)
                << "at " << k % ours.width << "," << k / ours.width;
    }
}

// Ours without upsampling against libjpeg-turbo's raw components.
void CompareRaw(const Bytes& stream)
{
    // Without upsampling each plane keeps the size its component is coded in. This isolates
    // entropy decoding and the inverse DCT: when CompareFull fails and this passes, the upsampling
    // is the place to look.
    const DecodeResult ours = Decode(stream, 1 << 20, false);
    ASSERT_TRUE(ours.ok) << "error " << ours.error;
    const OracleResult theirs = OracleDecodeRaw(stream);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    ASSERT_EQ(ours.planes.size(), theirs.components.size());
    for (std::size_t c = 0; c < ours.planes.size(); ++c) {
        ASSERT_EQ(ours.planeWidth[c], theirs.components[c].width);
        ASSERT_EQ(ours.planeHeight[c], theirs.components[c].height);
        ASSERT_EQ(ours.planes[c].size(), theirs.components[c].samples.size());
        for (std::size_t k = 0; k < ours.planes[c].size(); ++k)
            ASSERT_LE(std::abs(ours.planes[c][k] - theirs.components[c].samples[k]), 1) << c << " at " << k;
    }
}

TEST(JpegDecodeOracle, EveryFactorAndSizeMatchesLibjpeg)
{
    // The sizes give a single pixel, one less and one more than a block, one more than 16 and 32,
    // and whole MCUs. With 2x2 factors, 17 by 33 takes 2 by 3 MCUs, whose last column and row hold
    // one real pixel line each.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {17, 33}, {640, 480}};
    for (const auto& [width, height] : sizes) {
        for (const Factors& factors : AllFactors) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " " << factors.name);
            const Image image = MakeImage(width, height, factors.bands, Pattern::Texture, width);
            const Bytes stream = Stream(image, factors);
            CompareFull(stream, factors);
            CompareRaw(stream);
            // A fatal assertion in a helper returns from that helper alone, so the loop has to
            // look for it, or one fault would be reported for each remaining size and factor.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(JpegDecodeOracle, QualitiesAndOptionsMatchLibjpeg)
{
    const Image grey = MakeImage(61, 45, 1, Pattern::Texture, 3);
    const Image colour = MakeImage(61, 45, 3, Pattern::Texture, 3);
    const Bytes app(100, 0x41);
    const Bytes large(20000, 0x42);
    struct Case {
        std::string what;
        OracleEncodeOptions options;
    };
    std::vector<Case> cases;
    // At quality 10 libjpeg scales its tables by 5, so the luminance entry 99 becomes 495 and no
    // longer fits into 8 bits.
    for (int quality : {1, 10, 50, 75, 95, 100}) {
        OracleEncodeOptions options;
        options.quality = quality;
        options.forceBaseline = quality > 10;  // 16-bit DQT values and SOF1 below
        cases.push_back({"quality " + std::to_string(quality), options});
    }
    OracleEncodeOptions options;
    // The page is 61 wide, which gives 8 MCUs a row for grey and 4 for 2x2. An interval of 3
    // divides neither, so restarts also fall inside rows.
    options.restartInterval = 3;
    cases.push_back({"restart every 3 MCUs", options});
    // Each case starts again from the defaults; otherwise the settings of earlier cases would pile
    // up.
    options = {};
    options.restartRows = 1;
    cases.push_back({"restart every MCU row", options});
    options = {};
    options.optimize = true;
    cases.push_back({"optimised Huffman tables", options});
    options = {};
    options.jfif = false;
    cases.push_back({"no JFIF header", options});
    // The segments are ones the decoder has to skip; the body of 20000 bytes is longer than its
    // buffer, so the skip runs over several refills.
    for (const Bytes* body : {&app, &large}) {
        options = {};
        options.markers = {{0xe1, *body}, {0xe2, *body}, {0xfe, *body}};
        cases.push_back({"APP1, APP2 and COM of " + std::to_string(body->size()) + " bytes", options});
    }
    for (const Case& c : cases) {
        // Grey has one block to an MCU, and 2x2 colour has six: four of luminance and one for each
        // chroma component.
        for (const Factors& factors : {AllFactors[0], AllFactors[3]}) {
            SCOPED_TRACE(c.what + ", " + factors.name);
            const Bytes stream = Stream(factors.bands == 1 ? grey : colour, factors, c.options);
            CompareFull(stream, factors);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(JpegDecodeOracle, StreamsSplitAnywhereGiveTheSameRows)
{
    // The streams of the matrix above, and noise with restarts behind a segment longer than the
    // buffer, so that strips end inside markers, codes, stuffed bytes and restart markers.
    std::vector<std::pair<std::string, Bytes>> streams;
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {17, 33}, {640, 480}};
    for (const auto& [width, height] : sizes)
        for (const Factors& factors : AllFactors)
            streams.emplace_back(std::to_string(width) + "x" + std::to_string(height) + " " + factors.name,
                                 Stream(MakeImage(width, height, factors.bands, Pattern::Texture, width), factors));
    const Bytes large(20000, 0x42);
    for (const Factors& factors : {AllFactors[0], AllFactors[2], AllFactors[3]}) {
        // 0 leaves restart markers out; 2 puts one after every second MCU.
        for (const int restart : {0, 2}) {
            OracleEncodeOptions options;
            options.restartInterval = restart;
            options.markers = {{0xe1, large}};
            streams.emplace_back(std::string("noise ") + factors.name + " restart " + std::to_string(restart),
                                 Stream(MakeImage(83, 41, factors.bands, Pattern::Noise, 6), factors, options));
        }
    }
    for (const auto& [name, stream] : streams) {
        // Decoding in large strips gives the reference here; its agreement with libjpeg-turbo is
        // the business of the tests above.
        const DecodeResult whole = Decode(stream);
        ASSERT_TRUE(whole.ok) << name;
        for (const std::size_t strip : {1u, 2u, 3u, 4097u}) {
            SCOPED_TRACE(testing::Message() << name << ", strips of " << strip);
            const DecodeResult split = Decode(stream, strip);
            ASSERT_TRUE(split.ok) << split.error;
            // No tolerance is allowed: the split changes when bytes arrive, not the arithmetic, so
            // the planes must be identical.
            ASSERT_EQ(split.planes, whole.planes);
        }
    }
}

TEST(JpegDecodeOracle, AShortStreamIsDecodedOnceItsFinalStripArrives)
{
    const Image image = MakeImage(32, 32, 1, Pattern::Smooth);
    const Bytes stream = Stream(image, AllFactors[0]);
    // The count expected below rests on the stream being shorter than 4096 bytes, so this is
    // checked before decoding.
    ASSERT_LT(stream.size(), 4096u);
    const DecodeResult result = Decode(stream, 100);
    ASSERT_TRUE(result.ok);
    // Rounding up gives the number of strips, and rows first appear in the call that brings the
    // last one. A stream of 650 bytes would take 7 strips, and so 6 calls without rows.
    EXPECT_EQ(result.callsBeforeFirstRows, static_cast<int>((stream.size() + 99) / 100) - 1);
}

TEST(JpegDecodeOracle, AFlatBlockDecodesExactly)
{
    for (int level : {0, 37, 128, 255}) {
        const Image image{8, 8, {Bytes(64, static_cast<std::uint8_t>(level))}};
        OracleEncodeOptions options;
        // Quality 100 makes every divisor 1, and a flat block has nothing but a DC term. Level 37
        // gives 8 * (37 - 128) = -728, which divides back to 37 without rounding, so the result
        // must be exact.
        options.quality = 100;
        const DecodeResult result = Decode(Stream(image, AllFactors[0], options));
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.planes[0], image.bands[0]) << level;
    }
}

TEST(JpegDecodeOracle, UnsupportedAndMalformedStreamsAreRefused)
{
    const Image grey = MakeImage(40, 24, 1, Pattern::Texture, 2);
    const Image colour = MakeImage(40, 24, 3, Pattern::Texture, 2);
    // Changes one byte of the first segment with the given marker, working on its own copy of the
    // stream. The offset counts from the byte after the marker, so 0 and 1 are the segment length.
    auto patched = [](Bytes stream, int marker, int offset, int value) {
        for (std::size_t at = 0; at + 1 < stream.size(); ++at) {
            if (stream[at] == 0xff && stream[at + 1] == marker) {
                stream[at + 2 + offset] = static_cast<std::uint8_t>(value);
                break;
            }
        }
        return stream;
    };
    OracleEncodeOptions progressive;
    progressive.progressive = true;
    OracleEncodeOptions arithmetic;
    arithmetic.arithmetic = true;
    OracleEncodeOptions perComponent;
    perComponent.scanPerComponent = true;
    const Bytes plain = Stream(grey, AllFactors[0]);
    struct Case {
        const char* what;
        Bytes stream;
    };
    // In the frame header, offset 2 is the sample precision, 7 the component count and 10 the
    // first component's table number. In the SOS of a grey stream, the length of 8 becomes 10.
    const Case cases[] = {
        {"progressive", Stream(colour, AllFactors[3], progressive)},
        {"arithmetic-coded", Stream(grey, AllFactors[0], arithmetic)},
        {"a 12-bit frame header", patched(plain, 0xc0, 2, 12)},
        {"one component per scan", Stream(colour, AllFactors[1], perComponent)},
        {"no SOI at the start", Bytes(plain.begin() + 1, plain.end())},
        {"an SOS whose length disagrees", patched(plain, 0xda, 1, 10)},
        {"five frame components", patched(plain, 0xc0, 7, 5)},
        {"a frame table number above 3", patched(plain, 0xc0, 10, 4)},
        {"cut off in the scan", Bytes(plain.begin(), plain.begin() + static_cast<long>(plain.size()) - 40)},
        {"a skipped segment of length 1",
         [&] {
             // Six bytes replace the two of SOI, hence the 4 extra. The length of 1 is less than
             // the 2 bytes that the length field itself takes.
             Bytes stream(plain.size() + 4);
             const std::uint8_t comment[] = {0xff, 0xd8, 0xff, 0xfe, 0x00, 0x01};
             std::copy(std::begin(comment), std::end(comment), stream.begin());
             std::copy(plain.begin() + 2, plain.end(), stream.begin() + 6);
             return stream;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.stream.empty());
        // Strips of 7 bytes cut the headers apart, so a refusal must not depend on having a whole
        // segment at hand.
        for (const std::size_t strip : {std::size_t{1} << 20, std::size_t{7}}) {
            const DecodeResult result = Decode(c.stream, strip);
            EXPECT_FALSE(result.ok);
            // A refusal has to carry an error code; running out of input without one fails here.
            EXPECT_GT(result.error, 0);
        }
    }
}

TEST(JpegDecodeOracle, OurStreamsDecodeWithTheirDcValuesAsCoded)
{
    for (const auto& [bands, h, v] : {std::tuple{1, 1, 1}, std::tuple{3, 2, 2}, std::tuple{3, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << bands << " bands, " << h << " x " << v);
        const Image image = MakeImage(45, 37, bands, Pattern::Texture, 4);
        EncodeParameters parameters;
        parameters.horizontal = {static_cast<std::int16_t>(h), 1, 1};
        parameters.vertical = {static_cast<std::int16_t>(v), 1, 1};
        const auto encoded = Encode(image, parameters);
        ASSERT_TRUE(encoded.ok);
        // The triangle flag must follow the same rule as AllFactors: true for 2x1 and 2x2, false
        // for grey.
        const Factors factors{"ours", bands, h, v, h == 2};
        CompareFull(encoded.bytes, factors);
        CompareRaw(encoded.bytes);

        // Every block's DC as libjpeg-turbo reads it from the stream, against the DC our
        // decompressor holds (dequantised) for the MCU row it has just delivered.
        const OracleResult coded = OracleReadCoefficients(encoded.bytes);
        ASSERT_TRUE(coded.ok) << coded.error;
        StreamDecoder decoder(false);
        int mcuRow = 0;
        int compared = 0;
        // The callback must be set before Decode starts, and it counts MCU rows itself, relying on
        // one call for each row in order from the top.
        decoder.OnRows([&](const JpegDecompressor& d) {
            for (int c = 0; c < d.componentCount; ++c) {
                const JpegComponent& component = d.components[c];
                const OracleComponent& theirs = coded.components[c];
                // A scan of one component is not interleaved, so its MCU is a single block
                // whatever the sampling factors, and an MCU row is one block row.
                const int blockRows = d.scanComponentCount == 1 ? 1 : component.mcuHeight;
                for (int y = 0; y < blockRows; ++y) {
                    const int blockRow = mcuRow * blockRows + y;
                    // Blocks that merely fill up an MCU are passed over. At 2x2, a height of 37
                    // needs 5 luminance block rows, but three MCU rows hold 6, so the sixth has no
                    // counterpart to compare.
                    for (int x = 0; x < theirs.blocksWide && blockRow < theirs.blocksHigh; ++x) {
                        // libjpeg-turbo returns the coefficients still quantised, so the DC is
                        // multiplied by its divisor to match ours.
                        const int expected =
                            theirs.coefficients[(std::size_t(blockRow) * theirs.blocksWide + x) * 64] *
                            theirs.quantization[0];
                        // Each side is indexed by its own row length, as our rows may include the
                        // filling blocks.
                        ASSERT_EQ(d.coefficients[c][y * component.blocksPerRow + x][0], expected)
                            << "component " << c << " block " << x << "," << blockRow;
                        ++compared;
                    }
                }
            }
            ++mcuRow;
        });
        ASSERT_TRUE(decoder.Decode(encoded.bytes, 1 << 20).ok);
        int blocks = 0;
        for (const OracleComponent& component : coded.components)
            blocks += component.blocksWide * component.blocksHigh;
        // Proves that every block was reached, since a callback that never ran would compare
        // nothing and pass. For 2x2 there are 6 * 5 luminance blocks and 3 * 3 for each chroma
        // component, 48 in all.
        EXPECT_EQ(compared, blocks);
    }
}

}  // namespace
