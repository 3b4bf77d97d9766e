// Geometry against per-pixel models of the affine resampling x' = a x + b y + tx,
// y' = c x + d y + ty: the point techniques sample output pixel (x, y) at (x + 0.0001, y + 0.0001),
// the area techniques average its footprint or weigh a window around its mapped point; positions
// are stepped by repeated addition along lines, indexes truncated toward zero, and pixels
// outside the source given the band's constant.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/xie/elements/element_test_support.h"
#include "xie/engine/xie_extension.h"

namespace {

using namespace xieneigh;

using GeometryElement = ElementTest;

constexpr std::uint16_t Nearest = 12;
constexpr std::uint16_t Bilinear = 8;
constexpr std::uint16_t Antialias = 2;
constexpr std::uint16_t Gaussian = 10;

// A radius R means a window of 2R by 2R pixels for the integer and float classes. With simple set
// the weight is 2^(-d^2 / sigma^2), otherwise e^(-d^2 / (2 sigma^2)); normalize multiplies the
// finished sum.
struct GaussianParameters {
    std::uint8_t radius = 2;
    bool simple = false;
    float sigma = 1;
    float normalize = 1;
};

// The default is the identity, so {} in a case table maps each pixel to itself. Coefficients lead
// from output to input, which means that a = 0.5 enlarges and a = 2 shrinks.
struct Mapping {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

std::vector<std::uint8_t> GeometryBytes(std::uint32_t width, std::uint32_t height, const Mapping& m,
                                        const float constants[3], std::uint16_t technique, std::uint8_t mask = 7)
{
    // Only the 56 bytes common to all techniques are built here, with 0 parameter units at offset
    // 54; GaussianBytes appends its parameters and overwrites that count. The mask has one bit per
    // band, 7 selecting all three and 2 only band 1.
    bench::Bytes e(56);
    e.U16(0, 22).U16(4, 1).U8(6, mask).U32(8, width).U32(12, height);
    // The request carries floats, so the doubles are narrowed here. The models narrow the same way
    // before computing, since cos 30 degrees as a double would give slightly different positions.
    const double coefficients[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
    for (int i = 0; i < 6; ++i)
        e.F32(16 + 4 * i, static_cast<float>(coefficients[i]));
    for (int i = 0; i < 3; ++i)
        e.F32(40 + 4 * i, constants[i]);
    e.U16(52, technique).U16(54, 0);
    return e.Take();
}

std::int64_t Trunc(double v)
{
    // Casting a double outside the range of the integer type is undefined, and the 1e30 cases
    // produce such positions. They are held at 1e15 in size, far outside any image yet with room
    // for the small sums done on the result. NaN goes to the low end and so counts as outside.
    if (std::isnan(v) || v <= -1e15)
        return -1000000000000000;
    if (v >= 1e15)
        return 1000000000000000;
    return static_cast<std::int64_t>(v);
}

double Fill(const XieBandFormat& format, float constant)
{
    if (format.dataClass == XieFloatClass)
        return constant;
    // Written as a negated comparison so that NaN gives 0 as negative constants do.
    if (!(constant > 0))
        return 0;
    // Rounds to nearest and stays below the levels: 0.4 becomes 0, 0.6 becomes 1, and 300 in a
    // band of 256 levels becomes 255.
    return std::min(std::floor(double{constant} + 0.5), format.levels - 1.0);
}

// Turns a computed value into what the band's class can hold. Unlike a fill constant, an integer
// result is truncated, so 3.9 is stored as 3, and the limit is that of the storage class rather
// than of the band's levels. A bit is set only strictly above one half.
double Stored(const XieBandFormat& format, double value)
{
    if (format.dataClass == XieFloatClass)
        return static_cast<float>(value);
    if (format.dataClass == XieBitClass)
        return value > 0.5 ? 1 : 0;
    const double top = format.dataClass == XieByteClass   ? 255
                       : format.dataClass == XiePairClass ? 65535
                                                          : 4294967295.0;
    return value > 0 ? std::min(std::trunc(value), top) : 0;
}

// The model of one band: the geometry of the protocol with the rounding points of the runtime.
bench::Image Model(const bench::Image& source, int band, std::uint32_t outW, std::uint32_t outH, const Mapping& m,
                   float constant, std::uint16_t technique)
{
    // The coefficients as the request carries them.
    const double a = static_cast<float>(m.a), b = static_cast<float>(m.b), c = static_cast<float>(m.c),
                 d = static_cast<float>(m.d), tx = static_cast<float>(m.tx), ty = static_cast<float>(m.ty);
    const XieBandFormat& format = source.formats[band];
    const std::int64_t w = format.width, h = format.height;
    bench::Image out = bench::MakeImage(outW, outH, format.levels);
    const double fill = Fill(format, constant);
    const bool bilinear = technique == Bilinear;
    // Without the cross terms the column depends on x alone and the line on y alone. That case
    // follows rules of its own below, which differ from the general one at the last input line.
    const bool separable = b == 0 && c == 0;
    const bool reverse = d < 0;
    const double o = 0.0001;
    const double top = c * o + d * o + ty;
    const double end = c * (outW - 1 + o) + d * o + ty;
    // Along an output line the input y is linear in x, so its smallest and largest values lie at
    // the two ends; c may have either sign.
    double lowY = std::min(top, end), highY = std::max(top, end);
    std::int64_t lowLine = Trunc(lowY), highLine = Trunc(highY);
    for (std::uint32_t y = 0; y < outH; ++y) {
        // The input lines the line may read.
        std::int64_t first = 0, last = h - 1, line = 0;
        bool lineFilled;
        // When lines run upwards the whole source stays readable and only the test for a line
        // entirely outside remains. Otherwise first and last bound the readable lines.
        if (reverse) {
            lineFilled = highLine < 0 || lowLine > h - 1;
            line = bilinear ? lowLine : highLine;
        } else {
            first = std::max<std::int64_t>(lowLine, 0);
            // Bilinear also reads the line below its position, hence one line more, cut off at the
            // end of the image.
            last = std::min<std::int64_t>(highLine + (bilinear ? 1 : 0), h - 1);
            lineFilled = last < 0 || first > h - 1;
            line = first;
        }
        // The start is computed anew for each line and then stepped by addition. Replacing the
        // steps with a * x would round differently, and near a whole number truncation would then
        // pick another pixel.
        double px = b * (y + o) + a * o + tx;
        double py = d * (y + o) + c * o + ty;
        double sx = a * o + tx;
        for (std::uint32_t x = 0; x < outW; ++x, px += a, py += c, sx += a) {
            double value = fill;
            if (!lineFilled && separable) {
                // Positions between -1 and 0 truncate to column 0 and count as inside, so -0.5
                // still samples the first column, while -1 and below get the constant. The upper
                // bound also keeps huge positions out of the index.
                const bool mapped = sx > -1 && sx < w;
                const std::int64_t column = mapped ? Trunc(sx) : -1;
                if (!bilinear) {
                    if (column >= 0)
                        value =
                            Value(source, band, static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(line));
                } else if (column >= 0 && column < w - 1 && !(format.dataClass == XieBitClass && line >= last)) {
                    const std::int64_t below = line < last ? line + 1 : line;
                    const double fx = sx - column, fy = lowY - std::trunc(lowY);
                    auto at = [&](std::int64_t cx, std::int64_t cy) {
                        return Value(source, band, static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
                    };
                    // The four weights sum to 1: fx = 0.5 and fy = 0.25 give 0.375, 0.375, 0.125
                    // and 0.125. The order of the terms is part of the model, because rounding
                    // before the truncation can change an integer result.
                    value = Stored(format, (fx * fy - fy - fx + 1) * at(column, line) +
                                               (fx - fx * fy) * at(column + 1, line) +
                                               (fy - fx * fy) * at(column, below) + fx * fy * at(column + 1, below));
                }
            } else if (!lineFilled) {
                // Here row and column change with each pixel, so both are checked per pixel.
                // Bilinear requires row < last for every class, since it reads row + 1; the last
                // line is not repeated as in the separable case.
                const std::int64_t row = Trunc(py), column = Trunc(px);
                if (!bilinear) {
                    if (row >= first && row <= last && column >= 0 && column < w)
                        value =
                            Value(source, band, static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
                } else if (row >= first && row < last && column >= 0 && column < w - 1) {
                    const double fx = px - column, fy = py - row;
                    auto at = [&](std::int64_t cx, std::int64_t cy) {
                        return Value(source, band, static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
                    };
                    value = Stored(format,
                                   (fx * fy - fy - fx + 1) * at(column, row) + (fx - fx * fy) * at(column + 1, row) +
                                       (fy - fx * fy) * at(column, row + 1) + fx * fy * at(column + 1, row + 1));
                }
            }
            Put(out, 0, x, y, value);
        }
        const bool wasNegative = lowLine < 0;
        lowY += d;
        highY += d;
        lowLine = Trunc(lowY);
        highLine = Trunc(highY);
        if (!reverse && wasNegative) {
            if (lowY < 0)
                lowLine = -1;
            if (highY < 0)
                highLine = -1;
        }
    }
    return out;
}

// Both ends are inclusive, and an end before the start means an empty span with a count of 0.
struct ModelSpan {
    std::int64_t start, end;
    std::int64_t Count() const { return end < start ? 0 : end - start + 1; }
};

// The limits are applied before the shortening, and a span of one pixel is not shortened. From 2
// to 4 gives columns 2 .. 3. From 6 to 8 in a width of 8 is first cut to 6 .. 7 and then shortened
// to column 6 alone.
ModelSpan SpanOf(double low, double high, std::int64_t first, std::int64_t last)
{
    ModelSpan span{std::max(Trunc(low), first), std::min(Trunc(high), last)};
    if (span.end > span.start)
        --span.end;
    return span;
}

// ANTIALIAS: each output pixel the mean of the input pixels under its footprint, the pixel's
// unit square mapped to the input, its spans of lines and columns truncated and shortened by
// one at their ends; bits set when about seven eighths of the footprint is set.
bench::Image AntialiasModel(const bench::Image& source, std::uint32_t outW, std::uint32_t outH, const Mapping& m,
                            float constant)
{
    const double a = static_cast<float>(m.a), b = static_cast<float>(m.b), c = static_cast<float>(m.c),
                 d = static_cast<float>(m.d), tx = static_cast<float>(m.tx), ty = static_cast<float>(m.ty);
    const XieBandFormat& format = source.formats[0];
    const std::int64_t w = format.width, h = format.height;
    bench::Image out = bench::MakeImage(outW, outH, format.levels);
    const double fill = Fill(format, constant);
    const bool separable = b == 0 && c == 0;
    const bool reverse = d < 0;
    // These are the bounds of the mapped unit square, so a rotated pixel is averaged over its
    // enclosing upright box rather than over the slanted square itself.
    double left = tx + std::min(0.0, a) + std::min(0.0, b), right = tx + std::max(0.0, a) + std::max(0.0, b);
    double top = ty + std::min(0.0, c) + std::min(0.0, d), bottom = ty + std::max(0.0, c) + std::max(0.0, d);
    // The same bounds taken over the full output line, used only to find which input lines can be
    // touched.
    double lowY = ty + std::min(0.0, outW * c) + std::min(0.0, d),
           highY = ty + std::max(0.0, outW * c) + std::max(0.0, d);
    std::int64_t lowLine = Trunc(lowY), highLine = Trunc(highY);
    std::vector<ModelSpan> columns;
    // Separable mappings have the same columns on each line, so the spans are computed once. The
    // loop steps left and right along, which is why both are set again afterwards.
    for (std::uint32_t x = 0; x < outW; ++x, left += a, right += a)
        columns.push_back(SpanOf(left, right, 0, w - 1));
    left = tx + std::min(0.0, a) + std::min(0.0, b);
    right = tx + std::max(0.0, a) + std::max(0.0, b);
    for (std::uint32_t y = 0; y < outH; ++y) {
        const std::int64_t first = reverse ? 0 : std::max<std::int64_t>(lowLine, 0);
        const std::int64_t last = reverse ? h - 1 : std::min<std::int64_t>(highLine, h - 1);
        // Going upwards, first and last span the whole image, so they cannot show that a line lies
        // outside; the unclamped range decides instead.
        const bool lineFilled = reverse ? highLine < 0 || lowLine > h - 1 : last < 0 || first > h - 1;
        double l = left, r = right, t = top, bt = bottom;
        for (std::uint32_t x = 0; x < outW; ++x, l += a, r += a, t += c, bt += c) {
            const ModelSpan rows = SpanOf(t, bt, first, last);
            const ModelSpan cols = separable ? columns[x] : SpanOf(l, r, 0, w - 1);
            // An empty span in either direction makes the count 0, which selects the constant and
            // also avoids dividing by zero.
            const std::int64_t count = rows.Count() * cols.Count();
            double value = fill;
            if (!lineFilled && count > 0) {
                // Sums of values near 4000000000 exceed 32 bits after two pixels, so they are
                // gathered in a wide type and narrowed per class at the end.
                long double sum = 0;
                for (std::int64_t yy = rows.start; yy <= rows.end; ++yy)
                    for (std::int64_t xx = cols.start; xx <= cols.end; ++xx)
                        sum += Value(source, 0, static_cast<std::uint32_t>(xx), static_cast<std::uint32_t>(yy));
                // Each class has its own rounding: floats divide in single precision, integers
                // round down, and bits use whole-number arithmetic. For a block of 4 bits, 3 set
                // ones give 24 / 7 = 3, which is below 4 and yields 0, so all four must be set.
                if (format.dataClass == XieFloatClass)
                    value = static_cast<float>(sum) / static_cast<float>(count);
                else if (format.dataClass == XieBitClass)
                    value = 8 * static_cast<std::int64_t>(sum) / 7 >= count ? 1 : 0;
                else
                    value = std::floor(static_cast<double>(sum) / static_cast<double>(count));
            }
            Put(out, 0, x, y, value);
        }
        if (!separable && b != 0) {
            left += b;
            right += b;
        }
        if (d != 0) {
            top += d;
            bottom += d;
        }
        const bool wasNegative = lowLine < 0;
        lowY += d;
        highY += d;
        lowLine = Trunc(lowY);
        highLine = Trunc(highY);
        if (!reverse && wasNegative) {
            if (lowY < 0)
                lowLine = -1;
            if (highY < 0)
                highLine = -1;
        }
    }
    return out;
}

bench::Image Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t seed,
                     int bands = 1)
{
    bench::Image image = bench::MakeImage(width, height, levels, bands);
    // The sequence is seeded by the caller, so a failing case repeats exactly. It runs on from
    // band to band instead of restarting, and levels of 0 select a float band with values from -50
    // to 50.
    Sequence values(seed);
    for (int band = 0; band < bands; ++band)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                Put(image, band, x, y, levels == 0 ? values.Between(-50, 50) : values.Below(levels));
    return image;
}

// Compares one band of the result with band 0 of a model image, since the models return a single
// band. All differences are counted but only the first five are printed, so a wholly wrong image
// stays readable.
void ExpectBand(const bench::Image& got, int band, const bench::Image& want, const char* what)
{
    ASSERT_EQ(got.formats[band].width, want.formats[0].width) << what;
    ASSERT_EQ(got.formats[band].height, want.formats[0].height) << what;
    int mismatches = 0;
    for (std::uint32_t y = 0; y < want.formats[0].height; ++y)
        for (std::uint32_t x = 0; x < want.formats[0].width; ++x)
            if (Value(got, band, x, y) != Value(want, 0, x, y) && ++mismatches <= 5)
                ADD_FAILURE() << what << " at (" << x << ", " << y << "): " << Value(got, band, x, y) << " want "
                              << Value(want, 0, x, y);
    EXPECT_EQ(mismatches, 0) << what;
}

struct Case {
    const char* name;
    std::uint32_t inW, inH, outW, outH;
    Mapping mapping;
    float constant;
};

// Defined ahead of the case tables because these initializers may run at start-up, in the order
// they appear in the file.
const double Cos30 = std::cos(M_PI / 6), Sin30 = std::sin(M_PI / 6);

const Case Cases[] = {
    {"identity, cropped", 7, 5, 4, 3, {}, 9},
    {"identity, extended", 7, 5, 10, 8, {}, 9},
    {"identity 1 x 1", 1, 1, 1, 1, {}, 9},
    {"identity, width 33", 33, 4, 33, 4, {}, 1},
    {"vertical flip", 7, 9, 7, 9, {1, 0, 0, -1, 0, 8.5}, 3},
    {"horizontal flip", 7, 4, 7, 4, {-1, 0, 0, 1, 6.5, 0}, 3},
    {"scale by 2", 7, 5, 14, 10, {0.5, 0, 0, 0.5, 0, 0}, 5},
    {"shrink by 3", 33, 12, 11, 4, {3, 0, 0, 3, 0, 0}, 5},
    {"shift into negatives", 7, 6, 9, 9, {1, 0, 0, 0.25, -0.5, -2}, 6},
    {"30 degree rotation", 20, 16, 24, 24, {Cos30, Sin30, -Sin30, Cos30, -4, 6}, 2},
    {"rotation, flipped", 20, 16, 24, 24, {Cos30, Sin30, Sin30, -Cos30, -4, 18}, 2},
    {"shear, width 1", 1, 9, 1, 9, {1, 0.25, 0, 1, 0, 0}, 2},
    {"1e30 scale", 7, 5, 7, 5, {1e30, 0, 0, 1e30, 0, 0}, 4},
    {"-1e30 offset", 7, 5, 7, 5, {1, 0, 0, 1, -1e30, -1e30}, 4},
    {"1e30 general", 7, 5, 7, 5, {1e30, -1e30, 1e30, -1e30, 0, 3e38}, 4},
    {"-1e30 line step", 7, 5, 7, 5, {1, 0, 0, -1e30, 0, 3}, 4},
};

TEST_F(GeometryElement, PointTechniquesMatchTheModelInEveryClass)
{
    // One count of levels for each storage class, 0 standing for float.
    const std::uint32_t levels[] = {2, 256, 65536, 0, 1000000};
    for (const std::uint16_t technique : {Nearest, Bilinear}) {
        for (const Case& test : Cases) {
            for (const std::uint32_t level : levels) {
                const bench::Image source = Pattern(test.inW, test.inH, level, test.inW * 31 + test.inH);
                const float constants[3] = {test.constant, 0, 0};
                const Outcome outcome =
                    RunElement(GeometryBytes(test.outW, test.outH, test.mapping, constants, technique), {source});
                SCOPED_TRACE(testing::Message() << test.name << ", technique " << technique << ", levels " << level);
                ASSERT_TRUE(outcome.ok) << int{outcome.error};
                ExpectBand(outcome.output, 0,
                           Model(source, 0, test.outW, test.outH, test.mapping, test.constant, technique), test.name);
            }
        }
    }
}

const Case AreaCases[] = {
    {"halving", 8, 6, 4, 3, {2, 0, 0, 2, 0, 0}, 9},
    {"halving, odd", 7, 5, 4, 3, {2, 0, 0, 2, 0, 0}, 9},
    {"doubling", 7, 5, 14, 10, {0.5, 0, 0, 0.5, 0, 0}, 9},
    {"identity 1 x 1", 1, 1, 1, 1, {}, 9},
    {"past the right edge", 5, 3, 2, 3, {2.5, 0, 0, 1, 3, 0}, 9},
    {"vertical flip", 7, 9, 7, 9, {1, 0, 0, -1, 0, 9}, 3},
    {"30 degree rotation", 20, 16, 24, 24, {Cos30, Sin30, -Sin30, Cos30, -4, 6}, 2},
    {"rotation, flipped", 20, 16, 24, 24, {Cos30, Sin30, Sin30, -Cos30, -4, 18}, 2},
    {"width 33 shrink by 3", 33, 7, 11, 3, {3, 0, 0, 3, 0, 0}, 2},
    {"1e30 scale", 7, 5, 7, 5, {1e30, 0, 0, 1e30, 0, 0}, 4},
    {"-1e30 offset", 7, 5, 7, 5, {1, 0, 0, 1, -1e30, -1e30}, 4},
    {"1e30 general", 7, 5, 7, 5, {1e30, -1e30, 1e30, -1e30, 0, 3e38}, 4},
};

TEST_F(GeometryElement, AntialiasMatchesTheModelInEveryClass)
{
    // 4000000000 levels do not fit a signed 32-bit integer, so values treated as signed would
    // show.
    const std::uint32_t levels[] = {2, 256, 65536, 0, 4000000000u};
    for (const Case& test : AreaCases) {
        for (const std::uint32_t level : levels) {
            const bench::Image source = Pattern(test.inW, test.inH, level, test.inW * 17 + test.inH);
            const float constants[3] = {test.constant, 0, 0};
            const Outcome outcome =
                RunElement(GeometryBytes(test.outW, test.outH, test.mapping, constants, Antialias), {source});
            SCOPED_TRACE(testing::Message() << test.name << ", levels " << level);
            ASSERT_TRUE(outcome.ok) << int{outcome.error};
            ExpectBand(outcome.output, 0, AntialiasModel(source, test.outW, test.outH, test.mapping, test.constant),
                       test.name);
        }
    }
}

TEST_F(GeometryElement, AntialiasHalvingAveragesBlocks)
{
    // Away from the right and bottom edges, where a span loses one more column or line.
    const bench::Image source = Pattern(8, 6, 256, 21);
    const float constants[3] = {0, 0, 0};
    const Outcome outcome = RunElement(GeometryBytes(3, 2, {2, 0, 0, 2, 0, 0}, constants, Antialias), {source});
    ASSERT_TRUE(outcome.ok);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) {
            const std::uint32_t sum = source.Get(0, 2 * x, 2 * y) + source.Get(0, 2 * x + 1, 2 * y) +
                                      source.Get(0, 2 * x, 2 * y + 1) + source.Get(0, 2 * x + 1, 2 * y + 1);
            EXPECT_EQ(outcome.output.Get(0, x, y), sum / 4) << x << ", " << y;
        }
}

TEST_F(GeometryElement, AntialiasOfLargeQuadsDoesNotOverflow)
{
    // A scale of 9 covers 0 to 9, cut to 0 .. 7 and shortened to 0 .. 6, so 49 pixels are summed.
    // Their total is far above 32 bits, while the mean must be exactly the common value.
    bench::Image source = bench::MakeImage(8, 8, 4000000000u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            source.Set(0, x, y, 3999999999u);
    const float constants[3] = {0, 0, 0};
    const Outcome outcome = RunElement(GeometryBytes(1, 1, {9, 0, 0, 9, 0, 0}, constants, Antialias), {source});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.output.Get(0, 0, 0), 3999999999u);
}

TEST_F(GeometryElement, IdentityReproducesTheSource)
{
    const bench::Image source = Pattern(7, 5, 256, 3);
    const float constants[3] = {9, 0, 0};
    // The output is two columns and one line larger than the source, so both copied and filled
    // pixels are checked.
    const Outcome outcome = RunElement(GeometryBytes(9, 6, {}, constants, Nearest), {source});
    ASSERT_TRUE(outcome.ok);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(outcome.output.Get(0, x, y), x < 7 && y < 5 ? source.Get(0, x, y) : 9u) << x << ", " << y;
}

std::vector<std::uint8_t> GaussianBytes(std::uint32_t width, std::uint32_t height, const Mapping& m,
                                        const float constants[3], const GaussianParameters& g)
{
    std::vector<std::uint8_t> bytes = GeometryBytes(width, height, m, constants, Gaussian);
    bench::Bytes parameters(12);
    parameters.U8(0, g.radius).U8(1, g.simple ? 1 : 0).F32(4, g.sigma).F32(8, g.normalize);
    const std::vector<std::uint8_t> more = parameters.Take();
    bytes.insert(bytes.end(), more.begin(), more.end());
    // The 12 appended bytes are three four-byte units, and the count at offset 54 has to agree
    // with them.
    const std::uint16_t units = 3;
    std::memcpy(&bytes[54], &units, sizeof units);
    return bytes;
}

// GAUSSIAN of the integer and float classes: around the mapped point (no sampling offset) a
// window of 2R lines and columns starting at trunc(point + 1 - R), each pixel weighted by the
// Gaussian of its distance; the sum times normalize, below the levels.
bench::Image GaussianModel(const bench::Image& source, std::uint32_t outW, std::uint32_t outH, const Mapping& m,
                           float constant, const GaussianParameters& g)
{
    const double a = static_cast<float>(m.a), b = static_cast<float>(m.b), c = static_cast<float>(m.c),
                 d = static_cast<float>(m.d), tx = static_cast<float>(m.tx), ty = static_cast<float>(m.ty);
    const double sigma2 = double{g.sigma} * double{g.sigma};
    const std::int64_t r = g.radius;
    const XieBandFormat& format = source.formats[0];
    const std::int64_t w = format.width, h = format.height;
    bench::Image out = bench::MakeImage(outW, outH, format.levels);
    const bool reverse = d < 0;
    double lowY = ty - (r + 1.00001) + std::min(0.0, outW * c), highY = ty + (r + 1.99999) + std::max(0.0, outW * c);
    std::int64_t lowLine = Trunc(lowY), highLine = Trunc(highY);
    for (std::uint32_t y = 0; y < outH; ++y) {
        const std::int64_t first = reverse ? 0 : std::max<std::int64_t>(lowLine, 0);
        const std::int64_t last = reverse ? h - 1 : std::min<std::int64_t>(highLine, h - 1);
        const bool lineFilled = reverse ? highLine < 0 || lowLine > h - 1 : last < 0 || first > h - 1;
        double cx = y * b + tx, cy = y * d + ty;
        for (std::uint32_t x = 0; x < outW; ++x, cx += a, cy += c) {
            // For R = 2 and a point at 10 the window starts at trunc(9) and covers 9 .. 12, one
            // pixel before the point and two after it.
            const std::int64_t row0 = Trunc(cy + 1 - r), column0 = Trunc(cx + 1 - r);
            // The window is cut at the image's edges without making up for the lost weights, so
            // results near an edge come out lower. The constant is used only when nothing of the
            // window remains.
            const std::int64_t r0 = std::max(row0, first), r1 = std::min(row0 + 2 * r - 1, last);
            const std::int64_t k0 = std::max<std::int64_t>(column0, 0), k1 = std::min(column0 + 2 * r - 1, w - 1);
            double value = Fill(format, constant);
            if (!lineFilled && r0 <= r1 && k0 <= k1) {
                double sum = 0;
                for (std::int64_t row = r0; row <= r1; ++row)
                    for (std::int64_t column = k0; column <= k1; ++column) {
                        const double dist2 = (row - cy) * (row - cy) + (column - cx) * (column - cx);
                        const double weight = g.simple ? std::exp2(-dist2 / sigma2) : std::exp(-dist2 / (2 * sigma2));
                        sum += weight *
                               Value(source, 0, static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
                    }
                const double scaled = sum * g.normalize;
                // Integer results are limited to the band's levels before they are truncated for
                // storage; floats are merely narrowed.
                value = format.dataClass == XieFloatClass ? static_cast<float>(scaled)
                                                          : Stored(format, std::min(scaled, format.levels - 1.0));
            }
            Put(out, 0, x, y, value);
        }
        const bool wasNegative = lowLine < 0;
        lowY += d;
        highY += d;
        lowLine = Trunc(lowY);
        highLine = Trunc(highY);
        if (!reverse && wasNegative) {
            if (lowY < 0)
                lowLine = -1;
            if (highY < 0)
                highLine = -1;
        }
    }
    return out;
}

TEST_F(GeometryElement, GaussianMatchesTheModel)
{
    const GaussianParameters parameters[] = {{2, false, 1, 0.2f}, {1, true, 0.7f, 0.5f}, {3, false, 1.5f, 0.05f}};
    // Bits are absent because this model covers only the weighted classes;
    // GaussianBitsUseASevenEighthsBox covers them.
    const std::uint32_t levels[] = {256, 65536, 0, 4000000000u};
    for (const GaussianParameters& g : parameters) {
        for (const Case& test : AreaCases) {
            for (const std::uint32_t level : levels) {
                const bench::Image source = Pattern(test.inW, test.inH, level, test.inW * 13 + test.inH);
                const float constants[3] = {test.constant, 0, 0};
                const Outcome outcome =
                    RunElement(GaussianBytes(test.outW, test.outH, test.mapping, constants, g), {source});
                SCOPED_TRACE(testing::Message() << test.name << ", levels " << level << ", radius " << int{g.radius});
                ASSERT_TRUE(outcome.ok) << int{outcome.error};
                ExpectBand(outcome.output, 0,
                           GaussianModel(source, test.outW, test.outH, test.mapping, test.constant, g), test.name);
            }
        }
    }
}

TEST_F(GeometryElement, GaussianSumsAreNotNormalised)
{
    bench::Image source = bench::MakeImage(16, 16, 256);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            source.Set(0, x, y, 100);
    const float constants[3] = {0, 0, 0};
    // Weights of the 4 x 4 window at offsets -1 .. 2 around the point on both axes.
    double axis = 0;
    // The sum is about 2.348 per axis and 5.51 for the window, so a flat 100 becomes about 551,
    // limited to 255, with normalize 1, and 55 with 0.1.
    for (int k = -1; k <= 2; ++k)
        axis += std::exp(-k * k / 2.0);
    for (const float normalize : {1.0f, 0.1f}) {
        const Outcome outcome = RunElement(GaussianBytes(16, 16, {}, constants, {2, false, 1, normalize}), {source});
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.output.Get(0, 8, 10),
                  static_cast<std::uint32_t>(std::min(100 * axis * axis * normalize, 255.0)));
    }
}

TEST_F(GeometryElement, GaussianBitsUseASevenEighthsBox)
{
    // Radius 2 around the point (5, 5): the box from 1.99999 to 8.99999 spans columns and lines
    // 1 .. 7 after the end's decrement, 49 pixels, set when 8 s / 7 >= 49, so 43 set pixels.
    for (const std::uint32_t clear : {6u, 7u}) {
        bench::Image source = bench::MakeImage(12, 12, 2);
        std::uint32_t cleared = 0;
        for (std::uint32_t y = 0; y < 12; ++y)
            for (std::uint32_t x = 0; x < 12; ++x) {
                const bool inBox = x >= 1 && x <= 7 && y >= 1 && y <= 7;
                // The counter moves only for pixels inside the box, so the first 6 or 7 of them in
                // reading order are cleared and everything outside stays set.
                source.Set(0, x, y, inBox && cleared++ < clear ? 0 : 1);
            }
        const float constants[3] = {0, 0, 0};
        const Outcome outcome = RunElement(GaussianBytes(12, 12, {}, constants, {2, false, 1, 1}), {source});
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.output.Get(0, 5, 5), clear == 6 ? 1u : 0u) << clear;
    }
}

TEST_F(GeometryElement, ConstantsFitTheBand)
{
    struct {
        float constant;
        std::uint32_t levels;
        double fill;
    } const cases[] = {{300, 256, 255},    {0.4f, 256, 0}, {0.6f, 256, 1}, {-1, 256, 0},
                       {255.7f, 256, 255}, {2.5f, 0, 2.5}, {0.6f, 2, 1},   {0.4f, 2, 0}};
    for (const auto& test : cases) {
        const bench::Image source = Pattern(4, 3, test.levels, 5);
        const float constants[3] = {test.constant, 0, 0};
        // The offset of 1000 moves each pixel past a source only 4 wide, so the output consists of
        // nothing but the fitted constant.
        const Outcome outcome = RunElement(GeometryBytes(5, 2, {1, 0, 0, 1, 1000, 0}, constants, Nearest), {source});
        ASSERT_TRUE(outcome.ok);
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(Value(outcome.output, 0, x, 1), test.fill) << test.constant << " on " << test.levels;
    }
}

TEST_F(GeometryElement, BilinearFillsTheLastColumn)
{
    const bench::Image source = Pattern(5, 4, 256, 8);
    const float constants[3] = {7, 0, 0};
    const Outcome outcome = RunElement(GeometryBytes(5, 4, {}, constants, Bilinear), {source});
    ASSERT_TRUE(outcome.ok);
    // The last column has no right neighbour and takes the constant, even under the identity. The
    // last line is kept, because without cross terms it serves as its own line below; the check of
    // column 0 includes it.
    for (std::uint32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(outcome.output.Get(0, 4, y), 7u);
        // At the sampling offset the weights keep nearly all of the pixel itself.
        EXPECT_NEAR(outcome.output.Get(0, 0, y), source.Get(0, 0, y), 1.0);
    }
}

TEST_F(GeometryElement, NegativeHalfSamplesTheFirstColumnAndLine)
{
    const bench::Image source = Pattern(5, 4, 256, 9);
    const float constants[3] = {7, 0, 0};
    // Pixel 0 maps to about -0.5 and pixel 1 to about 0.5, and both truncate to 0, so the first
    // column and the first line are each sampled twice.
    const Outcome outcome = RunElement(GeometryBytes(5, 4, {1, 0, 0, 1, -0.5, -0.5}, constants, Nearest), {source});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.output.Get(0, 0, 0), source.Get(0, 0, 0));
    EXPECT_EQ(outcome.output.Get(0, 1, 0), source.Get(0, 0, 0));
    EXPECT_EQ(outcome.output.Get(0, 0, 1), source.Get(0, 0, 0));
}

TEST_F(GeometryElement, LaterNegativeLineIsFilled)
{
    const bench::Image source = Pattern(5, 6, 256, 10);
    const float constants[3] = {7, 0, 0};
    // y' = 0.25 y - 1.5: -1.5 (line -1), -1.25, -1.0, -0.75 (still before the image), then 0.
    const Outcome outcome = RunElement(GeometryBytes(5, 8, {1, 0, 0, 0.25, 0, -1.5}, constants, Nearest), {source});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.output.Get(0, 2, 3), 7u);
    EXPECT_EQ(outcome.output.Get(0, 2, 6), source.Get(0, 2, 0));
}

TEST_F(GeometryElement, VerticalFlipWaitsForItsFirstLinesThenFinishes)
{
    const bench::Image source = Pattern(6, 12, 256, 11);
    const float constants[3] = {0, 0, 0};
    const Outcome outcome = RunElement(GeometryBytes(6, 12, {1, 0, 0, -1, 0, 11.5}, constants, Nearest), {source}, 2);
    ASSERT_TRUE(outcome.ok);
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(outcome.output.Get(0, x, y), source.Get(0, x, 11 - y));
    // Woken once the whole source is held, and done then: no activation per strip.
    EXPECT_LE(outcome.activations, 2);
}

TEST_F(GeometryElement, UnselectedBandsPassThroughWithTheirOwnSize)
{
    bench::Image source = Pattern(7, 5, 256, 12, 3);
    const float constants[3] = {1, 2, 3};
    const Mapping scale{0.5, 0, 0, 0.5, 0, 0};
    // Mask 2 selects band 1 alone, which grows to 14 x 10 and uses the second constant, while
    // bands 0 and 2 must keep their 7 x 5 size and their pixels.
    const Outcome outcome = RunElement(GeometryBytes(14, 10, scale, constants, Nearest, 2), {source});
    ASSERT_TRUE(outcome.ok);
    for (const int band : {0, 2}) {
        ASSERT_EQ(outcome.output.formats[band].width, 7u);
        ASSERT_EQ(outcome.output.formats[band].height, 5u);
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 7; ++x)
                EXPECT_EQ(outcome.output.Get(band, x, y), source.Get(band, x, y));
    }
    ExpectBand(outcome.output, 1, Model(source, 1, 14, 10, scale, 2, Nearest), "band 1");
}

TEST_F(GeometryElement, OneBandSourceIsProcessedWhateverTheMask)
{
    const bench::Image source = Pattern(7, 5, 256, 13);
    const float constants[3] = {1, 0, 0};
    const Mapping scale{0.5, 0, 0, 0.5, 0, 0};
    // The mask is 0, yet the single band is still expected to be resampled rather than passed
    // through.
    const Outcome outcome = RunElement(GeometryBytes(14, 10, scale, constants, Nearest, 0), {source});
    ASSERT_TRUE(outcome.ok);
    ExpectBand(outcome.output, 0, Model(source, 0, 14, 10, scale, 1, Nearest), "mask 0");
}

}  // namespace
