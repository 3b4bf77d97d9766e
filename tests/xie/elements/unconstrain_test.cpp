// Unconstrain against the value of each pixel: every class into single precision.

#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_test_support.h"

namespace {

using namespace xieneigh;

// The element carries nothing about levels or size, so the same eight bytes serve every image
// below.
std::vector<std::uint8_t> Unconstrain()
{
    return bench::Bytes(8).U16(0, 28).U16(4, 1).Take();
}

using UnconstrainElement = ElementTest;

TEST_F(UnconstrainElement, EveryPixelBecomesItsValueInEveryClassAndSize)
{
    // The strip heights fall below, on and above the image height: 9 rows in strips of 4 leave a
    // last strip of one row, while 2 rows do not fill a strip of 3.
    struct Case {
        std::uint32_t levels;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t linesPerStrip;
    } cases[] = {
        {2, 1, 1, 1},     {2, 33, 5, 2},    {256, 2, 2, 3},      {200, 7, 9, 4},
        {65536, 3, 4, 1}, {1000, 33, 3, 8}, {1u << 24, 1, 3, 1}, {70000, 7, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << " width " << c.width);
        bench::Image image = bench::MakeImage(c.width, c.height, c.levels);
        Sequence values(7);
        const std::uint64_t range = image.formats[0].dataClass == XieQuadClass ? 0 : c.levels;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                image.Set(0, x, y, values.Below(range));
        const Outcome outcome = RunElement(Unconstrain(), {image}, c.linesPerStrip);
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        ASSERT_EQ(outcome.output.formats[0].dataClass, XieFloatClass);
        // The expected value is the pixel rounded to single precision, not the pixel itself: above
        // 2^24 not every integer has a float, and 16777217 becomes 16777216.
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(outcome.output.GetFloat(0, x, y), static_cast<float>(image.Get(0, x, y))) << x << "," << y;
    }
}

TEST_F(UnconstrainElement, TheLargestQuadStaysPositive)
{
    // Both values have the top bit set, so a conversion through a signed 32-bit integer would give
    // -1 and -2147483648. 4294967295 needs 32 significant bits where a float has 24, so it rounds
    // up to 2^32; 2^31 is exact.
    bench::Image image = bench::MakeImage(2, 1, 1u << 24);
    image.Set(0, 0, 0, 4294967295u);
    image.Set(0, 1, 0, 2147483648u);
    const Outcome outcome = RunElement(Unconstrain(), {image});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.output.GetFloat(0, 0, 0), 4294967296.0f);
    EXPECT_EQ(outcome.output.GetFloat(0, 1, 0), 2147483648.0f);
}

TEST_F(UnconstrainElement, ThreeBandsOfBitsGiveOnlyZeroAndOne)
{
    // Each band gets a different pattern, so bands that were mixed up would show: none set in band
    // 0, each third pixel of the middle row in band 1, and the very last pixel in band 2.
    bench::Image image = bench::MakeImage(40, 3, 2, 3);
    for (std::uint32_t x = 0; x < 40; x += 3)
        image.Set(1, x, 1, 1);
    image.Set(2, 39, 2, 1);
    const Outcome outcome = RunElement(Unconstrain(), {image}, 1);
    ASSERT_TRUE(outcome.ok);
    ASSERT_EQ(outcome.output.bands, 3);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                ASSERT_EQ(outcome.output.GetFloat(b, x, y), image.Get(b, x, y) != 0 ? 1.0f : 0.0f)
                    << b << ":" << x << "," << y;
}

}  // namespace
