// BandExtract against the fixed-point model of the weighted sum: each term trunc(64 v c), the
// bias times 64 truncated, the sum divided by 64 rounding down, clamped when the sum can leave
// the output's levels; floats sum in single precision.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;

// Lays out the element: source at offset 4, output levels at 8, bias at 12 and the coefficients
// from 16, one per band. The pointer must address three floats.
std::vector<std::uint8_t> Extract(std::uint16_t source, std::uint32_t levels, float bias, const float c[3])
{
    return Bytes(28)
        .U16(0, 11)
        .U16(4, source)
        .U32(8, levels)
        .F32(12, bias)
        .F32(16, c[0])
        .F32(20, c[1])
        .F32(24, c[2])
        .Take();
}

struct Case {
    // More than a label: the luminance case gets an additional check by comparing this text, so
    // renaming it drops that check.
    const char* name;
    std::uint32_t levels[3];
    std::uint32_t outputLevels;
    float bias;
    float c[3];
    std::uint32_t width, height;
};

// The model for pixels below their levels.
std::uint32_t Model(const Case& c, const std::uint32_t v[3])
{
    // Finds the range the sum can reach, in single precision from the bias up and down. Positive
    // coefficients raise the top and negative ones lower the bottom: bias 10 with 1, -1, 0.5 on
    // 256 levels spans -245 to 392.5.
    float highest = c.bias, lowest = c.bias;
    for (int b = 0; b < 3; ++b) {
        const float extreme = static_cast<float>(double(c.c[b]) * (double(c.levels[b]) - 1.0));
        if (c.c[b] >= 0)
            highest += extreme;
        else
            lowest += extreme;
    }
    // Clamping is off only when the whole range lies from 0 to below the output levels.
    const bool clamp = !(lowest >= 0 && double(c.outputLevels) > highest);
    // Six fractional bits, truncated: a bias of 7.9 becomes 505, which gives 7 when no band
    // contributes.
    std::int64_t sum = static_cast<std::int64_t>(double(c.bias) * 64.0);
    // Truncation happens per term, before adding. Three pixels of 2 with coefficient 0.3 give 38 +
    // 38 + 38 = 114, not the 115 of truncating the total. A band with one level or a zero
    // coefficient adds nothing.
    for (int b = 0; b < 3; ++b)
        if (c.levels[b] >= 2 && c.c[b] != 0)
            sum += static_cast<std::int64_t>(64.0 * double(v[b]) * double(c.c[b]));
    // Two-level output is a sign test without the division. With bias -100 and coefficient 1,
    // pixel 100 sums to 0 and gives 0, while 101 gives 1.
    if (c.outputLevels <= 2)
        return sum > 0 ? 1 : 0;
    const std::int64_t top = c.outputLevels - 1;
    if (clamp && sum < 0)
        return 0;
    // The bound is the first sum whose quotient would be past the top: for 256 levels 16384, since
    // 16383 >> 6 is still 255.
    if (clamp && sum >= (top + 1) * 64)
        return static_cast<std::uint32_t>(top);
    const auto value = static_cast<std::uint64_t>(sum >> 6);
    // Keeps the low 8, 16 or 32 bits, according to the number of output levels.
    return c.outputLevels <= 256 ? value & 0xFF : (c.outputLevels <= 65536 ? value & 0xFFFF : value & 0xFFFFFFFF);
}

Image Source(const Case& c, std::uint32_t seed)
{
    Image image = bench::MakeImage(c.width, c.height, c.levels[0], 3);
    // MakeImage gives the three bands the first level count, so the other two are reshaped to
    // their own. Pixels are then drawn below each band's levels, as Model requires.
    for (int b = 1; b < 3; ++b)
        bench::ReshapeBand(image, b, c.width, c.height, c.levels[b]);
    std::mt19937 random(seed);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                image.Set(b, x, y, random() % c.levels[b]);
    return image;
}

class BandExtractElement : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

TEST_F(BandExtractElement, WeightedSumsMatchTheModel)
{
    // The cases vary level counts, clamping and coefficient patterns. In the one on bits, pixels
    // 1, 0, 1 with weights 1, 2, 4 sum to 320 sixty-fourths, which is 5.
    const Case cases[] = {
        {"luminance", {256, 256, 256}, 256, 0, {0.299f, 0.587f, 0.114f}, 33, 5},
        {"1, 2, 4 on bits into 8 levels", {2, 2, 2}, 8, 0, {1, 2, 4}, 33, 3},
        {"-1 clamps", {256, 256, 256}, 256, 10, {1, -1, 0.5f}, 7, 3},
        {"a zero coefficient leaves a band unread", {256, 256, 256}, 256, 0, {0.5f, 0, 0.5f}, 7, 3},
        {"three zero coefficients: the bias", {256, 256, 256}, 256, 7.9f, {0, 0, 0}, 7, 4},
        {"powers of two on pairs", {1024, 1024, 1024}, 65536, 3, {1, 2, 4}, 7, 3},
        {"powers of two on bytes", {16, 16, 16}, 256, 1, {1, 4, 8}, 33, 2},
        {"mixed classes", {2, 256, 65536}, 65536, 2.5f, {100, 0.25f, 0.5f}, 33, 3},
        {"quads", {100000, 100000, 100000}, 1u << 24, 0, {0.5f, 1.25f, 3}, 7, 3},
        {"into bits", {256, 256, 256}, 2, -100, {1, 0, 0}, 33, 2},
        {"one pixel", {256, 256, 256}, 256, 0, {0.3f, 0.3f, 0.3f}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image source = Source(c, 4);
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 2);
        flo.Element(Extract(s, c.outputLevels, c.bias, c.c));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const Image& out = flo.Output();
        ASSERT_EQ(out.bands, 1);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint32_t v[3] = {source.Get(0, x, y), source.Get(1, x, y), source.Get(2, x, y)};
                ASSERT_EQ(out.Get(0, x, y), Model(c, v)) << x << "," << y;
                if (std::string(c.name) == "luminance") {
                    ASSERT_LE(out.Get(0, x, y), 255u);
                }
            }
    }
}

TEST_F(BandExtractElement, FloatsSumInSinglePrecision)
{
    Image source = bench::MakeImage(7, 3, 0, 3);
    std::mt19937 random(1);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 7; ++x)
                source.SetFloat(b, x, y, static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 7.0f);
    const float c[3] = {0.299f, -1.5f, 1e3f};
    ElementBench flo;
    const std::uint16_t s = flo.Source(source, 2);
    flo.Element(Extract(s, 0, 0.125f, c));
    ASSERT_TRUE(flo.Run()) << int(flo.Error());
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 7; ++x) {
            // Starts at the bias and adds band 0 first. Float addition depends on order and the
            // comparison is exact, so reordering the terms could break the match.
            float d = 0.125f;
            for (int b = 0; b < 3; ++b)
                d = d + c[b] * source.GetFloat(b, x, y);
            ASSERT_EQ(flo.Output().GetFloat(0, x, y), d) << x << "," << y;
        }
}

TEST_F(BandExtractElement, ARangeReachingTwoToThe25IsFloValue)
{
    // A byte pixel reaches 255, so this coefficient brings the range to about 2^25. It must be
    // refused with either sign, while 99 percent of it must run.
    const float limit = 33554432.0f / 255.0f;
    const struct {
        float c[3];
        bool refused;
    } rows[] = {{{limit, 0, 0}, true}, {{-limit, 0, 0}, true}, {{limit * 0.99f, 0, 0}, false}};
    for (const auto& row : rows) {
        Case c{"range", {256, 256, 256}, 256, 0, {row.c[0], row.c[1], row.c[2]}, 7, 2};
        ElementBench flo;
        const std::uint16_t s = flo.Source(Source(c, 1));
        flo.Element(Extract(s, 256, 0, row.c));
        EXPECT_EQ(flo.Run(), !row.refused);
        if (row.refused) {
            EXPECT_EQ(flo.Error(), FloValue);
        }
    }
}

TEST_F(BandExtractElement, PixelsAboveTheirLevelsStayInTheTables)
{
    // Byte bands of 100 levels holding up to 255, quads holding any value: nothing is read
    // outside a table and every output pixel lies in the output's class.
    for (std::uint32_t levels : {100u, 1000u, 100000u}) {
        Case c{"above", {levels, levels, levels}, 256, 0, {0.3f, 0.3f, 0.3f}, 33, 3};
        Image source = Source(c, 2);
        // Row 1 alone is overwritten with unrestricted values. The run has to succeed with them,
        // but their results are not compared.
        std::mt19937 random(3);
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t x = 0; x < 33; ++x)
                source.Set(b, x, 1, random());
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 2);
        flo.Element(Extract(s, 256, 0, c.c));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        // Row 0 still holds pixels below their levels, the precondition of Model, so it can be
        // checked exactly.
        for (std::uint32_t x = 0; x < 33; ++x) {
            const std::uint32_t v[3] = {source.Get(0, x, 0), source.Get(1, x, 0), source.Get(2, x, 0)};
            ASSERT_EQ(flo.Output().Get(0, x, 0), Model(c, v));
        }
    }
}

}  // namespace
