// Blend against a per-pixel model with its rounding points: 1 - alpha, alpha x K, 1 / the
// normaliser and K x s in single precision, each pixel in extended precision, integer results
// truncated and wrapped in their class.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

struct Case {
    std::uint32_t levels;  // of the sources; 0 for float
    int bands;
    // Bit b lets band b be blended; a band with its bit clear passes through unchanged.
    std::uint8_t mask;
    std::uint32_t width, height;
    bool second;
    std::uint32_t secondWidth, secondHeight;
    // This also decides what `alpha` means: the weight itself when it is 0, otherwise the divisor
    // that scales the values of the alpha plane.
    std::uint32_t alphaLevels;  // 0: a constant alpha
    std::uint32_t alphaWidth, alphaHeight;
    float alpha;  // the constant alpha, or the normaliser
    float constants[3];
};

// Float pixels are multiples of 1/8 from -125 to 125, which single precision holds exactly, so the
// inputs themselves bring in no rounding.
Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    std::mt19937 random(seed);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                if (levels == 0)
                    image.SetFloat(b, x, y, static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 8.0f);
                else
                    image.Set(b, x, y, levels > 65536 ? random() % levels : random() % levels);
            }
    return image;
}

// Blended value of one pixel before it is stored in its class. With a constant alpha it is s1 x (1
// - alpha) plus alpha times the constant or the second source: 100 with 255 at 0.5 is 50 + 127.5 =
// 177.5.
long double Expected(const Case& c, int b, long double s1, long double s2, long double a)
{
    const double k = c.constants[b];
    if (c.alphaLevels == 0) {
        // The rounding to single precision is part of the expected result. Keeping 1 - alpha in
        // extended precision could push a product across a whole number and change the truncated
        // level by one.
        const float oneMinus = static_cast<float>(1.0 - double(c.alpha));
        if (!c.second)
            return s1 * oneMinus +
                   static_cast<long double>(static_cast<float>(double(static_cast<float>(c.alpha)) * k));
        return s1 * oneMinus + s2 * static_cast<long double>(double(c.alpha));
    }
    // The reciprocal is rounded once and then serves every pixel. For 255 the rounded value is
    // slightly too large, so an alpha of 255 gives a weight just above 1.
    const float s = static_cast<float>(1.0 / double(c.alpha));
    const long double weight = a * s;
    // k x s is rounded to single precision before it meets the pixel's alpha. Multiplying k by the
    // finished weight would round at another point.
    if (!c.second)
        return s1 * (1.0L - weight) + a * static_cast<long double>(static_cast<float>(k * s));
    return s1 * (1.0L - weight) + s2 * weight;
}

// The fraction is cut towards zero and the low bits are kept: 300 becomes 44 in a byte, and -5
// becomes 4294967291 in 32 bits. The signed step comes first because converting a negative
// floating value straight to an unsigned type is undefined.
std::uint32_t Wrap(long double v, std::uint8_t dataClass)
{
    const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    switch (dataClass) {
    case XieByteClass:
        return static_cast<std::uint8_t>(whole);
    case XiePairClass:
        return static_cast<std::uint16_t>(whole);
    default:
        return static_cast<std::uint32_t>(whole);
    }
}

// Runs one case through the element and compares every pixel of every band with the model. Where
// no blending applies, the expected value is the first source's own pixel.
void Check(const Case& c, const bench::Domain& domain = {})
{
    SCOPED_TRACE(testing::Message() << "levels " << c.levels << " bands " << c.bands << " mask " << int(c.mask)
                                    << (c.second ? " two sources" : " constant") << " alpha levels " << c.alphaLevels
                                    << " alpha " << c.alpha << " domain " << domain.kind);
    const Image first = Random(c.width, c.height, c.levels, c.bands, 1);
    const Image second = Random(c.secondWidth, c.secondHeight, c.levels, c.bands, 2);
    const Image alpha = Random(c.alphaWidth, c.alphaHeight, c.alphaLevels, 1, 3);
    ElementBench flo;
    const std::uint16_t s1 = flo.Source(first, 2);
    // A tag of 0 means that the source is absent; the constants then take the place of the second
    // source, and the constant alpha that of the plane.
    const std::uint16_t s2 = c.second ? flo.Source(second, 3) : 0;
    const std::uint16_t a = c.alphaLevels != 0 ? flo.Source(alpha, 1) : 0;
    const std::uint16_t d = domain.AddTo(flo);
    // The constant alpha and the normaliser share the slot at offset 36; the alpha tag at offset 8
    // tells which of them it is.
    Bytes element(40);
    element.U16(0, 13).U16(4, s1).U16(6, s2).U16(8, a).I32(12, domain.x).I32(16, domain.y).U16(20, d).U8(22, c.mask);
    for (int b = 0; b < 3; ++b)
        element.F32(24 + 4 * b, c.constants[b]);
    element.F32(36, c.alpha);
    flo.Element(element.Take());
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    const Image& out = flo.Output();
    for (int b = 0; b < c.bands; ++b)
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // A pixel is blended only when its band's bit is set, it lies inside the domain
                // and both the second source and the alpha plane, if present, reach it.
                bool blended = (c.mask & (1u << b)) != 0 && domain.Inside(x, y);
                if (c.second && (x >= c.secondWidth || y >= c.secondHeight))
                    blended = false;
                if (c.alphaLevels != 0 && (x >= c.alphaWidth || y >= c.alphaHeight))
                    blended = false;
                if (c.levels == 0) {
                    // The model's result is rounded to single precision once, at the end, and then
                    // has to match exactly. The single alpha band serves every source band.
                    const float p = first.GetFloat(b, x, y);
                    float want = p;
                    if (blended)
                        want = static_cast<float>(Expected(c, b, p, c.second ? second.GetFloat(b, x, y) : 0,
                                                           c.alphaLevels != 0 ? alpha.Get(0, x, y) : 0));
                    ASSERT_EQ(out.GetFloat(b, x, y), want) << b << " " << x << "," << y;
                } else {
                    const std::uint32_t p = first.Get(b, x, y);
                    std::uint32_t want = p;
                    if (blended)
                        want = Wrap(Expected(c, b, p, c.second ? second.Get(b, x, y) : 0,
                                             c.alphaLevels != 0 ? alpha.Get(0, x, y) : 0),
                                    first.formats[b].dataClass);
                    ASSERT_EQ(out.Get(b, x, y), want) << b << " " << x << "," << y;
                }
            }
}

// The count must also balance after a run that fails, as in the last test here.
class BlendElement : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(BlendElement, FourVariantsOnEveryClass)
{
    // Mask 5 blends bands 0 and 2 and leaves band 1 alone, while mask 0 blends nothing, so the
    // output must equal the first source. The constant 300 at alpha 1 gives the source a weight of
    // 0 and is stored as 44.
    const Case cases[] = {
        // A constant with a constant alpha.
        {256, 1, 1, 33, 3, false, 0, 0, 0, 0, 0, 0.5f, {255, 0, 0}},
        {256, 1, 1, 1, 1, false, 0, 0, 0, 0, 0, 0.0f, {255, 0, 0}},
        {256, 1, 1, 7, 2, false, 0, 0, 0, 0, 0, 1.0f, {300, 0, 0}},  // wraps
        {65536, 3, 5, 7, 3, false, 0, 0, 0, 0, 0, 0.3f, {1000, 7, 65535}},
        {100000, 1, 1, 7, 3, false, 0, 0, 0, 0, 0, 0.7f, {-5, 0, 0}},
        {0, 3, 7, 7, 3, false, 0, 0, 0, 0, 0, 0.25f, {1.5f, -2, 1e6f}},
        // A second source with a constant alpha, narrower and shorter too.
        {256, 1, 1, 33, 4, true, 33, 4, 0, 0, 0, 0.5f, {}},
        {65536, 3, 7, 33, 6, true, 7, 2, 0, 0, 0, 0.1f, {}},
        {0, 1, 1, 7, 3, true, 7, 3, 0, 0, 0, 0.9f, {}},
        {100000, 3, 0, 7, 3, true, 7, 3, 0, 0, 0, 0.5f, {}},
        // A constant with an alpha plane.
        {256, 1, 1, 33, 3, false, 0, 0, 256, 33, 3, 255.0f, {200, 0, 0}},
        {256, 3, 7, 7, 4, false, 0, 0, 65536, 5, 3, 1000.0f, {10, 20, 30}},
        {0, 1, 1, 7, 3, false, 0, 0, 100000, 7, 3, 77777.0f, {3.5f, 0, 0}},
        // A second source with an alpha plane; one alpha band for three source bands.
        {256, 1, 1, 33, 3, true, 33, 3, 256, 33, 3, 255.0f, {}},
        {65536, 3, 5, 33, 5, true, 20, 4, 256, 7, 3, 255.0f, {}},
        {0, 3, 7, 7, 3, true, 7, 3, 256, 7, 3, 128.0f, {}},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST_F(BlendElement, TheEdgesOfTheWeights)
{
    // 100 with 255 at alpha 0.5 is 177.5, stored as 177.
    {
        Image one = bench::MakeImage(1, 1, 256, 1);
        one.Set(0, 0, 0, 100);
        ElementBench flo;
        const std::uint16_t s = flo.Source(one);
        flo.Element(Bytes(40).U16(0, 13).U16(4, s).U8(22, 1).F32(24, 255).F32(36, 0.5f).Take());
        ASSERT_TRUE(flo.Run());
        EXPECT_EQ(flo.Output().Get(0, 0, 0), 177u);
    }

    // With a normaliser of 255 an alpha of 255 gives the second source, 0 the first.
    Image first = bench::MakeImage(2, 1, 256, 1), second = first, alpha = first;
    // The two pixels have the same colours and differ only in alpha, so any difference in the
    // output comes from the weight.
    first.Set(0, 0, 0, 10);
    first.Set(0, 1, 0, 10);
    second.Set(0, 0, 0, 200);
    second.Set(0, 1, 0, 200);
    alpha.Set(0, 0, 0, 255);
    alpha.Set(0, 1, 0, 0);
    ElementBench plane;
    const std::uint16_t a1 = plane.Source(first), a2 = plane.Source(second), a3 = plane.Source(alpha);
    plane.Element(Bytes(40).U16(0, 13).U16(4, a1).U16(6, a2).U16(8, a3).U8(22, 1).F32(36, 255).Take());
    ASSERT_TRUE(plane.Run());
    // The weight is about 1.00000006, so the sum is 200 plus roughly 0.00001 and truncates to 200.
    // Had the reciprocal been rounded down, the sum would fall just short and be stored as 199.
    EXPECT_EQ(plane.Output().Get(0, 0, 0), 200u);
    EXPECT_EQ(plane.Output().Get(0, 1, 0), 10u);
}

TEST_F(BlendElement, WithinADomain)
{
    for (const bench::Domain& domain : bench::DomainTable()) {
        // Mask 5 leaves band 1 untouched even inside the domain. The next case adds a second
        // source of 20 x 4 under a 33 x 6 image, so the domain and the source's edge limit the
        // blend together.
        Check({256, 3, 5, 33, 6, false, 0, 0, 0, 0, 0, 0.5f, {9, 99, 199}}, domain);
        Check({256, 3, 7, 33, 6, true, 20, 4, 256, 33, 6, 255.0f, {}}, domain);
    }
}

TEST_F(BlendElement, BitAndFloatAlphaPlanesHaveNoRoutine)
{
    // Two levels make a bit plane and 0 a float plane. Both have to end the run with an
    // implementation error instead of an output.
    for (std::uint32_t alphaLevels : {2u, 0u}) {
        const Image first = Random(7, 2, 256, 1, 1);
        const Image alpha = Random(7, 2, alphaLevels, 1, 2);
        ElementBench flo;
        const std::uint16_t s = flo.Source(first), a = flo.Source(alpha);
        flo.Element(Bytes(40).U16(0, 13).U16(4, s).U16(8, a).U8(22, 1).F32(24, 3).F32(36, 1).Take());
        EXPECT_FALSE(flo.Run());
        EXPECT_EQ(flo.Error(), FloImplementation);
    }
}

}  // namespace
