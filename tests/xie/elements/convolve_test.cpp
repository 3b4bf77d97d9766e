// Convolve against a per-pixel model of the weighted neighbourhood sum: rows outside the image
// read the constant at the band's precision, columns outside it the constant itself; the sum
// is rounded to single precision and, for integer classes, held in 0 .. levels - 1 and
// truncated.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_test_support.h"

namespace {

using namespace xieneigh;

using ConvolveElement = ElementTest;

// A k by k kernel with weights in row order, so row 1, column 2 of a 3 by 3 kernel is weights[5].
// k is odd throughout, which makes k / 2 the centre, and weights must hold k * k entries because
// At does no range check.
struct Kernel {
    std::uint32_t k = 3;
    std::vector<float> weights;  // row by row

    float At(std::uint32_t row, std::uint32_t column) const { return weights[row * k + column]; }
};

Kernel Ones(std::uint32_t k)
{
    return Kernel{k, std::vector<float>(std::size_t{k} * k, 1.0f)};
}

Kernel Identity(std::uint32_t k)
{
    Kernel kernel{k, std::vector<float>(std::size_t{k} * k, 0.0f)};
    // Row and column k / 2 meet at the centre, index 12 of 25 for k = 5.
    kernel.weights[(k / 2) * k + k / 2] = 1.0f;
    return kernel;
}

// The weights start at offset 24 and the three constants follow them directly, so their place
// moves with k: a 3 by 3 kernel puts them at 60 and makes 72 bytes. k is stored in one byte, so
// 255 is the widest kernel; bit b of mask selects band b.
std::vector<std::uint8_t> ConvolveElementBytes(const Kernel& kernel, const float constants[3], std::uint8_t mask = 7,
                                               std::uint16_t domain = 0, std::int32_t dx = 0, std::int32_t dy = 0)
{
    const int at = 24 + 4 * static_cast<int>(kernel.weights.size());
    bench::Bytes e(at + 12);
    e.U16(0, 20).U16(4, 1).I32(8, dx).I32(12, dy).U16(16, domain);
    e.U8(18, mask).U8(19, static_cast<std::uint8_t>(kernel.k)).U16(20, 2).U16(22, 3);
    for (std::size_t i = 0; i < kernel.weights.size(); ++i)
        e.F32(24 + 4 * static_cast<int>(i), kernel.weights[i]);
    for (int b = 0; b < 3; ++b)
        e.F32(at + 4 * b, constants[b]);
    return e.Take();
}

// The model of one band.
double Model(const bench::Image& image, int band, const Kernel& kernel, float constant, std::uint32_t x,
             std::uint32_t y)
{
    const XieBandFormat& format = image.formats[band];
    const bool isFloat = format.dataClass == XieFloatClass;
    const double top = isFloat ? 0 : format.levels - 1.0;
    // Integer bands hold this constant as a pixel: 2.7 becomes 2, -5 becomes 0, and 1000 at 256
    // levels becomes 255. Float bands keep it as it is.
    const double rowConstant = isFloat ? constant : std::clamp(std::trunc(double{constant}), 0.0, top);
    const std::int64_t h = kernel.k / 2;
    double sum = 0;
    for (std::uint32_t j = 0; j < kernel.k; ++j)
        for (std::uint32_t c = 0; c < kernel.k; ++c) {
            // Signed 64-bit coordinates let the window run off the top and left: x = 0 with k = 3
            // starts at -1, which unsigned arithmetic would turn into a huge column.
            const std::int64_t xx = std::int64_t{x} + c - h;
            const std::int64_t yy = std::int64_t{y} + j - h;
            double p;
            // Columns are tested before rows, so a corner position outside both reads the exact
            // constant, not the truncated one.
            if (xx < 0 || xx >= format.width)
                p = constant;
            else if (yy < 0 || yy >= format.height)
                p = rowConstant;
            else
                p = Value(image, band, static_cast<std::uint32_t>(xx), static_cast<std::uint32_t>(yy));
            sum += static_cast<double>(kernel.At(j, c)) * p;
        }
    // The sum is gathered in double and rounded once to float before clamping and truncation;
    // ExpectModel compares exactly, so this order matters when a sum lies next to a whole number.
    const auto single = static_cast<float>(sum);
    if (isFloat)
        return single;
    // Written as a negation so that NaN, for which >= is false, gives 0 along with the negative
    // sums.
    if (!(single >= 0))
        return 0;
    return std::trunc(std::min(static_cast<double>(single), top));
}

bench::Image Filled(std::uint32_t width, std::uint32_t height, std::uint32_t levels, double value, int bands = 1)
{
    bench::Image image = bench::MakeImage(width, height, levels, bands);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                Put(image, b, x, y, value);
    return image;
}

// Compares without tolerance; a band the mask leaves out must keep its source pixels. The ASSERTs
// return from this helper alone, so a caller looping over cases goes on to the next one.
void ExpectModel(const Outcome& outcome, const bench::Image& image, const Kernel& kernel, const float constants[3],
                 std::uint8_t mask = 7)
{
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    ASSERT_EQ(outcome.output.bands, image.bands);
    for (int b = 0; b < image.bands; ++b)
        for (std::uint32_t y = 0; y < image.formats[b].height; ++y)
            for (std::uint32_t x = 0; x < image.formats[b].width; ++x) {
                const double expected = (mask & (1u << b)) != 0 ? Model(image, b, kernel, constants[b], x, y)
                                                                : Value(image, b, x, y);
                ASSERT_EQ(Value(outcome.output, b, x, y), expected) << "band " << b << " at " << x << "," << y;
            }
}

TEST_F(ConvolveElement, OnesOverAConstantImageCountTheNeighboursInside)
{
    // With the constant equal to the pixels, edges look like the middle: 9 * 10 = 90 everywhere,
    // which 50 levels then hold at 49. A zero constant counts the neighbours inside instead, 4 at
    // a corner for 40, 6 along an edge for 60 and 9 within for 90.
    const float ten[3] = {10, 10, 10};
    const float zero[3] = {0, 0, 0};
    const bench::Image tens = Filled(5, 4, 256, 10);
    const Outcome full = RunElement(ConvolveElementBytes(Ones(3), ten), {tens}, 1);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(RowOf(full.output, 0, 0), std::vector<double>(5, 90));
    EXPECT_EQ(RowOf(full.output, 0, 2), std::vector<double>(5, 90));

    const Outcome clamped = RunElement(ConvolveElementBytes(Ones(3), ten), {Filled(5, 4, 50, 10)}, 2);
    ASSERT_TRUE(clamped.ok);
    EXPECT_EQ(RowOf(clamped.output, 0, 1), std::vector<double>(5, 49));

    const Outcome edges = RunElement(ConvolveElementBytes(Ones(3), zero), {tens}, 3);
    ASSERT_TRUE(edges.ok);
    EXPECT_EQ(RowOf(edges.output, 0, 0), (std::vector<double>{40, 60, 60, 60, 40}));
    EXPECT_EQ(RowOf(edges.output, 0, 1), (std::vector<double>{60, 90, 90, 90, 60}));
    EXPECT_EQ(RowOf(edges.output, 0, 3), (std::vector<double>{40, 60, 60, 60, 40}));
}

TEST_F(ConvolveElement, TheIdentityKernelReproducesTheImageForAnyConstant)
{
    Sequence random(5);
    bench::Image image = bench::MakeImage(33, 7, 65536, 3);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < 7; ++y)
            for (std::uint32_t x = 0; x < 33; ++x)
                image.Set(b, x, y, random.Below(65536));
    // Zero weights must cancel constants that no pixel of 65536 levels could hold. The pixels stay
    // below 2^24, so single precision carries them unchanged and the buffers can be compared
    // whole.
    const float constants[3] = {-5, 1e9f, 77.5f};
    const Outcome outcome = RunElement(ConvolveElementBytes(Identity(5), constants), {image}, 2);
    ASSERT_TRUE(outcome.ok);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(outcome.output.data[b], image.data[b]) << b;
}

TEST_F(ConvolveElement, AFiveByFiveKernelNearTheLeftEdgeWeighsTheConstantByTheOuterColumnOnly)
{
    Kernel kernel{5, std::vector<float>(25, 1.0f)};
    for (std::uint32_t j = 0; j < 5; ++j)
        kernel.weights[j * 5] = 3.0f;  // the outermost left column
    const float constants[3] = {2, 0, 0};
    const bench::Image zeros = Filled(9, 9, 256, 0);
    const Outcome outcome = RunElement(ConvolveElementBytes(kernel, constants), {zeros}, 4);
    ASSERT_TRUE(outcome.ok);
    // At x = 1 only column 0 lies left of the image: 5 rows x 3 x 2 (rows above and below are
    // inside for y = 4).
    EXPECT_EQ(Value(outcome.output, 0, 1, 4), 30);
    // At x = 4 the window covers columns 2 to 6, all inside the image, so the constant has no
    // part.
    EXPECT_EQ(Value(outcome.output, 0, 4, 4), 0);
}

TEST_F(ConvolveElement, NegativeSumsGiveZeroAndFractionalConstantsSplitByEdge)
{
    const float none[3] = {0, 0, 0};
    Kernel negative = Ones(3);
    for (float& w : negative.weights)
        w = -1.0f;
    const Outcome below = RunElement(ConvolveElementBytes(negative, none), {Filled(4, 3, 256, 9)});
    ASSERT_TRUE(below.ok);
    // The sums are -81 in the middle and -54 at the ends; both must clamp to 0, not wrap to a
    // large level.
    EXPECT_EQ(RowOf(below.output, 0, 1), std::vector<double>(4, 0));

    // Rows above and below read the constant truncated (2), columns left and right exactly (2.7).
    const float fraction[3] = {2.7f, 0, 0};
    // One nonzero weight picks a single neighbour: up reads the pixel above, left the one before
    // it times 100. The factor makes the fraction visible, since 100 * 2.7 is 270 while a
    // truncated 2 would give 200.
    Kernel up{3, {0, 1, 0, 0, 0, 0, 0, 0, 0}};
    Kernel left{3, {0, 0, 0, 100, 0, 0, 0, 0, 0}};
    const bench::Image image = Filled(3, 3, 256, 50);
    const Outcome rows = RunElement(ConvolveElementBytes(up, fraction), {image});
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(RowOf(rows.output, 0, 0), std::vector<double>(3, 2));
    const Outcome columns = RunElement(ConvolveElementBytes(left, fraction), {image});
    ASSERT_TRUE(columns.ok);
    EXPECT_EQ(Value(columns.output, 0, 0, 1), 255);  // 270 clamped
    // 1024 levels leave room for 270, so the exact column constant shows without the clamp; at x =
    // 1 the left neighbour is a zero pixel.
    const bench::Image small = Filled(3, 3, 1024, 0);
    const Outcome exact = RunElement(ConvolveElementBytes(left, fraction), {small});
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(Value(exact.output, 0, 0, 1), 270);
    EXPECT_EQ(Value(exact.output, 0, 1, 1), 0);
}

TEST_F(ConvolveElement, KernelsWiderThanTheImageFollowTheModel)
{
    // A 255 kernel over a 3x2 image covers it with 6 of its 65025 weights and reads the constant
    // for the rest. k = 1 is the other extreme and never reaches outside.
    struct Case {
        std::uint32_t k;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t linesPerStrip;
    } cases[] = {
        {1, 1, 1, 1}, {1, 7, 3, 2}, {3, 1, 1, 1},   {3, 2, 2, 1},   {3, 1, 5, 2},  {5, 3, 2, 1},
        {5, 2, 7, 3}, {5, 1, 1, 1}, {255, 3, 2, 1}, {255, 1, 1, 1}, {7, 33, 3, 1},
    };
    Sequence random(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " image " << c.width << "x" << c.height);
        Kernel kernel{c.k, {}};
        for (std::uint32_t i = 0; i < c.k * c.k; ++i)
            kernel.weights.push_back(static_cast<float>(random.Between(-0.05, 0.1)));
        bench::Image image = bench::MakeImage(c.width, c.height, 256);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                image.Set(0, x, y, random.Below(256));
        const float constants[3] = {37.25f, 0, 0};
        const Outcome outcome = RunElement(ConvolveElementBytes(kernel, constants), {image}, c.linesPerStrip);
        ExpectModel(outcome, image, kernel, constants);
    }
}

TEST_F(ConvolveElement, EveryClassBandMaskAndStripSizeFollowsTheModel)
{
    const std::uint32_t levels[] = {256, 200, 65536, 1u << 24, 0};
    const std::uint32_t widths[] = {1, 3, 7, 33};
    const std::uint8_t masks[] = {7, 1, 6};
    Sequence random(21);
    for (std::uint32_t level : levels)
        for (std::uint32_t width : widths)
            for (std::uint8_t mask : masks) {
                const std::uint32_t height = 1 + random.Below(6);
                SCOPED_TRACE(testing::Message()
                             << "levels " << level << " " << width << "x" << height << " mask " << int{mask});
                const std::uint32_t k = 1 + 2 * random.Below(3);
                Kernel kernel{k, {}};
                for (std::uint32_t i = 0; i < k * k; ++i)
                    kernel.weights.push_back(static_cast<float>(random.Between(-0.3, 0.7)));
                // Level 0 makes float bands, which take negative pixels too; integer pixels stay
                // below 2^20 even for the largest level count, well inside what single precision
                // holds exactly.
                bench::Image image = bench::MakeImage(width, height, level, 3);
                for (int b = 0; b < 3; ++b)
                    for (std::uint32_t y = 0; y < height; ++y)
                        for (std::uint32_t x = 0; x < width; ++x)
                            Put(image, b, x, y,
                                level == 0 ? random.Between(-100, 100) : random.Below(std::min(level, 1u << 20)));
                // The last constant exceeds what 256 levels hold, so rows outside read 255 while
                // columns outside read 1000; 0.5 likewise splits into 0 and 0.5 in the integer
                // classes.
                const float constants[3] = {static_cast<float>(random.Between(-10, 300)), 0.5f, 1000.0f};
                const Outcome outcome =
                    RunElement(ConvolveElementBytes(kernel, constants, mask), {image}, 1 + random.Below(4));
                ExpectModel(outcome, image, kernel, constants, mask);
            }
}

TEST_F(ConvolveElement, PixelsOutsideADomainKeepTheirSourceValues)
{
    Sequence random(61);
    bench::Image image = bench::MakeImage(33, 6, 256, 3);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < 6; ++y)
            for (std::uint32_t x = 0; x < 33; ++x)
                image.Set(b, x, y, random.Below(256));
    // The weights add up to 1.7, so bright areas also reach the clamp: a flat 200 would sum to 340
    // and give 255.
    Kernel kernel{3, {0.1f, 0.2f, 0.1f, 0.2f, 0.5f, 0.2f, 0.1f, 0.2f, 0.1f}};
    const float constants[3] = {9, 0, 200};
    for (const bench::Domain& domain : bench::DomainTable()) {
        SCOPED_TRACE(testing::Message() << "domain kind " << domain.kind << " at " << domain.x << "," << domain.y);
        bench::ElementBench flo;
        flo.Source(image, 2);
        // The domain has to join the flo before the element, whose bytes carry the number AddTo
        // returns.
        const std::uint16_t d = domain.AddTo(flo);
        flo.Element(ConvolveElementBytes(kernel, constants, 5, d, domain.x, domain.y));
        ASSERT_TRUE(flo.Run()) << int{flo.Error()};
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < 6; ++y)
                for (std::uint32_t x = 0; x < 33; ++x) {
                    // Mask 5 selects bands 0 and 2, so band 1 keeps its source even inside the
                    // domain. The domain limits which pixels change, not which are read: the model
                    // still takes neighbours from outside it.
                    const double expected = b != 1 && domain.Inside(x, y) ? Model(image, b, kernel, constants[b], x, y)
                                                                          : image.Get(b, x, y);
                    ASSERT_EQ(Value(flo.Output(), b, x, y), expected) << b << " " << x << "," << y;
                }
    }
}

}  // namespace
