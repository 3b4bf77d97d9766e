// Compare against a per-pixel model: 1 where the comparison holds, 0 where it does not,
// outside the domain and wherever the second source does not reach.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// Gives the operator numbers their meaning: 1 to 6 are less, less or equal, equal, not equal,
// greater, and greater or equal. Number 6 is handled by the default.
template <typename T>
bool Holds(int op, T p, T q)
{
    switch (op) {
    case 1:
        return p < q;
    case 2:
        return p <= q;
    case 3:
        return p == q;
    case 4:
        return p != q;
    case 5:
        return p > q;
    default:
        return p >= q;
    }
}

// The level that a float constant stands for on integer bands: rounded half up and held between 0
// and the top level. On 256 levels 2.4 becomes 2, 2.5 becomes 3 and 300 becomes 255.
std::uint32_t Constant(double value, std::uint32_t levels)
{
    // Written as a negation so that a NaN gives 0 as well, not only zero and negative values.
    if (!(value > 0))
        return 0;
    const double nearest = std::floor(value + 0.5);
    // The limit is tested in double before the cast, so a constant too large for 32 bits is never
    // converted.
    return nearest >= levels - 1.0 ? levels - 1 : static_cast<std::uint32_t>(nearest);
}

// NaN does not follow the C++ rules here, so Holds cannot be used for it. Against a constant,
// operators 3, 5 and 6 hold; between two sources 1, 2 and 3 do. A NaN pixel therefore counts as
// equal in both forms, and "not equal" fails in both.
bool FloatHolds(int op, float p, float q, bool constant)
{
    if (std::isnan(p) || std::isnan(q))
        return constant ? (op == 3 || op == 5 || op == 6) : (op == 1 || op == 2 || op == 3);
    return Holds(op, p, q);
}

Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    std::mt19937 random(seed);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                if (levels == 0) {
                    // Only five values, so that equal pairs are common. The list includes 1.5, the
                    // constant of the float case, and about one pixel in five is NaN.
                    const float values[] = {0.0f, 1.5f, -2.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()};
                    image.SetFloat(b, x, y, values[random() % 5]);
                } else {
                    // Small values, so that equal pixels and the constant come up often.
                    image.Set(b, x, y, random() % std::min<std::uint32_t>(levels, 8));
                }
            }
    return image;
}

// The second source has its own size and may be smaller than the first. The constants count only
// when `second` is false.
struct Case {
    std::uint32_t levels;
    int bands;
    std::uint32_t width, height;
    bool second;
    std::uint32_t secondWidth, secondHeight;
    float constants[3];
};

// Runs one operator with the bands kept apart and compares each output bit with the model. Levels
// of 0 select the float rules, any other number the integer ones.
void Check(const Case& c, int op, const bench::Domain& domain)
{
    SCOPED_TRACE(testing::Message() << "op " << op << " levels " << c.levels << " width " << c.width
                                    << (c.second ? " two sources" : " constant") << " domain " << domain.kind);
    const Image first = Random(c.width, c.height, c.levels, c.bands, op + c.width);
    const Image second = Random(c.secondWidth, c.secondHeight, c.levels, c.bands, 9);
    ElementBench flo;
    const std::uint16_t s1 = flo.Source(first, 2);
    const std::uint16_t s2 = c.second ? flo.Source(second, 3) : 0;
    const std::uint16_t d = domain.AddTo(flo);
    Bytes element(36);
    element.U16(0, 14).U16(4, s1).U16(6, s2).I32(8, domain.x).I32(12, domain.y).U16(16, d);
    // Mask 7 lets all three bands take part. Byte 19, which asks for the bands to be combined, is
    // not set here.
    element.U8(18, static_cast<std::uint8_t>(op)).U8(32, 7);
    for (int b = 0; b < 3; ++b)
        element.F32(20 + 4 * b, c.constants[b]);
    flo.Element(element.Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    const Image& out = flo.Output();
    ASSERT_EQ(out.bands, c.bands);
    for (int b = 0; b < c.bands; ++b) {
        // The output is a bit band for every source class, one for each source band.
        ASSERT_EQ(out.formats[b].dataClass, XieBitClass);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // False is the result wherever the comparison does not apply, for every operator:
                // outside the domain or past the second source even "not equal" gives 0.
                bool want = false;
                if (domain.Inside(x, y) && (!c.second || (x < c.secondWidth && y < c.secondHeight))) {
                    if (c.levels == 0) {
                        // Float constants are used as they are. Only integer bands round and limit
                        // them.
                        const float q = c.second ? second.GetFloat(b, x, y) : c.constants[b];
                        want = FloatHolds(op, first.GetFloat(b, x, y), q, !c.second);
                    } else {
                        std::uint64_t q = c.second ? second.Get(b, x, y) : Constant(c.constants[b], c.levels);
                        if (c.levels == 2 && !c.second)
                            q &= 1;
                        want = Holds<std::uint64_t>(op, first.Get(b, x, y), q);
                    }
                }
                ASSERT_EQ(out.Get(b, x, y), want ? 1u : 0u) << "band " << b << " at " << x << "," << y;
            }
    }
}

class CompareElement : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(CompareElement, EveryOperatorOnEveryClass)
{
    // Float pixels include NaNs; a NaN constant cannot be sent (the protocol's floats have no
    // special values).
    const Case cases[] = {
        {2, 1, 33, 3, false, 0, 0, {1, 0, 0}},
        {2, 1, 33, 3, true, 33, 3, {}},
        {256, 1, 7, 3, false, 0, 0, {3.4f, 0, 0}},
        {256, 1, 1, 1, true, 1, 1, {}},
        {65536, 1, 33, 2, false, 0, 0, {2.5f, 0, 0}},
        {65536, 1, 33, 2, true, 33, 2, {}},
        {1u << 24, 1, 7, 2, false, 0, 0, {4, 0, 0}},
        {1u << 24, 1, 7, 2, true, 7, 2, {}},
        {0, 1, 33, 3, false, 0, 0, {1.5f, 0, 0}},
        {0, 1, 33, 3, true, 33, 3, {}},
        {256, 3, 7, 4, false, 0, 0, {1, 2, 300}},
        {256, 3, 33, 5, true, 7, 2, {}},  // narrower and shorter
        {0, 1, 33, 4, true, 5, 3, {}},
    };
    // Every case runs with all six operators over the whole image. In the three-band constant case
    // band 2 is compared with 300, which acts as 255 while the pixels stay below 8, so it is never
    // equal and always less.
    for (const Case& c : cases)
        for (int op = 1; op <= 6; ++op)
            Check(c, op, bench::Domain{});
}

TEST_F(CompareElement, TheConstantRuleAndDomains)
{
    // 300 on bytes acts as 255: nothing is greater. 2.4 acts as 2 and 2.5 as 3 for "less than".
    Image ramp = bench::MakeImage(256, 1, 256, 1);
    // Every byte value appears exactly once, so the number of ones in the output is the number of
    // levels for which the comparison holds.
    for (std::uint32_t x = 0; x < 256; ++x)
        ramp.Set(0, x, 0, x);
    // Less than 2.4 acts as less than 2 and holds for 0 and 1; less than 2.5 acts as less than 3
    // and holds for 0, 1 and 2. At least 300 acts as at least 255 and holds for one level only.
    const struct {
        int op;
        float constant;
        std::uint32_t ones;
    } rows[] = {{5, 300, 0}, {1, 2.4f, 2}, {1, 2.5f, 3}, {6, 300, 1}};
    for (const auto& row : rows) {
        ElementBench flo;
        const std::uint16_t s = flo.Source(ramp);
        flo.Element(Bytes(36)
                        .U16(0, 14)
                        .U16(4, s)
                        .U8(18, static_cast<std::uint8_t>(row.op))
                        .F32(20, row.constant)
                        .U8(32, 1)
                        .Take());
        ASSERT_TRUE(flo.Run());
        std::uint32_t ones = 0;
        for (std::uint32_t x = 0; x < 256; ++x)
            ones += flo.Output().Get(0, x, 0);
        EXPECT_EQ(ones, row.ones) << row.op << " " << row.constant;
    }
    for (const bench::Domain& domain : bench::DomainTable()) {
        Check({256, 1, 33, 6, false, 0, 0, {3, 0, 0}}, 2, domain);
        // The second source of 20 x 4 is smaller than the 33 x 6 image, so pixels inside the
        // domain but past its edge have to be 0 as well.
        Check({256, 3, 33, 6, true, 20, 4, {}}, 3, domain);
    }
}

// The mask says which bands have to agree. The constants are not part of the case: they are 10, 20
// and 30 throughout.
struct CombinedCase {
    std::uint32_t levels;
    std::uint8_t mask;
    bool second;
    std::uint32_t secondWidth, secondHeight;
};

TEST_F(CompareElement, CombinedBandsCompareTogether)
{
    const CombinedCase cases[] = {
        {256, 7, false, 0, 0}, {256, 5, false, 0, 0},   {256, 0, false, 0, 0}, {256, 7, true, 33, 6},
        {0, 7, true, 20, 4},   {65536, 3, true, 33, 6}, {2, 7, false, 0, 0},
    };
    // The default domain goes first, so that each case also runs without a restriction.
    std::vector<bench::Domain> domains = {bench::Domain{}};
    for (const bench::Domain& d : bench::DomainTable())
        domains.push_back(d);
    for (const CombinedCase& c : cases)
        for (int op : {3, 4})
            for (const bench::Domain& domain : domains) {
                SCOPED_TRACE(testing::Message() << "op " << op << " levels " << c.levels << " mask " << int(c.mask)
                                                << (c.second ? " two sources" : "") << " domain " << domain.kind);
                // Random keeps integer pixels below 8, so none would ever equal 10, 20 or 30 and
                // "equal" with a constant would be 0 everywhere. The pixels set below supply the
                // matches: every third column, in row 0 or row 3.
                Image first = Random(33, 6, c.levels, 3, 3);
                // Some pixels equal (10, 20, 30) exactly.
                if (c.levels == 256)
                    for (std::uint32_t x = 0; x < 33; x += 3)
                        for (int b = 0; b < 3; ++b)
                            first.Set(b, x, x % 6, 10u * (static_cast<std::uint32_t>(b) + 1));
                const Image second = Random(c.secondWidth, c.secondHeight, c.levels, 3, 4);
                ElementBench flo;
                const std::uint16_t s1 = flo.Source(first, 2);
                const std::uint16_t s2 = c.second ? flo.Source(second, 3) : 0;
                const std::uint16_t d = domain.AddTo(flo);
                // Byte 19 is 1 here, and it turns the three bands into a single output band. The
                // constants take four bytes each from offset 20, and the mask follows them at 32.
                flo.Element(Bytes(36)
                                .U16(0, 14)
                                .U16(4, s1)
                                .U16(6, s2)
                                .I32(8, domain.x)
                                .I32(12, domain.y)
                                .U16(16, d)
                                .U8(18, static_cast<std::uint8_t>(op))
                                .U8(19, 1)
                                .F32(20, 10)
                                .F32(24, 20)
                                .F32(28, 30)
                                .U8(32, c.mask)
                                .Take());
                ASSERT_TRUE(flo.Run()) << int(flo.Error());
                const Image& out = flo.Output();
                ASSERT_EQ(out.bands, 1);
                for (std::uint32_t y = 0; y < 6; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        bool want = false;
                        if (domain.Inside(x, y) && (!c.second || (x < c.secondWidth && y < c.secondHeight))) {
                            // Starting from true settles the empty mask: no band is compared, so
                            // inside the domain "equal" gives 1 and "not equal" gives 0.
                            bool equal = true;
                            for (int b = 0; b < 3; ++b) {
                                if ((c.mask & (1u << b)) == 0)
                                    continue;
                                if (c.levels == 0) {
                                    // A NaN on either side counts as equal, as FloatHolds has it
                                    // for two sources; only two ordinary numbers that differ break
                                    // the match. The second source is read without a test because
                                    // the one float case has one.
                                    const float p = first.GetFloat(b, x, y), q = second.GetFloat(b, x, y);
                                    equal = equal && !(!std::isnan(p) && !std::isnan(q) && p != q);
                                } else {
                                    // On bit bands 10, 20 and 30 all act as 1, so a pixel is equal
                                    // only where all three of its bits are set.
                                    std::uint32_t q = c.second ? second.Get(b, x, y)
                                                               : Constant(10.0 * (b + 1), c.levels);
                                    if (c.levels == 2 && !c.second)
                                        q &= 1;
                                    equal = equal && first.Get(b, x, y) == q;
                                }
                            }
                            // "Not equal" negates the combined result, so one differing band is
                            // enough. Outside the domain both operators give 0, so there the two
                            // outputs are not opposites.
                            want = op == 3 ? equal : !equal;
                        }
                        ASSERT_EQ(out.Get(0, x, y), want ? 1u : 0u) << x << "," << y;
                    }
            }
}

}  // namespace
