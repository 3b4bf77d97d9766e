// Logical against a per-pixel model: the function of the pixel and the operand over the
// pixel's class width; pixels the second source does not reach keep the first source's value.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// The sixteen raster functions of core X, in their usual numbering, with the operand d as the
// source and the pixel s as the destination: code 3 copies the operand and code 5 leaves the
// pixel. The result has all 32 bits, so callers must mask it. Code 12 with operand 5 gives
// 0xFFFFFFFA, which is 0xFA in a byte.
std::uint32_t Function(int code, std::uint32_t s, std::uint32_t d)
{
    switch (code) {
    case 0:
        return 0;
    case 1:
        return s & d;
    case 2:
        return d & ~s;
    case 3:
        return d;
    case 4:
        return s & ~d;
    case 5:
        return s;
    case 6:
        return s ^ d;
    case 7:
        return s | d;
    case 8:
        return ~(s | d);
    case 9:
        return ~(s ^ d);
    case 10:
        return ~s;
    case 11:
        return d | ~s;
    case 12:
        return ~d;
    case 13:
        return s | ~d;
    case 14:
        return ~(s & d);
    // Code 15 lands here and sets every bit.
    default:
        return ~0u;
    }
}

// The width comes from the storage class, not from the number of levels. Inverting the value 3 in
// a band stored as bytes therefore gives 252, even if the band has only 16 levels.
std::uint32_t ClassMask(const XieBandFormat& format)
{
    switch (format.dataClass) {
    case XieBitClass:
        return 1;
    case XieByteClass:
        return 0xFF;
    case XiePairClass:
        return 0xFFFF;
    default:
        return 0xFFFFFFFFu;
    }
}

// The protocol's rule for an integer band's constant.
std::uint32_t Constant(double value, std::uint32_t levels)
{
    // Written as a negated comparison so that a NaN gives 0 along with zero and the negative
    // values.
    if (!(value > 0))
        return 0;
    // Halves round up and the result stops at the top level: 9.5 with 16 levels gives 10, 255.7
    // with 256 levels rounds to 256 and becomes 255, and 3.2 with 2 levels becomes 1. The limit is
    // tested as a double, before the cast, because casting a value too large for the integer is
    // undefined.
    const double nearest = std::floor(value + 0.5);
    return nearest >= levels - 1.0 ? levels - 1 : static_cast<std::uint32_t>(nearest);
}

// Above 65536 levels the raw 32-bit numbers are passed on without a limit, so with 1 << 24 levels
// the values offered also have bits above the 24th. The checks read pixels back from the image and
// do not assume what was stored.
Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    std::mt19937 random(seed);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image.Set(b, x, y, levels == 0 || levels > 65536 ? random() : random() % levels);
    return image;
}

// Bit b of the mask selects band b. The second size matters only when second is true, and the
// model uses the constants only when it is false.
struct Case {
    std::uint32_t levels;
    int bands;
    std::uint8_t mask;
    std::uint32_t width, height;
    bool second;
    std::uint32_t secondWidth, secondHeight;
    float constants[3];
};

// Runs one Logical element over random sources and compares each pixel of each band with the
// model.
void Check(const Case& c, int code)
{
    SCOPED_TRACE(testing::Message() << "code " << code << " levels " << c.levels << " width " << c.width << " mask "
                                    << int(c.mask) << (c.second ? " two sources" : " constant"));
    const Image first = Random(c.width, c.height, c.levels, c.bands, c.width + c.levels);
    const Image second = Random(c.secondWidth, c.secondHeight, c.levels, c.bands, 77);
    ElementBench flo;
    const std::uint16_t s1 = flo.Source(first, 2);
    // A source number of 0 in the element means there is no second source, and then the constants
    // are the operand. The sources are added first because the element has to name their numbers.
    const std::uint16_t s2 = c.second ? flo.Source(second, 3) : 0;
    Bytes element(32);
    element.U16(0, 23).U16(4, s1).U16(6, s2).U8(18, static_cast<std::uint8_t>(code)).U8(19, c.mask);
    for (int b = 0; b < 3; ++b)
        element.F32(20 + 4 * b, c.constants[b]);
    flo.Element(element.Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    const Image& out = flo.Output();
    for (int b = 0; b < c.bands; ++b) {
        const std::uint32_t mask = ClassMask(first.formats[b]);
        const std::uint32_t constant = Constant(c.constants[b], c.levels);
        const std::uint32_t d = first.formats[b].dataClass == XieBitClass ? (constant & 1) : constant;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint32_t p = first.Get(b, x, y);
                // Starting from the first source's value covers two cases at once: a band the mask
                // leaves out, and a pixel beyond the right or lower edge of the second source.
                std::uint32_t want = p;
                if ((c.mask & (1u << b)) != 0) {
                    if (!c.second)
                        want = Function(code, p, d) & mask;
                    else if (x < c.secondWidth && y < c.secondHeight)
                        want = Function(code, p, second.Get(b, x, y)) & mask;
                }
                ASSERT_EQ(out.Get(b, x, y), want) << "band " << b << " at " << x << "," << y;
            }
    }
}

// Each test must leave the engine's allocation count where it found it. The benches are local to
// the helpers and loops, so they are gone by the time TearDown compares.
class LogicalElement : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(LogicalElement, EveryCodeOnEveryClassWithAConstant)
{
    // A width of 33 puts one single-bit pixel past a 32-bit word. 255.7 reaches the upper limit
    // and 9.5 the rounding of halves. 43981 is 0xABCD, two different bytes, and 1234567 is below 2
    // to the 24th, so a float holds it exactly.
    const Case cases[] = {
        {2, 1, 1, 33, 3, false, 0, 0, {1, 0, 0}},
        {2, 1, 1, 7, 2, false, 0, 0, {3.2f, 0, 0}},  // odd: all bits set
        {256, 1, 1, 7, 3, false, 0, 0, {255.7f, 0, 0}},
        {16, 1, 1, 1, 1, false, 0, 0, {9.5f, 0, 0}},
        {65536, 1, 1, 7, 2, false, 0, 0, {43981.f, 0, 0}},  // both halves of a word
        {1u << 24, 1, 1, 7, 2, false, 0, 0, {1234567.f, 0, 0}},
    };
    for (const Case& c : cases)
        for (int code = 0; code < 16; ++code)
            Check(c, code);
}

TEST_F(LogicalElement, EveryCodeOnEveryClassWithASecondSource)
{
    // Both sources have the same size here, so every pixel has an operand; the smaller second
    // sources are tested separately below.
    const Case cases[] = {
        {2, 1, 1, 33, 4, true, 33, 4, {}},
        {256, 1, 1, 7, 3, true, 7, 3, {}},
        {65536, 1, 1, 33, 2, true, 33, 2, {}},
        {1u << 24, 1, 1, 7, 2, true, 7, 2, {}},
    };
    for (const Case& c : cases)
        for (int code = 0; code < 16; ++code)
            Check(c, code);
}

TEST_F(LogicalElement, ShapesMasksAndNarrowerShorterSecondSources)
{
    // Mask 5 selects bands 0 and 2 and must leave band 1 alone; mask 0 must return the first
    // source unchanged. With a second source of 5 by 3, pixel (4, 2) is combined while (5, 2) and
    // (4, 3) keep their values.
    const Case cases[] = {
        {256, 3, 7, 33, 5, false, 0, 0, {1, 200, 17}},
        {256, 3, 5, 33, 5, false, 0, 0, {1, 200, 17}},
        {256, 3, 0, 7, 3, false, 0, 0, {1, 200, 17}},
        {16, 3, 5, 7, 5, true, 7, 5, {}},
        {256, 1, 1, 33, 6, true, 7, 2, {}},  // narrower and shorter
        {2, 1, 1, 33, 5, true, 5, 3, {}},
        {65536, 1, 1, 33, 3, true, 33, 1, {}},
        {256, 1, 1, 7, 7, true, 1, 1, {}},
    };
    // And, exclusive or, and the inverted operand are enough here. The last one ignores the pixel,
    // so it shows directly which operand reached which place.
    for (const Case& c : cases)
        for (int code : {1, 6, 12})
            Check(c, code);
}

TEST_F(LogicalElement, DomainRunsLeaveTheirNeighboursAlone)
{
    for (const bench::Domain& domain : bench::DomainTable()) {
        for (std::uint32_t levels : {2u, 256u, 65536u}) {
            for (bool two : {false, true}) {
                SCOPED_TRACE(testing::Message() << "domain kind " << domain.kind << " at " << domain.x << ","
                                                << domain.y << " levels " << levels << (two ? " two sources" : ""));
                const Image first = Random(33, 6, levels, 1, 1);
                const Image second = Random(20, 4, levels, 1, 2);
                ElementBench flo;
                const std::uint16_t s1 = flo.Source(first, 2);
                const std::uint16_t s2 = two ? flo.Source(second, 3) : 0;
                const std::uint16_t d = domain.AddTo(flo);
                // Code 6 is exclusive or, with band 0 selected and a constant of 5. Since a
                // nonzero constant changes every pixel it is applied to, one missed inside the
                // domain or touched outside it cannot go unnoticed.
                flo.Element(Bytes(32)
                                .U16(0, 23)
                                .U16(4, s1)
                                .U16(6, s2)
                                .I32(8, domain.x)
                                .I32(12, domain.y)
                                .U16(16, d)
                                .U8(18, 6)
                                .U8(19, 1)
                                .F32(20, 5)
                                .Take());
                ASSERT_TRUE(flo.Run()) << int(flo.Error());
                const std::uint32_t mask = ClassMask(first.formats[0]);
                // The constant 5 is clamped to the top level, 1, in a band of two levels.
                const std::uint32_t constant = levels == 2 ? 1 : 5;
                for (std::uint32_t y = 0; y < 6; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        const std::uint32_t p = first.Get(0, x, y);
                        std::uint32_t want = p;
                        // With two sources a pixel changes only if it is inside the domain and
                        // also within the 20 by 4 pixels of the second source.
                        if (domain.Inside(x, y)) {
                            if (!two)
                                want = (p ^ constant) & mask;
                            else if (x < 20 && y < 4)
                                want = (p ^ second.Get(0, x, y)) & mask;
                        }
                        ASSERT_EQ(flo.Output().Get(0, x, y), want) << x << "," << y;
                    }
            }
        }
    }
}

}  // namespace
