// Geometry: each selected band resampled through an affine map from output to input positions,
// x' = a x + b y + tx and y' = c x + d y + ty, output pixels whose position falls outside the
// source taking the band's constant. The point techniques (NEAREST-NEIGHBOR, BILINEAR-
// INTERPOLATION) sample at (x + 0.0001, y + 0.0001); the area techniques average the pixel's
// footprint (ANTIALIAS) or sum a Gaussian window around its mapped point (GAUSSIAN). Every
// technique shares one scheduling of input lines, forward or, when d < 0, in reverse.
//
// Positions are held in double and compared against the image before they become indexes: a
// coefficient may be as large as a float allows, and a position beyond the image must stay
// beyond it rather than wrap.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace {

constexpr std::uint16_t Antialias = 2;
constexpr std::uint16_t Bilinear = 8;
constexpr std::uint16_t Gaussian = 10;
constexpr std::uint16_t NearestNeighbor = 12;

// Added to the output position before the map, so the coefficients scale it. With a = -1 and tx =
// 10, pixel 0 maps to 9.9999 and reads column 9, and pixel 9 maps to 0.9999 and reads column 0;
// without it pixel 0 would land on column 10, outside a ten-pixel line.
constexpr double Offset = 0.0001;
// Beyond any image in either direction, yet exact in double and in 64-bit integers.
constexpr double Far = 4503599627370496.0;  // 2^52

// A coordinate truncated toward zero; not a number counts as far outside.
std::int64_t Truncate(double value)
{
    // Both limits are tested before the cast, because converting a double that does not fit the
    // integer type is undefined in C++.
    if (std::isnan(value) || value <= -Far)
        return -static_cast<std::int64_t>(Far);
    if (value >= Far)
        return static_cast<std::int64_t>(Far);
    // Truncation moves toward zero, so anything in (-1, 0) becomes 0: -0.7 gives index 0, not -1.
    // Callers that must tell the two apart look at the double itself.
    return static_cast<std::int64_t>(value);
}

struct GeometryBand;
// Writes one output line; the area routines move the band's footprint on to the next line.
using SampleRoutine = void (*)(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out,
                               std::int64_t inputLine);
using FillRoutine = void (*)(const GeometryBand& band, std::uint8_t* out);

// Working state of one band. InitBand fills it for the first output line, the sample routine reads
// it, and StepBounds moves it on by one line after each line written.
struct GeometryBand {
    // False for a band the request leaves out; activation skips such a band.
    bool selected;
    // Set by FinishBand once the last output line is written, so later activations leave the band
    // alone.
    bool done;
    // Lowest and highest y' reached anywhere along the current output line; for the area
    // techniques the footprint or window height is included.
    double lowY, highY;
    // The two bounds above as input line numbers. They may be negative or past the image, and the
    // schedulers clip them before use.
    std::int64_t lowLine, highLine;
    // Owned by the band and released in FreeBands, as are columnMap and spans.
    double* fractions;  // bilinear, separable only
    // Holds one entry per output pixel. It is computed once, since with b = 0 the columns are the
    // same for every line.
    std::int64_t* columnMap;  // separable only: the input column, -1 outside
    std::int64_t firstMapped, lastMapped;
    // ANTIALIAS: the footprint of the line's first pixel, and per output column of a separable
    // mapping its span of input columns (starts, then ends).
    double leftX, rightX, topY, bottomY;
    // Holds 2 * outWidth entries; the end for output column x is at spans[outWidth + x].
    std::int64_t* spans;
    // Borrowed from the element's technique parameters. Non-null only for GAUSSIAN, which is how
    // ChooseRoutines and InitAreaBand recognise that technique.
    const XieGeometryGaussianParameters* gaussian;
    double top;  // levels - 1
    std::uint32_t fill;
    float floatFill;
    // Also the y of the current output line, from which Stepper and GaussianLine derive the line's
    // starting position, so it must rise exactly once per line.
    std::uint32_t linesDone;
    std::uint32_t outWidth, outHeight, inWidth, inHeight;
    // The general and area routines test or clip rows against these before touching a line
    // pointer, so both must be set before each call to sample.
    std::int64_t firstAvailable, lastAvailable;  // input lines whose pointers are valid
    const double* m;  // a, b, c, d, tx, ty
    SampleRoutine sample;
    FillRoutine fillLine;
};

struct GeometryState {
    GeometryBand bands[XieMaxBands];
    bool reverse;
    bool bilinear;
    bool area;
    bool gaussian;
};

GeometryState* StateOf(XieElement* element)
{
    return static_cast<GeometryState*>(element->runtime->privateArea);
}

// Reads the number from the attached technique record, or from the element itself when none is
// attached.
std::uint16_t TechniqueOf(const XieElement* element)
{
    const std::uint16_t number = element->technique != nullptr ? element->technique->number : XieField16(element, 52);
    // Technique 0 names the group's default.
    return number == 0 ? NearestNeighbor : number;
}

// Moves a pixel without converting it, so input and output must store the band in the same pixel
// type.
template <typename P>
void Copy(std::uint8_t* out, std::uint32_t x, const std::uint8_t* in, std::int64_t column)
{
    if constexpr (std::is_same_v<P, XieBitPixel>)
        XieSetBit(out, x, XieGetBit(in, static_cast<std::uint32_t>(column)));
    else
        XieStorePixel<P>(out, x, XieLoadPixel<P>(in, static_cast<std::uint32_t>(column)));
}

// Bits read as 0.0 or 1.0, so that interpolating them yields a fraction which Write compares with
// one half.
template <typename P>
double Read(const std::uint8_t* in, std::int64_t column)
{
    if constexpr (std::is_same_v<P, XieBitPixel>)
        return XieGetBit(in, static_cast<std::uint32_t>(column)) ? 1.0 : 0.0;
    else
        return static_cast<double>(XieLoadPixel<P>(in, static_cast<std::uint32_t>(column)));
}

// An interpolated value in the class: floats rounded to single precision, bits above one half,
// integers truncated toward zero and held within what the pixel can store (weights of a
// position just before the image may carry a value past the range).
template <typename P>
void Write(std::uint8_t* out, std::uint32_t x, double value)
{
    if constexpr (std::is_same_v<P, XieBitPixel>) {
        XieSetBit(out, x, value > 0.5);
    } else if constexpr (std::is_same_v<P, float>) {
        XieStorePixel<float>(out, x, static_cast<float>(value));
    } else {
        // The type's largest value, such as 255 for bytes. It is exact in double even for 32-bit
        // pixels, so the comparison below is exact too.
        constexpr double top = static_cast<double>(static_cast<P>(~P{0}));
        P pixel = 0;
        // The range is settled before the cast, which would be undefined outside it. For bytes
        // 300.0 gives 255, 254.9 gives 254 and -3.0 gives 0; not a number fails both tests and
        // also gives 0.
        if (value >= top)
            pixel = static_cast<P>(~P{0});
        else if (value > 0)
            pixel = static_cast<P>(value);
        XieStorePixel<P>(out, x, pixel);
    }
}

// Writes a whole line of the band's constant, for output lines that map entirely outside the
// source.
template <typename P>
void Fill(const GeometryBand& band, std::uint8_t* out)
{
    if constexpr (std::is_same_v<P, XieBitPixel>) {
        XieFillBitRun(out, 0, band.outWidth, band.fill != 0);
    } else {
        for (std::uint32_t x = 0; x < band.outWidth; ++x) {
            if constexpr (std::is_same_v<P, float>)
                XieStorePixel<float>(out, x, band.floatFill);
            else
                XieStorePixel<P>(out, x, static_cast<P>(band.fill));
        }
    }
}

// Single-pixel counterpart of Fill, used where only part of a line falls outside the source.
template <typename P>
void FillPixel(const GeometryBand& band, std::uint8_t* out, std::uint32_t x)
{
    if constexpr (std::is_same_v<P, XieBitPixel>)
        XieSetBit(out, x, band.fill != 0);
    else if constexpr (std::is_same_v<P, float>)
        XieStorePixel<float>(out, x, band.floatFill);
    else
        XieStorePixel<P>(out, x, static_cast<P>(band.fill));
}

// Bilinear blend with the products (1 - fx)(1 - fy) and so on multiplied out; p01 is the next
// column and p10 the next line. The weights sum to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125,
// 0.375 and 0.125. A negative fraction extrapolates, so the result can leave the range of the
// inputs.
double Weighted(double fx, double fy, double p00, double p01, double p10, double p11)
{
    const double fxy = fx * fy;
    return (fxy - fy - fx + 1) * p00 + (fx - fxy) * p01 + (fy - fxy) * p10 + fxy * p11;
}

// With c = 0 the whole output line reads one input line, so only the column varies and it comes
// ready from columnMap.
template <typename P>
void NearestSeparable(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t inputLine)
{
    const std::uint8_t* in = lines[inputLine];
    for (std::uint32_t x = 0; x < band.outWidth; ++x) {
        const std::int64_t column = band.columnMap[x];
        if (column < 0)
            FillPixel<P>(band, out, x);
        else
            Copy<P>(out, x, in, column);
    }
}

// The general routines step x' and y' along the line by repeated addition, as the positions
// of the line bounds were computed.
struct Stepper {
    double x, y;
    Stepper(const GeometryBand& band) : x(0), y(0)
    {
        const double* m = band.m;
        const double n = static_cast<double>(band.linesDone);
        // Position of pixel 0 on output line n. For a = 2, b = 1, tx = 5 and n = 3 this is 3.0001
        // + 0.0002 + 5 = 8.0003.
        x = m[1] * (n + Offset) + m[0] * Offset + m[4];
        y = m[3] * (n + Offset) + m[2] * Offset + m[5];
    }
};

// Used when rows and columns both vary along the line, so each pixel is tested by itself; the
// single input line passed by the scheduler is of no use here and is ignored.
template <typename P>
void NearestGeneral(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t)
{
    Stepper at(band);
    for (std::uint32_t x = 0; x < band.outWidth; ++x) {
        const std::int64_t row = Truncate(at.y);
        const std::int64_t column = Truncate(at.x);
        // The row must be tested before lines[row] is read, since only entries from firstAvailable
        // to lastAvailable have been filled in for this line.
        if (row >= band.firstAvailable && row <= band.lastAvailable && lines[row] != nullptr && column >= 0 &&
            column < band.inWidth)
            Copy<P>(out, x, lines[row], column);
        else
            FillPixel<P>(band, out, x);
        // The position advances for constant pixels as well, otherwise a line that enters the
        // image partway would be sampled at the wrong place.
        at.x += band.m[0];
        at.y += band.m[2];
    }
}

template <typename P>
void BilinearSeparable(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t inputLine)
{
    // The line has no successor among those available. Bits then take the constant, while the
    // other classes use the same line twice, which leaves interpolation along x only.
    const bool lastLine = inputLine >= band.lastAvailable;
    if constexpr (std::is_same_v<P, XieBitPixel>) {
        if (lastLine) {
            Fill<P>(band, out);
            return;
        }
    }
    const std::uint8_t* in = lines[inputLine];
    const std::uint8_t* below = lastLine ? in : lines[inputLine + 1];
    const double fy = band.lowY - std::trunc(band.lowY);
    for (std::uint32_t x = 0; x < band.outWidth; ++x) {
        const std::int64_t column = band.columnMap[x];
        // The last column has no right-hand neighbour to blend with, so it takes the constant: in
        // a source 4 wide, only columns 0 to 2 are interpolated.
        if (column < 0 || column >= std::int64_t{band.inWidth} - 1) {
            FillPixel<P>(band, out, x);
            continue;
        }
        Write<P>(out, x,
                 Weighted(band.fractions[x], fy, Read<P>(in, column), Read<P>(in, column + 1), Read<P>(below, column),
                          Read<P>(below, column + 1)));
    }
}

template <typename P>
void BilinearGeneral(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t)
{
    Stepper at(band);
    for (std::uint32_t x = 0; x < band.outWidth; ++x) {
        const std::int64_t row = Truncate(at.y);
        const std::int64_t column = Truncate(at.x);
        // Row and column must each stop one short of the last, because the pixel below and the
        // pixel to the right are read too. ForwardLines fetches one extra line for bilinear to
        // make the row below available.
        if (row >= band.firstAvailable && row < band.lastAvailable && lines[row] != nullptr &&
            lines[row + 1] != nullptr && column >= 0 && column < std::int64_t{band.inWidth} - 1) {
            const double fx = at.x - static_cast<double>(column);
            const double fy = at.y - static_cast<double>(row);
            Write<P>(out, x,
                     Weighted(fx, fy, Read<P>(lines[row], column), Read<P>(lines[row], column + 1),
                              Read<P>(lines[row + 1], column), Read<P>(lines[row + 1], column + 1)));
        } else {
            FillPixel<P>(band, out, x);
        }
        at.x += band.m[0];
        at.y += band.m[2];
    }
}

// An extent turned into an inclusive span of indexes within [first, last]: the edge indexes by
// truncation, then one fewer at the end when the span holds more than one.
struct Span {
    std::int64_t start, end;
    std::uint64_t Count() const { return end < start ? 0 : static_cast<std::uint64_t>(end - start + 1); }
};

// With limits 0 to 9, the extent 2.0 to 4.0 gives 2..3 and 2.3 to 2.9 gives 2..2, so a footprint
// smaller than a pixel still covers one. The extent 12.0 to 14.0 gives start 12 and end 9, which
// counts as empty.
Span SpanOf(double low, double high, std::int64_t first, std::int64_t last)
{
    Span span{std::max(Truncate(low), first), std::min(Truncate(high), last)};
    if (span.end > span.start)
        --span.end;
    return span;
}

// The mean of the pixels of the lines x columns span; sums and counts in 64 bits, so that quad
// pixels and huge footprints neither overflow nor wrap to a count of 0. Bits: set when about
// seven eighths of the footprint is set.
template <typename P>
void AreaPixel(const GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::uint32_t x,
               const Span& rows, const Span& columns)
{
    const std::uint64_t count = rows.Count() * columns.Count();
    // The footprint misses the available pixels altogether; leaving here also avoids dividing by
    // zero below.
    if (count == 0) {
        FillPixel<P>(band, out, x);
        return;
    }
    if constexpr (std::is_same_v<P, float>) {
        long double sum = 0;
        for (std::int64_t r = rows.start; r <= rows.end; ++r)
            for (std::int64_t k = columns.start; k <= columns.end; ++k)
                sum += XieLoadPixel<float>(lines[r], static_cast<std::uint32_t>(k));
        XieStorePixel<float>(out, x, static_cast<float>(sum) / static_cast<float>(count));
    } else {
        std::uint64_t sum = 0;
        for (std::int64_t r = rows.start; r <= rows.end; ++r)
            for (std::int64_t k = columns.start; k <= columns.end; ++k)
                sum += XieReadPixel<P>(lines[r], static_cast<std::uint32_t>(k));
        // Integer arithmetic throughout. With 8 pixels, 7 set give 56 / 7 = 8 and the bit is set,
        // while 6 set give 48 / 7 = 6 and it is not. A single set pixel gives 8 / 7 = 1, which is
        // enough for a count of 1.
        if constexpr (std::is_same_v<P, XieBitPixel>)
            XieSetBit(out, x, 8 * sum / 7 >= count);
        else
            XieStorePixel<P>(out, x, static_cast<P>(sum / count));
    }
}

template <typename P>
void AntialiasSeparable(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t)
{
    // All pixels of the line share these rows because c = 0. StepBounds has moved topY and bottomY
    // to this line.
    const Span rows = SpanOf(band.topY, band.bottomY, band.firstAvailable, band.lastAvailable);
    const std::int64_t* ends = band.spans + band.outWidth;
    for (std::uint32_t x = 0; x < band.outWidth; ++x)
        AreaPixel<P>(band, lines, out, x, rows, Span{band.spans[x], ends[x]});
}

template <typename P>
void AntialiasGeneral(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t)
{
    const double* m = band.m;
    // Copies, so that stepping along x leaves the band's own footprint at the first pixel, where
    // StepBounds expects it when moving to the next line.
    double left = band.leftX, right = band.rightX, top = band.topY, bottom = band.bottomY;
    const std::int64_t lastColumn = std::int64_t{band.inWidth} - 1;
    for (std::uint32_t x = 0; x < band.outWidth; ++x) {
        AreaPixel<P>(band, lines, out, x, SpanOf(top, bottom, band.firstAvailable, band.lastAvailable),
                     SpanOf(left, right, 0, lastColumn));
        left += m[0];
        right += m[0];
        top += m[2];
        bottom += m[2];
    }
}

// GAUSSIAN: the unnormalised Gaussian-weighted sum of a 2R x 2R window around the mapped
// point, scaled by the normalize factor and held below the levels.
template <typename P>
void GaussianLine(GeometryBand& band, std::uint8_t* const* lines, std::uint8_t* out, std::int64_t)
{
    const double* m = band.m;
    const XieGeometryGaussianParameters& g = *band.gaussian;
    const std::int64_t r = g.radius;
    const double sigma2 = g.sigma * g.sigma;
    const double n = static_cast<double>(band.linesDone);
    // Window centre for pixel 0 of this line, taken from the plain mapping without the small
    // offset of the point techniques.
    double cx = n * m[1] + m[4];
    double cy = n * m[3] + m[5];
    const std::int64_t lastColumn = std::int64_t{band.inWidth} - 1;
    for (std::uint32_t x = 0; x < band.outWidth; ++x, cx += m[0], cy += m[2]) {
        // The window starts at the truncated centre plus one minus the radius and runs for 2R
        // lines. With cy = 10.3 and R = 2 it covers rows 9 to 12, two on either side of the
        // centre.
        const std::int64_t firstRow = Truncate(cy + 1 - static_cast<double>(r));
        const std::int64_t firstColumn = Truncate(cx + 1 - static_cast<double>(r));
        const std::int64_t r0 = std::max(firstRow, band.firstAvailable);
        // Clipping drops the samples outside the image, and the normalize factor stays the same
        // however many remain.
        const std::int64_t r1 = std::min(firstRow + 2 * r - 1, band.lastAvailable);
        const std::int64_t k0 = std::max<std::int64_t>(firstColumn, 0);
        const std::int64_t k1 = std::min(firstColumn + 2 * r - 1, lastColumn);
        // Nothing of the window lies on available pixels, so the constant is used rather than a
        // sum of 0.
        if (r1 < r0 || k1 < k0) {
            FillPixel<P>(band, out, x);
            continue;
        }
        double sum = 0;
        for (std::int64_t row = r0; row <= r1; ++row) {
            const double dy = static_cast<double>(row) - cy;
            for (std::int64_t column = k0; column <= k1; ++column) {
                const double dx = static_cast<double>(column) - cx;
                const double dist2 = dy * dy + dx * dx;
                // The simple form halves the weight at a distance of sigma, 2^-1 = 0.5, where the
                // true Gaussian gives e^-0.5, about 0.61.
                const double weight = g.simple != 0 ? std::exp2(-dist2 / sigma2) : std::exp(-dist2 / (2 * sigma2));
                sum += weight * static_cast<double>(XieLoadPixel<P>(lines[row], static_cast<std::uint32_t>(column)));
            }
        }
        const double value = sum * g.normalize;
        if constexpr (std::is_same_v<P, float>)
            XieStorePixel<float>(out, x, static_cast<float>(value));
        else
            Write<P>(out, x, std::min(value, band.top));
    }
}

// Binds the band to routines for its pixel type, so the type and technique are decided once and
// not per line. The gaussian pointer must already be set. It is tested first because area is true
// for GAUSSIAN as well; bits under GAUSSIAN use the area vote, over the wider footprint
// InitAreaBand gives them.
template <typename P>
void ChooseRoutines(GeometryBand& band, bool bilinear, bool area, bool separable)
{
    band.fillLine = Fill<P>;
    if (band.gaussian != nullptr) {
        if constexpr (std::is_same_v<P, XieBitPixel>)
            band.sample = separable ? AntialiasSeparable<P> : AntialiasGeneral<P>;
        else
            band.sample = GaussianLine<P>;
    } else if (area)
        band.sample = separable ? AntialiasSeparable<P> : AntialiasGeneral<P>;
    else if (bilinear)
        band.sample = separable ? BilinearSeparable<P> : BilinearGeneral<P>;
    else
        band.sample = separable ? NearestSeparable<P> : NearestGeneral<P>;
}

bool CreateGeometryPoint(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(GeometryState), false, false);
}

// Clearing each band after the release leaves null pointers and zero progress, so the reset that
// may follow a failed initialization does not release the arrays twice, and the next run starts
// afresh.
void FreeBands(GeometryState* state)
{
    for (GeometryBand& band : state->bands) {
        XieDeallocate(band.fractions);
        XieDeallocate(band.columnMap);
        XieDeallocate(band.spans);
        band = GeometryBand{};
    }
}

// Clamps in 64 bits before narrowing, since a line number derived from Truncate may be as large as
// 2^52 in either direction.
std::uint32_t Clamp(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return static_cast<std::uint32_t>(std::max(low, std::min(value, high)));
}

// Sets the footprint of output pixel (0, 0), the line range it sweeps over the first output line,
// and for a separable mapping the column spans.
bool InitAreaBand(XiePhotoflo* flo, XieElement* element, GeometryBand& band, XieBand& in, bool separable)
{
    const double* m = band.m;
    const double a = m[0], b = m[1], c = m[2], d = m[3], tx = m[4], ty = m[5];
    // How far y' drifts across the full output width; it widens the line range on one side
    // according to its sign.
    const double wc = static_cast<double>(band.outWidth) * c;
    if (band.gaussian != nullptr) {
        const double r = band.gaussian->radius;
        // The margins exceed the radius by enough to contain the 2R window wherever the centre
        // falls within a pixel. For tx = 10 and R = 2 the extent is 6.99999 to 13.99999.
        band.leftX = tx - (r + 1.00001);
        band.rightX = tx + (r + 1.99999);
        band.topY = ty - (r + 1.00001);
        band.bottomY = ty + (r + 1.99999);
        band.lowY = band.topY + std::min(0.0, wc);
        band.highY = band.bottomY + std::max(0.0, wc);
    } else {
        // The unit output pixel maps to a parallelogram, and this is its bounding box: negative
        // coefficients extend it to the left, positive ones to the right. With a = 2, b = -1 and
        // tx = 10 it spans 9 to 12.
        band.leftX = tx + std::min(0.0, a) + std::min(0.0, b);
        band.rightX = tx + std::max(0.0, a) + std::max(0.0, b);
        band.topY = ty + std::min(0.0, c) + std::min(0.0, d);
        band.bottomY = ty + std::max(0.0, c) + std::max(0.0, d);
        band.lowY = ty + std::min(0.0, wc) + std::min(0.0, d);
        band.highY = ty + std::max(0.0, wc) + std::max(0.0, d);
    }
    band.lowLine = Truncate(band.lowY);
    band.highLine = Truncate(band.highY);
    if (separable) {
        // At least one entry is requested even for an output of width 0, so a null result can be
        // read as an allocation failure.
        const std::int64_t columns = std::max<std::int64_t>(band.outWidth, 1);
        band.spans = static_cast<std::int64_t*>(XieAllocateZeroed(2 * columns * std::int64_t{sizeof(std::int64_t)}));
        if (band.spans == nullptr) {
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        double left = band.leftX, right = band.rightX;
        for (std::uint32_t j = 0; j < band.outWidth; ++j, left += a, right += a) {
            const Span span = SpanOf(left, right, 0, std::int64_t{band.inWidth} - 1);
            band.spans[j] = span.start;
            band.spans[band.outWidth + j] = span.end;
        }
    }
    return XieInitBand(flo, element, &in, band.inHeight,
                       Clamp(band.highLine + 1, 1, std::max<std::int64_t>(band.inHeight, 1)), -1);
}

// Prepares one selected band. On failure it reports the error and leaves any arrays already
// allocated to the caller, which releases them through FreeBands.
bool InitBand(XiePhotoflo* flo, XieElement* element, GeometryState* state, int b)
{
    XieElementRuntime* runtime = element->runtime;
    const auto* parsed = static_cast<const XieGeometryParameters*>(element->parsedParameters);
    const double* m = parsed->coefficients;
    GeometryBand& band = state->bands[b];
    const XieBandFormat& out = element->outputFormats[b];
    XieBand& in = runtime->receptors[0].bands[b];
    const XieBandFormat& source = element->inputs[0].formats[b];
    band.selected = true;
    band.m = m;
    const double constant = parsed->constants[b];
    band.floatFill = static_cast<float>(constant);
    band.fill = XieIntegerConstant(constant, out.levels);
    band.outWidth = out.width;
    band.outHeight = out.height;
    band.inWidth = source.width;
    band.inHeight = source.height;
    // With b and c both zero, x' depends on x alone and y' on y alone, which permits one input
    // line per output line and tables per column.
    const bool separable = m[1] == 0.0 && m[2] == 0.0;
    // A level count of 0 is handled apart because the unsigned subtraction would wrap.
    band.top = out.levels == 0 ? 0.0 : static_cast<double>(out.levels - 1);
    if (state->gaussian) {
        band.gaussian = static_cast<const XieGeometryGaussianParameters*>(element->techniqueParameters);
        if (band.gaussian == nullptr) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
    }
    switch (XieClassIndex(out.dataClass)) {
    case XieClassFloat:
        ChooseRoutines<float>(band, state->bilinear, state->area, separable);
        break;
    case XieClassBit:
        ChooseRoutines<XieBitPixel>(band, state->bilinear, state->area, separable);
        break;
    case XieClassByte:
        ChooseRoutines<std::uint8_t>(band, state->bilinear, state->area, separable);
        break;
    case XieClassPair:
        ChooseRoutines<std::uint16_t>(band, state->bilinear, state->area, separable);
        break;
    case XieClassQuad:
        ChooseRoutines<std::uint32_t>(band, state->bilinear, state->area, separable);
        break;
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    if (state->area)
        return InitAreaBand(flo, element, band, in, separable);
    if (separable) {
        const std::int64_t columns = std::max<std::int64_t>(band.outWidth, 1);
        band.columnMap = static_cast<std::int64_t*>(XieAllocateZeroed(columns * std::int64_t{sizeof(std::int64_t)}));
        if (state->bilinear)
            band.fractions = static_cast<double*>(XieAllocateZeroed(columns * std::int64_t{sizeof(double)}));
        if (band.columnMap == nullptr || (state->bilinear && band.fractions == nullptr)) {
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        band.firstMapped = band.outWidth;
        band.lastMapped = -1;
        // Position of output pixel 0, then stepped by a. With a = 0.5 and tx = 0 the positions
        // 0.00005, 0.50005 and 1.00005 give columns 0, 0 and 1, doubling each pixel.
        double x = m[0] * Offset + m[4];
        for (std::uint32_t j = 0; j < band.outWidth; ++j, x += m[0]) {
            // Compared in double: only a position inside the image becomes an index.
            if (!(x > -1.0 && x < static_cast<double>(band.inWidth))) {
                band.columnMap[j] = -1;
                continue;
            }
            // A position between -1 and 0 reaches this point and truncates to column 0. The test
            // above is written in the negative so that not a number fails it and is marked
            // outside.
            const std::int64_t column = Truncate(x);
            band.columnMap[j] = column;
            band.lastMapped = j;
            if (band.firstMapped == band.outWidth)
                band.firstMapped = j;
            if (state->bilinear)
                band.fractions[j] = x - static_cast<double>(column);
        }
    }
    const double top = m[2] * Offset + m[3] * Offset + m[5];
    const double end = m[2] * (static_cast<double>(band.outWidth) - 1 + Offset) + m[3] * Offset + m[5];
    band.lowY = std::isnan(end) ? top : std::min(top, end);
    band.highY = std::isnan(end) ? top : std::max(top, end);
    band.lowLine = Truncate(band.lowY);
    band.highLine = Truncate(band.highY);
    // Bilinear also reads the line below the highest one.
    const std::int64_t threshold = band.highLine + 1 + (state->bilinear ? 1 : 0);
    return XieInitBand(flo, element, &in, band.inHeight, Clamp(threshold, 1, std::max<std::int64_t>(band.inHeight, 1)),
                       -1);
}

// Sets up the receptor first, then the selected bands whose entries InitBand configures, and the
// emitter last.
bool InitGeometryPoint(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    GeometryState* state = StateOf(element);
    const auto* parsed = static_cast<const XieGeometryParameters*>(element->parsedParameters);
    // With d negative, y' falls as output lines advance, so the input is needed from high lines to
    // low.
    state->reverse = parsed->coefficients[3] < 0;
    state->bilinear = TechniqueOf(element) == Bilinear;
    state->gaussian = TechniqueOf(element) == Gaussian;
    state->area = TechniqueOf(element) == Antialias || state->gaussian;
    const XieElementInput& source = element->inputs[0];
    std::uint8_t bypass = 0;
    for (int b = 0; b < source.bandCount && b < XieMaxBands; ++b)
        if (parsed->bandFlags[b] == 0)
            bypass = static_cast<std::uint8_t>(bypass | (1u << b));
    if (!XieInitReceptor(flo, element, &runtime->receptors[0], 0, 1, 0, bypass))
        return false;
    for (int b = 0; b < source.bandCount && b < XieMaxBands; ++b) {
        if (parsed->bandFlags[b] == 0)
            continue;
        if (!InitBand(flo, element, state, b)) {
            FreeBands(state);
            return false;
        }
    }
    // A one-band source is processed whatever the band mask, so its output is always set up.
    return XieInitEmitter(flo, element, 0, -1);
}

// The next line bounds after an output line; in forward mode a position still negative after
// a negative line stays before the image rather than truncating onto line 0.
void StepBounds(GeometryBand& band, bool reverse)
{
    // The area footprint moves on with every line, filled lines too.
    if (band.m[1] != 0) {
        band.leftX += band.m[1];
        band.rightX += band.m[1];
    }
    if (band.m[3] != 0) {
        band.topY += band.m[3];
        band.bottomY += band.m[3];
    }
    const bool wasNegative = band.lowLine < 0;
    band.lowY += band.m[3];
    band.highY += band.m[3];
    band.lowLine = Truncate(band.lowY);
    band.highLine = Truncate(band.highY);
    if (!reverse && wasNegative) {
        if (band.lowY < 0)
            band.lowLine = -1;
        if (band.highY < 0)
            band.highLine = -1;
    }
    ++band.linesDone;
}

// Ends one activation of a band. The callers set the line, and forward also the threshold, before
// calling. An unfinished band gives up its pass to continue later; a finished one is marked done,
// its output released and its input closed.
void FinishBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, GeometryBand& band)
{
    if (band.linesDone < band.outHeight) {
        XieFinishBandPass(flo, runtime, in, out);
        return;
    }
    band.done = true;
    XieReleaseOutputStrips(flo, runtime, out);
    XieCloseInputBand(flo, runtime, in, true);
}

// Reverse mode (d < 0): the first output line needs the highest input lines, so once those are
// held every output line can be made from what the band holds.
void ReverseLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, GeometryBand& band,
                  bool bilinear)
{
    if (in->endHeld < in->threshold && in->final == 0)
        return;
    if (in->endHeld > 0) {
        if (in->firstHeld != 0 || !XieFillLinePointers(flo, runtime, in, 0, 0, in->endHeld, false)) {
            XieFloElementError(flo, runtime->element, FloImplementation);
            return;
        }
    }
    band.firstAvailable = 0;
    // Becomes -1 when nothing is held, and every output line then comes out as the constant.
    band.lastAvailable = std::int64_t{in->endHeld} - 1;
    while (band.linesDone < band.outHeight && !XieFloHasError(flo)) {
        out->line = band.linesDone;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        // No output line can be had now; linesDone keeps the place, and the next activation
        // resumes there.
        if (to == nullptr)
            break;
        // The whole line lies above or below what is held, so no input is read.
        if (band.highLine < 0 || band.lowLine > band.lastAvailable)
            band.fillLine(band, to);
        else
            band.sample(band, in->linePointers, to, bilinear ? band.lowLine : band.highLine);
        StepBounds(band, true);
    }
    out->line = band.linesDone;
    // Stays at the first line, since later output lines need ever lower input lines and none may
    // be given up before the band is finished.
    in->line = 0;
    in->currentLine = nullptr;
    FinishBand(flo, runtime, in, out, band);
}

// Forward mode: line by line, each waiting for the input lines its bounds reach.
void ForwardLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, GeometryBand& band,
                  bool bilinear)
{
    // Is -1 for a source of height 0, which makes every output line count as outside below.
    const std::int64_t lastLine = std::int64_t{band.inHeight} - 1;
    const std::int64_t extra = bilinear ? 1 : 0;
    while (band.linesDone < band.outHeight && !XieFloHasError(flo)) {
        const std::int64_t lo = std::max<std::int64_t>(band.lowLine, 0);
        const std::int64_t hi = std::min(band.highLine + extra, lastLine);
        const bool outside = hi < 0 || lo > lastLine;
        // Stops until the highest line needed has arrived. Lines outside the image need no input
        // and are written without waiting.
        if (!outside && hi >= in->endHeld)
            break;
        out->line = band.linesDone;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        if (outside) {
            band.fillLine(band, to);
        } else {
            const auto first = static_cast<std::uint32_t>(lo);
            const auto count = static_cast<std::uint32_t>(hi - lo + 1);
            // Pointers are placed at their absolute line numbers, so the sample routines can use a
            // row from the mapping directly as an index.
            if (!XieFillLinePointers(flo, runtime, in, first, first, count, false)) {
                XieFloElementError(flo, runtime->element, FloImplementation);
                return;
            }
            band.firstAvailable = lo;
            band.lastAvailable = hi;
            band.sample(band, in->linePointers, to, lo);
        }
        StepBounds(band, false);
    }
    out->line = band.linesDone;
    // Lines before the next output line's lowest one are done with; the band is ready again
    // once it holds that line's highest one.
    const std::int64_t nextLo = std::clamp<std::int64_t>(band.lowLine, 0, std::max<std::int64_t>(lastLine, 0));
    const std::int64_t nextHi =
        std::clamp<std::int64_t>(band.highLine + extra, 0, std::max<std::int64_t>(lastLine, 0));
    // Kept within the lines held, so the position neither goes back to lines already given up nor
    // passes the end of the data. Because d is not negative, lines below nextLo will not be wanted
    // again.
    in->line =
        static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(nextLo, in->firstHeld), in->endHeld));
    in->threshold = Clamp(nextHi - in->line + 1, 1, std::max<std::int64_t>(band.inHeight, 1));
    in->currentLine = nullptr;
    FinishBand(flo, runtime, in, out, band);
}

// Advances every unfinished band as far as its own input allows; the bands do not wait for each
// other, but an error stops the rest.
bool ActivateGeometryPoint(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    GeometryState* state = StateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int b = 0; b < receptor.input->bandCount && b < XieMaxBands; ++b) {
        GeometryBand& band = state->bands[b];
        if (!band.selected || band.done || XieFloHasError(flo))
            continue;
        XieBand* in = &receptor.bands[b];
        XieBand* out = &runtime->outputs[b];
        if (state->reverse)
            ReverseLines(flo, runtime, in, out, band, state->bilinear);
        else
            ForwardLines(flo, runtime, in, out, band, state->bilinear);
    }
    return !XieFloHasError(flo);
}

// Accepts an element with no runtime, which has nothing to release.
bool ResetGeometryPoint(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr)
        return true;
    FreeBands(StateOf(element));
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyGeometryPoint(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

// One table serves point and area techniques alike, because the choice between them is made per
// band in ChooseRoutines.
constexpr XieElementOps GeometryPointOps{CreateGeometryPoint, InitGeometryPoint,   ActivateGeometryPoint, nullptr,
                                         ResetGeometryPoint,  DestroyGeometryPoint};

bool SelectGeometryAreaRuntime(XieElement* element)
{
    const std::uint16_t technique = TechniqueOf(element);
    if (technique != Antialias && technique != Gaussian)
        return false;
    element->ops = GeometryPointOps;
    return true;
}

bool SelectGeometryPointRuntime(XiePhotoflo*, XieElement* element, std::uint16_t number)
{
    if (TechniqueOf(element) != number)
        return false;
    element->ops = GeometryPointOps;
    return true;
}

}  // namespace

// Tries the area techniques, then bilinear, then nearest neighbour, which also takes technique 0.
// A number that none of them accepts is reported as an implementation error.
bool XieSelectGeometryRuntime(XiePhotoflo* flo, XieElement* element)
{
    if (SelectGeometryAreaRuntime(element))
        return true;
    if (SelectGeometryPointRuntime(flo, element, Bilinear))
        return true;
    if (SelectGeometryPointRuntime(flo, element, NearestNeighbor))
        return true;
    XieFloElementError(flo, element, FloImplementation);
    return false;
}
