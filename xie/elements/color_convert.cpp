// ConvertToRGB and ConvertFromRGB: a 3 x 3 matrix with three offsets over the three bands
// together, with the CIE L*a*b* step before or after it, and for integer bands a fixed-point
// evaluation that also scales between the bands' numbers of levels.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "xie/elements/color_convert.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// Turns three-band pixels to or from RGB one line at a time, with one element type deciding the
// direction. Create builds the runtime and SetUp then reduces the client's parameters to a
// ColorConvertState: a path, optional steps before and after the matrix, and the coefficients in
// float and in fixed point. Activate gathers one line from each of the three bands, gets three
// output lines and hands them to ConvertLine, which only reads that state. SetUp must therefore
// have succeeded before the first Activate, and the three bands have to advance together.
constexpr std::uint16_t TechniqueCielab = 2;
constexpr std::uint16_t TechniqueCiexyz = 4;
constexpr std::uint16_t TechniqueYCbCr = 6;
constexpr std::uint16_t TechniqueYcc = 8;
// Compared with whiteAdjustNumber. With this value the client's own white point scales the matrix;
// otherwise CIELAB falls back on the white that the matrix itself implies.
constexpr std::uint16_t WhiteAdjustShift = 2;
constexpr std::uint16_t GamutClip = 2;

// Compared with the element's type in SetUp; an element of another type is set up as a conversion
// from RGB.
constexpr std::uint16_t ConvertToRGBType = 19;

enum class Path : std::uint8_t {
    Float,  // float lines in and out
    Fixed,  // integer lines in and out, through the fixed matrix
    IntegerToFloat,  // integer lines in, float lines out
};

// These steps run on the two float-output paths only. ConvertLine finishes a pixel of the fixed
// path before it looks at them.
enum class Step : std::uint8_t { None, Lab, GamutClip };

using ReadPixel = std::uint32_t (*)(const std::uint8_t* line, std::uint32_t x);
using WritePixel = void (*)(std::uint8_t* line, std::uint32_t x, std::uint32_t value);

// Written by SetUp and constant afterwards. ConvertLine gets it by const reference, so whatever
// depends on formats or parameters has to be settled here beforehand.
struct ColorConvertState {
    Path path;
    Step before;  // on the source values (ConvertToRGB of CIELAB)
    Step after;  // on the destination values
    std::uint8_t shift;  // of the fixed evaluation
    float matrix[9];
    // The float paths add no offset; this is the value from which fixedOffset is made.
    float offset[3];
    std::int32_t fixedMatrix[9];
    std::int32_t fixedOffset[3];
    // The number of levels less one, 255 for 256 levels. It is set on the fixed path alone, where
    // it is the upper clamp.
    std::uint32_t outputMaximum[3];
    // Null for each band when the source is float, since ConvertLine then loads floats directly.
    ReadPixel read[3];
    WritePixel write[3];
};

// Needs a runtime: element->runtime is dereferenced unchecked, so call it only after
// XieCreateElementRuntime has succeeded.
ColorConvertState* StateOf(XieElement* element)
{
    return static_cast<ColorConvertState*>(element->runtime->privateArea);
}

bool IsFloat(const XieBandFormat& format)
{
    return format.dataClass == XieFloatClass;
}

// Picks the pixel reader once per band, so that the inner loop makes an indirect call instead of
// switching on the class for each pixel. Float and unknown classes give null.
ReadPixel ReaderFor(std::uint8_t dataClass)
{
    switch (XieClassIndex(dataClass)) {
    case XieClassBit:
        return XieReadPixel<XieBitPixel>;
    case XieClassByte:
        return XieReadPixel<std::uint8_t>;
    case XieClassPair:
        return XieReadPixel<std::uint16_t>;
    case XieClassQuad:
        return XieReadPixel<std::uint32_t>;
    default:
        return nullptr;
    }
}

// Adapts XieSetBit to the WritePixel signature; a nonzero value of whatever size sets the bit.
void WriteBit(std::uint8_t* line, std::uint32_t x, std::uint32_t value)
{
    XieSetBit(line, x, value != 0);
}

WritePixel WriterFor(std::uint8_t dataClass)
{
    switch (XieClassIndex(dataClass)) {
    case XieClassBit:
        return WriteBit;
    case XieClassByte:
        return XieWritePixel<std::uint8_t>;
    case XieClassPair:
        return XieWritePixel<std::uint16_t>;
    case XieClassQuad:
        return XieWritePixel<std::uint32_t>;
    default:
        return nullptr;
    }
}

// The matrix in doubles while it is being set up, row by row.
struct Matrix {
    double m[9];
    double offset[3];

    void ScaleColumn(int c, double factor)
    {
        for (int r = 0; r < 3; ++r)
            m[r * 3 + c] *= factor;
    }
    void ScaleRow(int r, double factor)
    {
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] *= factor;
    }
};

// A NaN fails both comparisons and comes back unchanged.
double Clamp(double value, double low, double high)
{
    return value < low ? low : value > high ? high : value;
}

// Row sums of the inverse by cofactors; a zero determinant counts as 1.
void InverseRowSums(const double* m, double* sums)
{
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double c10 = m[2] * m[7] - m[1] * m[8];
    const double c11 = m[0] * m[8] - m[2] * m[6];
    const double c12 = m[1] * m[6] - m[0] * m[7];
    const double c20 = m[1] * m[5] - m[2] * m[4];
    const double c21 = m[2] * m[3] - m[0] * m[5];
    const double c22 = m[0] * m[4] - m[1] * m[3];
    double determinant = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (determinant == 0.0)
        determinant = 1.0;
    // The inverse is the transposed cofactor matrix over the determinant.
    sums[0] = (c00 + c10 + c20) / determinant;
    sums[1] = (c01 + c11 + c21) / determinant;
    sums[2] = (c02 + c12 + c22) / determinant;
}

// The band's greatest value as a scale factor: 256 levels give 255, 2 levels give 1.
double Levels(const XieBandFormat& format)
{
    // A band of one level holds only 0: scaling by its range must not divide by zero.
    return format.levels > 1 ? static_cast<double>(format.levels) - 1.0 : 1.0;
}

// Builds the matrix for colour values before any scaling by the source's or output's levels; SetUp
// adds that scaling for integer bands. For YCbCr and YCC the offsets are in source units and mean
// an amount to subtract, which SetUp folds into the result side. An unknown technique leaves the
// matrix all zero.
Matrix ToRgbMatrix(const XieColorConversionParameters& p, std::uint16_t technique, const XieElementInput& source,
                   Step* before, Step* after)
{
    Matrix matrix{};
    *before = Step::None;
    *after = p.gamutNumber == GamutClip ? Step::GamutClip : Step::None;
    const double lr = p.luma[0];
    const double lb = p.luma[2];
    switch (technique) {
    case TechniqueCielab:
    case TechniqueCiexyz: {
        std::memcpy(matrix.m, p.matrix, sizeof matrix.m);
        // LabToXyz yields XYZ relative to white, where white is (1, 1, 1). Multiplying column c by
        // the white point's component c makes the matrix accept such relative values.
        if (p.whiteAdjustNumber == WhiteAdjustShift) {
            for (int c = 0; c < 3; ++c)
                matrix.ScaleColumn(c, p.whitePoint[c]);
        } else if (technique == TechniqueCielab && p.whiteAdjustNumber <= 1) {
            double sums[3];
            // The row sums are the inverse applied to (1, 1, 1), that is, the XYZ that this matrix
            // sends to RGB white. With the columns scaled by them, relative XYZ (1, 1, 1) gives
            // RGB (1, 1, 1), so L* = 100 with a* = b* = 0 comes out as full white.
            InverseRowSums(p.matrix, sums);
            for (int c = 0; c < 3; ++c)
                matrix.ScaleColumn(c, sums[c]);
        }
        if (technique == TechniqueCielab)
            *before = Step::Lab;
        break;
    }
    case TechniqueYCbCr: {
        // Green is found by solving the luma equation, which divides by its weight; the clamp
        // keeps that divisor away from zero. With weights 0.299, 0.587 and 0.114 the red row is 1,
        // 0, 1.402, the blue row is 1, 1.772, 0, and green's luma coefficient is 0.587 / 0.587 =
        // 1.
        const double lg = Clamp(p.luma[1], 0.01, 0.99);
        const double m[9] = {1.0,
                             0.0,
                             2.0 - 2.0 * lr,
                             (1.0 - lb - lr) / lg,
                             -2.0 * lb * (1.0 - lb) / lg,
                             -2.0 * lr * (1.0 - lr) / lg,
                             1.0,
                             2.0 - 2.0 * lb,
                             0.0};
        std::memcpy(matrix.m, m, sizeof m);
        std::memcpy(matrix.offset, p.bias, sizeof matrix.offset);
        break;
    }
    case TechniqueYcc: {
        // A lower bound is enough here, as the weight serves only as a divisor. The second band is
        // blue minus luma and the third red minus luma, hence the plain 1s in the red and blue
        // rows.
        const double lg = std::max(p.luma[1], 0.01);
        const double m[9] = {1.0, 0.0, 1.0, (1.0 - lb - lr) / lg, -lb / lg, -lr / lg, 1.0, 1.0, 0.0};
        std::memcpy(matrix.m, m, sizeof m);
        // Integer YCC bands carry scaled and shifted values, which the column factors and offsets
        // undo; float bands are taken unscaled. For 256 levels the offsets are 255 x 0.612 =
        // 156.06 and 255 x 0.5373 = 137.01. FromRgbMatrix uses the same constants in reverse, so
        // change them in both places.
        if (!IsFloat(source.formats[0])) {
            matrix.ScaleColumn(0, p.scale);
            matrix.ScaleColumn(1, p.scale * 1.6327);
            matrix.ScaleColumn(2, p.scale * 1.3409);
            matrix.offset[1] = Levels(source.formats[1]) * 0.612;
            matrix.offset[2] = Levels(source.formats[2]) * 0.5373;
        }
        break;
    }
    default:
        break;
    }
    return matrix;
}

// The counterpart of ToRgbMatrix, except that its offsets are in output units and are added after
// the matrix, so SetUp leaves them as they are. It does not report a step before the matrix; SetUp
// sets that one itself.
Matrix FromRgbMatrix(const XieColorConversionParameters& p, std::uint16_t technique, const XieElement* element,
                     Step* after)
{
    Matrix matrix{};
    *after = Step::None;
    switch (technique) {
    case TechniqueCielab:
    case TechniqueCiexyz: {
        std::memcpy(matrix.m, p.matrix, sizeof matrix.m);
        double white[3] = {p.whitePoint[0], p.whitePoint[1], p.whitePoint[2]};
        const bool shift = p.whiteAdjustNumber == WhiteAdjustShift;
        // A row's sum is what RGB (1, 1, 1) gives in that row, so these sums are the XYZ of the
        // matrix's own white. Dividing each row by its sum sends RGB white to (1, 1, 1), which
        // XyzToLab turns into L* = 100, a* = b* = 0.
        if (technique == TechniqueCielab && !shift) {
            for (int r = 0; r < 3; ++r)
                white[r] = p.matrix[r * 3] + p.matrix[r * 3 + 1] + p.matrix[r * 3 + 2];
        }
        // The white components become divisors. If one of them is below 0.0001 no row is scaled,
        // so the three rows keep their proportions to one another.
        if ((technique == TechniqueCielab || shift) && white[0] >= 0.0001 && white[1] >= 0.0001 &&
            white[2] >= 0.0001) {
            for (int r = 0; r < 3; ++r)
                matrix.ScaleRow(r, 1.0 / white[r]);
        }
        if (technique == TechniqueCielab)
            *after = Step::Lab;
        break;
    }
    case TechniqueYCbCr: {
        // All three weights are clamped, because 1 - lb and 1 - lr are divisors below. When the
        // weights add up to 1, each colour-difference row sums to zero, so grey has no colour
        // difference, while pure blue gives 0.5 in the second band and pure red 0.5 in the third.
        const double lr = Clamp(p.luma[0], 0.01, 0.99);
        const double lg = Clamp(p.luma[1], 0.01, 0.99);
        const double lb = Clamp(p.luma[2], 0.01, 0.99);
        const double m[9] = {lr,
                             lg,
                             lb,
                             -0.5 * lr / (1.0 - lb),
                             -0.5 * lg / (1.0 - lb),
                             0.5,
                             0.5,
                             -0.5 * lg / (1.0 - lr),
                             -0.5 * lb / (1.0 - lr)};
        std::memcpy(matrix.m, m, sizeof m);
        std::memcpy(matrix.offset, p.bias, sizeof matrix.offset);
        break;
    }
    case TechniqueYcc: {
        const double lr = p.luma[0];
        const double lb = p.luma[2];
        const double lg = std::max(p.luma[1], 0.01);
        const double m[9] = {lr, lg, lb, -lr, -lg, 1.0 - lb, 1.0 - lr, -lg, -lb};
        std::memcpy(matrix.m, m, sizeof m);
        // The reciprocals of the factors in ToRgbMatrix, applied to rows because here the YCC
        // values are the result. Only integer output is scaled and shifted.
        if (!IsFloat(element->outputFormats[0])) {
            matrix.ScaleRow(0, 1.0 / p.scale);
            matrix.ScaleRow(1, 1.0 / (p.scale * 1.6327));
            matrix.ScaleRow(2, 1.0 / (p.scale * 1.3409));
            matrix.offset[1] = Levels(element->outputFormats[1]) * 0.612;
            matrix.offset[2] = Levels(element->outputFormats[2]) * 0.5373;
        }
        break;
    }
    default:
        break;
    }
    return matrix;
}

// A coefficient times 2^shift, truncated, held in 32 bits: the client's coefficients reach
// the float maximum.
std::int32_t Fixed(float value, int shift)
{
    const double scaled = std::trunc(static_cast<double>(value) * std::ldexp(1.0, shift));
    // Written as a negated comparison so that a NaN enters this branch as well: it becomes 0, and
    // a value below the range becomes the lowest integer. Both bounds must be tested before the
    // cast, which is undefined for a double out of range. As an example, 0.299 with a shift of 12
    // is 1224.7 and gives 1224.
    if (!(scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::min())))
        return std::isnan(scaled) ? 0 : std::numeric_limits<std::int32_t>::min();
    if (scaled > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scaled);
}

// Fills the whole state in a fixed order: the matrix in colour units, then the scaling for levels,
// then the offsets, then the float copies, and last the fixed-point values, which depend on the
// shift.
bool SetUp(XiePhotoflo* flo, XieElement* element)
{
    ColorConvertState* state = StateOf(element);
    const auto* parameters = static_cast<const XieColorConversionParameters*>(element->techniqueParameters);
    const std::uint16_t technique = element->technique != nullptr ? element->technique->number : 0;
    if (parameters == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    const XieElementInput& source = element->inputs[0];
    const bool toRgb = XieElementType(element) == ConvertToRGBType;
    Matrix matrix = toRgb ? ToRgbMatrix(*parameters, technique, source, &state->before, &state->after)
                          : FromRgbMatrix(*parameters, technique, element, &state->after);
    // FromRgbMatrix has no such output, and ConvertLine tests this field in both directions.
    if (!toRgb)
        state->before = Step::None;

    // Band 0's class stands for all three bands, in the source and in the output.
    const bool floatSource = IsFloat(source.formats[0]);
    const bool floatOutput = IsFloat(element->outputFormats[0]);
    if (floatSource) {
        state->path = Path::Float;
    } else {
        // Dividing column c by the band's greatest value brings integer sources to the range 0 to
        // 1. On the fixed path the rows are then multiplied by the output's greatest value: an
        // identity matrix from 256 to 16 levels gets 15 / 255 = 0.0588 on its diagonal.
        for (int c = 0; c < 3; ++c)
            matrix.ScaleColumn(c, 1.0 / Levels(source.formats[c]));
        if (!floatOutput) {
            state->path = Path::Fixed;
            for (int r = 0; r < 3; ++r) {
                matrix.ScaleRow(r, Levels(element->outputFormats[r]));
                state->outputMaximum[r] = element->outputFormats[r].levels > 0 ? element->outputFormats[r].levels - 1
                                                                               : 0;
            }
            // The integer paths clamp in place of the gamut clip.
            state->after = Step::None;
            if (toRgb && (technique == TechniqueYCbCr || technique == TechniqueYcc)) {
                // The bias comes off the source before the matrix.
                double offset[3];
                // M x (s - b) equals M x s - M x b, so the bias becomes one constant per output
                // band. This needs the matrix already scaled for levels, and a separate array
                // because each row reads all three old offsets. With weights as above, 256 levels
                // throughout and a bias of 0, 128, 128, red gets -1.402 x 128 = -179.456.
                for (int r = 0; r < 3; ++r) {
                    offset[r] = -(matrix.m[r * 3] * matrix.offset[0] + matrix.m[r * 3 + 1] * matrix.offset[1] +
                                  matrix.m[r * 3 + 2] * matrix.offset[2]);
                }
                std::memcpy(matrix.offset, offset, sizeof offset);
            }
        } else {
            state->path = Path::IntegerToFloat;
            for (double& offset : matrix.offset)
                offset = 0.0;
        }
    }
    for (int i = 0; i < 9; ++i)
        state->matrix[i] = static_cast<float>(matrix.m[i]);
    for (int r = 0; r < 3; ++r)
        state->offset[r] = static_cast<float>(matrix.offset[r]);

    std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t highest = 0;
    for (int band = 0; band < 3; ++band) {
        state->read[band] = floatSource ? nullptr : ReaderFor(source.formats[band].dataClass);
        state->write[band] = floatOutput ? nullptr : WriterFor(element->outputFormats[band].dataClass);
        if (!floatSource) {
            lowest = std::min(lowest, source.formats[band].levels);
            highest = std::max(highest, source.formats[band].levels);
        }
        if (!floatOutput) {
            lowest = std::min(lowest, element->outputFormats[band].levels);
            highest = std::max(highest, element->outputFormats[band].levels);
        }
    }
    // One shift serves all bands, so the least and greatest level counts of the integer bands on
    // both sides decide it. Bands of 256 levels in and out get 20 bits of fraction; a single band
    // of 2 or of 65536 levels lowers it to 12 for all.
    state->shift = lowest > 2 && highest <= 256 ? 20 : 12;
    // The fixed values are made from the single-precision copies, not from the doubles, so the
    // narrowing to float above has to come first.
    for (int i = 0; i < 9; ++i)
        state->fixedMatrix[i] = Fixed(state->matrix[i], state->shift);
    for (int r = 0; r < 3; ++r)
        state->fixedOffset[r] = Fixed(state->offset[r], state->shift);
    return true;
}

// SetUp writes into the private area that the runtime call provides, so the order matters; the &&
// also skips SetUp when that call fails.
bool Create(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ColorConvertState), false, true) && SetUp(flo, element);
}

bool Init(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitReceptors(flo, element, 0, 1) || !XieInitEmitter(flo, element, 0, -1))
        return false;
    // An error already recorded on the flo fails the call even if both steps returned true.
    return !XieFloHasError(flo);
}

float LoadFloat(const std::uint8_t* line, std::uint32_t x)
{
    return XieLoadPixel<float>(line, x);
}

// The constant is 1 / 116. The cubes are taken over the whole range, with no linear piece near
// zero. L* = 100 with a* = b* = 0 gives fy = 116 / 116 = 1 and so (1, 1, 1). The array is
// overwritten in place, so the three intermediate values must be computed first.
void LabToXyz(double* v)
{
    const double fy = (v[0] + 16.0) * 0.008620689655172414;
    const double fx = fy + v[1] * 0.002;
    const double fz = fy - v[2] * 0.005;
    v[0] = fx * fx * fx;
    v[1] = fy * fy * fy;
    v[2] = fz * fz * fz;
}

// Undoes LabToXyz. It needs a cube root that keeps the sign, since XYZ values out of the matrix
// can be negative.
void XyzToLab(double* v)
{
    const double fx = XieColorCubeRoot(v[0]);
    const double fy = XieColorCubeRoot(v[1]);
    const double fz = XieColorCubeRoot(v[2]);
    v[0] = 116.0 * fy - 16.0;
    v[1] = 500.0 * (fx - fy);
    v[2] = 200.0 * (fy - fz);
}

float GamutClipped(float value)
{
    // Tests the sign bit rather than value < 0, so negative zero is kept as it is and a NaN with
    // its sign bit set becomes 0. A NaN without it fails the test against 1 and passes through.
    if (std::signbit(value))
        return value == 0.0f ? value : 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// Destination band r = the sum over c of M[r][c] x source c, in single precision.
void Product(const float* m, const float* s, float* d)
{
    for (int r = 0; r < 3; ++r) {
        // The terms are added one at a time from left to right. Float addition is not associative,
        // so another order can change the last bit of the result.
        float sum = m[r * 3] * s[0];
        sum = sum + m[r * 3 + 1] * s[1];
        sum = sum + m[r * 3 + 2] * s[2];
        d[r] = sum;
    }
}

// On the fixed path the source pixels are read again for each output band, after earlier bands
// have been written, so input and output lines must not share memory.
void ConvertLine(const ColorConvertState& state, std::uint8_t* const* out, const std::uint8_t* const* in,
                 std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        if (state.path == Path::Fixed) {
            for (int r = 0; r < 3; ++r) {
                // 64 bits: the products of large coefficients and values overflow 32.
                std::int64_t t = state.fixedOffset[r] + (std::int64_t{1} << (state.shift - 1));
                // Widening the coefficient first also keeps its sign: a 32-bit signed value times
                // the reader's unsigned one would be computed as unsigned.
                for (int c = 0; c < 3; ++c)
                    t += std::int64_t{state.fixedMatrix[r * 3 + c]} * state.read[c](in[c], x);
                // Negative sums are cut to 0 before the conversion to unsigned, which would
                // otherwise turn them into huge values that clamp to the maximum. In the example
                // from 256 to 16 levels the coefficient is 61680 at a shift of 20; a source of 128
                // gives 7895040 + 524288 = 8419328, and the shift leaves 8.
                std::uint64_t value = t < 0 ? 0 : static_cast<std::uint64_t>(t) >> state.shift;
                if (value > state.outputMaximum[r])
                    value = state.outputMaximum[r];
                state.write[r](out[r], x, static_cast<std::uint32_t>(value));
            }
            continue;
        }
        float s[3];
        // Integer sources go in unscaled, as the matrix columns already hold the division by
        // levels. A float keeps 24 significant bits, so larger integers are rounded here.
        for (int c = 0; c < 3; ++c)
            s[c] = state.path == Path::Float ? LoadFloat(in[c], x) : static_cast<float>(state.read[c](in[c], x));
        if (state.before == Step::Lab) {
            double v[3] = {s[0], s[1], s[2]};
            LabToXyz(v);
            for (int c = 0; c < 3; ++c)
                s[c] = static_cast<float>(v[c]);
        }
        float d[3];
        Product(state.matrix, s, d);
        if (state.after == Step::Lab) {
            double v[3] = {d[0], d[1], d[2]};
            XyzToLab(v);
            for (int r = 0; r < 3; ++r)
                d[r] = static_cast<float>(v[r]);
        } else if (state.after == Step::GamutClip) {
            for (float& value : d)
                value = GamutClipped(value);
        }
        for (int r = 0; r < 3; ++r)
            XieStorePixel<float>(out[r], x, d[r]);
    }
}

bool Activate(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    const ColorConvertState& state = *StateOf(element);
    XieBand* in[3];
    XieBand* out[3];
    for (int band = 0; band < 3; ++band) {
        in[band] = &runtime->receptors[0].bands[band];
        out[band] = &runtime->outputs[band];
    }
    // Band 0's width is used for all three bands, which must therefore be equally wide.
    const std::uint32_t width = in[0]->format->width;
    while (!XieFloHasError(flo)) {
        const std::uint8_t* sources[3];
        std::uint8_t* destinations[3];
        bool held = true;
        // If one band has no line the loop ends before any input has advanced. The three bands
        // stay on the same line, and the next activation asks for it again.
        for (int band = 0; band < 3 && held; ++band) {
            sources[band] = XieInputLine(flo, runtime, in[band]);
            held = sources[band] != nullptr;
        }
        for (int band = 0; band < 3 && held; ++band) {
            out[band]->line = in[band]->line;
            destinations[band] = XieGetLine(flo, runtime, out[band], true);
            held = destinations[band] != nullptr;
        }
        if (!held)
            break;
        ConvertLine(state, destinations, sources, width);
        for (XieBand* band : in)
            XieNextInputLine(band);
    }
    // The inputs have moved past the last converted line while the outputs still name it, so the
    // line numbers are brought level before each band's pass is finished.
    for (int band = 0; band < 3; ++band) {
        out[band]->line = in[band]->line;
        XieFinishBandPass(flo, runtime, in[band], out[band]);
    }
    return !XieFloHasError(flo);
}

bool Reset(XiePhotoflo*, XieElement* element)
{
    // Without a runtime there is nothing to reset, and both calls are skipped.
    if (element->runtime != nullptr) {
        XieResetReceptors(element);
        XieResetEmitter(element);
    }
    return true;
}

// Both selectors install this one table; the direction is settled later, in SetUp, from the
// element's type.
constexpr XieElementOps ColorConvertOps{Create, Init, Activate, nullptr, Reset, XieDestroyElementRuntime};

}  // namespace

double XieColorCubeRoot(double x)
{
    // Infinities and NaNs never satisfy the stopping rule: they pass through as they are. From
    // the first estimate of the largest float the iteration needs about 140 steps; the bound
    // only keeps a value that never settles from holding the server.
    if (x == 0.0 || !std::isfinite(x))
        return x;
    const double a = std::fabs(x);
    // A rough positive start for each of three ranges: 8 gives 0.125 x 8 + 1 = 2, already the
    // root, and 1000 gives 22.5 for a root of 10. Each step makes m two thirds of itself plus a /
    // (3 m x m), so it stays positive and the division is by a nonzero value.
    double m = a < 1.0 ? 0.5 * a + 0.5 : a >= 1000.0 ? 0.0125 * a + 10.0 : 0.125 * a + 1.0;
    for (int i = 0; i < 256; ++i) {
        const double correction = (m - a / (m * m)) / 3.0;
        m = m - correction;
        // Stops once the correction just applied is under a millionth of m. Newton's error roughly
        // squares with each step near the root, so the result is much closer than that.
        if (m * 1e-6 > std::fabs(correction))
            break;
    }
    // The iteration works on the magnitude, and the cube root is odd: -8 gives -2.
    return std::signbit(x) ? -m : m;
}

bool XieSelectConvertToRGBRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ColorConvertOps;
    return true;
}

bool XieSelectConvertFromRGBRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ColorConvertOps;
    return true;
}
