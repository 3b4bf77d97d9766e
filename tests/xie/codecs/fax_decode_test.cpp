#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/fax_harness.h"
#include "xie/codecs/fax_coder.h"
#include "xie/engine/counted_memory.h"

namespace {

const std::string Eol = "000000000001";

FaxDecodeResult Decode(int technique, int width, int height, const std::string& bits, std::size_t strip = 64)
{
    FaxDecodeState state{};
    EXPECT_TRUE(FaxBeginDecoder(&state, technique, width, height, 0));
    FaxDecodeResult result = FaxDecodeStream(state.decoder, state, FaxBits(bits), strip);
    FaxEndDecoder(&state);
    return result;
}

TEST(FaxDecode, AnInvalidCodeEndsTheLineAndDecodingResumesAtTheNextEol)
{
    // White 2, black 3, then zeros that are no code, running into an EOL with fill bits.
    const std::string bits = Eol + "0111 10" + "0000000000000000" + "0001" + "101010" + Eol;
    for (const std::size_t strip : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        const FaxDecodeResult result = Decode(FaxTechniqueG31D, 16, 2, bits, strip);
        ASSERT_EQ(result.lines, 2);
        EXPECT_EQ(result.image.bytes, (std::vector<std::uint8_t>{0x38, 0x00, 0x00, 0x00}));
    }
}

TEST(FaxDecode, FillBitsBeforeEveryEolChangeNothing)
{
    const FaxDecodeResult plain =
        Decode(FaxTechniqueG31D, 16, 2, Eol + "0111 11 1000 0011 0111" + Eol + "101010" + Eol);
    const FaxDecodeResult filled =
        Decode(FaxTechniqueG31D, 16, 2,
               "0000000" + Eol + "0111 11 1000 0011 0111" + "00000" + Eol + "101010" + "000" + Eol);
    ASSERT_EQ(plain.lines, 2);
    ASSERT_EQ(filled.lines, 2);
    EXPECT_EQ(plain.image.bytes, filled.image.bytes);
    EXPECT_EQ(plain.image.bytes, (std::vector<std::uint8_t>{0x31, 0xF0, 0x00, 0x00}));
}

TEST(FaxDecode, ABlackRunPastTheWidthStopsAtTheLineEnd)
{
    // Width 10: white 2, black 10 would end at 12; nothing beyond pixel 9 is set.
    const FaxDecodeResult result = Decode(FaxTechniqueG31D, 10, 1, Eol + "0111 0000100" + Eol);
    ASSERT_EQ(result.lines, 1);
    EXPECT_EQ(result.image.bytes, (std::vector<std::uint8_t>{0x3F, 0xC0}));
}

TEST(FaxDecode, Group4LinesEndingBlackReachTheLastPixel)
{
    // Vertical: V0 against the white reference's b1 = width would end the line; here
    // horizontal (white 2, black 6) ends at the width, and the next line VL... V0 V0.
    const FaxDecodeResult horizontal = Decode(FaxTechniqueG42D, 8, 2,
                                              "001 0111 0010"
                                              "1 1");
    ASSERT_EQ(horizontal.lines, 2);
    EXPECT_EQ(horizontal.image.bytes, (std::vector<std::uint8_t>{0x3F, 0x3F}));
    // A vertical code on a white reference uses b1 = width: VL2 puts a1 at 6, then V0 ends it.
    const FaxDecodeResult vertical = Decode(FaxTechniqueG42D, 8, 1, "000010 1");
    ASSERT_EQ(vertical.lines, 1);
    EXPECT_EQ(vertical.image.bytes, (std::vector<std::uint8_t>{0x03}));
}

TEST(FaxDecode, CorruptStreamsStopWithTheirStatus)
{
    struct Case {
        const char* what;
        int technique;
        int width;
        std::string bits;
        int lines;
        std::int32_t status;
        bool failed;
    };
    const std::string twoBlackSix = "001 0111 0010";  // G4 line: white 2, black 6 on width 8
    const Case cases[] = {
        {"no EOL at all", FaxTechniqueG31D, 8, "0101010101010101", 0, FaxDecodeNoEol, false},
        {"mode of six zeros", FaxTechniqueG42D, 8, "0000000000000000", 0, FaxDecodeBadState, false},
        {"VR without b1", FaxTechniqueG42D, 8, "011", 0, FaxDecodeBadState, false},
        {"run past the width", FaxTechniqueTiff2, 8, "00111", 0, FaxDecodePastWidth, false},
        {"a2 past the width", FaxTechniqueG42D, 8, "001 0111 0000100", 0, FaxDecodePastWidth, false},
        {"invalid code", FaxTechniqueTiff2, 16, "000000000010", 0, FaxDecodeInvalidCode, false},
        {"all-zero code", FaxTechniqueTiff2, 16, "0000000000000000", 0, FaxDecodeZeroCode, false},
        {"EOL in a line", FaxTechniqueTiff2, 16, "0111" + Eol, 0, FaxDecodeEolInLine, false},
        {"pass b2 at the width", FaxTechniqueG42D, 8, twoBlackSix + "0001", 1, FaxDecodePassPastWidth, false},
        {"pass without reference", FaxTechniqueG42D, 8, "0001", 0, FaxDecodePassNoReference, false},
        {"data ends in a line", FaxTechniqueG42D, 8, "001 0111", 0, FaxDecodeEnded, false},
        // Changes that would go back or leave the line are refused before any is recorded.
        {"VL3 below the first pixel", FaxTechniqueG42D, 8, twoBlackSix + "0000010", 1, FaxDecodePastWidth, false},
        {"G32D VL3 below the first pixel", FaxTechniqueG32D, 8, Eol + "1 0111 0010" + Eol + "0 0000010", 1, 0, true},
    };
    for (const Case& c : cases) {
        const FaxDecodeResult result = Decode(c.technique, c.width, 3, c.bits);
        EXPECT_EQ(result.lines, c.lines) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.failed, c.failed) << c.what;
    }
}

TEST(FaxDecode, ZeroLengthRunsCannotOverflowTheChangeArray)
{
    // Horizontal white 0 black 0, over and over, never moves a0.
    std::string bits;
    for (int repeat = 0; repeat < 200; ++repeat)
        bits += "001 00110101 0000110111";
    for (const int technique : {FaxTechniqueG42D, FaxTechniqueG32D}) {
        const FaxDecodeResult result =
            Decode(technique, 8, 1, technique == FaxTechniqueG32D ? Eol + "0" + bits : bits);
        EXPECT_EQ(result.lines, 0);
        EXPECT_TRUE(technique == FaxTechniqueG32D ? result.failed : result.status == FaxDecodePastWidth);
    }
    // One-dimensional: white 0, black 0, ... is refused as an invalid code would be.
    std::string runs;
    for (int repeat = 0; repeat < 200; ++repeat)
        runs += "00110101 0000110111";
    const FaxDecodeResult tiff2 = Decode(FaxTechniqueTiff2, 8, 1, runs);
    EXPECT_EQ(tiff2.status, FaxDecodeInvalidCode);
    const FaxDecodeResult g31d = Decode(FaxTechniqueG31D, 8, 1, Eol + runs);
    EXPECT_EQ(g31d.lines, 1);  // the line so far, then no EOL to resynchronise on
}

TEST(FaxDecode, BrokenCallsHaveTheirStatus)
{
    FaxDecodeState state{};
    ASSERT_TRUE(FaxBeginDecoder(&state, FaxTechniqueG42D, 8, 1, 0));
    EXPECT_EQ(state.decoder(&state), -1);
    EXPECT_EQ(state.status, FaxDecodeNotStarted);
    FaxEndDecoder(&state);

    state = FaxDecodeState{};
    ASSERT_TRUE(FaxBeginDecoder(&state, FaxTechniqueG42D, 8, 1, 0));
    const std::uint8_t byte = 0x20;  // horizontal, and the start of a run
    std::uint8_t line[1] = {};
    std::uint8_t* lines[1] = {line};
    state.input = &byte;
    state.inputLength = 1;
    state.inputState = FaxInputNew;
    state.lines = lines;
    state.linesGiven = 1;
    EXPECT_EQ(state.decoder(&state), 0);
    EXPECT_EQ(state.usedUp, 1);
    EXPECT_EQ(state.decoder(&state), 0);
    EXPECT_EQ(state.status, FaxDecodeNoStrip);
    FaxEndDecoder(&state);

    const std::int32_t before = XieAllocationCount;
    EXPECT_FALSE(FaxBeginDecoder(&state, 5, 8, 1, 0));
    EXPECT_EQ(XieAllocationCount, before);
}

TEST(FaxDecode, InputEndedAfterAUsedUpStripFinishesAsAFinalStripWould)
{
    struct Case {
        int technique;
        std::vector<std::uint8_t> bytes;
        int lines;
        std::int32_t status;
    };
    // G4: a white line of 8 (V0), then white 2 and black 6 (H, white 2, black 6), whose
    // bits end inside the strip's last byte: only the end of input shows that the zeros after
    // them are padding. PackBits: one line, then a literal packet whose byte never came.
    const Case cases[] = {
        {FaxTechniqueG42D,
         FaxBits("1"
                 "001 0111 0010"),
         2, 0},
        {FaxTechniquePackBits, {0x00, 0x00, 0x00}, 1, FaxDecodeEnded},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.technique);
        FaxDecodeState state{};
        ASSERT_TRUE(FaxBeginDecoder(&state, test.technique, 8, 2, 0));
        std::uint8_t image[2] = {0xaa, 0xaa};
        std::uint8_t* lines[2] = {image, image + 1};
        state.input = test.bytes.data();
        state.inputLength = static_cast<std::int32_t>(test.bytes.size());
        state.inputState = FaxInputNew;
        state.lines = lines;
        state.linesGiven = 2;
        int done = state.decoder(&state);
        ASSERT_GE(done, 0);
        ASSERT_EQ(state.usedUp, 1);
        state.inputState = FaxInputEnded;
        state.lines = lines + done;
        state.linesGiven = 2 - done;
        const int more = state.decoder(&state);
        ASSERT_GE(more, 0);
        EXPECT_EQ(done + more, test.lines);
        EXPECT_EQ(state.linesDecoded, test.lines);
        EXPECT_EQ(state.status, test.status);
        EXPECT_EQ(image[0], 0x00);
        if (test.lines == 2) {
            EXPECT_EQ(image[1], 0x3f);
        }
        FaxEndDecoder(&state);
    }
}

}  // namespace
