/*
 * Checks the routines for lines of pixels packed eight to a byte against a slow model that handles
 * one pixel at a time. ModelGet and ModelSet fix the pixel order, ModelCount measures runs on top
 * of them, and Line supplies a misaligned buffer of random bytes with spare room around it. The
 * first tests pin the layout and the limits with fixed numbers, while the random ones apply the
 * same change to a line and to a copy of its bytes and expect equal bytes. The copy has to be
 * taken before the change under test, and each later change must go to both.
 */
#include "xie/elements/bit_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The model reads and writes the line byte by byte: pixel x is bit 7 - (x mod 8) of byte x / 8.
bool ModelGet(const std::vector<std::uint8_t>& line, std::uint32_t x)
{
    return (line[x / 8] >> (7 - x % 8)) & 1;
}

// Only the one bit changes. Pixel 9 is in byte 1 with mask 0x80 >> 1 = 0x40.
void ModelSet(std::vector<std::uint8_t>& line, std::uint32_t x, bool value)
{
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    line[x / 8] = static_cast<std::uint8_t>(value ? line[x / 8] | mask : line[x / 8] & ~mask);
}

// Length of the run that starts at `from`: it stops at the first pixel of the other value or at
// `to`, and is 0 when `from` is not below `to`.
std::uint32_t ModelCount(const std::vector<std::uint8_t>& line, std::uint32_t from, std::uint32_t to, bool set)
{
    std::uint32_t n = 0;
    for (std::uint32_t x = from; x < to && ModelGet(line, x) == set; ++x)
        ++n;
    return n;
}

// A line of `width` pixels in whole words, with one spare word each side to catch writes
// outside it; the returned pointer is the line's first byte, deliberately not word-aligned.
struct Line {
    // A width of 33 needs 2 words, so 17 bytes are allocated: 5 in front (one to misalign, four as
    // guard), 8 for the line and 4 behind.
    std::vector<std::uint8_t> storage;
    std::uint32_t words;
    explicit Line(std::uint32_t width, std::mt19937& random)
        : storage((XieBitLineWords(width) + 2) * 4 + 1), words(XieBitLineWords(width))
    {
        for (auto& byte : storage)
            byte = static_cast<std::uint8_t>(random());
    }
    std::uint8_t* data() { return storage.data() + 5; }
    std::vector<std::uint8_t> Bytes() { return {data(), data() + words * 4}; }
};

TEST(BitLines, PixelZeroIsTheTopBitOfTheFirstByte)
{
    std::uint8_t line[8] = {};
    XieSetBit(line, 0, true);
    XieSetBit(line, 9, true);
    XieSetBit(line, 31, true);
    XieSetBit(line, 32, true);
    EXPECT_EQ(line[0], 0x80);
    EXPECT_EQ(line[1], 0x40);
    EXPECT_EQ(line[3], 0x01);
    EXPECT_EQ(line[4], 0x80);
    // Pixels 0, 9 and 31 are bits 31, 22 and 0 of the word. The first byte is the most significant
    // one, whatever the byte order of the host.
    EXPECT_EQ(XieLoadBitWord(line, 0), 0x80400001u);
    XieStoreBitWord(line, 1, 0x12345678u);
    EXPECT_EQ(line[4], 0x12);
    EXPECT_EQ(line[7], 0x78);
    EXPECT_TRUE(XieGetBit(line, 32 + 3));  // 0x12 = 0001 0010
    EXPECT_FALSE(XieGetBit(line, 32));
}

TEST(BitLines, WordCounts)
{
    EXPECT_EQ(XieBitLineWords(0), 0u);
    EXPECT_EQ(XieBitLineWords(1), 1u);
    EXPECT_EQ(XieBitLineWords(32), 1u);
    EXPECT_EQ(XieBitLineWords(33), 2u);
    // Rounding up by adding 31 in 32 bits would wrap to 30 and give 0 words here; the right count
    // is 2^27.
    EXPECT_EQ(XieBitLineWords(0xFFFFFFFFu), 0x8000000u);
}

TEST(BitLines, CountsAreEmptyWhenFromReachesTo)
{
    const std::uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(XieCountSetBits(ones, 5, 5), 0u);
    // With `from` past `to` an unsigned `to - from` would wrap to a huge length, so the result has
    // to be 0.
    EXPECT_EQ(XieCountSetBits(ones, 9, 3), 0u);
    EXPECT_EQ(XieCountClearBits(zeros, 64, 64), 0u);
    EXPECT_EQ(XieCountSetBits(ones, 0, 64), 64u);
    // 40 - 3 = 37 pixels, counted across the word boundary at 32. The next check straddles the
    // same boundary with one pixel on each side.
    EXPECT_EQ(XieCountSetBits(ones, 3, 40), 37u);
    EXPECT_EQ(XieCountClearBits(zeros, 31, 33), 2u);
    EXPECT_EQ(XieCountSetBits(zeros, 0, 64), 0u);
}

// Random lines, runs and fills checked pixel by pixel against the byte model, with the bytes
// around the line left as they were.
TEST(BitLines, AgreeWithThePixelModel)
{
    // The fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 random(53);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t width = 1 + random() % 300;
        Line line(width, random);
        // Sparse or dense lines give long runs of either value.
        const int density = static_cast<int>(random() % 5);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Density 0 sets about one pixel in 16, density 4 clears about one in 16, and the
            // three values between them set about half.
            const bool value = density == 0 ? random() % 16 == 0 : density == 4 ? random() % 16 != 0 : random() % 2;
            XieSetBit(line.data(), x, value);
        }
        const std::vector<std::uint8_t> before = line.storage;
        // Whole words are copied, so the bits past the width in the last word are compared too and
        // a fill that runs beyond its end is noticed.
        std::vector<std::uint8_t> model = line.Bytes();

        for (int probe = 0; probe < 20; ++probe) {
            // Both ends are drawn independently from 0 to width, so empty and reversed ranges come
            // up as well as ranges that end exactly at the width.
            const std::uint32_t from = random() % (width + 1);
            const std::uint32_t to = random() % (width + 1);
            ASSERT_EQ(XieCountSetBits(line.data(), from, to), ModelCount(model, from, to, true))
                << "width " << width << " from " << from << " to " << to;
            ASSERT_EQ(XieCountClearBits(line.data(), from, to), ModelCount(model, from, to, false))
                << "width " << width << " from " << from << " to " << to;
        }
        for (std::uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(XieGetBit(line.data(), x), ModelGet(model, x));

        for (int fill = 0; fill < 6; ++fill) {
            const std::uint32_t x = random() % width;
            // The run may be empty but never passes the width: with width 10 and x 7 the count is
            // 0 to 3.
            const std::uint32_t count = random() % (width - x + 1);
            const bool value = random() % 2;
            XieFillBitRun(line.data(), x, count, value);
            for (std::uint32_t i = x; i < x + count; ++i)
                ModelSet(model, i, value);
            ASSERT_EQ(line.Bytes(), model) << "width " << width << " fill " << x << "+" << count;
        }
        // Nothing outside the line's words was touched.
        for (std::size_t i = 0; i < line.storage.size(); ++i) {
            if (i < 5 || i >= 5 + line.words * 4) {
                ASSERT_EQ(line.storage[i], before[i]);
            }
        }
    }
}

TEST(BitLines, CopyRunTakesOnlyTheRun)
{
    std::mt19937 random(5300);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t width = 1 + random() % 200;
        // Both lines start with unrelated random bits, so copying whole words instead of just the
        // run would change bits that the model keeps.
        Line to(width, random), from(width, random);
        const std::uint32_t x = random() % width;
        const std::uint32_t count = random() % (width - x + 1);
        std::vector<std::uint8_t> model = to.Bytes();
        const std::vector<std::uint8_t> source = from.Bytes();
        XieCopyBitRun(to.data(), from.data(), x, count);
        for (std::uint32_t i = x; i < x + count; ++i)
            ModelSet(model, i, ModelGet(source, i));
        ASSERT_EQ(to.Bytes(), model) << "width " << width << " copy " << x << "+" << count;
    }
}

}  // namespace
