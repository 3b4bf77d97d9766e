/*
 * Holds the fax tables against code strings written as text, so that encode and decode sides can't
 * drift apart. Value turns a string of '0' and '1' into a number, and the tests shift that number
 * to the table's index width or to the top of a 16-bit code. The run codes come from FaxCodeList,
 * the mode codes from a list in the test. The last test covers the byte-reversal table on its own.
 */
#include "xie/codecs/fax_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "xie/codecs/bit_reverse.h"

namespace {

// The first character ends up as the most significant bit. Leading zeros leave no trace in the
// result, "0011" and "11" both giving 3, so callers take the length from the string itself.
unsigned Value(const char* bits)
{
    unsigned value = 0;
    for (const char* bit = bits; *bit != '\0'; ++bit)
        value = value << 1 | (*bit == '1' ? 1u : 0u);
    return value;
}

TEST(FaxTables, EveryRunCodeDecodesBackToItsRun)
{
    int white = 0;
    int black = 0;
    for (int index = 0; index < FaxCodeListSize; ++index) {
        const FaxCodeSource& source = FaxCodeList[index];
        const int length = static_cast<int>(std::strlen(source.bits));
        const unsigned value = Value(source.bits);
        // An extended make-up code serves both colours, so such an entry is checked against both
        // tables and counted twice.
        const bool forWhite = source.kind == FaxCodeKind::WhiteRun || source.kind == FaxCodeKind::ExtendedMakeup;
        const bool forBlack = source.kind == FaxCodeKind::BlackRun || source.kind == FaxCodeKind::ExtendedMakeup;
        // Whatever bits follow the code, the look-up finds it.
        for (const unsigned tail : {0u, ~0u, 0x5555u}) {
            if (forWhite) {
                // The code sits at the top of a 12-bit index and the tail fills the rest: a code
                // of 8 bits leaves 4, which become 0000, 1111 or 0101.
                const unsigned index12 = (value << (12 - length)) | (tail & ((1u << (12 - length)) - 1));
                const FaxRunEntry& entry = FaxWhiteDecode[index12];
                EXPECT_EQ(entry.value, source.value) << source.bits;
                EXPECT_EQ(entry.length, length) << source.bits;
                EXPECT_EQ(entry.makeup, source.value >= 64 ? 1 : 0) << source.bits;
            }
            if (forBlack) {
                const unsigned index13 = (value << (13 - length)) | (tail & ((1u << (13 - length)) - 1));
                const FaxRunEntry& entry = FaxBlackDecode[index13];
                EXPECT_EQ(entry.value, source.value) << source.bits;
                EXPECT_EQ(entry.length, length) << source.bits;
            }
        }
        if (forWhite) {
            // Runs 0 to 63 have their own index; make-up codes follow in steps of 64, so 64 is at
            // 64, 128 at 65 and 1792 at 63 + 28 = 91.
            const FaxCode& code = FaxWhiteCodes[source.value < 64 ? source.value : 63 + source.value / 64];
            EXPECT_EQ(code.length, length);
            EXPECT_EQ(code.code, value << (16 - length)) << source.bits;
            ++white;
        }
        if (forBlack) {
            const FaxCode& code = FaxBlackCodes[source.value < 64 ? source.value : 63 + source.value / 64];
            EXPECT_EQ(code.length, length);
            EXPECT_EQ(code.code, value << (16 - length)) << source.bits;
            ++black;
        }
    }
    // Without the counts, an entry dropped from the list would go unnoticed by the loop.
    EXPECT_EQ(white, FaxRunCodeCount);
    EXPECT_EQ(black, FaxRunCodeCount);
}

TEST(FaxTables, EolAndNonCodesAreMarked)
{
    EXPECT_EQ(FaxWhiteDecode[1].value, FaxEndOfLine);
    EXPECT_EQ(FaxWhiteDecode[1].length, 12);
    // The black index has 13 bits, so the 12-bit end of line fills two entries, 2 and 3; index 1
    // has one zero more and is no code.
    EXPECT_EQ(FaxBlackDecode[2].value, FaxEndOfLine);
    EXPECT_EQ(FaxBlackDecode[3].value, FaxEndOfLine);
    EXPECT_EQ(FaxWhiteDecode[0].value, FaxInvalidCode);
    EXPECT_EQ(FaxBlackDecode[0].value, FaxInvalidCode);
    EXPECT_EQ(FaxBlackDecode[1].value, FaxInvalidCode);
}

TEST(FaxTables, ModesDecodeAndVerticalCodesAreIndexedByB1MinusA1)
{
    struct Case {
        const char* bits;
        int mode;
    };
    for (const Case& c : {Case{"0001", FaxModePass}, Case{"001", FaxModeHorizontal}, Case{"1", FaxModeV0},
                          Case{"011", FaxModeVR1}, Case{"000011", FaxModeVR2}, Case{"0000011", FaxModeVR3},
                          Case{"010", FaxModeVL1}, Case{"000010", FaxModeVL2}, Case{"0000010", FaxModeVL3}}) {
        const int length = static_cast<int>(std::strlen(c.bits));
        const unsigned index = Value(c.bits) << (8 - length);
        // A mode entry packs the mode in its low byte and the code length above it.
        EXPECT_EQ(FaxModeDecode[index] & 0xFF, c.mode) << c.bits;
        EXPECT_EQ(FaxModeDecode[index] >> 8, length) << c.bits;
        if (c.mode >= FaxModeVL3) {
            // a1 = b1 + mode - 6, so b1 - a1 + 3 = 9 - mode.
            const FaxCode& code = FaxVerticalCodes[9 - c.mode];
            EXPECT_EQ(code.length, length);
            EXPECT_EQ(code.code, Value(c.bits) << (16 - length));
        }
    }
    EXPECT_EQ(FaxVerticalCodes[7].length, 0);
    for (unsigned index = 0; index < 4; ++index)
        EXPECT_EQ(FaxModeDecode[index], 0) << "six leading zeros are no mode";
}

TEST(BitReverseTable, ReversesEveryByte)
{
    EXPECT_EQ(XieBitReverseTable[0x01], 0x80);
    EXPECT_EQ(XieBitReverseTable[0xF0], 0x0F);
    EXPECT_EQ(XieBitReverseTable[0x35], 0xAC);
    // An identity table would pass this too; the three fixed values above rule that out.
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(XieBitReverseTable[XieBitReverseTable[value]], value);
}

}  // namespace
