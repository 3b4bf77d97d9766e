// The fax and PackBits glue inside one export element: the stream it sends, strip by strip,
// against the coder's own output into one large buffer, however the input lines and the
// output buffers are cut; the flush of the last bits; the bit order; the set-up's refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/xie/codecs/support/fax_harness.h"
#include "tests/xie/codecs/support/glue_element.h"
#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/coder_interface.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

using gluetest::Bytes;

constexpr std::uint16_t ExportClientPhoto = 31;

// Fills each line with runs of 1 to 40 pixels, about one in three black. The generator's sequence
// is fixed by the standard, so a seed gives the same image on each run.
FaxBitmap TextLike(int width, int height, unsigned seed)
{
    FaxBitmap image(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            const int run = static_cast<int>(random() % 40) + 1;
            const bool black = random() % 3 == 0;
            // The run is clipped at the right edge. This loop is also what moves x on, as the
            // outer one has no step of its own; a run is at least 1, so the line does come to an
            // end.
            for (int end = std::min(width, x + run); x < end; ++x)
                if (black)
                    image.Set(x, y);
        }
    }
    return image;
}

// The technique's parameter bytes as the element carries them.
Bytes Parameters(int technique, int order, int kFactor = 4)
{
    // Byte 0 is the bit order, and bytes 4 to 7 hold the K factor in the machine's byte order for
    // G32D alone. The other techniques leave them zero.
    Bytes bytes(8, 0);
    bytes[0] = static_cast<std::uint8_t>(order);
    if (technique == FaxTechniqueG32D) {
        // The cast turns a factor of -1 into 0xffffffff, which the test of a K factor past the
        // largest int relies on.
        const auto k = static_cast<std::uint32_t>(kFactor);
        std::memcpy(bytes.data() + 4, &k, sizeof k);
    }
    return bytes;
}

FaxEncodeParameters CoderParameters(int technique, int kFactor = 4)
{
    FaxEncodeParameters parameters{};
    parameters.technique = technique;
    parameters.kFactor = kFactor;
    return parameters;
}

// SetUpEncoder makes a new element for an image and starts the encoder in its private area; Encode
// then feeds lines, activates the element and collects the stream. A test may change State()
// between the two, for instance to get small output buffers.
class FaxEncodeGlue : public gluetest::GlueElement {
protected:
    XieFaxEncodeState* State() const { return static_cast<XieFaxEncodeState*>(Runtime()->privateArea); }

    bool SetUpEncoder(const FaxBitmap& image, int technique, const Bytes& parameters, int failAllocation = 0)
    {
        Make(ExportClientPhoto, XieElementExport | XieElementExportToClient,
             {gluetest::BitFormat(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height))},
             {gluetest::StreamFormat(static_cast<std::uint32_t>(image.width),
                                     static_cast<std::uint32_t>(image.height))},
             sizeof(XieFaxEncodeState));
        // The hook is handed the state alone, so the technique to end is read from the state and
        // not captured.
        release = [](void* state) {
            auto* encoder = static_cast<XieFaxEncodeState*>(state);
            FaxEndEncoder(&encoder->io, encoder->technique);
        };
        // Armed only after Make, so that the count begins with the encoder's own allocations, and
        // switched off again before anything else allocates. Zero lets them all succeed.
        FailNthAllocation(failAllocation);
        const bool ok = XieSetUpFaxEncoder(flo, element, parameters.data(), static_cast<std::uint16_t>(technique));
        FailNthAllocation(0);
        return ok;
    }

    // Sends the image in strips of `linesPerStrip` lines, activating the element after each,
    // and answers what it sent.
    Bytes Encode(const FaxBitmap& image, int linesPerStrip)
    {
        // The element's lines lie pitch bytes apart, which may be more than the image's stride;
        // the rest of a line stays zero.
        const int pitch = static_cast<int>(Input()->pitch);
        for (int first = 0; first < image.height; first += linesPerStrip) {
            const int count = std::min(linesPerStrip, image.height - first);
            Bytes lines(static_cast<std::size_t>(count * pitch), 0);
            for (int y = 0; y < count; ++y)
                std::memcpy(lines.data() + y * pitch, image.Line(first + y), static_cast<std::size_t>(image.Stride()));
            // The strip that reaches the image's height is marked final, even if it is short: 40
            // lines in strips of 3 end with one line, 39.
            Feed(0, lines.data(), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count), lines.size(),
                 first + count == image.height);
            EXPECT_TRUE(XieRunFaxEncoder(flo, element, Runtime(), State(), Input(), Output()));
        }
        // Once the stream is out, another activation changes nothing.
        EXPECT_TRUE(XieRunFaxEncoder(flo, element, Runtime(), State(), Input(), Output()));
        EXPECT_FALSE(XieFloHasError(flo));
        // Bit 0 of emitting belongs to output band 0, the only one here.
        EXPECT_EQ(Runtime()->emitting & 1, 0) << "the output band is closed";
        return Sent();
    }
};

struct Cut {
    int technique;
    int linesPerStrip;
    int outputChunk;
};

TEST_F(FaxEncodeGlue, StreamDoesNotDependOnHowLinesAndBuffersAreCut)
{
    const FaxBitmap image = TextLike(1728, 40, 7);
    const Cut cuts[] = {
        {FaxTechniqueG31D, 40, 8192}, {FaxTechniqueG31D, 1, 1},     {FaxTechniqueG32D, 3, 7},
        {FaxTechniqueG32D, 7, 2},     {FaxTechniqueG42D, 1, 3},     {FaxTechniqueG42D, 40, 1},
        {FaxTechniqueTiff2, 5, 8},    {FaxTechniquePackBits, 3, 1}, {FaxTechniquePackBits, 40, 8192},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(testing::Message() << "technique " << cut.technique << ", " << cut.linesPerStrip
                                        << " lines a strip, buffers of " << cut.outputChunk);
        const Bytes expected = FaxEncodeBitmap(CoderParameters(cut.technique), image);
        ASSERT_TRUE(SetUpEncoder(image, cut.technique, Parameters(cut.technique, XieMostSignificantFirst)));
        // The state belongs to the element SetUpEncoder has just made, so the size is set after it
        // and before the first line goes in.
        State()->outputChunk = cut.outputChunk;
        EXPECT_EQ(Encode(image, cut.linesPerStrip), expected);
        const auto list = SentStrips();
        ASSERT_FALSE(list.empty());
        // Each strip but the last must be full and not final. With buffers of 7, a stream of 10
        // bytes would have to come as {7, 0} and {3, 1}.
        for (std::size_t index = 0; index + 1 < list.size(); ++index)
            EXPECT_EQ(list[index], std::make_pair(cut.outputChunk, 0));
        EXPECT_EQ(list.back().second, 1) << "the last strip is final";
    }
}

TEST_F(FaxEncodeGlue, LastBitsOfAFullBufferGoOutInOneMoreStrip)
{
    // EOL, white 1728 (makeup and terminating), EOL: 41 bits, five whole bytes and one bit.
    const FaxBitmap image(1728, 1);
    const Bytes expected = FaxEncodeBitmap(CoderParameters(FaxTechniqueG31D), image);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_TRUE(SetUpEncoder(image, FaxTechniqueG31D, Parameters(FaxTechniqueG31D, XieMostSignificantFirst)));
    // Five bytes fill the buffer exactly while the 41st bit is still held, so the flush has to
    // open a second strip for the sixth byte.
    State()->outputChunk = 5;
    EXPECT_EQ(Encode(image, 1), expected);
    EXPECT_EQ(SentStrips(), (std::vector<std::pair<int, int>>{{5, 0}, {1, 1}}));
}

// The expected bytes are the coder's usual output with the bits of each byte reversed. Buffers of
// 3 spread them over many strips, so a strip left unreversed, or reversed twice, would show.
TEST_F(FaxEncodeGlue, OrderOneIsTheBitReverseOfOrderTwo)
{
    const FaxBitmap image = TextLike(333, 25, 3);
    for (const int technique : {FaxTechniqueG31D, FaxTechniqueG42D, FaxTechniquePackBits}) {
        SCOPED_TRACE(technique);
        Bytes expected = FaxEncodeBitmap(CoderParameters(technique), image);
        XieReverseBits(expected.data(), expected.size());
        ASSERT_TRUE(SetUpEncoder(image, technique, Parameters(technique, XieLeastSignificantFirst)));
        State()->outputChunk = 3;
        EXPECT_EQ(Encode(image, 4), expected);
    }
}

// The width is 65544 pixels or 8193 bytes, one more than 8192, so the element keeps a single line
// pointer. The three lines still arrive in one feed and have to be coded one at a time.
TEST_F(FaxEncodeGlue, LineWiderThanAStripIsOneLineAStrip)
{
    const FaxBitmap image = TextLike(8193 * 8, 3, 11);
    ASSERT_TRUE(SetUpEncoder(image, FaxTechniqueG42D, Parameters(FaxTechniqueG42D, XieMostSignificantFirst)));
    EXPECT_EQ(Input()->linePointerCount, 1u);
    EXPECT_EQ(Encode(image, 3), FaxEncodeBitmap(CoderParameters(FaxTechniqueG42D), image));
}

// The refusal comes at set-up, before a line is fed. The error packet carries the technique number
// at byte 20 and the technique group at byte 24.
TEST_F(FaxEncodeGlue, KFactorZeroIsRefusedAsATechnique)
{
    const FaxBitmap image(64, 4);
    EXPECT_FALSE(SetUpEncoder(image, FaxTechniqueG32D, Parameters(FaxTechniqueG32D, XieMostSignificantFirst, 0)));
    EXPECT_EQ(ErrorCode(), FloTechnique);
    EXPECT_EQ(ErrorHalf(20), FaxTechniqueG32D);
    EXPECT_EQ(ErrorHalf(22), 2);
    EXPECT_EQ(flo->errorPacket[24], XieEncodeGroup);
}

// The factor is sent as 0xffffffff. K sets how often a line is coded in one dimension, so in an
// image of 12 lines each factor above 12 gives the same stream, and 1000 stands in for it.
TEST_F(FaxEncodeGlue, KFactorPastTheLargestIntCodesLikeOneLongerThanTheImage)
{
    const FaxBitmap image = TextLike(100, 12, 5);
    ASSERT_TRUE(SetUpEncoder(image, FaxTechniqueG32D, Parameters(FaxTechniqueG32D, XieMostSignificantFirst, -1)));
    EXPECT_EQ(Encode(image, 12), FaxEncodeBitmap(CoderParameters(FaxTechniqueG32D, 1000), image));
}

TEST_F(FaxEncodeGlue, SetUpRefusals)
{
    const FaxBitmap image(64, 4);
    // A technique number the set-up does not take ends in FloImplementation, not in the
    // FloTechnique that a bad parameter gives.
    EXPECT_FALSE(SetUpEncoder(image, 10, Parameters(10, XieMostSignificantFirst)));
    EXPECT_EQ(ErrorCode(), FloImplementation);
    // Fails the first, second and third allocation in turn. The set-up has to make at least three
    // for the last round to be refused, and after each refusal the coder pointer must be null
    // again.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        EXPECT_FALSE(
            SetUpEncoder(image, FaxTechniqueG42D, Parameters(FaxTechniqueG42D, XieMostSignificantFirst), failing));
        EXPECT_EQ(ErrorCode(), FloAlloc);
        EXPECT_EQ(State()->io.coder, nullptr) << "nothing is left allocated";
    }
}

TEST_F(FaxEncodeGlue, AStoredPhotofloRunAgainAfterItsResetGivesTheSameStream)
{
    const FaxBitmap image = TextLike(97, 30, 8);
    ASSERT_TRUE(SetUpEncoder(image, FaxTechniqueG32D, Parameters(FaxTechniqueG32D, XieLeastSignificantFirst, 3)));
    State()->outputChunk = 5;
    // This run cuts the image into strips of 4 lines and the second into strips of 9; the stream
    // must be the same all the same.
    const Bytes first = Encode(image, 4);
    // The element's reset, then its initialize for the next execution.
    XieFreeFaxEncoder(flo, element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    // Sent() reads the strips held here, so those of the first run have to go or they would
    // precede the second stream.
    XieFreeStripList(&element->outputStrips[0]);
    // The parameter bytes are a temporary that dies with this statement, so the set-up must take
    // what it needs and keep no pointer to them.
    ASSERT_TRUE(XieSetUpFaxEncoder(flo, element, Parameters(FaxTechniqueG32D, XieLeastSignificantFirst, 3).data(),
                                   FaxTechniqueG32D));
    EXPECT_EQ(Encode(image, 9), first);
}

// With the output already final, the eight lines are still consumed, so that line ends at 8, but
// not a byte is sent.
TEST_F(FaxEncodeGlue, OutputBandAlreadyFinalSkipsTheInput)
{
    const FaxBitmap image = TextLike(64, 8, 2);
    ASSERT_TRUE(SetUpEncoder(image, FaxTechniqueTiff2, Parameters(FaxTechniqueTiff2, XieMostSignificantFirst)));
    Output()->final = 1;
    Bytes lines(static_cast<std::size_t>(8 * Input()->pitch), 0);
    Feed(0, lines.data(), 0, 8, lines.size(), true);
    EXPECT_TRUE(XieRunFaxEncoder(flo, element, Runtime(), State(), Input(), Output()));
    EXPECT_EQ(Input()->line, 8u);
    EXPECT_TRUE(Sent().empty());
}

class FaxDecodeGlue : public gluetest::GlueElement {};

TEST_F(FaxDecodeGlue, SetUpTakesTheDecodeParametersAndSizesTheStripsByLine)
{
    struct Case {
        int technique;
        std::uint32_t width;
        std::int32_t machineState;
        std::int32_t linesPerStrip;
    };
    // A line is its bits rounded up to bytes and then to a multiple of 4: 1728 pixels take 216
    // bytes and 37 lines fit in 8192, 100 take 13 and so 16, 33 take 5 and so 8, and 1 takes 4.
    // The line of 8193 bytes does not fit and still gets a strip of one line.
    for (const Case& test : {Case{FaxTechniqueG31D, 1728, 25, 8192 / 216}, Case{FaxTechniqueG32D, 100, 19, 8192 / 16},
                             Case{FaxTechniqueG42D, 8193 * 8, 12, 1}, Case{FaxTechniqueTiff2, 1, 12, 2048},
                             Case{FaxTechniquePackBits, 33, 0, 8192 / 8}}) {
        SCOPED_TRACE(test.technique);
        Make(23, XieElementImport | XieElementImportFromClient, {gluetest::StreamFormat(test.width, 10)},
             {gluetest::BitFormat(test.width, 10)}, sizeof(XieFaxDecodeState));
        release = [](void* state) { XieFreeFaxDecoder(static_cast<XieFaxDecodeState*>(state)); };
        const std::uint8_t parameters[4] = {XieLeastSignificantFirst, 0, 1, 0};
        ASSERT_TRUE(XieSetUpFaxDecoder(flo, element, parameters, static_cast<std::uint16_t>(test.technique)));
        const auto* state = static_cast<XieFaxDecodeState*>(Runtime()->privateArea);
        EXPECT_EQ(state->coder.machineState, test.machineState);
        EXPECT_EQ(state->coder.width, static_cast<std::int32_t>(test.width));
        EXPECT_EQ(state->coder.height, 10);
        // PackBits is expected to have polarity 0 although it is given the same parameter bytes as
        // the others.
        EXPECT_EQ(state->coder.polarity, test.technique == FaxTechniquePackBits ? 0 : 1);
        EXPECT_EQ(state->encodedOrder, XieLeastSignificantFirst);
        EXPECT_EQ(state->normal, 0);
        EXPECT_EQ(state->linesPerStrip, test.linesPerStrip);
        EXPECT_EQ(Output()->linePointerCount, static_cast<std::uint32_t>(test.linesPerStrip));
        EXPECT_NE(state->coder.decoder, nullptr);
    }
}

TEST_F(FaxDecodeGlue, OtherTechniqueIsAnImplementationError)
{
    Make(23, XieElementImport, {gluetest::StreamFormat(8, 8)}, {gluetest::BitFormat(8, 8)}, sizeof(XieFaxDecodeState));
    release = [](void* state) { XieFreeFaxDecoder(static_cast<XieFaxDecodeState*>(state)); };
    const std::uint8_t parameters[4] = {2, 1, 0, 0};
    EXPECT_FALSE(XieSetUpFaxDecoder(flo, element, parameters, 2));
    EXPECT_EQ(ErrorCode(), FloImplementation);
}

}  // namespace
