// Our streams through libjpeg-turbo: every stream of the matrix decodes without a warning, its
// quantised coefficients are those of a double-precision DCT of the (modelled) downsampled
// source within 1, and at quality 75 its samples are close to the source.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "tests/xie/codecs/support/libjpeg_oracle.h"

namespace {

using namespace jpegtest;

// One component as the compressor should code it: the band padded by repeating its last column
// and row to whole MCUs at full size, then averaged over boxes with rounding half up.
struct ModelPlane {
    // Both sizes are whole blocks, and rows are packed, so width is also the stride. A 17 pixel
    // wide image in a 2x1 layout pads to 32, which leaves a halved component 16 wide.
    int width = 0;  // padded
    int height = 0;
    std::vector<std::uint8_t> samples;
};

// The factors must divide the largest ones exactly, since the box size is an integer quotient.
// With 2x2 sampling a 17x33 image needs 2 by 3 MCUs of 16x16, so the full plane is 32x48 and a
// component with factors 1x1 becomes 16x24.
ModelPlane ModelComponent(const Image& image, int band, int h, int v, int maxH, int maxV)
{
    const int mcusWide = (image.width + 8 * maxH - 1) / (8 * maxH);
    const int mcusHigh = (image.height + 8 * maxV - 1) / (8 * maxV);
    const int fullWidth = mcusWide * 8 * maxH;
    const int fullHeight = mcusHigh * 8 * maxV;
    // Clamping the coordinates gives the repeated edge without building a padded copy: in a 17
    // pixel wide image, x = 20 reads column 16.
    auto full = [&](int x, int y) {
        return image
            .bands[band][std::size_t(std::min(y, image.height - 1)) * image.width + std::min(x, image.width - 1)];
    };
    const int boxW = maxH / h;
    const int boxH = maxV / v;
    ModelPlane plane{fullWidth / boxW, fullHeight / boxH, {}};
    plane.samples.resize(std::size_t(plane.width) * plane.height);
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            // Starting at half the box area turns the truncating division into rounding half up.
            // Samples 10, 10, 11, 11 sum to 42, and (42 + 2) / 4 gives 11. For a 1x1 box the start
            // value is 0 and the sample passes unchanged.
            int sum = boxW * boxH / 2;
            for (int dy = 0; dy < boxH; ++dy)
                for (int dx = 0; dx < boxW; ++dx)
                    sum += full(x * boxW + dx, y * boxH + dy);
            plane.samples[std::size_t(y) * plane.width + x] = static_cast<std::uint8_t>(sum / (boxW * boxH));
        }
    }
    return plane;
}

// The DCT as the JPEG standard defines it, in double precision, one dimension after the other,
// quantised rounding half away from zero.
void ModelBlock(const ModelPlane& plane, int bx, int by, const std::uint16_t quantization[64], int out[64])
{
    // Built once and shared by both passes: entry u * 8 + x is the weight of sample x in frequency
    // u. With these scale factors a flat block level-shifted to 10 yields a first coefficient of
    // 80, eight times its level, and zeros elsewhere.
    static const auto basis = [] {
        std::array<double, 64> table{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                table[u * 8 + x] = (u == 0 ? M_SQRT1_2 : 1) * std::cos((2 * x + 1) * u * M_PI / 16) / 2;
        return table;
    }();
    double rows[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            // Subtracting 128 centres the samples on zero before the transform, as JPEG requires.
            // Left out, it would raise the first coefficient of each block by 1024 before
            // quantisation.
            for (int x = 0; x < 8; ++x)
                sum += (plane.samples[std::size_t(by * 8 + y) * plane.width + bx * 8 + x] - 128.0) * basis[u * 8 + x];
            rows[y * 8 + u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                sum += rows[y * 8 + u] * basis[v * 8 + y];
            // Output and divisors are both indexed row by row, not in zigzag order, which is also
            // how libjpeg holds coefficients and tables in memory.
            out[v * 8 + u] = static_cast<int>(std::round(sum / quantization[v * 8 + u]));
        }
}

// The decoded plane is packed at its own width while the source is padded to whole MCUs, so each
// is indexed with its own stride and only the unpadded area counts. The limit of 30 dB used below
// corresponds to a mean squared error of about 65.
double Psnr(const std::vector<std::uint8_t>& decoded, int width, int height, const ModelPlane& source)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = decoded[std::size_t(y) * width + x] - source.samples[std::size_t(y) * source.width + x];
            squares += d * d;
        }
    const double mse = squares / (double(width) * height);
    // Identical planes would divide by zero, so they report 99, which passes the limit.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Selects what CheckStream changes in the encoder's parameters. AnnexK has no branch there and
// leaves the defaults in place.
enum class Tables { AnnexK, AllOne, All255, LongestCodes };

// The factor arrays have three entries even for one band; CheckStream then expects 1x1 whatever
// they hold.
struct Layout {
    const char* name;
    int bands;
    std::array<std::int16_t, 3> horizontal;
    std::array<std::int16_t, 3> vertical;
};

// Encodes the image, then reads the stream back twice: once as coefficients to compare with the
// model, once as raw planes for the PSNR. A failed ASSERT returns only from this function, so a
// caller that loops has to look for fatal failures itself.
void CheckStream(const Image& image, const Layout& layout, Tables tables, bool checkPsnr)
{
    EncodeParameters parameters;
    parameters.horizontal = layout.horizontal;
    parameters.vertical = layout.vertical;
    if (tables == Tables::AllOne)
        parameters.quantization.assign(128, 1);
    else if (tables == Tables::All255)
        parameters.quantization.assign(128, 255);
    else if (tables == Tables::LongestCodes)
        UseLongestCodes(parameters);
    const auto encoded = Encode(image, parameters);
    ASSERT_TRUE(encoded.ok) << encoded.error;

    const OracleResult coefficients = OracleReadCoefficients(encoded.bytes);
    ASSERT_TRUE(coefficients.ok) << coefficients.error;
    EXPECT_EQ(coefficients.warnings, 0) << coefficients.error;
    ASSERT_EQ(coefficients.width, image.width);
    ASSERT_EQ(coefficients.height, image.height);
    // This has to be fatal, because the loop below indexes the components by band.
    ASSERT_EQ(coefficients.components.size(), std::size_t(layout.bands));
    const OracleResult decoded = OracleDecodeRaw(encoded.bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.warnings, 0) << decoded.error;

    const int maxH = layout.bands == 1 ? 1 : *std::max_element(layout.horizontal.begin(), layout.horizontal.end());
    const int maxV = layout.bands == 1 ? 1 : *std::max_element(layout.vertical.begin(), layout.vertical.end());
    int worst = 0;
    for (int band = 0; band < layout.bands; ++band) {
        SCOPED_TRACE(testing::Message() << "component " << band);
        const OracleComponent& component = coefficients.components[band];
        const int h = layout.bands == 1 ? 1 : layout.horizontal[band];
        const int v = layout.bands == 1 ? 1 : layout.vertical[band];
        EXPECT_EQ(component.horizontalFactor, h);
        EXPECT_EQ(component.verticalFactor, v);
        const ModelPlane plane = ModelComponent(image, band, h, v, maxH, maxV);
        // The block counts leave out the filler blocks that complete the last MCU. At 17 pixels
        // wide with factor 2 of 2 the component has 3 blocks across, while the model plane holds
        // 4, so each index stays inside the plane.
        for (int by = 0; by < component.blocksHigh; ++by) {
            for (int bx = 0; bx < component.blocksWide; ++bx) {
                int expected[64];
                ModelBlock(plane, bx, by, component.quantization, expected);
                const std::int16_t* actual =
                    &component.coefficients[(std::size_t(by) * component.blocksWide + bx) * 64];
                for (int k = 0; k < 64; ++k) {
                    // A quotient close to a half may fall on either side of it: 2.49 rounds to 2
                    // and 2.51 to 3. One step is therefore allowed, but no more.
                    const int difference = std::abs(actual[k] - expected[k]);
                    worst = std::max(worst, difference);
                    ASSERT_LE(difference, 1) << "block " << bx << "," << by << " coefficient " << k;
                }
            }
        }
        // The reference is the downsampled model and not the image, so what averaging removes from
        // a subsampled component does not count as coding loss.
        if (checkPsnr) {
            const OracleComponent& samples = decoded.components[band];
            EXPECT_GE(Psnr(samples.samples, samples.width, samples.height, plane), 30.0);
        }
    }
}

TEST(JpegEncodeOracle, EveryStreamOfTheMatrixDecodesAsItsSourceCoded)
{
    // The sizes cover less than one block, a partial block in each direction, exactly one block,
    // one pixel past a 16 pixel MCU, and a large image. With four layouts and four table sets this
    // makes 80 streams.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {8, 8}, {17, 33}, {640, 480}};
    const Layout layouts[] = {{"one band", 1, {1, 1, 1}, {1, 1, 1}},
                              {"three bands 1x1", 3, {1, 1, 1}, {1, 1, 1}},
                              {"three bands 2x1", 3, {2, 1, 1}, {1, 1, 1}},
                              {"three bands 2x2", 3, {2, 1, 1}, {2, 1, 1}}};
    const std::pair<Tables, const char*> tables[] = {{Tables::AnnexK, "Annex K"},
                                                     {Tables::AllOne, "quantisation 1"},
                                                     {Tables::All255, "quantisation 255"},
                                                     {Tables::LongestCodes, "16-bit codes"}};
    for (const auto& [width, height] : sizes) {
        for (const Layout& layout : layouts) {
            for (const auto& [table, tableName] : tables) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << layout.name << ", " << tableName);
                const Image image = MakeImage(width, height, layout.bands, Pattern::Texture, width + height);
                CheckStream(image, layout, table, table == Tables::AnnexK);
                // Stops at the first broken stream, so that one fault is not reported again for
                // the remaining combinations.
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(JpegEncodeOracle, SmoothAndTexturedImagesKeepThirtyDecibelsAtQuality75)
{
    for (const Pattern pattern : {Pattern::Smooth, Pattern::Texture}) {
        for (const Layout& layout :
             {Layout{"one band", 1, {1, 1, 1}, {1, 1, 1}}, Layout{"three bands 2x2", 3, {2, 1, 1}, {2, 1, 1}}}) {
            SCOPED_TRACE(layout.name);
            // 100 rows: the last MCU row is cut short, its rows repeated.
            CheckStream(MakeImage(200, 100, layout.bands, pattern, 8), layout, Tables::AnnexK, true);
        }
    }
}

TEST(JpegEncodeOracle, NoisyStreamsAndTheWorstMcuDecode)
{
    const Image image = MakeImage(64, 48, 3, Pattern::Noise, 12);
    // The factors give 4 + 4 + 2 = 10 blocks, the most JPEG allows in one interleaved MCU. The
    // third component is halved horizontally only, which exercises a 2x1 box.
    CheckStream(image, {"ten blocks", 3, {2, 2, 1}, {2, 2, 2}}, Tables::AnnexK, false);
    CheckStream(MakeImage(48, 40, 3, Pattern::Noise, 3), {"noise 2x2", 3, {2, 1, 1}, {2, 1, 1}}, Tables::AnnexK,
                false);
    EncodeParameters parameters;
    parameters.horizontal = {2, 2, 1};
    parameters.vertical = {2, 2, 2};
    UseLongestCodes(parameters);
    const auto encoded = Encode(image, parameters);
    ASSERT_TRUE(encoded.ok);
    const OracleResult decoded = OracleDecodeRaw(encoded.bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.warnings, 0);
    // Quantisation 1: the samples come back within the integer transforms' rounding.
    for (int band = 0; band < 2; ++band) {
        SCOPED_TRACE(band);
        // Only the first two bands are compared. They have the largest factors and so keep the
        // full 64x48 size, whereas the third is 32 wide and has no sample for sample counterpart
        // in the image.
        const OracleComponent& component = decoded.components[band];
        for (int y = 0; y < component.height; ++y)
            for (int x = 0; x < component.width; ++x)
                ASSERT_LE(std::abs(component.samples[std::size_t(y) * component.width + x] -
                                   image.bands[band][std::size_t(y) * image.width + x]),
                          2)
                    << band << " at " << x << "," << y;
    }
}

TEST(JpegEncodeOracle, TheTablesAreThoseLibjpegWritesAtQuality75)
{
    const Image image = MakeImage(32, 32, 3, Pattern::Smooth);
    const auto ours = Encode(image);
    ASSERT_TRUE(ours.ok);
    const auto theirs = OracleEncode(image.width, image.height,
                                     {image.bands[0].data(), image.bands[1].data(), image.bands[2].data()}, 75);
    ASSERT_FALSE(theirs.empty());
    // Collects the bodies of the segments with one marker. Sorting makes the order in the stream
    // irrelevant, but the grouping still matters: two tables in one segment would differ from the
    // same tables in two.
    auto tables = [](const std::vector<std::uint8_t>& stream, int marker) {
        std::vector<std::vector<std::uint8_t>> bodies;
        for (const Segment& segment : HeaderSegments(stream))
            if (segment.marker == marker)
                bodies.push_back(segment.body);
        std::sort(bodies.begin(), bodies.end());
        return bodies;
    };
    EXPECT_EQ(tables(ours.bytes, 0xdb), tables(theirs, 0xdb));
    EXPECT_EQ(tables(ours.bytes, 0xc4), tables(theirs, 0xc4));
    // Two empty lists would also compare equal, so the count proves that quantisation tables were
    // found at all.
    EXPECT_EQ(tables(ours.bytes, 0xdb).size(), 2u);
}

}  // namespace
