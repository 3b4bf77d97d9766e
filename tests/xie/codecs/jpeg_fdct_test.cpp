/*
 * Measures the integer forward DCT and the quantiser against slow but plain arithmetic.
 * ReferenceDct evaluates the transform's sum directly, and the DCT test allows the integer version
 * a difference of one after rounding. The quantiser tests fill a table with a divisor and its
 * reciprocal themselves, then compare with chosen results and with a true integer division.
 * Coefficients go in in natural order and come out in zig-zag order, so the tests map between the
 * two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "xie/codecs/jpeg_compress_methods.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

// The DCT as the JPEG standard defines it, in double precision.
void ReferenceDct(const std::int32_t samples[64], double out[64])
{
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u == 0 ? M_SQRT1_2 : 1;
            const double cv = v == 0 ? M_SQRT1_2 : 1;
            // Row v is the vertical frequency and u the horizontal one. For a flat block of level
            // L the sum is 64 L, halved by the two factors and divided by 4: 8 L.
            out[v * 8 + u] = sum * cu * cv / 4;
        }
    }
}

TEST(JpegForwardDct, AgreesWithTheRealTransformWithinOne)
{
    // The fixed seed gives the same blocks on each run, so a reported trial can be repeated.
    std::mt19937 random(5);
    int worst = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::int32_t block[64];
        // Kind 0 keeps the random samples; the other three replace them with a checkerboard, a
        // flat block and a ramp that reaches 7 * 32 + 7 = 231.
        const int kind = trial % 4;
        for (int index = 0; index < 64; ++index) {
            const int x = index % 8, y = index / 8;
            int sample = static_cast<int>(random() & 0xff);
            if (kind == 1)
                sample = (x + y) % 2 ? 255 : 0;  // the largest AC energy
            else if (kind == 2)
                sample = trial % 256;  // flat
            else if (kind == 3)
                sample = x * 32 + y;
            block[index] = sample - 128;
        }
        double expected[64];
        // The reference has to be taken first, because JpegForwardDct overwrites the block with
        // its coefficients.
        ReferenceDct(block, expected);
        JpegForwardDct(block);
        for (int index = 0; index < 64; ++index) {
            const int difference = std::abs(block[index] - static_cast<int>(std::lround(expected[index])));
            worst = std::max(worst, difference);
            ASSERT_LE(difference, 1) << "trial " << trial << " coefficient " << index;
        }
    }
    // Keeps the largest difference in the test report, so a change from 0 to 1 can be seen though
    // it still passes.
    RecordProperty("worst", worst);
}

TEST(JpegForwardDct, AFlatBlockHasOnlyItsDc)
{
    for (int level : {-128, -1, 0, 1, 127}) {
        std::int32_t block[64];
        std::fill(block, block + 64, level);
        JpegForwardDct(block);
        EXPECT_EQ(block[0], level * 8);
        for (int index = 1; index < 64; ++index)
            EXPECT_EQ(block[index], 0) << level << " at " << index;
    }
}

TEST(JpegQuantize, RoundsHalfAwayFromZeroIntoZigZagOrder)
{
    struct Case {
        std::int32_t coefficient;
        std::uint16_t divisor;
        std::int16_t quantised;
    };
    // Half the divisor, rounded down, is added before dividing: 50 + 49 = 99 gives 1 for a divisor
    // of 99, while 49 + 49 = 98 gives 0.
    const Case cases[] = {{0, 16, 0},        {7, 16, 0},       {8, 16, 1},      {-8, 16, -1},      {-7, 16, 0},
                          {24, 16, 2},       {-24, 16, -2},    {1016, 1, 1016}, {-1024, 1, -1024}, {50, 99, 1},
                          {49, 99, 0},       {-50, 99, -1},    {1024, 255, 4},  {-1024, 255, -4},  {900, 32767, 0},
                          {17000, 32767, 1}, {16383, 32767, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coefficient << " / " << c.divisor);
        JpegQuantizationTable table{};
        std::int32_t coefficients[64] = {};
        for (int index = 0; index < 64; ++index) {
            table.values[index] = c.divisor;
            // This is 2^40 divided by the divisor, rounded up. Rounded down, 3 times the
            // reciprocal of 3 would fall one short of 2^40 and 3 / 3 would come out as 0.
            table.reciprocals[index] = ((std::uint64_t{1} << 40) + c.divisor - 1) / c.divisor;
        }
        // Stored at the natural place of zig-zag index 9, the value must reappear at 9 and leave
        // index 0 empty.
        coefficients[JpegZigZagToNatural[9]] = c.coefficient;
        std::int16_t out[64];
        JpegQuantize(coefficients, table, out);
        EXPECT_EQ(out[9], c.quantised);
        EXPECT_EQ(out[0], 0);
    }
}

TEST(JpegQuantize, TheReciprocalDividesExactlyForEveryDivisor)
{
    // Every divisor against the whole range of DCT outputs, compared with a true division.
    for (int divisor = 1; divisor <= 32767; divisor += divisor < 512 ? 1 : 97) {
        // Divisors up to 512 are taken one by one, larger ones in steps of 97 to keep the test
        // short.
        JpegQuantizationTable table{};
        for (int index = 0; index < 64; ++index) {
            table.values[index] = static_cast<std::uint16_t>(divisor);
            table.reciprocals[index] = ((std::uint64_t{1} << 40) + divisor - 1) / divisor;
        }
        // Each pass covers 64 neighbouring values, so the 64 passes together cover -2048 to 2047.
        for (int base = -2048; base < 2048; base += 64) {
            std::int32_t coefficients[64];
            for (int index = 0; index < 64; ++index)
                coefficients[index] = base + index;
            std::int16_t out[64];
            JpegQuantize(coefficients, table, out);
            for (int index = 0; index < 64; ++index) {
                const int a = coefficients[JpegZigZagToNatural[index]];
                // Integer division cuts towards zero, so a negative value is divided by its
                // magnitude and negated: -24 / 16 becomes -((8 + 24) / 16) = -2.
                const int expected = a >= 0 ? (a + divisor / 2) / divisor : -((divisor / 2 - a) / divisor);
                ASSERT_EQ(out[index], expected) << a << " / " << divisor;
            }
        }
    }
}

}  // namespace
