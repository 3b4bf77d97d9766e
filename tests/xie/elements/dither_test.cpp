// Dither against per-pixel models of both techniques: error diffusion with Floyd-Steinberg
// weights in extended precision, errors kept in single precision, and ordered thresholds from
// the matrix of the threshold order in fixed point.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/xie/elements/element_test_support.h"
#include "xie/elements/dither_matrices.h"

namespace {

using namespace xieneigh;

using DitherElement = ElementTest;

constexpr std::uint16_t ErrorDiffusion = 2;
constexpr std::uint16_t Ordered = 4;

// Builds the request bytes of a Dither element. The fixed part is 24 bytes. An ordered technique
// adds one four-byte unit, whose count of 1 goes at 22 and whose matrix order goes at 24. Bytes 2
// and 3 stay zero here, because ElementBench::Element writes the length there.
std::vector<std::uint8_t> DitherBytes(std::uint16_t technique, std::uint32_t levels, std::uint8_t order = 4,
                                      std::uint8_t mask = 7, std::uint32_t levels1 = 2, std::uint32_t levels2 = 2)
{
    bench::Bytes e(technique == Ordered ? 28 : 24);
    e.U16(0, 21).U16(4, 1).U8(6, mask).U32(8, levels).U32(12, levels1).U32(16, levels2).U16(20, technique);
    if (technique == Ordered)
        e.U16(22, 1).U8(24, order);
    return e.Take();
}

// Error diffusion of one band, line by line.
std::vector<std::vector<double>> DiffusionModel(const bench::Image& image, int band, std::uint32_t outLevels)
{
    const XieBandFormat& format = image.formats[band];
    // The step is the input distance between two neighbouring output levels: 256 levels to 2 gives
    // 255, 65536 to 256 gives 257. It is narrowed to float before the reciprocal and the half step
    // are taken from it, so all three carry single-precision rounding.
    const auto f = static_cast<float>(static_cast<double>(format.levels - 1) / (outLevels - 1));
    const float reciprocal = 1.0f / f;
    const float half = f / 2.0f;
    // The error of pixel x is kept at index x + 1. Index 0 and index width + 1 are never written
    // and stay zero, so the first and last pixels of a line can read their missing neighbours
    // without a test.
    std::vector<float> previous(format.width + 2, 0.0f), current(format.width + 2, 0.0f);
    std::vector<std::vector<double>> out(format.height, std::vector<double>(format.width));
    for (std::uint32_t y = 0; y < format.height; ++y) {
        for (std::uint32_t x = 0; x < format.width; ++x) {
            // The weights are 7/16 from the left, 1/16 from the upper left, 5/16 from above and
            // 3/16 from the upper right. For 256 levels to 2, a first pixel of 128 becomes 1 and
            // leaves 128 - 255 = -127. The next 128 then counts as 128 - 55.5625 = 72.4375 and
            // becomes 0.
            const long double v = static_cast<long double>(image.Get(band, x, y)) + 0.4375L * current[x] +
                                  0.0625L * previous[x] + 0.3125L * previous[x + 1] + 0.1875L * previous[x + 2];
            long double q = std::trunc((v + half) * reciprocal);
            // The clamp comes before the error is taken, so whatever lies beyond the lowest or
            // highest level is passed on to the neighbours instead of being lost.
            q = std::clamp(q, 0.0L, static_cast<long double>(outLevels - 1));
            out[y][x] = outLevels == 2 ? (q != 0) : static_cast<double>(q);
            current[x + 1] = static_cast<float>(v - static_cast<long double>(f) * q);
        }
        // The buffer that becomes current still holds errors from two lines up. It needs no
        // clearing, because each entry read from it has been written earlier in the same line, or
        // is the constant zero at index 0.
        std::swap(previous, current);
    }
    return out;
}

std::vector<std::vector<double>> OrderedModel(const bench::Image& image, int band, std::uint32_t outLevels,
                                              std::uint8_t order)
{
    const XieBandFormat& format = image.formats[band];
    // The fraction bits shrink as the input class widens, so that scale times a pixel value stays
    // within range. For a byte band going to 2 levels, scale is 4194304 / 255, cut to 16448.
    const int shift = format.dataClass == XieByteClass ? 22 : format.dataClass == XiePairClass ? 14 : 6;
    const std::uint64_t scale = (std::uint64_t{outLevels - 1} << shift) / (format.levels - 1);
    const XieDitherMatrix& m = XieDitherMatrixOfOrder(order);
    std::vector<std::vector<double>> out(format.height, std::vector<double>(format.width));
    for (std::uint32_t y = 0; y < format.height; ++y) {
        const std::uint32_t r = y % m.rows;
        // A matrix with fewer rows than columns is laid like bricks: every second block of rows
        // starts m.rows columns further on. Testing the single bit y & m.rows finds those blocks
        // as long as the row count is a power of two.
        const std::uint32_t c0 = m.rows < m.columns && (y & m.rows) != 0 ? m.rows : 0;
        for (std::uint32_t x = 0; x < format.width; ++x) {
            const std::uint32_t c = (c0 + x) % m.columns;
            // The threshold is (entry + 1/2) / levels of one output step, in the same fixed point
            // as scale. With two matrix levels and a shift of 22, entry 0 gives 1048576 and entry
            // 1 gives 3145728.
            const std::uint64_t t =
                ((std::uint64_t{1} << shift) / 2 + (std::uint64_t{1} << shift) * m.entries[r * m.columns + c]) /
                m.levels;
            const std::uint64_t q = (scale * image.Get(band, x, y) + t) >> shift;
            out[y][x] = static_cast<double>(std::min<std::uint64_t>(q, outLevels - 1));
        }
    }
    return out;
}

// The sequence is taken by reference, so pictures made one after another continue the same run of
// numbers. Values stay below the level count, as the models expect.
bench::Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, Sequence& random)
{
    bench::Image image = bench::MakeImage(width, height, levels, bands);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image.Set(b, x, y, random.Below(levels));
    return image;
}

// Compares as many lines and pixels as the model holds. ASSERT_EQ leaves this helper at the first
// difference, which keeps the log short, but the calling test carries on after it.
void ExpectBand(const Outcome& outcome, int band, const std::vector<std::vector<double>>& model)
{
    for (std::uint32_t y = 0; y < model.size(); ++y)
        for (std::uint32_t x = 0; x < model[y].size(); ++x)
            ASSERT_EQ(Value(outcome.output, band, x, y), model[y][x]) << "band " << band << " at " << x << "," << y;
}

TEST_F(DitherElement, TheSixteenBySixteenMatrixRepeatsTheEightByEightOneAndIsAPermutation)
{
    const XieDitherMatrix& m16 = XieDitherMatrixOfOrder(8);
    const XieDitherMatrix& m8 = XieDitherMatrixOfOrder(6);
    ASSERT_EQ(m16.rows, 16u);
    ASSERT_EQ(m16.columns, 16u);
    std::set<int> seen;
    for (std::uint32_t i = 0; i < 8; ++i)
        for (std::uint32_t j = 0; j < 8; ++j) {
            // Each entry of the small matrix spreads over a two by two cell of the large one. The
            // fourth place of the cell, row 2i and column 2j + 1, is not compared here and is
            // covered by the check that all 256 values differ.
            const int m = m8.entries[i * 8 + j];
            EXPECT_EQ(m16.entries[(2 * i) * 16 + 2 * j], m);
            EXPECT_EQ(m16.entries[(2 * i + 1) * 16 + 2 * j], m + 128);
            EXPECT_EQ(m16.entries[(2 * i + 1) * 16 + 2 * j + 1], m + 64);
        }
    for (std::uint32_t i = 0; i < 256; ++i)
        seen.insert(m16.entries[i]);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.rbegin(), 255);
    // This compares addresses, not contents: these orders must return the very same table as order
    // 8.
    for (std::uint8_t order : {0, 9, 200})
        EXPECT_EQ(XieDitherMatrixOfOrder(order).entries, m16.entries);
    // The distinct thresholds must number exactly m.levels and end at m.levels - 1, since
    // OrderedModel divides by m.levels and relies on each threshold staying below one full step.
    for (std::uint8_t order = 1; order <= 7; ++order) {
        const XieDitherMatrix& m = XieDitherMatrixOfOrder(order);
        std::set<int> levels(m.entries, m.entries + m.rows * m.columns);
        EXPECT_EQ(levels.size(), m.levels) << int{order};
        EXPECT_EQ(*levels.rbegin(), static_cast<int>(m.levels) - 1) << int{order};
    }
}

TEST_F(DitherElement, EqualLevelsCopyTheBandByEitherTechnique)
{
    Sequence random(1);
    const bench::Image image = Random(7, 3, 200, 1, random);
    for (std::uint16_t technique : {ErrorDiffusion, Ordered}) {
        const Outcome outcome = RunElement(DitherBytes(technique, 200), {image}, 2);
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        // The whole buffer is compared, so the padding at the end of each line counts too: 7 byte
        // pixels occupy 8 bytes.
        EXPECT_EQ(outcome.output.data[0], image.data[0]) << technique;
    }
}

TEST_F(DitherElement, OrdersZeroEightAndNineUseTheSixteenBySixteenMatrix)
{
    Sequence random(2);
    // A width of 33 is two matrix widths and one pixel, and a height of 17 is one matrix height
    // and one line, so the pattern has to wrap in both directions.
    const bench::Image image = Random(33, 17, 256, 1, random);
    const auto model = OrderedModel(image, 0, 5, 8);
    for (std::uint8_t order : {0, 8, 9}) {
        SCOPED_TRACE(int{order});
        const Outcome outcome = RunElement(DitherBytes(Ordered, 5, order), {image}, 4);
        ASSERT_TRUE(outcome.ok);
        ExpectBand(outcome, 0, model);
    }
}

// Grey 128 scales to 128 * 16448 = 2105344, just over half of 4194304, so the higher of two
// thresholds lifts it to 1 and the lower does not, giving a checkerboard. White scales to 4194240,
// which is 64 short of a full step, and either threshold carries it over.
TEST_F(DitherElement, AByteRampToTwoLevelsWithOrderOne)
{
    bench::Image grey = bench::MakeImage(8, 4, 256);
    bench::Image white = bench::MakeImage(8, 4, 256);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            grey.Set(0, x, y, 128);
            white.Set(0, x, y, 255);
        }
    const Outcome mid = RunElement(DitherBytes(Ordered, 2, 1), {grey});
    ASSERT_TRUE(mid.ok);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Value(mid.output, 0, x, y), (x + y) % 2 == 0 ? 1 : 0) << x << "," << y;
    const Outcome top = RunElement(DitherBytes(Ordered, 2, 1), {white});
    ASSERT_TRUE(top.ok);
    for (std::uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(RowOf(top.output, 0, y), std::vector<double>(8, 1));
}

TEST_F(DitherElement, OrderFiveStartsLineFourAtColumnFour)
{
    // With every pixel at one value the output follows the thresholds: line 4 is line 0 moved
    // four columns on.
    bench::Image image = bench::MakeImage(8, 8, 256);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            image.Set(0, x, y, 100);
    const auto model = OrderedModel(image, 0, 2, 5);
    const Outcome outcome = RunElement(DitherBytes(Ordered, 2, 5), {image}, 3);
    ASSERT_TRUE(outcome.ok);
    ExpectBand(outcome, 0, model);
    // This check does not use the model, so a wrong column offset shared by the model and the
    // element would still show.
    for (std::uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(Value(outcome.output, 0, x, 4), Value(outcome.output, 0, (x + 4) % 8, 0)) << x;
}

TEST_F(DitherElement, ErrorDiffusionOfMidGreySetsAboutHalfAndOfBlackNone)
{
    bench::Image grey = bench::MakeImage(64, 64, 256);
    bench::Image black = bench::MakeImage(64, 64, 256);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            grey.Set(0, x, y, 128);
    const Outcome mid = RunElement(DitherBytes(ErrorDiffusion, 2), {grey}, 5);
    ASSERT_TRUE(mid.ok);
    int set = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            set += Value(mid.output, 0, x, y) != 0;
    // The exact share is 128/255 of 4096 pixels, about 2056. The tolerance of 64 leaves room for
    // error that falls off the edges of the picture.
    EXPECT_NEAR(set, 64 * 64 / 2, 64);
    ExpectBand(mid, 0, DiffusionModel(grey, 0, 2));
    // MakeImage leaves all pixels at zero. Zero plus half a step truncates to level 0 with no
    // error, so nothing can build up across the picture.
    const Outcome none = RunElement(DitherBytes(ErrorDiffusion, 2), {black}, 5);
    ASSERT_TRUE(none.ok);
    for (std::uint32_t y = 0; y < 64; ++y)
        EXPECT_EQ(RowOf(none.output, 0, y), std::vector<double>(64, 0));
}

TEST_F(DitherElement, TheBrightEndStaysAtTheTopLevel)
{
    // Pairs near the top into 256 levels: positive errors must not carry a pixel to 256, which
    // a byte would hold as 0.
    bench::Image image = bench::MakeImage(33, 9, 65536);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 33; ++x)
            image.Set(0, x, y, (x + y) % 2 == 0 ? 65535 : 65406);
    const Outcome outcome = RunElement(DitherBytes(ErrorDiffusion, 256), {image}, 2);
    ASSERT_TRUE(outcome.ok);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 33; ++x)
            ASSERT_GE(Value(outcome.output, 0, x, y), 254) << x << "," << y;
    ExpectBand(outcome, 0, DiffusionModel(image, 0, 256));
}

TEST_F(DitherElement, EveryClassPairWidthAndBandMaskFollowsTheModels)
{
    // The pairs cross input bands of bytes, pairs and quads with output bands of equal or narrower
    // class. 1000 to 999 has a step barely above one, and 70000 to 65537 keeps both sides in
    // quads.
    struct Case {
        std::uint32_t inLevels;
        std::uint32_t outLevels;
    } cases[] = {
        {256, 2},    {256, 7},      {200, 100},      {65536, 2},        {65536, 256},      {65536, 300},
        {1000, 999}, {1u << 24, 2}, {1u << 24, 256}, {1u << 24, 60000}, {1u << 24, 70000}, {70000, 65537},
    };
    const std::uint32_t widths[] = {1, 3, 5, 6, 7, 33};
    Sequence random(17);
    for (const Case& c : cases)
        for (std::uint32_t width : widths)
            for (std::uint16_t technique : {ErrorDiffusion, Ordered}) {
                // Height, order and mask are drawn in separate statements, which fixes the order
                // of the draws. Adding a case or a width shifts the draws of those after it.
                // Orders run from 0 to 9, so both ends that fall back to the large matrix can
                // occur.
                const std::uint32_t height = 1 + random.Below(5);
                const auto order = static_cast<std::uint8_t>(random.Below(10));
                const auto mask = static_cast<std::uint8_t>(1 + random.Below(7));
                SCOPED_TRACE(testing::Message()
                             << c.inLevels << " to " << c.outLevels << " levels, " << width << "x" << height
                             << ", technique " << technique << " order " << int{order} << " mask " << int{mask});
                // Three bands hold at most 16 bits each.
                const int bands = c.inLevels > 65536 ? 1 : 3;
                const bench::Image image = Random(width, height, c.inLevels, bands, random);
                const Outcome outcome =
                    RunElement(DitherBytes(technique, c.outLevels, order, mask, c.outLevels, c.outLevels), {image},
                               1 + random.Below(3));
                ASSERT_TRUE(outcome.ok) << int{outcome.error};
                for (int b = 0; b < bands; ++b) {
                    // A band whose mask bit is clear must come through byte for byte, with its
                    // input levels kept. With one band the mask may clear bit 0, and then the
                    // whole element is a copy.
                    if ((mask & (1u << b)) == 0) {
                        EXPECT_EQ(outcome.output.data[b], image.data[b]);
                        continue;
                    }
                    ExpectBand(outcome, b,
                               technique == Ordered ? OrderedModel(image, b, c.outLevels, order)
                                                    : DiffusionModel(image, b, c.outLevels));
                }
            }
}

}  // namespace
