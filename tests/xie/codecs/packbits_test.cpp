/*
 * Checks the PackBits encoder and decoder against hand-made packets, then against each other, and
 * checks FaxFillRuns on its own. Most decoding goes through FaxDecodeStream, which cuts the stream
 * into strips and supplies the line pointers, so a test gives only the dimensions and the strip
 * size. The status test also calls PackBitsDecode directly, to reach states the harness never
 * leaves it in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/xie/codecs/support/fax_harness.h"
#include "xie/codecs/fax_coder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight pixels a byte make the stride equal to the byte count, so the bytes can replace the
// bitmap's own.
FaxBitmap LineOf(const Bytes& bytes)
{
    FaxBitmap image(static_cast<int>(bytes.size()) * 8, 1);
    image.bytes = bytes;
    return image;
}

Bytes Encode(const Bytes& line)
{
    FaxEncodeParameters parameters{};
    parameters.technique = FaxTechniquePackBits;
    return FaxEncodeBitmap(parameters, LineOf(line));
}

// The width is in pixels, so 40 means lines of 5 bytes; input and output pointers stay null until
// a caller sets them.
FaxDecodeState PackBitsState(int width, int height)
{
    FaxDecodeState state{};
    state.width = width;
    state.height = height;
    return state;
}

TEST(PackBits, EncodesTheEdgeCases)
{
    const std::uint8_t v = 0x5A;
    // A control byte above 0x80 repeats the next byte 257 - control times: 0x81 gives 128, the
    // longest run, so 256 equal bytes need two packets.
    EXPECT_EQ(Encode(Bytes(256, v)), (Bytes{0x81, v, 0x81, v}));
    EXPECT_EQ(Encode(Bytes(129, v)), (Bytes{0x81, v, 0x00, v}));
    EXPECT_EQ(Encode(Bytes(3, v)), (Bytes{0xFE, v}));
    // A control byte below 0x80 announces control + 1 literal bytes. The pair stays inside the
    // literal, as a repeat packet would not make the result shorter.
    EXPECT_EQ(Encode(Bytes{v, v, 0x11}), (Bytes{0x02, v, v, 0x11}));
    Bytes distinct;
    for (int index = 0; index < 200; ++index)
        distinct.push_back(static_cast<std::uint8_t>(index));
    // 200 literals split into 128 (control 127) and 72 (control 71).
    Bytes expected{127};
    expected.insert(expected.end(), distinct.begin(), distinct.begin() + 128);
    expected.push_back(71);
    expected.insert(expected.end(), distinct.begin() + 128, distinct.end());
    EXPECT_EQ(Encode(distinct), expected);
}

TEST(PackBits, LiteralPacketsSplitInsideARunOfTwo)
{
    // 127 single bytes, then a pair: the 128th byte ends the first packet, the pair's second
    // byte starts the next.
    Bytes line;
    // The odd values 1 to 253: no two neighbours are equal and none is zero, so the only run is
    // the pair added below.
    for (int index = 0; index < 127; ++index)
        line.push_back(static_cast<std::uint8_t>(index * 2 + 1));
    line.push_back(0);
    line.push_back(0);
    const Bytes encoded = Encode(line);
    ASSERT_EQ(encoded.size(), 1u + 128u + 2u);
    EXPECT_EQ(encoded[0], 127);
    EXPECT_EQ(encoded[129], 0x00);
    EXPECT_EQ(encoded[130], 0x00);
}

TEST(PackBits, DecodesEveryStripSizeAndSkips0x80)
{
    // Two lines of 5 bytes: a literal split over strips, a 0x80 between packets, a repeat.
    const Bytes stream{0x80, 0x01, 0xAA, 0xBB, 0x80, 0xFE, 0xCC, 0x04, 1, 2, 3, 4, 5};
    // From one byte a strip, which parts each control byte from its data, up to all 13 bytes at
    // once. The harness checks its line count against the state's, so each size starts with a new
    // state.
    for (std::size_t strip = 1; strip <= stream.size(); ++strip) {
        FaxDecodeState state = PackBitsState(40, 2);
        const FaxDecodeResult result = FaxDecodeStream(PackBitsDecode, state, stream, strip);
        ASSERT_EQ(result.lines, 2) << "strip " << strip;
        EXPECT_EQ(result.image.bytes, (Bytes{0xAA, 0xBB, 0xCC, 0xCC, 0xCC, 1, 2, 3, 4, 5})) << "strip " << strip;
    }
}

// A packet may not run on into the next line. The lines finished before the bad packet still
// count, so the second case reports 1.
TEST(PackBits, PacketsThatCrossTheLineEndAreRefused)
{
    struct Case {
        Bytes stream;
        int lines;
    };
    for (const Case& c : {Case{{0x02, 1, 2, 3, 4}, 0},  // a literal of 3 in a line of 2
                          Case{{0xFF, 7, 0xFD, 9}, 1}}) {  // a repeat of 4 after a full line
        FaxDecodeState state = PackBitsState(16, 2);
        const FaxDecodeResult result = FaxDecodeStream(PackBitsDecode, state, c.stream, 64);
        EXPECT_EQ(result.status, FaxDecodePastWidth);
        EXPECT_EQ(result.lines, c.lines);
    }
}

TEST(PackBits, ShortStreamsAndBrokenCallsHaveTheirStatus)
{
    FaxDecodeState state = PackBitsState(16, 2);
    // The first strip fills line one with two sevens; the last one holds only a control byte whose
    // two literals never come.
    const FaxDecodeResult result = FaxDecodeStream(PackBitsDecode, state, Bytes{0xFF, 7, 0x01}, 2);
    EXPECT_EQ(result.lines, 1);
    EXPECT_EQ(result.status, FaxDecodeEnded);

    FaxDecodeState unstarted = PackBitsState(16, 1);
    EXPECT_EQ(PackBitsDecode(&unstarted), -1);
    EXPECT_EQ(unstarted.status, FaxDecodeNotStarted);

    FaxDecodeState waiting = PackBitsState(16, 1);
    const std::uint8_t control = 0x01;
    std::uint8_t line[2] = {};
    std::uint8_t* lines[1] = {line};
    // inputFinal stays 0, so running out after the control byte means waiting for more, not the
    // end of the stream.
    waiting.input = &control;
    waiting.inputLength = 1;
    waiting.inputState = FaxInputNew;
    waiting.lines = lines;
    waiting.linesGiven = 1;
    EXPECT_EQ(PackBitsDecode(&waiting), 0);
    EXPECT_EQ(waiting.usedUp, 1);
    EXPECT_EQ(PackBitsDecode(&waiting), 0);  // no new strip came
    EXPECT_EQ(waiting.status, FaxDecodeNoStrip);
}

TEST(PackBits, RoundTripsLinesOfEveryShape)
{
    FaxBitmap image(8 * 300, 6);
    unsigned state = 99;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.Stride(); ++x) {
            state = state * 1103515245u + 12345u;
            // x counts bytes, and the shape changes every 40 of them; adding y makes successive
            // lines start with a different shape. At x = 85, y = 1, (2 + 1) % 3 = 0 gives a run.
            const int shape = (x / 40 + y) % 3;  // runs, pairs, noise
            image.Line(y)[x] = static_cast<std::uint8_t>(shape == 0 ? 7 : shape == 1 ? x / 2 : state >> 24);
        }
    FaxEncodeParameters parameters{};
    parameters.technique = FaxTechniquePackBits;
    const Bytes stream = FaxEncodeBitmap(parameters, image);
    for (const std::size_t strip :
         {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{8192}}) {
        FaxDecodeState decode = PackBitsState(image.width, image.height);
        const FaxDecodeResult result = FaxDecodeStream(PackBitsDecode, decode, stream, strip);
        EXPECT_EQ(result.lines, image.height);
        EXPECT_EQ(result.image.bytes, image.bytes) << "strip " << strip;
    }
}

}  // namespace

namespace {

TEST(FaxFillRuns, InvertsEachPairOfChangesOnTheBackground)
{
    std::uint8_t line[12] = {};
    const std::int32_t pair[] = {2, 6};
    FaxFillRuns(line, pair, 2, 8, 0);
    EXPECT_EQ(line[0], 0x3C);
    // The line still holds 0x3C; 0xC3 comes out only if the background is written anew before
    // pixels 2 to 5 are inverted.
    FaxFillRuns(line, pair, 2, 8, 1);
    EXPECT_EQ(line[0], 0xC3);
    // A span over whole bytes and words; the unpaired last change is ignored.
    const std::int32_t changes[] = {3, 93, 94};
    FaxFillRuns(line, changes, 3, 96, 0);
    EXPECT_EQ(line[0], 0x1F);
    for (int index = 1; index < 11; ++index)
        EXPECT_EQ(line[index], 0xFF) << index;
    // Byte 11 covers pixels 88 to 95, and the span ends before 93, so five bits are set. Using the
    // change at 94 as well would give 0xFB.
    EXPECT_EQ(line[11], 0xF8);
}

}  // namespace
