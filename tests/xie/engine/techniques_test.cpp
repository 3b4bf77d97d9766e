// The technique table and the functions every element's preparation leans on: the float
// conversion, the length rule, output depths and pitches, the decode parameters made from an
// encode technique, and the prepare functions' checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "server/client.h"
#include "server/protocol/wire.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_functions.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// XieInitTechniques fills in the counts and lengths, so each test that reads the table calls it
// first. Looking up number 0 asks for a group's default, which gives null for a group without one.
TEST(XieTechniqueTable, GroupsDefaultsAndCountsAreFilledAtStart)
{
    ASSERT_TRUE(XieInitTechniques());
    EXPECT_EQ(XieTechniques.groupCount, 12);
    EXPECT_EQ(XieTechniques.techniqueCount, 41);
    EXPECT_EQ(XieTechniques.defaultCount, 6);
    const XieTechnique* bilinear = XieFindTechnique(XieGeometryGroup, 8);
    ASSERT_NE(bilinear, nullptr);
    EXPECT_EQ(bilinear->nameLength, 22);
    EXPECT_EQ(bilinear->replyWords, 8);
    EXPECT_STREQ(XieFindTechnique(XieGeometryGroup, 0)->name, "NEAREST-NEIGHBOR");
    EXPECT_STREQ(XieFindTechnique(XieWhiteAdjustGroup, 0)->name, "NONE");
    EXPECT_EQ(XieFindTechnique(XieDecodeGroup, 0), nullptr) << "Decode has no default";
    EXPECT_EQ(XieFindTechnique(XieDecodeGroup, 5), nullptr);
    EXPECT_EQ(XieFindTechnique(3, 2), nullptr);
    EXPECT_STREQ(XieFindTechnique(XieEncodeGroup, 10)->name, "JPEG-BASELINE");
    // Every function the table names is there.
    for (std::uint16_t g = 0; g < XieTechniques.groupCount; ++g) {
        const XieTechniqueGroup& group = XieTechniques.groups[g];
        for (std::uint16_t i = 0; i < group.techniqueCount; ++i) {
            const XieTechnique& t = group.techniques[i];
            EXPECT_NE(t.copyParameters, nullptr) << t.name;
            // Decode, encode and the other groups each use their own function pointer, because
            // their prepare functions take different arguments: decode gets the protocol bytes and
            // the parameters, encode the parameters, and the rest just the flo and the element.
            const bool prepared = group.code == XieDecodeGroup   ? t.prepareDecode != nullptr
                                  : group.code == XieEncodeGroup ? t.prepareEncode != nullptr
                                                                 : t.prepare != nullptr;
            EXPECT_TRUE(prepared) << t.name;
            // Each entry repeats its group's code, so an entry placed in the wrong group fails
            // here.
            EXPECT_EQ(t.group, group.code) << t.name;
        }
    }
}

TEST(XieTechniqueTable, ADefaultThatNamesNoTechniqueFailsTheStart)
{
    XieTechniqueGroup& dither = XieTechniques.groups[6];
    // The group is reached by its position, so a reordered table stops the test here, before
    // another group's default is overwritten.
    ASSERT_EQ(dither.code, XieDitherGroup);
    // The table is global and other tests read it, so the number is put back before the test ends.
    // Only EXPECT checks stand in between, which can't return early and skip that.
    const std::uint16_t saved = dither.defaultNumber;
    dither.defaultNumber = 3;
    EXPECT_FALSE(XieInitTechniques());
    dither.defaultNumber = saved;
    EXPECT_TRUE(XieInitTechniques());
    // Still 6 after repeated starts: the count is made afresh each time and not added to.
    EXPECT_EQ(XieTechniques.defaultCount, 6);
}

TEST(XieTechniqueTable, TheLengthRule)
{
    ASSERT_TRUE(XieInitTechniques());
    struct Case {
        std::uint16_t group, number, units;
        bool defaulted, fits;
    };
    // Units are four bytes. A defaulted technique takes no parameters at all; Dither 4 takes none
    // or one unit; Decode 2 takes exactly two; Decode 10 takes one or more, so both 1 and 9 fit
    // and 0 doesn't.
    const Case cases[] = {
        {XieDitherGroup, 0, 0, true, true},           {XieDitherGroup, 0, 1, true, false},
        {XieDitherGroup, 4, 0, false, true},          {XieDitherGroup, 4, 1, false, true},
        {XieDitherGroup, 4, 2, false, false},         {XieDecodeGroup, 2, 2, false, true},
        {XieDecodeGroup, 2, 1, false, false},         {XieDecodeGroup, 2, 0, false, false},
        {XieDecodeGroup, 10, 1, false, true},         {XieDecodeGroup, 10, 9, false, true},
        {XieDecodeGroup, 10, 0, false, false},        {XieConvertFromRGBGroup, 2, 9, false, false},
        {XieConvertFromRGBGroup, 2, 14, false, true}, {XieGeometryGroup, 12, 0, false, true},
    };
    for (const Case& c : cases) {
        const XieTechnique* technique = XieFindTechnique(c.group, c.number);
        ASSERT_NE(technique, nullptr);
        EXPECT_EQ(XieTechniqueLengthFits(technique, c.units, c.defaulted), c.fits)
            << technique->name << " " << c.units << (c.defaulted ? " defaulted" : "");
    }
}

TEST(XieFloats, SinglePrecisionPatternsBecomeDoubles)
{
    EXPECT_EQ(XieIeeeToDouble(0x3F800000), 1.0);
    // Sign bit set, exponent 128 - 127 = 1 and fraction 1.5 give -1.5 x 2 = -3.
    EXPECT_EQ(XieIeeeToDouble(0xC0400000), -3.0);
    EXPECT_EQ(XieIeeeToDouble(0x3E800000), 0.25);
    EXPECT_EQ(XieIeeeToDouble(0x00000000), 0.0);
    EXPECT_EQ(XieIeeeToDouble(0x80000000), 0.0) << "negative zero is zero";
    // IEEE reads this pattern as 2^-149. Here the exponent field of 0 is treated like any other,
    // with the implied leading one: (1 + 2^-23) x 2^-127. Zero therefore has to be a case of its
    // own, or it would come out as 2^-127.
    EXPECT_EQ(XieIeeeToDouble(0x00000001), std::ldexp(1.0 + 1.0 / 8388608.0, -127)) << "no denormals";
    // The exponent field 255 is ordinary too: 255 - 127 = 128. The result is too large for a float
    // but exact in a double, so no pattern turns into an infinity or a NaN.
    EXPECT_EQ(XieIeeeToDouble(0x7F800000), std::ldexp(1.0, 128)) << "no infinities";
    EXPECT_TRUE(std::isfinite(XieIeeeToDouble(0x7FFFFFFF)));
    // Both arrays hold 1.0 and 2.0, here with the low byte first and below with the high byte
    // first, so the two functions must give the same doubles.
    const std::uint8_t lsb[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};
    const std::uint8_t msb[] = {0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    double a[2] = {};
    double b[2] = {};
    XieIeeeArrayToDoubles(lsb, a, 2);
    XieSwappedIeeeArrayToDoubles(msb, b, 2);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], 2.0);
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], 2.0);
}

// An element record with one input, for the prepare functions.
class Prepared : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(XieInitTechniques());
        flo = XieAllocFlo(&client, 1);
        element = XieAllocElement(1, 64, 0);
        ASSERT_NE(element, nullptr);
        element->phototag = 1;
        // The element sits in the flo's table at the index of its phototag. TearDown frees the flo
        // alone, so anything a test allocates outside that table is its own to free.
        flo->elements[1] = element;
    }
    void TearDown() override { XieFreeFlo(flo); }

    void Bands(int count, std::uint32_t width, std::uint32_t levels)
    {
        // Sets just the size and the levels; depth, class, stride and pitch are left for
        // XieSetOutputDepths. Tests call this again after an encode prepare function, which may
        // have reduced the band count to 1.
        element->outputBandCount = static_cast<std::uint8_t>(count);
        for (int band = 0; band < count; ++band) {
            element->outputFormats[band].width = width;
            element->outputFormats[band].height = 4;
            element->outputFormats[band].levels = levels;
        }
    }

    ClientRecord client{};
    XiePhotoflo* flo = nullptr;
    XieElement* element = nullptr;
};

TEST_F(Prepared, OutputDepthsFollowTheLevels)
{
    struct Case {
        std::uint32_t levels;
        int bands;
        bool ok;
        std::uint8_t depth, dataClass;
        std::uint32_t stride;
    };
    // The depth is the number of bits that levels - 1 needs: 256 levels need 8 bits and 257 need
    // 9. The stride is the next of 1, 8, 16 or 32 bits that holds the depth. Fewer than 2 levels
    // are refused, and the upper limit is lower with three bands (65536) than with one (16777216).
    const Case cases[] = {
        {2, 1, true, 1, XieBitClass, 1},
        {3, 1, true, 2, XieByteClass, 8},
        {256, 1, true, 8, XieByteClass, 8},
        {257, 1, true, 9, XiePairClass, 16},
        {65536, 3, true, 16, XiePairClass, 16},
        {65537, 3, false, 0, 0, 0},
        {16777216, 1, true, 24, XieQuadClass, 32},
        {16777217, 1, false, 0, 0, 0},
        {1, 1, false, 0, 0, 0},
        {0, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        // A width of 33 makes the rounding visible: 33 bits become 64, 264 become 288 and 528
        // become 544, while 1056 is already a multiple of 32.
        Bands(c.bands, 33, c.levels);
        EXPECT_EQ(XieSetOutputDepths(element, flo), c.ok);
        if (c.ok) {
            EXPECT_EQ(element->outputFormats[0].depth, c.depth);
            EXPECT_EQ(element->outputFormats[0].dataClass, c.dataClass);
            EXPECT_EQ(element->outputFormats[0].stride, c.stride);
            EXPECT_EQ(element->outputFormats[0].pitch, (33 * c.stride + 31) / 32 * 32);
        }
    }
    EXPECT_EQ(XieFloErrorCode(flo), 0) << "the caller reports these";
    // Zero stands for 2^32 levels: 0 - 1 wraps to 32 one bits. A single level would need no bits,
    // but the depth is kept at 1 or more.
    EXPECT_EQ(XieDepthOfLevels(0), 32);
    EXPECT_EQ(XieDepthOfLevels(1), 1);
    EXPECT_EQ(XieDepthOfLevels(0x80000001u), 32);
}

TEST_F(Prepared, ALineOverTwoToTheThirtyOneBitsIsFloValueWithTheWidth)
{
    // 2^27 pixels of 32 bits make 2^32 bits. Unlike the refused level counts above, this failure
    // puts an error on the flo, with the width as the offending value at byte 20 of the packet.
    Bands(1, 0x08000000, 16777216);  // 32 bits a pixel
    EXPECT_FALSE(XieSetOutputDepths(element, flo));
    EXPECT_EQ(XieFloErrorCode(flo), FloValue);
    EXPECT_EQ(GetCard32(flo->errorPacket, 20), 0x08000000u);
    std::uint32_t pitch = 0;
    // 0x03FFFFFF x 32 is 0x7FFFFFE0, the largest multiple of 32 below 2^31. With a null flo and
    // element there is nowhere to put an error, so the result alone tells the outcome.
    EXPECT_TRUE(XieLinePitch(nullptr, nullptr, 0x03FFFFFF, 32, 0, 32, &pitch));
    EXPECT_EQ(pitch, 0x7FFFFFE0u);
    // The product must be formed in more than 32 bits: 0xFFFFFFFF x 255 + 255 is 255 x 2^32, whose
    // low 32 bits are 0 and would pass as a tiny line.
    EXPECT_FALSE(XieLinePitch(nullptr, nullptr, 0xFFFFFFFF, 255, 255, 128, &pitch));
}

TEST_F(Prepared, DecodeParametersMirrorTheEncodeTechnique)
{
    auto* parsed = static_cast<XieExportEncodeParameters*>(XieAllocateZeroed(sizeof(XieExportEncodeParameters)));
    element->parsedParameters = parsed;
    const std::uint8_t triple[12] = {8, 8, 8, 2, 1, 2, 4, 1, 2, 1, 0, 0};
    parsed->encodeNumber = 3;
    // The record just borrows these stack bytes, so they must live through the call that reads
    // them.
    parsed->encodeParameters = triple;
    ASSERT_TRUE(XieMakeEncodeParams(flo, element));
    EXPECT_EQ(parsed->decodeNumber, 3);
    ASSERT_EQ(parsed->decodeLength, 16);
    // The decode layout has a different order and more fields. The three leading zeros are the
    // left pads, which the encode side doesn't have; the strides 8, 8, 8 move from byte 0 to byte
    // 4 and the pads 1, 2, 4 from byte 4 to byte 8.
    const std::uint8_t expected[16] = {0, 0, 0, 1, 8, 8, 8, 2, 1, 2, 4, 2, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(parsed->decodeParameters, expected, 16), 0);

    const std::uint8_t single[4] = {2, 1, 8, 4};
    parsed->encodeNumber = 2;
    parsed->encodeParameters = single;
    ASSERT_TRUE(XieMakeEncodeParams(flo, element));
    // The left pad of 0 goes in between the stride 8 and the pad 4, and the five bytes are filled
    // up to two units.
    const std::uint8_t singleDecode[8] = {2, 1, 8, 0, 4, 0, 0, 0};
    ASSERT_EQ(parsed->decodeLength, 8);
    EXPECT_EQ(std::memcmp(parsed->decodeParameters, singleDecode, 8), 0);

    const std::uint8_t jpeg[4] = {1, 2, 0, 0};
    parsed->encodeNumber = 10;
    parsed->encodeParameters = jpeg;
    ASSERT_TRUE(XieMakeEncodeParams(flo, element));
    // Byte 2 is 0 on the encode side, so a plain copy of the four bytes would fail here.
    EXPECT_EQ(parsed->decodeParameters[2], 1);

    const std::uint8_t g42d[4] = {2, 7, 0, 0};
    parsed->encodeNumber = 8;
    parsed->encodeParameters = g42d;
    ASSERT_TRUE(XieMakeEncodeParams(flo, element));
    // A 1 goes in as the second byte, which moves the 7 from byte 1 to byte 2.
    const std::uint8_t g42dDecode[4] = {2, 1, 7, 0};
    EXPECT_EQ(std::memcmp(parsed->decodeParameters, g42dDecode, 4), 0);

    // No decode parameters can be made for this number, so the call has to fail with an error
    // instead of leaving the previous block to be taken for its result.
    parsed->encodeNumber = 12;
    EXPECT_FALSE(XieMakeEncodeParams(flo, element));
    EXPECT_EQ(XieFloErrorCode(flo), FloImplementation);
    parsed->decodeParameters = static_cast<std::uint8_t*>(XieDeallocate(parsed->decodeParameters));
}

TEST_F(Prepared, UncompressedDecodeChecksItsBytesAndShapesTheStream)
{
    std::uint8_t protocol[48] = {};
    // The prepare function reads the import's band class from this protocol byte; the last check
    // changes it to show that a single-band technique depends on it.
    protocol[5] = XieSingleBandData;
    XieBandFormat& in = element->inputs[0].formats[0];
    in.width = 10;
    in.height = 2;
    in.levels = 256;
    in.depth = 8;
    element->inputs[0].bandCount = 1;
    // In order: the two order bytes, a stride of 8 bits, a left pad of 3 bits and a scanline pad
    // of 4 bytes. A line is 83 bits, padded to 96.
    const std::uint8_t good[8] = {1, 2, 8, 3, 4, 0, 0, 0};
    ASSERT_TRUE(XieDecodeUncompressedSinglePrepare(flo, element, protocol, good));
    EXPECT_EQ(in.dataClass, XieStreamClass);
    EXPECT_EQ(in.stride, 8u);
    EXPECT_EQ(in.pitch, 96u) << "10 x 8 + 3, up to 32 bits";
    EXPECT_EQ(element->outputBandCount, 1);
    EXPECT_EQ(element->outputFormats[0].dataClass, XieByteClass);
    // Equal to the input pitch by coincidence: the output has no left pad, and its 80 bits also
    // round up to 96.
    EXPECT_EQ(element->outputFormats[0].pitch, 96u);

    // In turn: a first order byte of 0, a second of 3, a stride of 7 bits too small for the depth
    // of 8, and scanline pads of 3 and 32.
    const std::uint8_t refused[][8] = {
        {0, 2, 8, 0, 0}, {1, 3, 8, 0, 0}, {1, 1, 7, 0, 0}, {1, 1, 8, 0, 3}, {1, 1, 8, 0, 32},
    };
    for (const auto& bytes : refused) {
        // The accepted call above rewrote the input format, so the fields are set again before
        // each attempt.
        in.dataClass = 0;
        in.depth = 8;
        EXPECT_FALSE(XieDecodeUncompressedSinglePrepare(flo, element, protocol, bytes));
    }
    protocol[5] = XieTripleBandData;
    EXPECT_FALSE(XieDecodeUncompressedSinglePrepare(flo, element, protocol, good)) << "a triple-band import";
}

TEST_F(Prepared, InterleavedEncodingsLeaveAsOneStreamBand)
{
    Bands(3, 10, 256);
    ASSERT_TRUE(XieSetOutputDepths(element, flo));
    // Strides 24, pixel order, pads 1, fill order, band order, by pixel.
    const std::uint8_t byPixel[12] = {24, 8, 8, 1, 1, 1, 1, 2, 1, 1, 0, 0};
    // By pixel, the three bands fold into one of 24 bits a pixel: 10 x 24 = 240 bits, already a
    // whole number of bytes.
    ASSERT_TRUE(XieEncodeUncompressedTriplePrepare(flo, element, byPixel));
    EXPECT_EQ(element->outputBandCount, 1);
    EXPECT_EQ(element->outputFormats[0].dataClass, XieStreamClass);
    EXPECT_EQ(element->outputFormats[0].stride, 24u);
    EXPECT_EQ(element->outputFormats[0].pitch, 240u);

    // The call above left one band, so the three have to be set up again with their depths.
    Bands(3, 10, 256);
    ASSERT_TRUE(XieSetOutputDepths(element, flo));
    // Three samples of 8 bits need 24, which a stride of 16 can't hold.
    const std::uint8_t tooNarrow[12] = {16, 8, 8, 1, 1, 1, 1, 2, 1, 1, 0, 0};
    EXPECT_FALSE(XieEncodeUncompressedTriplePrepare(flo, element, tooNarrow));
    const std::uint8_t byPlane[12] = {8, 8, 8, 1, 4, 4, 4, 2, 1, 2, 0, 0};
    // No new setup comes before this call, so the refusal above must have left all three bands as
    // they were.
    ASSERT_TRUE(XieEncodeUncompressedTriplePrepare(flo, element, byPlane));
    EXPECT_EQ(element->outputBandCount, 3);
    EXPECT_EQ(element->outputFormats[2].pitch, 96u) << "80 bits up to 32";

    Bands(3, 10, 256);
    const std::uint8_t jpeg[16] = {1, 1};
    ASSERT_TRUE(XieEncodeJpegBaselinePrepare(flo, element, jpeg));
    EXPECT_EQ(element->outputBandCount, 1);
    EXPECT_EQ(element->outputFormats[0].interleave, 1);
    Bands(3, 10, 256);
    // The first byte selects the layout: 1 gives one interleaved stream, 2 a stream for each band.
    // The second is the band order, for which 3 below is not a valid value.
    const std::uint8_t jpegPlanes[16] = {2, 2};
    ASSERT_TRUE(XieEncodeJpegBaselinePrepare(flo, element, jpegPlanes));
    EXPECT_EQ(element->outputBandCount, 3);
    EXPECT_EQ(element->outputFormats[1].dataClass, XieStreamClass);
    const std::uint8_t jpegBadOrder[16] = {2, 3};
    EXPECT_FALSE(XieEncodeJpegBaselinePrepare(flo, element, jpegBadOrder));
}

TEST_F(Prepared, AllocAllNeedsADynamicColormapAListAndShallowInput)
{
    auto* parsed = static_cast<XieConvertToIndexParameters*>(XieAllocateZeroed(sizeof(XieConvertToIndexParameters)));
    element->parsedParameters = parsed;
    XieColorList* list = reinterpret_cast<XieColorList*>(parsed);  // any record: only its presence counts
    parsed->colorList = list;
    parsed->dynamic = 1;
    XieElementInput& input = element->inputs[0];
    input.bandCount = 1;
    // One band may be 16 bits deep. With three bands the sum of the depths counts, and 31 bits (15
    // + 8 + 8) is the most that passes.
    input.formats[0].depth = 16;
    EXPECT_TRUE(XieColorAllocAllPrepare(flo, element));
    input.formats[0].depth = 17;
    EXPECT_FALSE(XieColorAllocAllPrepare(flo, element));
    input.bandCount = 3;
    input.formats[0].depth = 15;
    input.formats[1].depth = 8;
    input.formats[2].depth = 8;
    EXPECT_TRUE(XieColorAllocAllPrepare(flo, element));
    input.formats[0].depth = 16;
    EXPECT_FALSE(XieColorAllocAllPrepare(flo, element)) << "32 bits in all";
    // Back to an acceptable depth, so that the refusals below can come only from the colormap or
    // the missing list. The dynamic flag is restored for the same reason.
    input.formats[0].depth = 8;
    parsed->dynamic = 0;
    EXPECT_FALSE(XieColorAllocAllPrepare(flo, element)) << "a static colormap";
    parsed->dynamic = 1;
    parsed->colorList = nullptr;
    EXPECT_FALSE(XieColorAllocAllPrepare(flo, element)) << "no ColorList";
}

TEST_F(Prepared, TechniqueChecksAgainstTheirParameters)
{
    auto* clip = static_cast<XieClipScaleParameters*>(XieAllocateZeroed(sizeof(XieClipScaleParameters)));
    element->techniqueParameters = clip;
    Bands(1, 4, 256);
    clip->inputLow[0] = 0.0;
    clip->inputHigh[0] = 1.0;
    clip->outputHigh[0] = 255;
    EXPECT_TRUE(XieConstrainClipScalePrepare(flo, element));
    // With 256 levels the highest output value is 255, so 256 is the first one out of range.
    clip->outputHigh[0] = 256;
    EXPECT_FALSE(XieConstrainClipScalePrepare(flo, element));
    clip->outputHigh[0] = 255;
    // A NaN compares unequal to everything, so a test for low == high alone would let it through.
    // The valid output end is restored first, which leaves the NaN as the one cause of refusal.
    clip->inputHigh[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(XieConstrainClipScalePrepare(flo, element)) << "a NaN end counts as equal ends";
    // The field is overwritten with the result of the free, so the element doesn't keep a pointer
    // to the old block while the next one is made.
    element->techniqueParameters = XieDeallocate(clip);

    auto* hyperbolic =
        static_cast<XieHistogramHyperbolicParameters*>(XieAllocateZeroed(sizeof(XieHistogramHyperbolicParameters)));
    element->techniqueParameters = hyperbolic;
    // The boundary values -1 and 0 are both refused, with an accepted value tried on each side of
    // them.
    for (const auto& [constant, ok] :
         std::vector<std::pair<double, bool>>{{-2, true}, {-1, false}, {0, false}, {1, true}}) {
        hyperbolic->constant = constant;
        EXPECT_EQ(XieHistogramHyperbolicPrepare(flo, element), ok) << constant;
    }
    element->techniqueParameters = XieDeallocate(hyperbolic);
}

TEST_F(Prepared, YccNeedsAUsableScale)
{
    // The source is not entered in the flo's table, so TearDown won't free it and the test does so
    // at the end.
    XieElement* source = XieAllocElement(0, 8, 0);
    ASSERT_NE(source, nullptr);
    source->outputBandCount = 3;
    for (XieBandFormat& format : source->outputFormats) {
        format.dataClass = XieByteClass;
        format.width = 8;
        format.levels = 256;
    }
    element->inputs[0].source = source;
    auto* block = static_cast<XieColorConversionParameters*>(XieAllocateZeroed(sizeof(XieColorConversionParameters)));
    element->techniqueParameters = block;
    block->levels[0] = block->levels[1] = block->levels[2] = 16;
    block->scale = 0.0005;
    // The single-precision pattern of 0.0005, kept beside the converted double so that the error
    // can return the value in the form the client sent.
    block->scaleBits = 0x3A03126F;
    EXPECT_FALSE(XieFromRGBYccPrepare(flo, element));
    EXPECT_EQ(XieFloErrorCode(flo), FloValue);
    EXPECT_EQ(GetCard32(flo->errorPacket, 20), 0x3A03126Fu);
    // Clears the error code of the refused call, so that the next attempt starts without an error
    // on the flo.
    flo->errorPacket[11] = 0;
    block->scale = 1.0;
    EXPECT_TRUE(XieFromRGBYccPrepare(flo, element));
    // The output takes its levels from the technique's block and not from the source's 256, and 16
    // levels need 4 bits.
    EXPECT_EQ(element->outputFormats[2].levels, 16u);
    EXPECT_EQ(element->outputFormats[2].depth, 4);
    XieFreeElement(source);
}

}  // namespace
