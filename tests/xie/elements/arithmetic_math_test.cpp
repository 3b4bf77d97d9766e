// Arithmetic and Math against a per-pixel model with the elements' rounding points: integer
// results of real operations go through fit() (single precision, held in the levels, the
// nearest level), float results are computed in extended precision and stored as singles.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// The value is narrowed to a single first, so the compare and the cut see what the element would
// see. The final cast truncates; callers add 0.5 beforehand to get the nearest level. With 256
// levels, 148.9 gives 148, while 300 or infinity becomes 255.5 and then 255.
std::uint32_t Fit(long double v, std::uint32_t levels)
{
    const float f = static_cast<float>(v);
    // NaN needs its own test: it compares false with both bounds, and casting it to an integer is
    // undefined.
    if (std::isnan(f) || f < 0)
        return 0;
    // Held in double because a single can't represent the bound for 2^24 levels: 16777215.5 would
    // round up to 16777216, one past the top level.
    const double top = levels - 0.5;
    return static_cast<std::uint32_t>(f > top ? top : f);
}

// The constant as a level: nearest integer with halves going up, held in 0 to levels - 1. With 256
// levels 37.3 becomes 37 and 255.7 becomes 256, then 255; with 100 levels 2.5 becomes 3.
std::uint32_t Constant(double value, std::uint32_t levels)
{
    // Written as a negated test so that NaN gives 0 along with zero and negative constants.
    if (!(value > 0))
        return 0;
    const double nearest = std::floor(value + 0.5);
    // The bound is checked before the cast, so a constant too large for 32 bits is not converted
    // out of range.
    return nearest >= levels - 1.0 ? levels - 1 : static_cast<std::uint32_t>(nearest);
}

// The smallest power of two that holds the levels, and at least 2: 1 gives 2, 100 gives 128, 256
// stays 256. Tests mask pixels with size - 1, which works only for a power of two.
std::uint64_t TableSize(std::uint32_t levels)
{
    // 64 bits wide because above 2^31 levels a 32-bit size would shift to 0 and the loop would not
    // end.
    std::uint64_t size = 2;
    while (size < levels)
        size <<= 1;
    return size;
}

// The real function shared by the integer and float checks: 1 exp, 2 ln, 3 log base 2, 4 log base
// 10, 5 square, anything else square root. The logs in other bases are ln times 1/ln 2 or 1/ln 10.
// Results are neither rounded nor clamped here; callers do that.
long double MathOf(int function, long double p)
{
    switch (function) {
    case 1:
        // Above the cut the result is the largest finite single, not infinity. The cut lies below
        // the real overflow point: exp(87), about 6.1e37, would still fit, yet 87 already gives
        // the maximum.
        return p > 86.7228394L ? 3.4028234663852886e38L : std::exp(p);
    case 2:
        // Zero and negative input give 0 instead of minus infinity or NaN; the other two logs
        // follow the same rule.
        return p > 0 ? std::log(p) : 0;
    case 3:
        return p > 0 ? std::log(p) * 1.4426950408889634L : 0;
    case 4:
        return p > 0 ? std::log(p) * 0.4342944819032518L : 0;
    case 5:
        return p * p;
    default:
        // Testing the sign bit rather than p < 0 also catches -0.0, whose square root would be
        // -0.0. The result is then +0, a difference that SameFloat detects.
        return std::signbit(p) ? 0 : std::sqrt(p);
    }
}

// An integer band's result for value i below the levels.
std::uint32_t IntegerArithmetic(int op, std::uint32_t i, double constant, std::uint32_t levels)
{
    // Two forms of the constant are in use: k, rounded and clamped, for add, both subtracts,
    // minimum and maximum; c, the unrounded single, for multiply, both divides and gamma.
    const std::uint32_t k = Constant(constant, levels);
    float c = static_cast<float>(constant);
    // A zero divisor, -0.0 included, is replaced by 1 and leaves the pixel unchanged. Reversed
    // divide must keep its zero, hence the test on op.
    if (op == 5 && c == 0)
        c = 1;
    switch (op) {
    case 1:
        // Added in 64 bits so that a sum over very many levels can't wrap below the clamp. With
        // 256 levels, 250 + 37 = 287 gives 255.
        return std::min<std::uint64_t>(std::uint64_t{i} + k, levels - 1);
    case 2:
        return i > k ? i - k : 0;
    case 3:
        return k > i ? k - i : 0;
    case 4:
        // With 100 levels and constant 2.5, pixel 3 gives 7.5 + 0.5 = 8 and pixel 50 gives 125.5,
        // held at 99. A negative constant makes the product negative, which Fit turns into 0.
        return Fit(static_cast<long double>(i) * c + 0.5L, levels);
    case 5:
        return Fit(static_cast<long double>(i) / c + 0.5L, levels);
    case 6:
        // Pixel 0 yields the constant itself, rounded and fitted, in place of a division by zero.
        return Fit(i == 0 ? c + 0.5L : c / static_cast<long double>(i) + 0.5L, levels);
    case 7:
        return std::min(i, k);
    case 8:
        return std::max(i, k);
    default: {
        // Gamma works on the pixel scaled to 0..1 and scales back. With 100 levels and constant
        // 2.5, pixel 50 gives (50/99)^2.5 * 99, about 17.9, so 18. Constant 0 gives the top level,
        // since pow(x, 0) is 1.
        const float top = static_cast<float>(levels - 1);
        return Fit(static_cast<long double>(std::pow(double(i) / double(top), double(c))) * top + 0.5L, levels);
    }
    }
}

std::uint32_t IntegerMath(int function, std::uint32_t i, std::uint32_t levels)
{
    if (function >= 2 && function <= 4 && i == 0)
        return 0;
    // The half added here makes Fit's truncation round to nearest: exp(5) = 148.41 gives 148, and
    // the square root of 7, 2.65, gives 3.
    return Fit(MathOf(function, i) + 0.5L, levels);
}

// Operands are widened before the operation and the result narrowed once. Unlike the integer model
// there is no clamp to levels, and gamma is a plain power without scaling.
float FloatArithmetic(int op, float p, float c)
{
    const long double lp = p, lc = c;
    switch (op) {
    case 1:
        return static_cast<float>(lp + lc);
    case 2:
        return static_cast<float>(lp - lc);
    case 3:
        return static_cast<float>(lc - lp);
    case 4:
        return static_cast<float>(lp * lc);
    case 5:
        return static_cast<float>(lp / (c == 0 ? 1.0L : lc));
    case 6:
        // A pixel of 0 or -0.0 returns the constant, not an infinity.
        return p != 0 ? static_cast<float>(lc / lp) : c;
    case 7:
        // When both compare equal the pixel is returned, here and in the maximum below. That
        // matters for zeros: constant 0.0 against pixel -0.0 must give -0.0.
        return c < p ? c : p;
    case 8:
        return c <= p ? p : c;
    default:
        // A negative pixel raised to 2.5 is NaN, which SameFloat accepts as equal to another NaN.
        return static_cast<float>(std::pow(lp, lc));
    }
}

// Operands may be any 32-bit values, so they come in as 64 bits and the sum can't wrap before the
// clamp. Only the sum is held to the levels. Any op other than 1, 2, 3 and 7 is taken as maximum,
// so callers must pass just 1, 2, 3, 7 or 8.
std::uint32_t TwoSources(int op, std::uint64_t a, std::uint64_t b, std::uint32_t levels)
{
    switch (op) {
    case 1:
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, levels - 1));
    case 2:
        return static_cast<std::uint32_t>(a > b ? a - b : 0);
    case 3:
        return static_cast<std::uint32_t>(b > a ? b - a : 0);
    case 7:
        return static_cast<std::uint32_t>(std::min(a, b));
    default:
        return static_cast<std::uint32_t>(std::max(a, b));
    }
}

float FloatTwoSources(int op, float a, float b)
{
    switch (op) {
    case 1:
        return static_cast<float>(static_cast<long double>(a) + b);
    case 2:
        return static_cast<float>(static_cast<long double>(a) - b);
    case 3:
        return static_cast<float>(static_cast<long double>(b) - a);
    case 7:
        // Equal operands return the first source's value, here and in the maximum, which decides
        // the sign when 0.0 meets -0.0.
        return a > b ? b : a;
    default:
        return a >= b ? a : b;
    }
}

// Pixels drawn below `limit` (0: any 32-bit value), or floats of a spread of magnitudes.
Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t limit,
             std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    // The generator's sequence is fixed by the seed, so a failing pixel can be reproduced.
    std::mt19937 random(seed);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                if (levels == 0) {
                    // Zero levels marks a float band. The set covers both zeros, negatives for the
                    // logs and roots, and magnitudes past the exp cut; the factor of 1/3 to 7/3
                    // varies them further.
                    const float values[] = {0.0f, -0.0f, 1.5f, -2.25f, 100.0f, 1e-3f, 90.0f, -1e30f};
                    image.SetFloat(b, x, y, values[random() % 8] * static_cast<float>(random() % 7 + 1) / 3.0f);
                } else {
                    // A limit above the levels is allowed and produces pixels with no level of
                    // their own; 0 must be handled apart because it can't be a modulus.
                    image.Set(b, x, y, limit == 0 ? random() : random() % limit);
                }
            }
    return image;
}

// Compares bit patterns, so 0.0 and -0.0 differ, while any two NaNs match whatever their payload.
bool SameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
}

// The count is taken before the test body and compared after its locals are destroyed, so an
// allocation left behind by a run makes the test fail.
class ArithmeticMath : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

// The limit is handed to Random and may differ from the levels, which is how pixels beyond the
// levels are produced.
struct ConstantCase {
    std::uint32_t levels, limit;
    float constant;
};

TEST_F(ArithmeticMath, EveryOperatorWithAConstantOnEveryClass)
{
    const ConstantCase cases[] = {
        {256, 256, 37.3f},       {256, 256, 255.7f},  {256, 256, 0.0f},
        {256, 256, -4.0f},       {100, 256, 2.5f},  // pixels above the levels read 0 entries
        {1000, 0, 3.75f},        {65536, 0, 1234.5f}, {100000, 0, 0.4f},
        {1u << 24, 0, 77777.0f}, {1, 4, 2.0f},  // one level: gamma divides 0 by 0
    };
    for (const ConstantCase& c : cases)
        for (int op = 1; op <= 9; ++op) {
            SCOPED_TRACE(testing::Message() << "op " << op << " levels " << c.levels << " constant " << c.constant);
            Image source = Random(33, 3, c.levels == 1 ? 256 : c.levels, 1, c.limit, op);
            // A band of one level held in bytes: gamma's 0 / 0 must fit as 0.
            source.formats[0].levels = c.levels;
            ElementBench flo;
            const std::uint16_t s = flo.Source(source, 2);
            // Offset 4 names the source, 18 the operator, 19 the band mask and 20 the constant of
            // band 0. No second source is set at offset 6, which selects the constant form.
            flo.Element(Bytes(32)
                            .U16(0, 9)
                            .U16(4, s)
                            .U8(18, static_cast<std::uint8_t>(op))
                            .U8(19, 1)
                            .F32(20, c.constant)
                            .Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            const std::uint64_t size = TableSize(c.levels);
            for (std::uint32_t y = 0; y < 3; ++y)
                for (std::uint32_t x = 0; x < 33; ++x) {
                    // The model looks a pixel up in a power-of-two table. With 100 levels the mask
                    // is 127: pixel 200 becomes 72 and is computed normally, while pixel 110 stays
                    // 110, lies past the levels and reads 0.
                    const std::uint64_t index = source.Get(0, x, y) & (size - 1);
                    const std::uint32_t want =
                        index < c.levels
                            ? IntegerArithmetic(op, static_cast<std::uint32_t>(index), c.constant, c.levels)
                            : 0;
                    ASSERT_EQ(flo.Output().Get(0, x, y), want) << x << "," << y;
                }
        }
}

TEST_F(ArithmeticMath, TheEdgesOfTheConstantRule)
{
    // 255.7 acts as 255: subtract reversed gives 255 - p, maximum 255 everywhere.
    const Image source = Random(7, 2, 256, 1, 256, 3);
    for (int op : {3, 8}) {
        ElementBench flo;
        const std::uint16_t s = flo.Source(source);
        flo.Element(
            Bytes(32).U16(0, 9).U16(4, s).U8(18, static_cast<std::uint8_t>(op)).U8(19, 1).F32(20, 255.7f).Take());
        ASSERT_TRUE(flo.Run());
        for (std::uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(flo.Output().Get(0, x, 1), op == 3 ? 255 - source.Get(0, x, 1) : 255u);
    }
    // Divide by a zero constant divides by 1; divide reversed at 0 gives the constant.
    Image ramp = bench::MakeImage(4, 1, 256, 1);
    for (std::uint32_t x = 0; x < 4; ++x)
        ramp.Set(0, x, 0, x * 50);
    const std::uint32_t divided[] = {0, 50, 100, 150};
    // 10 divided by 50, 100 and 150 is at most 0.2, which rounds to 0.
    const std::uint32_t reversed[] = {10, 0, 0, 0};
    for (int op : {5, 6}) {
        ElementBench flo;
        const std::uint16_t s = flo.Source(ramp);
        flo.Element(Bytes(32)
                        .U16(0, 9)
                        .U16(4, s)
                        .U8(18, static_cast<std::uint8_t>(op))
                        .U8(19, 1)
                        .F32(20, op == 5 ? -0.0f : 10.0f)
                        .Take());
        ASSERT_TRUE(flo.Run());
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(flo.Output().Get(0, x, 0), op == 5 ? divided[x] : reversed[x]) << op << " " << x;
    }
}

TEST_F(ArithmeticMath, FloatBandsWithAConstant)
{
    // The 0.0 brings in the divide-by-zero rule and ties between signed zeros; 2.5 gives NaN for
    // negative pixels under gamma.
    for (float constant : {2.5f, 0.0f, -3.0f}) {
        for (int op = 1; op <= 9; ++op) {
            SCOPED_TRACE(testing::Message() << "op " << op << " constant " << constant);
            const Image source = Random(7, 3, 0, 1, 0, 11);
            ElementBench flo;
            const std::uint16_t s = flo.Source(source, 2);
            flo.Element(
                Bytes(32).U16(0, 9).U16(4, s).U8(18, static_cast<std::uint8_t>(op)).U8(19, 1).F32(20, constant).Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            for (std::uint32_t y = 0; y < 3; ++y)
                for (std::uint32_t x = 0; x < 7; ++x) {
                    const float want = FloatArithmetic(op, source.GetFloat(0, x, y), constant);
                    ASSERT_TRUE(SameFloat(flo.Output().GetFloat(0, x, y), want))
                        << x << "," << y << ": " << flo.Output().GetFloat(0, x, y) << " vs " << want;
                }
        }
    }
}

// Bit b of the mask selects band b. The second source may be smaller than the first, and its size
// bounds where the operator applies.
struct TwoCase {
    std::uint32_t levels, limit;
    std::uint32_t width, height, secondWidth, secondHeight;
    int bands;
    std::uint8_t mask;
};

TEST_F(ArithmeticMath, TwoSourcesNarrowerAndShorter)
{
    const TwoCase cases[] = {
        {256, 256, 33, 5, 33, 5, 1, 1}, {65536, 0, 7, 3, 7, 3, 1, 1},  {1u << 24, 0, 7, 3, 7, 3, 1, 1},
        {0, 0, 7, 3, 7, 3, 1, 1},       {256, 256, 33, 6, 7, 2, 1, 1}, {256, 256, 1, 1, 1, 1, 1, 1},
        {16, 16, 7, 4, 5, 3, 3, 5},     {0, 0, 33, 4, 7, 1, 3, 7},     {256, 256, 7, 3, 7, 3, 3, 0},
    };
    for (const TwoCase& c : cases)
        for (int op : {1, 2, 3, 7, 8}) {
            SCOPED_TRACE(testing::Message() << "op " << op << " levels " << c.levels << " " << c.secondWidth << "x"
                                            << c.secondHeight << " mask " << int(c.mask));
            // Different seeds keep the sources from being equal, which would make both subtracts 0
            // throughout.
            const Image first = Random(c.width, c.height, c.levels, c.bands, c.limit, 1);
            const Image second = Random(c.secondWidth, c.secondHeight, c.levels, c.bands, c.limit, 2);
            ElementBench flo;
            const std::uint16_t s1 = flo.Source(first, 2, true);
            const std::uint16_t s2 = flo.Source(second, 3);
            flo.Element(
                Bytes(32).U16(0, 9).U16(4, s1).U16(6, s2).U8(18, static_cast<std::uint8_t>(op)).U8(19, c.mask).Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            for (int b = 0; b < c.bands; ++b)
                for (std::uint32_t y = 0; y < c.height; ++y)
                    for (std::uint32_t x = 0; x < c.width; ++x) {
                        // Outside the mask or the second source's extent the first source passes
                        // through unchanged. With 7x4 against 5x3 and mask 5, bands 0 and 2 change
                        // for x < 5 and y < 3, and band 1 stays as it was.
                        const bool inside = (c.mask & (1u << b)) != 0 && x < c.secondWidth && y < c.secondHeight;
                        if (c.levels == 0) {
                            const float a = first.GetFloat(b, x, y);
                            const float want = inside ? FloatTwoSources(op, a, second.GetFloat(b, x, y)) : a;
                            ASSERT_TRUE(SameFloat(flo.Output().GetFloat(b, x, y), want)) << b << " " << x << "," << y;
                        } else {
                            const std::uint32_t a = first.Get(b, x, y);
                            const std::uint32_t want = inside ? TwoSources(op, a, second.Get(b, x, y), c.levels) : a;
                            ASSERT_EQ(flo.Output().Get(b, x, y), want) << b << " " << x << "," << y;
                        }
                    }
        }
}

TEST_F(ArithmeticMath, EveryFunctionOfMathOnEveryClass)
{
    const std::uint32_t levels[] = {256, 100, 65536, 1000, 100000, 0};
    for (std::uint32_t l : levels)
        for (int function = 1; function <= 6; ++function) {
            SCOPED_TRACE(testing::Message() << "function " << function << " levels " << l);
            // Up to 256 levels the pixels are drawn below 256, so a 100-level band also holds
            // values from 100 to 255.
            const Image source = Random(33, 3, l, 3, l <= 256 ? 256 : 0, function);
            ElementBench flo;
            const std::uint16_t s = flo.Source(source, 2);
            flo.Element(Bytes(20).U16(0, 25).U16(4, s).U8(18, static_cast<std::uint8_t>(function)).U8(19, 5).Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            for (int b = 0; b < 3; ++b)
                for (std::uint32_t y = 0; y < 3; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        if (l == 0) {
                            const float p = source.GetFloat(b, x, y);
                            // Mask 5 leaves out band 1, which must come through bit for bit.
                            const float want = b == 1 ? p : static_cast<float>(MathOf(function, p));
                            ASSERT_TRUE(SameFloat(flo.Output().GetFloat(b, x, y), want)) << x << "," << y;
                            continue;
                        }
                        const std::uint32_t p = source.Get(b, x, y);
                        std::uint32_t want = p;
                        if (b != 1) {
                            // Outside the byte class the square is computed from the whole pixel,
                            // not through the masked index. With 1000 levels, pixel 1024 gives 999
                            // this way, whereas masking by 1023 would give 0.
                            if (function == 5 && source.formats[b].dataClass != XieByteClass) {
                                want = Fit(static_cast<long double>(p) * p + 0.5L, l);
                            } else {
                                const std::uint64_t index = p & (TableSize(l) - 1);
                                want = index < l ? IntegerMath(function, static_cast<std::uint32_t>(index), l) : 0;
                            }
                        }
                        ASSERT_EQ(flo.Output().Get(b, x, y), want) << b << " " << x << "," << y;
                    }
        }
}

TEST_F(ArithmeticMath, MathEdges)
{
    Image ramp = bench::MakeImage(10, 1, 256, 1);
    for (std::uint32_t x = 0; x < 10; ++x)
        ramp.Set(0, x, 0, x);
    // exp saturates at 255 from 6 on; ln 0 is 0.
    const std::uint32_t exp[] = {1, 3, 7, 20, 55, 148, 255, 255, 255, 255};
    // ln 4 = 1.39 rounds to 1 and ln 5 = 1.61 to 2; ln 9 = 2.20 is still 2.
    const std::uint32_t ln[] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2};
    for (int function : {1, 2}) {
        ElementBench flo;
        const std::uint16_t s = flo.Source(ramp);
        flo.Element(Bytes(20).U16(0, 25).U16(4, s).U8(18, static_cast<std::uint8_t>(function)).U8(19, 1).Take());
        ASSERT_TRUE(flo.Run());
        for (std::uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(flo.Output().Get(0, x, 0), function == 1 ? exp[x] : ln[x]) << function << " " << x;
    }
}

TEST_F(ArithmeticMath, WithinADomainWithAConstantOrASecondSource)
{
    for (const bench::Domain& domain : bench::DomainTable()) {
        for (bool second : {false, true}) {
            SCOPED_TRACE(testing::Message() << "domain kind " << domain.kind << " at " << domain.x << "," << domain.y
                                            << (second ? ", two sources" : ", constant"));
            const Image first = Random(33, 6, 256, 3, 256, 5);
            const Image other = Random(20, 4, 256, 3, 256, 6);
            ElementBench flo;
            const std::uint16_t s1 = flo.Source(first, 2);
            // A second source of 0 selects the constants. When there is one, the 40s in the
            // element must have no effect on the result.
            const std::uint16_t s2 = second ? flo.Source(other, 3) : 0;
            // Added before the element because the element refers to the domain by this number at
            // offset 16.
            const std::uint16_t d = domain.AddTo(flo);
            flo.Element(Bytes(32)
                            .U16(0, 9)
                            .U16(4, s1)
                            .U16(6, s2)
                            .I32(8, domain.x)
                            .I32(12, domain.y)
                            .U16(16, d)
                            .U8(18, 1)
                            .U8(19, 5)
                            .F32(20, 40)
                            .F32(24, 40)
                            .F32(28, 40)
                            .Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            for (int b = 0; b < 3; ++b)
                for (std::uint32_t y = 0; y < 6; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        const std::uint32_t p = first.Get(b, x, y);
                        std::uint32_t want = p;
                        // Three limits combine: the band mask, the domain, and for two sources the
                        // 20x4 extent of the second. A pixel that fails any of them keeps the
                        // first source's value.
                        if (b != 1 && domain.Inside(x, y)) {
                            if (!second)
                                want = std::min(p + 40, 255u);
                            else if (x < 20 && y < 4)
                                want = std::min(p + other.Get(b, x, y), 255u);
                        }
                        ASSERT_EQ(flo.Output().Get(b, x, y), want) << b << " " << x << "," << y;
                    }
        }
    }
}

}  // namespace
