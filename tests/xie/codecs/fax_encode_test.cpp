/*
 * Checks the fax encoder by comparing its output, byte for byte, with code words written out as
 * bit strings. Most tests hand a bitmap and a parameter set to the harness, which returns the
 * finished stream. The refusal tests instead drive begin, encode and end by hand, because they
 * need to see the status and flags between calls. Some tests also compare the global allocation
 * count before and after, so they rely on nothing else allocating meanwhile.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/fax_harness.h"
#include "xie/codecs/fax_coder.h"
#include "xie/engine/counted_memory.h"

namespace {

// A plain char array, so an expected stream that starts with it must wrap it in std::string before
// using + on another literal.
constexpr char Eol[] = "000000000001";

// Width stays zero here; tests that call FaxBeginEncoder themselves must set it first.
FaxEncodeParameters Technique(int technique, int alignEol = 0, int kFactor = 1)
{
    FaxEncodeParameters parameters{};
    parameters.technique = technique;
    parameters.alignEol = alignEol;
    parameters.kFactor = kFactor;
    return parameters;
}

FaxBitmap WhiteLine(int width)
{
    return FaxBitmap(width, 1);
}

// 1728 is exactly one makeup code, yet the run still needs a terminating code, here the one for
// white 0.
TEST(FaxEncode, WhiteLineOf1728IsMakeupThenTerminatingZero)
{
    const auto bytes = FaxEncodeBitmap(Technique(FaxTechniqueG31D), WhiteLine(1728));
    EXPECT_EQ(bytes, FaxBits(std::string(Eol) + "010011011" + "00110101" + Eol));
}

TEST(FaxEncode, LongRunsRepeatMakeup2560)
{
    // TIFF-2 codes the runs alone, each line ending on a byte boundary.
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueTiff2), WhiteLine(2561)), FaxBits("000000011111 000111"));
    // 5200 = 2560 + 2560 + 80, and 80 splits into makeup 64 and terminating 16.
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueTiff2), WhiteLine(5200)),
              FaxBits("000000011111 000000011111 11011 101010"));
    FaxBitmap black(2561, 1);
    for (int x = 0; x < 2561; ++x)
        black.Set(x, 0);
    // The line opens with an empty white run; the 2560 makeup is the same code for both colours,
    // so only the last code, black 1, differs in kind.
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueTiff2), black), FaxBits("00110101 000000011111 010"));
}

TEST(FaxEncode, BlackFirstPixelStartsWithWhiteZero)
{
    FaxBitmap image(8, 1);
    image.Set(0, 0);
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueTiff2), image), FaxBits("00110101 010 1111"));
    // With polarity 1 the set bits are white: the same line is white 1, black 7.
    FaxEncodeParameters inverted = Technique(FaxTechniqueTiff2);
    inverted.polarity = 1;
    EXPECT_EQ(FaxEncodeBitmap(inverted, image), FaxBits("000111 00011"));
}

TEST(FaxEncode, AlignedEolEndsOnAByteBoundary)
{
    // A white line of each width leaves that many bits pending before the EOL after it.
    struct Case {
        int width;
        const char* code;
        int pending;
    };
    // The first EOL gets 4 fill bits and so ends on a byte boundary, which makes pending the code
    // length modulo 8: width 66 gives 5 + 4 = 9 bits, so 1.
    for (const Case& c :
         {Case{29, "00000010", 0}, Case{66, "11011 0111", 1}, Case{72, "11011 10011", 2}, Case{76, "11011 001000", 3},
          Case{2, "0111", 4}, Case{8, "10011", 5}, Case{12, "001000", 6}, Case{18, "0100111", 7}}) {
        // A 12-bit EOL ends on a boundary only if it starts 4 bits into a byte. With 5 pending, 7
        // fill bits give 5 + 7 + 12 = 24.
        const int fill = c.pending <= 4 ? 4 - c.pending : 12 - c.pending;
        const auto bytes = FaxEncodeBitmap(Technique(FaxTechniqueG31D, 1), WhiteLine(c.width));
        EXPECT_EQ(bytes, FaxBits(std::string("0000") + Eol + c.code + std::string(fill, '0') + Eol))
            << "pending " << c.pending;
    }
}

TEST(FaxEncode, KFactorOneCodesEveryLineOneDimensionally)
{
    const auto bytes = FaxEncodeBitmap(Technique(FaxTechniqueG32D, 0, 1), FaxBitmap(8, 2));
    // The bit after each EOL is 1 for a one-dimensional line and 0 for a two-dimensional one; the
    // closing EOL carries a 1 as well.
    EXPECT_EQ(bytes, FaxBits(std::string(Eol) + "1 10011" + Eol + "1 10011" + Eol + "1"));
    // K = 2: the second line is coded against the first: V0 at b1 = width.
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueG32D, 0, 2), FaxBitmap(8, 2)),
              FaxBits(std::string(Eol) + "1 10011" + Eol + "0 1" + Eol + "1"));
}

TEST(FaxEncode, KFactorZeroIsRefused)
{
    FaxEncodeIo io{};
    FaxEncodeFunction encoder = nullptr;
    FaxEncodeParameters parameters = Technique(FaxTechniqueG32D, 0, 0);
    // A valid width leaves the K factor as the reason for refusal.
    parameters.width = 8;
    const std::int32_t before = XieAllocationCount;
    EXPECT_FALSE(FaxBeginEncoder(&io, parameters, &encoder));
    EXPECT_EQ(XieAllocationCount, before);
}

TEST(FaxEncode, Group4ModesOfASmallImage)
{
    // Line 0: pixels 2 to 5 black against the white line: horizontal (white 2, black 4),
    // then V0 at b1 = width. Line 1 the same: V0, V0, V0.
    FaxBitmap image(8, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 6; ++x)
            image.Set(x, y);
    EXPECT_EQ(FaxEncodeBitmap(Technique(FaxTechniqueG42D), image), FaxBits("001 0111 011 1"
                                                                           "1 1 1"));
}

TEST(FaxEncode, RefusesCallsThatBreakTheContract)
{
    FaxEncodeIo io{};
    FaxEncodeFunction encoder = nullptr;
    FaxEncodeParameters parameters = Technique(FaxTechniqueG31D);
    parameters.width = 8;
    ASSERT_TRUE(FaxBeginEncoder(&io, parameters, &encoder));
    EXPECT_EQ(encoder(&io), -1);
    EXPECT_EQ(io.status, FaxEncodeNotStarted);
    FaxEndEncoder(&io, FaxTechniqueG31D);
    EXPECT_EQ(FaxEncodeG31D(nullptr), -1);

    // Clearing the record keeps the failed status of the first half out of the second.
    io = FaxEncodeIo{};
    ASSERT_TRUE(FaxBeginEncoder(&io, parameters, &encoder));
    std::uint8_t buffer[1];
    const std::uint8_t line[1] = {0};
    const std::uint8_t* pointers[1] = {line};
    io.buffer = buffer;
    io.bufferSize = 1;
    io.bufferState = FaxBufferNew;
    io.linePointers = pointers;
    io.linesGiven = 1;
    // The opening EOL alone needs 12 bits, so one byte fills up before any line is finished and
    // the count is 0.
    EXPECT_EQ(encoder(&io), 0);
    EXPECT_EQ(io.full, 1);
    EXPECT_EQ(encoder(&io), -1);  // full, and no new buffer
    EXPECT_EQ(io.status, FaxEncodeNoBuffer);
    FaxEndEncoder(&io, FaxTechniqueG31D);
}

// Gives the same image on every run: the seed is fixed and unsigned arithmetic wraps. Slanting
// 3-pixel bars are mixed with scattered dots, so runs vary in length; row 0 starts with a bar,
// which forces an empty white run.
FaxBitmap TextLike(int width, int height)
{
    FaxBitmap image(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const bool ink = ((x / 3 + y / 5) % 7 == 0) || ((state >> 16) % 29 == 0);
            if (ink && (y % 16) < 12)
                image.Set(x, y);
        }
    return image;
}

TEST(FaxEncode, AnyBufferSizeGivesTheBytesOfOneLargeBuffer)
{
    // Width 61 leaves 3 unused bits in each row's last byte, and 9 rows make three full groups at
    // K = 3.
    const FaxBitmap image = TextLike(61, 9);
    for (const FaxEncodeParameters& parameters :
         {Technique(FaxTechniqueG31D), Technique(FaxTechniqueG31D, 1), Technique(FaxTechniqueG32D, 1, 3),
          Technique(FaxTechniqueG42D), Technique(FaxTechniqueTiff2), Technique(FaxTechniquePackBits)}) {
        const auto whole = FaxEncodeBitmap(parameters, image);
        // Without this, two failed encodings could compare equal as empty.
        ASSERT_FALSE(whole.empty());
        // Small sizes make the encoder stop and resume at every possible byte; the last size
        // leaves one byte spare. The line counts feed the 9 rows singly, as 4 + 4 + 1, or all at
        // once.
        for (std::size_t size = 1; size <= whole.size() + 1; ++size)
            for (const int lines : {1, 4, 1000})
                ASSERT_EQ(FaxEncodeBitmap(parameters, image, size, lines), whole)
                    << "technique " << parameters.technique << " buffer " << size << " lines " << lines;
    }
}

TEST(FaxEncode, RecordsAreGivenBack)
{
    const std::int32_t before = XieAllocationCount;
    for (const int technique :
         {FaxTechniqueG31D, FaxTechniqueG32D, FaxTechniqueG42D, FaxTechniqueTiff2, FaxTechniquePackBits})
        FaxEncodeBitmap(Technique(technique), TextLike(40, 3));
    EXPECT_EQ(XieAllocationCount, before);
}

}  // namespace
