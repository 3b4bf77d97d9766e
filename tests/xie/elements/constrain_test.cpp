/*
 * Runs the Constrain element over small images and checks its two techniques, hard clipping and
 * clip-scaling, against tables of expected values and a linear model. HardClipElement and
 * ClipScaleElement lay out the element's bytes, RunElement or an ElementBench feeds them an image,
 * and RowOf or Value reads the result back. Input levels of 0 stand for floats. The tests share no
 * data of their own, but an ElementBench holds the kit's state while it lives, so one has to end
 * before the next is built.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/xie/elements/element_test_support.h"

namespace {

using namespace xieneigh;

using ConstrainElement = ElementTest;

constexpr std::uint16_t ClipScale = 2;
constexpr std::uint16_t HardClip = 4;

// One linear map: input low goes to a and input high to b. Either pair may run downward, and
// reversing one of them inverts the map; low and high must differ for a slope to exist.
struct Interval {
    float low = 0;
    float high = 1;
    std::uint32_t a = 0;
    std::uint32_t b = 1;
};

std::vector<std::uint8_t> HardClipElement(std::uint32_t levels0, std::uint32_t levels1 = 0, std::uint32_t levels2 = 0)
{
    return bench::Bytes(24)
        .U16(0, 15)
        .U16(4, 1)
        .U32(8, levels0)
        .U32(12, levels1)
        .U32(16, levels2)
        .U16(20, HardClip)
        .Take();
}

// Repeats one interval for three bands as four runs of three values: low from 24, high from 36, a
// from 48 and b from 60. The level count is written for the first band alone, so this serves
// single-band images.
std::vector<std::uint8_t> ClipScaleElement(std::uint32_t levels, const Interval& i)
{
    bench::Bytes e(72);
    e.U16(0, 15).U16(4, 1).U32(8, levels).U16(20, ClipScale).U16(22, 12);
    for (int n = 0; n < 3; ++n) {
        e.F32(24 + 4 * n, i.low).F32(36 + 4 * n, i.high);
        e.U32(48 + 4 * n, i.a).U32(60 + 4 * n, i.b);
    }
    return e.Take();
}

using Values = std::vector<double>;

TEST_F(ConstrainElement, HardClipFollowsTheClassesEdgeCases)
{
    // NaN has to come out as 0 at 256 levels but as 1 at two levels, so the table holds it under
    // both.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // in and out pair up by position. A value above outLevels - 1 becomes that top level, so 100
    // levels turn 200 into 99; floats lose their fraction toward zero, 2.9 giving 2, and negative
    // ones give 0.
    struct Case {
        const char* what;
        std::uint32_t inLevels;
        std::uint32_t outLevels;
        Values in;
        Values out;
    } cases[] = {
        {"byte 256 to 100 levels", 256, 100, {0, 50, 99, 100, 200, 255}, {0, 50, 99, 99, 99, 99}},
        {"byte 256 to 256 levels", 256, 256, {0, 7, 255}, {0, 7, 255}},
        {"floats to 256 levels", 0, 256, {-3.7, 2.9, 300.0, 254.99, -0.0, nan}, {0, 2, 255, 254, 0, 0}},
        {"byte to 2 levels", 256, 2, {0, 1, 2, 255}, {0, 1, 1, 1}},
        {"floats to 2 levels", 0, 2, {0.99, 1.0, -5, 7, nan}, {0, 1, 0, 1, 1}},
        {"pair to byte", 65536, 256, {0, 255, 256, 65535}, {0, 255, 255, 255}},
        {"quad to pair", 1u << 24, 1000, {999, 1000, 4294967295.0}, {999, 999, 999}},
        {"byte to quad", 256, 100000, {0, 255}, {0, 255}},
        {"bit to byte", 2, 256, {0, 1, 1, 0}, {0, 1, 1, 0}},
        {"bit to bit", 2, 2, {1, 0, 1}, {1, 0, 1}},
        {"floats to a pair of 1000 levels", 0, 1000, {999.5, 1e30, -1e30}, {999, 999, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = RunElement(HardClipElement(c.outLevels), {Row(c.inLevels, c.in)});
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        EXPECT_EQ(RowOf(outcome.output), c.out);
    }
}

TEST_F(ConstrainElement, HardClipPassesStripsOnWhenEveryLevelFits)
{
    // 100 levels into 256: the strips go on as they are, values beyond the levels included.
    bench::Image image = bench::MakeImage(33, 7, 100);
    Sequence values(3);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 33; ++x)
            image.Set(0, x, y, values.Below(100));
    // 250 lies outside the 100 declared levels but fits a byte, so it shows that nothing is cut to
    // 99 on the way.
    image.Set(0, 5, 5, 250);
    {
        bench::ElementBench flo;
        flo.Source(image, 3);
        flo.Element(HardClipElement(256));
        ASSERT_TRUE(flo.Run());
        EXPECT_EQ(flo.Output().data[0], image.data[0]);
        // Equal bytes alone could come from a copy; this tells a strip passed on from a copied
        // one.
        EXPECT_TRUE(flo.SinkSawOnlySourceBuffers());
    }
    // 256 levels into 256 runs the clipping routine, which writes strips of its own. (One bench
    // at a time: each takes the kit's state while it lives.)
    bench::ElementBench full;
    full.Source(bench::MakeImage(33, 7, 256), 3);
    full.Element(HardClipElement(256));
    ASSERT_TRUE(full.Run());
    EXPECT_FALSE(full.SinkSawOnlySourceBuffers());
}

TEST_F(ConstrainElement, HardClipOfThreeBandsUsesEachBandsLevels)
{
    bench::Image image = bench::MakeImage(3, 2, 256, 3);
    // The pixels are 0, 1, 100, 101, 200 and 201: zero and nonzero for the bit band, both sides of
    // 149 for the second, and all within the third band's 255.
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t x = 0; x < 3; ++x)
            for (std::uint32_t y = 0; y < 2; ++y)
                image.Set(b, x, y, 100 * x + y);
    const auto outcome = RunElement(HardClipElement(2, 150, 256), {image}, 1);
    ASSERT_TRUE(outcome.ok);
    ASSERT_EQ(outcome.output.bands, 3);
    EXPECT_EQ(outcome.output.formats[0].dataClass, XieBitClass);
    for (std::uint32_t x = 0; x < 3; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) {
            const double p = 100 * x + y;
            EXPECT_EQ(Value(outcome.output, 0, x, y), p != 0 ? 1 : 0);
            EXPECT_EQ(Value(outcome.output, 1, x, y), std::min(p, 149.0));
            EXPECT_EQ(Value(outcome.output, 2, x, y), p);
        }
}

TEST_F(ConstrainElement, ClipScaleFollowsTheIntervalsEdgeCases)
{
    // For byte to pair, 15 lies halfway from 10 to 20 and so gives 500. Floats to bits leave the
    // lower bound's bit only above the middle, so 0.5 falls with the lower bound whichever way the
    // interval runs.
    struct Case {
        const char* what;
        std::uint32_t inLevels;
        std::uint32_t outLevels;
        Interval interval;
        Values in;
        Values out;
    } cases[] = {
        {"byte identity", 256, 256, {0, 255, 0, 255}, {0, 1, 128, 254, 255}, {0, 1, 128, 254, 255}},
        {"byte inverted by the input interval", 256, 256, {255, 0, 0, 255}, {0, 1, 200, 255}, {255, 254, 55, 0}},
        {"byte to pair", 256, 1001, {10, 20, 0, 1000}, {0, 10, 15, 19, 20, 255}, {0, 0, 500, 900, 1000, 1000}},
        {"bit complement", 2, 2, {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}},
        {"bit to byte", 2, 256, {0, 1, 10, 200}, {0, 1}, {10, 200}},
        {"floats to bytes", 0, 256, {0, 1, 0, 255}, {0.5, -1, 2, 0, 1}, {127, 0, 255, 0, 255}},
        // An output interval running downward maps downward.
        {"byte inverted by the output interval", 256, 256, {0, 255, 255, 0}, {0, 1, 200, 255}, {255, 254, 55, 0}},
        {"floats inverted by the output interval", 0, 256, {0, 1, 255, 0}, {-1, 0.5, 2}, {255, 127, 0}},
        {"bytes to bits by the middle", 256, 2, {0, 255, 0, 1}, {0, 127, 128, 255}, {0, 0, 1, 1}},
        {"bytes to bits, polarity of the output interval", 256, 2, {0, 255, 1, 0}, {0, 127, 128, 255}, {1, 1, 0, 0}},
        {"floats to bits by the middle", 0, 2, {0, 1, 0, 1}, {0.5, 0.51, -3}, {0, 1, 0}},
        {"floats to bits, interval running down", 0, 2, {1, 0, 0, 1}, {0.5, 0.51, -3}, {1, 0, 1}},
        // Bounds outside a byte's range keep the linear map for every byte.
        {"bounds beyond the bytes", 256, 256, {-255, 510, 0, 255}, {0, 255}, {85, 170}},
        {"a wide quad keeps its slope",
         1u << 24,
         1u << 20,
         {0, 4294967295.0f, 0, (1u << 20) - 1},
         {0, 2147483648.0, 4294967295.0},
         {0, 524288, 1048575}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = RunElement(ClipScaleElement(c.outLevels, c.interval), {Row(c.inLevels, c.in)});
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        EXPECT_EQ(RowOf(outcome.output), c.out);
    }
}

TEST_F(ConstrainElement, ClipScaleOfBoundsTooCloseForASlopeStaysWithinTheOutput)
{
    // No pixel lies strictly between bounds this close: each becomes A or B.
    const std::uint32_t top = (1u << 24) - 1;
    // In single precision the two bounds are neighbouring values near 100, so the inputs 0, 99,
    // 100 and 101 all fall on or outside them.
    const Interval close{100.0f, 100.00001f, 7, top};
    const auto pairs = RunElement(ClipScaleElement(top + 1, close), {Row(65536, {0, 99, 100, 101})});
    ASSERT_TRUE(pairs.ok);
    for (double v : RowOf(pairs.output))
        EXPECT_TRUE(v == 7 || v == top) << v;
    // An infinite single-precision scale: results stay within the output interval.
    const Interval tiny{0.0f, 1e-30f, 0, top};
    const auto floats = RunElement(ClipScaleElement(top + 1, tiny), {Row(0, {0, 5e-31, 1e-30, -1})});
    ASSERT_TRUE(floats.ok);
    for (double v : RowOf(floats.output))
        EXPECT_TRUE(v >= 0 && v <= top) << v;
}

// Works out the expected output in double precision. Bounds are tested first, so a pixel at or
// beyond one takes a or b exactly, and the division is left for values strictly between, where
// high - low cannot be zero. With 10..20 to 0..1000, 15 gives 0 + 5 * 1000 / 10 = 500.
double Model(double v, const Interval& i, bool floatInput)
{
    const double low = i.low;
    const double high = i.high;
    const double a = i.a;
    const double b = i.b;
    const bool rising = high > low;
    double q;
    if (rising ? v >= high : v <= high)
        q = b;
    else if (rising ? v <= low : v >= low)
        q = a;
    else {
        const double mapped = a + (v - low) * (b - a) / (high - low);
        // Integer input rounds to the nearest level and float input truncates: 127.5 gives 128 for
        // the first and 127 for the second.
        q = floatInput ? std::trunc(mapped) : std::floor(mapped + 0.5);
    }
    return std::clamp(q, std::min(a, b), std::max(a, b));
}

TEST_F(ConstrainElement, ClipScaleOfEveryClassIntoEveryConstrainedClassFollowsTheLinearMap)
{
    // top bounds the random values, not levels: quads reach 4294967295 although levels says 1 <<
    // 24, and 1.999 lets floor produce both 0 and 1 for bits.
    struct In {
        std::uint8_t dataClass;
        std::uint32_t levels;
        double top;
    } ins[] = {{XieBitClass, 2, 1.999},
               {XieByteClass, 256, 255},
               {XiePairClass, 65536, 65535},
               {XieQuadClass, 1u << 24, 4294967295.0},
               {XieFloatClass, 0, 1e6}};
    const std::uint32_t outs[] = {2, 256, 200, 65536, 3000, 65537, 1u << 24};
    Sequence random(11);
    for (const In& in : ins) {
        for (std::uint32_t levels : outs) {
            for (int trial = 0; trial < 6; ++trial) {
                Interval i;
                const bool floatInput = in.dataClass == XieFloatClass;
                // Bounds are drawn from a range wider than the pixels', so some lie outside it.
                // Rounding can make the two equal, which is likely for bits, and equal bounds
                // define no slope, hence the redraw.
                do {
                    i.low = static_cast<float>(random.Between(-0.2, 1.2) * in.top);
                    i.high = static_cast<float>(random.Between(-0.2, 1.2) * in.top);
                    if (!floatInput) {
                        i.low = std::round(i.low);
                        i.high = std::round(i.high);
                    }
                } while (i.low == i.high);
                i.a = random.Below(levels);
                i.b = random.Below(levels);
                SCOPED_TRACE(testing::Message() << "class " << int{in.dataClass} << " levels " << levels << " ["
                                                << i.low << ", " << i.high << "] to [" << i.a << ", " << i.b << "]");
                bench::Image image = bench::MakeImage(33, 4, in.levels);
                for (std::uint32_t y = 0; y < 4; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        double v = random.Between(0, in.top);
                        if (!floatInput)
                            v = std::floor(v);
                        Put(image, 0, x, y, v);
                    }
                const auto outcome = RunElement(ClipScaleElement(levels, i), {image}, 1);
                ASSERT_TRUE(outcome.ok) << int{outcome.error};
                // Single-precision scaling of floats is good to about 2^-21 of the output.
                const double tolerance = floatInput ? 1 + std::max(i.a, i.b) / 2097152.0 : 1;
                for (std::uint32_t y = 0; y < 4; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        const double v = Value(image, 0, x, y);
                        const double got = Value(outcome.output, 0, x, y);
                        ASSERT_GE(got, std::min(i.a, i.b)) << v;
                        ASSERT_LE(got, std::max(i.a, i.b)) << v;
                        // For two levels a tolerance of 1 would accept either bit, so the range
                        // check above is what counts there.
                        if (levels > 2) {
                            ASSERT_LE(std::fabs(got - Model(v, i, floatInput)), tolerance) << v;
                        }
                    }
            }
        }
    }
}

TEST_F(ConstrainElement, TechniquesOtherThanTheTwoFailAtSelection)
{
    // 3 is neither ClipScale (2) nor HardClip (4). The test asks for a failed run and a nonzero
    // error without tying itself to one error code.
    const auto outcome =
        RunElement(bench::Bytes(24).U16(0, 15).U16(4, 1).U32(8, 256).U16(20, 3).Take(), {Row(256, {1})});
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error, 0);
}

}  // namespace
