// ConvertFromRGB and ConvertToRGB against the colour spaces' definitions: luma and chroma of
// integer and float bands, CIE L*a*b* and XYZ through their matrices, the gamut clip, and bit
// bands on the integer paths.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/xie/elements/element_test_support.h"
#include "xie/elements/color_convert.h"

namespace {

using namespace xieneigh;

// These numbers go straight into the elements: the type at offset 0 and the technique at offset 8.
// The white and gamut values have fields of their own, so both can be 1 without clashing.
constexpr std::uint16_t FromRGB = 17;
constexpr std::uint16_t ToRGB = 19;
constexpr std::uint16_t Cielab = 2;
constexpr std::uint16_t Ciexyz = 4;
constexpr std::uint16_t YCbCr = 6;
constexpr std::uint16_t WhiteNone = 1;
constexpr std::uint16_t GamutNone = 1;
constexpr std::uint16_t GamutClip = 2;

// The weights add up to 1, so the luma of a grey pixel is its own level and its chroma is nothing
// but the bias.
constexpr float Lr = 0.299f, Lg = 0.587f, Lb = 0.114f;

// The defaults describe byte bands with chroma centred on 128. The gamut is written only for a
// conversion to RGB.
struct Luma {
    std::uint32_t levels[3] = {256, 256, 256};
    float bias[3] = {0, 128, 128};
    std::uint16_t gamut = GamutNone;
};

// The conversion to RGB is four bytes longer, to hold the gamut. The number at offset 10 has to
// agree with the size: it is the count of four-byte words after the first 12 bytes, 36 / 4 = 9 or
// 40 / 4 = 10.
std::vector<std::uint8_t> YCbCrElement(std::uint16_t type, const Luma& p)
{
    const bool toRgb = type == ToRGB;
    bench::Bytes e(toRgb ? 52 : 48);
    e.U16(0, type).U16(4, 1).U16(8, YCbCr).U16(10, toRgb ? 10 : 9);
    for (int i = 0; i < 3; ++i)
        e.U32(12 + 4 * i, p.levels[i]).F32(36 + 4 * i, p.bias[i]);
    e.F32(24, Lr).F32(28, Lg).F32(32, Lb);
    if (toRgb)
        e.U16(48, p.gamut);
    return e.Take();
}

// A CIE conversion with the matrix and no white adjustment.
std::vector<std::uint8_t> CieElement(std::uint16_t type, std::uint16_t technique, const std::array<float, 9>& matrix,
                                     std::uint16_t gamut = GamutNone)
{
    const bool toRgb = type == ToRGB;
    // The matrix takes bytes 12 to 47 and the white adjustment starts at 48. Only the conversion
    // to RGB has a gamut at 52, which is why its word count is 11 and not 10.
    bench::Bytes e(12 + (toRgb ? 44 : 40));
    e.U16(0, type).U16(4, 1).U16(8, technique).U16(10, toRgb ? 11 : 10);
    for (int i = 0; i < 9; ++i)
        e.F32(12 + 4 * i, matrix[i]);
    e.U16(12 + 36, WhiteNone);
    if (toRgb)
        e.U16(12 + 40, gamut);
    return e.Take();
}

// With this matrix the bands pass through unchanged, so a test sees only the step that it is
// after: the clip, the reading of bits or the handling of non-finite values.
constexpr std::array<float, 9> Identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Linear sRGB to XYZ under D65; its rows sum to the white point.
constexpr std::array<float, 9> SrgbToXyz = {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f,
                                            0.0722f, 0.0193f, 0.1192f, 0.9505f};

// The matrix that undoes it, for the conversion back.
std::array<float, 9> Inverse(const std::array<float, 9>& m)
{
    // The inverse is the adjugate divided by the determinant. c already holds the cofactors
    // transposed, so the determinant, expanded along the first row of m, takes c[0], c[3] and
    // c[6]. The matrix has to be invertible, since the division is not guarded.
    const double c[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double determinant = m[0] * c[0] + m[1] * c[3] + m[2] * c[6];
    std::array<float, 9> inverse{};
    for (int i = 0; i < 9; ++i)
        inverse[i] = static_cast<float>(c[i] / determinant);
    return inverse;
}

// Lays the colours out as one row: entry x of the list becomes pixel x, and its three numbers go
// to bands 0 to 2.
bench::Image Pixels(std::uint32_t levels, const std::vector<std::array<double, 3>>& pixels)
{
    bench::Image image = bench::MakeImage(static_cast<std::uint32_t>(pixels.size()), 1, levels, 3);
    for (std::size_t x = 0; x < pixels.size(); ++x)
        for (int band = 0; band < 3; ++band)
            Put(image, band, static_cast<std::uint32_t>(x), 0, pixels[x][band]);
    return image;
}

// Reading every class as double lets bit, byte and float results be compared with the same
// triples.
std::array<double, 3> PixelOf(const bench::Image& image, std::uint32_t x, std::uint32_t y = 0)
{
    return {Value(image, 0, x, y), Value(image, 1, x, y), Value(image, 2, x, y)};
}

using ColorConvertElement = ElementTest;

TEST_F(ColorConvertElement, ByteYCbCrOfWhiteAndBlackIsExact)
{
    const Outcome outcome = RunElement(YCbCrElement(FromRGB, {}), {Pixels(256, {{255, 255, 255}, {0, 0, 0}})});
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    // Luma is 255 x (0.299 + 0.587 + 0.114) = 255. Blue minus luma and red minus luma are both 0,
    // which leaves only the bias of 128.
    EXPECT_EQ(PixelOf(outcome.output, 0), (std::array<double, 3>{255, 128, 128}));
    EXPECT_EQ(PixelOf(outcome.output, 1), (std::array<double, 3>{0, 128, 128}));
}

// YCbCr of RGB as the colour space defines it, rounded and held in the levels.
std::array<double, 3> YCbCrModel(const std::array<double, 3>& rgb, double top)
{
    const double y = Lr * rgb[0] + Lg * rgb[1] + Lb * rgb[2];
    // Dividing by 1 - Lb stretches the difference to half the range on each side. Pure blue has a
    // luma of 29.07, so cb is 0.5 x 225.93 / 0.886 + 128 = 255.5, just over the top level, and is
    // held at 255.
    const double cb = 0.5 * (rgb[2] - y) / (1 - Lb) + 128;
    const double cr = 0.5 * (rgb[0] - y) / (1 - Lr) + 128;
    auto held = [top](double v) { return std::min(std::max(std::round(v), 0.0), top); };
    return {held(y), held(cb), held(cr)};
}

TEST_F(ColorConvertElement, ByteYCbCrFollowsTheDefinitionAndComesBackWithinOneLevel)
{
    // One pixel, a width below a byte's eight pixels and one just past 32 cover short lines and
    // leftover pixels at the end of a line.
    for (std::uint32_t width : {1u, 7u, 33u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Sequence values(width);
        bench::Image rgb = bench::MakeImage(width, 3, 256, 3);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int band = 0; band < 3; ++band)
                    rgb.Set(band, x, y, values.Below(256));
        const Outcome forward = RunElement(YCbCrElement(FromRGB, {}), {rgb}, 2);
        ASSERT_TRUE(forward.ok) << int{forward.error};
        // The way back starts from the element's own output, so the one-level limit below covers
        // the rounding of both conversions together.
        const Outcome back = RunElement(YCbCrElement(ToRGB, {}), {forward.output}, 2);
        ASSERT_TRUE(back.ok) << int{back.error};
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::array<double, 3> source = PixelOf(rgb, x, y);
                const std::array<double, 3> model = YCbCrModel(source, 255);
                const std::array<double, 3> ycc = PixelOf(forward.output, x, y);
                const std::array<double, 3> again = PixelOf(back.output, x, y);
                for (int band = 0; band < 3; ++band) {
                    // One level of tolerance lets the element round at other points than the
                    // model, which works in double and rounds only at the end.
                    EXPECT_NEAR(ycc[band], model[band], 1.0) << x << "," << y << " band " << band;
                    EXPECT_NEAR(again[band], source[band], 1.0) << x << "," << y << " band " << band;
                }
            }
        }
    }
}

TEST_F(ColorConvertElement, FloatYCbCrTakesNoBias)
{
    Luma p;
    // A bias is set on purpose, to show that float bands ignore it: white must have a chroma of 0
    // and not 0.5.
    p.bias[1] = p.bias[2] = 0.5f;
    const Outcome outcome = RunElement(YCbCrElement(FromRGB, p), {Pixels(0, {{1, 1, 1}, {1, 0, 0}})});
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    EXPECT_NEAR(Value(outcome.output, 0, 0, 0), 1.0, 1e-6);
    EXPECT_NEAR(Value(outcome.output, 1, 0, 0), 0.0, 1e-6);
    EXPECT_NEAR(Value(outcome.output, 2, 0, 0), 0.0, 1e-6);
    EXPECT_NEAR(Value(outcome.output, 0, 1, 0), Lr, 1e-6);
    // Red has a luma of 0.299, so its red chroma is 0.5 x (1 - 0.299) / (1 - 0.299) = 0.5.
    EXPECT_NEAR(Value(outcome.output, 2, 1, 0), 0.5, 1e-6);
}

TEST_F(ColorConvertElement, CielabOfWhiteIsLightnessOneHundredWithoutColour)
{
    for (std::uint32_t levels : {0u, 256u}) {
        SCOPED_TRACE(testing::Message() << "levels " << levels);
        // Full white is 1.0 in float bands and 255 in byte bands. Both must give the same L*a*b*
        // values, so the levels have to be scaled to the range 0 to 1 first.
        const double top = levels == 0 ? 1.0 : 255.0;
        const Outcome outcome =
            RunElement(CieElement(FromRGB, Cielab, SrgbToXyz), {Pixels(levels, {{top, top, top}, {0, 0, 0}})});
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        // The result is float even for byte input, because a* and b* can be negative.
        ASSERT_EQ(outcome.output.formats[0].dataClass, XieFloatClass);
        EXPECT_NEAR(Value(outcome.output, 0, 0, 0), 100.0, 1e-4);
        EXPECT_NEAR(Value(outcome.output, 1, 0, 0), 0.0, 1e-4);
        EXPECT_NEAR(Value(outcome.output, 2, 0, 0), 0.0, 1e-4);
        // Lightness is 116 times the cube root of the relative luminance, minus 16. White gives
        // 116 - 16 = 100 and black 0 - 16 = -16, so the cube root is expected to hold right down
        // to black, with no linear piece near zero.
        EXPECT_NEAR(Value(outcome.output, 0, 1, 0), -16.0, 1e-4);
    }
}

TEST_F(ColorConvertElement, CielabComesBackToTheSameRgb)
{
    const std::vector<std::array<double, 3>> colours = {{0.2, 0.4, 0.6}, {1, 0, 0}, {0.05, 0.9, 0.3}};
    const Outcome lab = RunElement(CieElement(FromRGB, Cielab, SrgbToXyz), {Pixels(0, colours)});
    ASSERT_TRUE(lab.ok) << int{lab.error};
    // The way back needs the inverse matrix. The first matrix again would give other colours even
    // if the L*a*b* steps were right.
    const Outcome rgb = RunElement(CieElement(ToRGB, Cielab, Inverse(SrgbToXyz)), {lab.output});
    ASSERT_TRUE(rgb.ok) << int{rgb.error};
    for (std::uint32_t x = 0; x < colours.size(); ++x)
        for (int band = 0; band < 3; ++band)
            EXPECT_NEAR(Value(rgb.output, band, x, 0), colours[x][band], 1e-3) << x << " band " << band;
}

TEST_F(ColorConvertElement, TheGamutClipHoldsResultsWithinZeroAndOne)
{
    // Negative zero compares equal to zero, so the clip may return it with either sign.
    const float negativeZero = -0.0f;
    const bench::Image xyz = Pixels(0, {{-0.5, 0.5, 2.0}, {negativeZero, 1.0, 1.5}});
    // The identity matrix hands X, Y and Z on as red, green and blue, so the clip is the only
    // thing that changes them: -0.5 becomes 0 and 2.0 becomes 1, while 0.5 stays.
    const Outcome clipped = RunElement(CieElement(ToRGB, Ciexyz, Identity, GamutClip), {xyz});
    ASSERT_TRUE(clipped.ok) << int{clipped.error};
    EXPECT_EQ(PixelOf(clipped.output, 0), (std::array<double, 3>{0, 0.5, 1}));
    EXPECT_EQ(PixelOf(clipped.output, 1), (std::array<double, 3>{0, 1, 1}));
    // The same pixels without the clip keep their values outside 0 to 1, which shows that the
    // limits above come from the gamut choice. All three numbers are exact in single precision, so
    // they can be tested for equality.
    const Outcome unclipped = RunElement(CieElement(ToRGB, Ciexyz, Identity, GamutNone), {xyz});
    ASSERT_TRUE(unclipped.ok) << int{unclipped.error};
    EXPECT_EQ(PixelOf(unclipped.output, 0), (std::array<double, 3>{-0.5, 0.5, 2.0}));
}

TEST_F(ColorConvertElement, BitBandsReadAndWriteZeroAndOne)
{
    const std::vector<std::array<double, 3>> pixels = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 1}};
    // Bits to bits: the luma of white is one, of black zero; chroma of grey is its bias.
    Luma bits;
    bits.levels[0] = bits.levels[1] = bits.levels[2] = 2;
    // A bit band can hold only 0 and 1, so the byte bias of 128 would push all chroma to 1. With
    // no bias, grey has a chroma of 0.
    bits.bias[1] = bits.bias[2] = 0;
    const Outcome integer = RunElement(YCbCrElement(FromRGB, bits), {Pixels(2, pixels)});
    ASSERT_TRUE(integer.ok) << int{integer.error};
    ASSERT_EQ(integer.output.formats[0].dataClass, XieBitClass);
    EXPECT_EQ(PixelOf(integer.output, 0), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(PixelOf(integer.output, 1), (std::array<double, 3>{1, 0, 0}));
    // Bits to floats: each band its bit.
    const Outcome floats = RunElement(CieElement(FromRGB, Ciexyz, Identity), {Pixels(2, pixels)});
    ASSERT_TRUE(floats.ok) << int{floats.error};
    for (std::uint32_t x = 0; x < pixels.size(); ++x)
        EXPECT_EQ(PixelOf(floats.output, x), pixels[x]) << x;
}

TEST_F(ColorConvertElement, CoefficientsOfAnySizeHoldTheResultsInTheLevels)
{
    // The bias is close to the largest float. The sum has to be limited before it becomes an
    // integer, or the conversion would overflow; a positive bias must end at 255 and a negative
    // one at 0.
    const float huge = 3e38f;
    for (float bias : {huge, -huge}) {
        SCOPED_TRACE(testing::Message() << "bias " << bias);
        Luma p;
        p.bias[0] = p.bias[1] = p.bias[2] = bias;
        const Outcome outcome = RunElement(YCbCrElement(FromRGB, p), {Pixels(256, {{255, 0, 255}, {0, 0, 0}})});
        ASSERT_TRUE(outcome.ok) << int{outcome.error};
        const double expected = bias > 0 ? 255 : 0;
        EXPECT_EQ(PixelOf(outcome.output, 0), (std::array<double, 3>{expected, expected, expected}));
    }
}

TEST_F(ColorConvertElement, NonFiniteValuesPassThroughCielab)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Outcome outcome =
        RunElement(CieElement(FromRGB, Cielab, Identity), {Pixels(0, {{infinity, 1, 1}, {nan, nan, nan}})});
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    // With the identity matrix the infinity is X alone. a* is built from the difference between X
    // and Y, so it can come out infinite or not a number, and either is accepted. The run must
    // still finish and report success.
    EXPECT_TRUE(std::isnan(Value(outcome.output, 1, 0, 0)) || std::isinf(Value(outcome.output, 1, 0, 0)));
    EXPECT_TRUE(std::isnan(Value(outcome.output, 0, 1, 0)));
}

TEST(ColorCubeRoot, ConvergesForEveryMagnitudeAndKeepsTheSign)
{
    for (double x : {1e-30, 1e-6, 0.001, 0.5, 1.0, 8.0, 27.0, 999.0, 1000.0, 1e6, 1e30, 3e38}) {
        // The ratio makes this a relative error. An absolute limit of 1e-5 would pass almost
        // anything at 1e-30, whose root is 1e-10, and be far too strict at 1e30, whose root is
        // 1e10.
        EXPECT_NEAR(XieColorCubeRoot(x) / std::cbrt(x), 1.0, 1e-5) << x;
        EXPECT_NEAR(XieColorCubeRoot(-x) / std::cbrt(-x), 1.0, 1e-5) << x;
    }
    // Zero and infinity are compared directly, because the ratio used above would be 0 / 0 or
    // infinity / infinity, which is not a number.
    EXPECT_EQ(XieColorCubeRoot(0.0), 0.0);
    EXPECT_EQ(XieColorCubeRoot(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(XieColorCubeRoot(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
