/*
 * Checks the constant JPEG tables and the validity test for Huffman code counts against values
 * worked out here. The zig-zag order is rebuilt from geometry and compared in both directions. The
 * Annex K counts pass through the same validity function as the hand-made arrays, so real tables
 * serve as accepted input too.
 */
#include "xie/codecs/jpeg_tables.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(JpegTables, ZigZagWalksTheAntiDiagonalsAlternately)
{
    // Built here from the order's definition: anti-diagonal d = x + y, walked upwards (y
    // falling) on even d and downwards on odd d.
    int index = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int step = 0; step <= diagonal; ++step) {
            // Diagonal 1 runs downwards: step 0 gives x 1, y 0, natural position 1, and step 1
            // gives natural position 8.
            const int y = diagonal % 2 == 0 ? diagonal - step : step;
            const int x = diagonal - y;
            // Places outside the block must not advance index, or the entries after them would
            // shift.
            if (x > 7 || y > 7)
                continue;
            ASSERT_EQ(JpegZigZagToNatural[index], y * 8 + x) << "zig-zag index " << index;
            EXPECT_EQ(JpegNaturalToZigZag[y * 8 + x], index);
            ++index;
        }
    }
    EXPECT_EQ(index, 64);
}

TEST(JpegTables, AnnexKTablesAreThoseOfTheStandard)
{
    EXPECT_EQ(JpegLuminanceQuantization[0], 16);
    EXPECT_EQ(JpegLuminanceQuantization[1], 11);  // natural position 1
    // Entries lie in zig-zag order, so index 2 is row 1, column 0.
    EXPECT_EQ(JpegLuminanceQuantization[2], 12);  // natural position 8
    EXPECT_EQ(JpegLuminanceQuantization[63], 99);
    EXPECT_EQ(JpegChrominanceQuantization[0], 17);
    EXPECT_EQ(JpegChrominanceQuantization[6], 47);  // natural position 3
    struct Case {
        const JpegHuffmanSpec* spec;
        int symbols;
    };
    for (const Case& c : {Case{&JpegLuminanceDc, 12}, Case{&JpegChrominanceDc, 12}, Case{&JpegLuminanceAc, 162},
                          Case{&JpegChrominanceAc, 162}}) {
        int total = 0;
        for (std::uint8_t count : c.spec->counts)
            total += count;
        EXPECT_EQ(total, c.symbols);
        EXPECT_TRUE(JpegHuffmanCountsValid(c.spec->counts.data()));
    }
}

TEST(JpegTables, CountsThatCannotBeCodedAreRefused)
{
    struct Case {
        const char* what;
        std::uint8_t counts[16];
        bool valid;
    };
    const Case cases[] = {
        {"one code of each length", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
        {"255 codes of 8 bits", {0, 0, 0, 0, 0, 0, 0, 255}, true},
        {"no code at all", {}, true},
        {"two codes of 1 bit", {2}, false},
        {"three codes of 2 bits and two of 3", {0, 3, 2}, false},
        {"four codes of 2 bits", {0, 4}, false},
        {"255 codes of 16 bits", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, true},
        {"the 9-bit codes end in all 1-bits", {0, 0, 0, 0, 0, 0, 0, 255, 2}, false},
        {"more 9-bit codes than remain", {0, 0, 0, 0, 0, 0, 0, 255, 3}, false},
        {"more than 256 values", {0, 0, 0, 0, 0, 0, 0, 0, 200, 100}, false},
    };
    // A code of all 1-bits is refused: after 255 codes of 8 bits, the two 9-bit codes are 510 and
    // 511, and 511 is nine 1-bits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JpegHuffmanCountsValid(c.counts), c.valid);
    }
}

}  // namespace
