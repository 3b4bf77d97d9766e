#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_test_support.h"
#include "tests/xie/elements/one_element_flo.h"

namespace {

using xieharness::ElementBytes;
using xieharness::Image;
using xieharness::MakeImage;
using xieharness::RunElement;

std::vector<std::uint8_t> Unconstrain()
{
    return ElementBytes(28, 8).Half(4, 1).Bytes();
}

using UnconstrainElement = xieharness::ElementTest;

struct Case {
    std::uint8_t dataClass;
    std::uint32_t levels;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t linesPerStrip;
};

TEST_F(UnconstrainElement, EveryPixelBecomesItsValueInEveryClassAndSize)
{
    const Case cases[] = {
        {XieBitClass, 2, 1, 1, 0},       {XieBitClass, 2, 33, 5, 2},     {XieByteClass, 256, 2, 2, 0},
        {XieByteClass, 200, 7, 9, 4},    {XiePairClass, 65536, 3, 4, 1}, {XiePairClass, 1000, 33, 3, 0},
        {XieQuadClass, 0, 1, 3, 1},      {XieQuadClass, 0, 7, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << int{c.dataClass} << " width " << c.width);
        Image image = MakeImage(1, c.dataClass, c.width, c.height, c.levels);
        std::uint32_t seed = 7;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const double top = c.dataClass == XieBitClass ? 2 : c.dataClass == XieByteClass ? 256
                                   : c.dataClass == XiePairClass                                 ? 65536
                                                                                                 : 4294967296.0;
                image[0].Set(x, y, static_cast<double>(seed % static_cast<std::uint64_t>(top)));
            }
        if (c.dataClass == XieQuadClass)
            image[0].Set(0, 0, 4294967295.0);
        const auto outcome = RunElement(Unconstrain(), {image}, c.linesPerStrip);
        ASSERT_TRUE(outcome.finished);
        ASSERT_EQ(outcome.output.size(), 1u);
        ASSERT_EQ(outcome.output[0].format.dataClass, XieFloatClass);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(outcome.output[0].Get(x, y), static_cast<double>(static_cast<float>(image[0].Get(x, y))))
                    << x << "," << y;
    }
}

TEST_F(UnconstrainElement, TheLargestQuadStaysPositive)
{
    Image image = MakeImage(1, XieQuadClass, 2, 1, 0);
    image[0].Set(0, 0, 4294967295.0);
    image[0].Set(1, 0, 2147483648.0);
    const auto outcome = RunElement(Unconstrain(), {image});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output[0].Get(0, 0), 4294967296.0);
    EXPECT_EQ(outcome.output[0].Get(1, 0), 2147483648.0);
}

TEST_F(UnconstrainElement, ThreeBandsOfBitsGiveOnlyZeroAndOne)
{
    Image image = MakeImage(3, XieBitClass, 40, 3, 2);
    for (std::uint32_t x = 0; x < 40; x += 3)
        image[1].Set(x, 1, 1);
    image[2].Set(39, 2, 1);
    const auto outcome = RunElement(Unconstrain(), {image}, 1);
    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.output.size(), 3u);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                ASSERT_EQ(outcome.output[b].Get(x, y), image[b].Get(x, y)) << b << ":" << x << "," << y;
}

}  // namespace
