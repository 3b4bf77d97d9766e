// Arithmetic and Math: per band an operation chosen by operator and class. Integer bands with
// a constant, and Math on integer bands, go through a table of one entry per value of the
// band's power-of-two range, built when the runtime is created (entries past the levels 0, the
// index masked, so a pixel above the levels is safe); Quad bands, whose range would make such a
// table huge, compute the same entry per pixel instead.

#include <algorithm>
#include <cmath>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"

namespace {

// Computes a new value for each pixel of the selected bands, from a constant, a second source or a
// function of the pixel alone. Creation reads the operator and data class once per band and stores
// a function pointer with its constants in the element's private area. Activation then walks the
// lines and calls that pointer on the runs inside the process domain, copying the first source's
// pixels elsewhere. Lookup tables belong to the bands and are released on destruction or when
// creation fails halfway. Arithmetic and Math share all hooks except the one that creates them.
enum ArithmeticOperator : std::uint8_t {
    Add = 1,
    Subtract,
    SubtractReversed,
    Multiply,
    Divide,
    DivideReversed,
    Minimum,
    Maximum,
    Gamma
};
// These values overlap those of ArithmeticOperator, so a stored code means nothing without the
// band's math flag: 2 is Subtract in one and Ln in the other.
enum MathFunction : std::uint8_t { Exp = 1, Ln, Log2, Log10, Square, Sqrt };

constexpr long double ExpLimit = 86.7228394L;
// The largest finite single-precision value, so a capped exponential stays finite when it is
// stored as a float pixel.
constexpr long double FloatMaximum = 3.4028234663852886e38L;
// Factors that turn a natural logarithm into base 2 or base 10: ln 8 = 2.0794, times 1.4427, is 3.
constexpr long double Log2E = 1.4426950408889634L;
constexpr long double Log10E = 0.4342944819032518L;

// Declared ahead because the band holds an Operation, whose signature in turn refers to the band.
struct ArithmeticBand;
using Operation = void (*)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::uint32_t x,
                           std::uint32_t n, const ArithmeticBand& band);
using Copy = void (*)(std::uint8_t* to, const std::uint8_t* from, std::uint32_t x, std::uint32_t n);

struct ArithmeticBand {
    Operation operation;
    Copy copy;
    // Owned by the band: UseTable allocates it and FreeTables releases it. Quad, Float and
    // two-source bands work without one.
    std::uint32_t* table;
    std::uint32_t levels;
    // Set only by UseTable. Being a power of two, size - 1 serves as the index mask.
    std::uint64_t size;  // of the table, a power of two
    // The constant as an integer, for Add, both Subtracts, Minimum and Maximum on integer bands.
    std::uint32_t constant;  // K
    // The constant in single precision. Integer bands use it too, for Multiply, both Divides and
    // Gamma, where a fraction matters.
    float single;  // c
    std::uint8_t math;  // the operator is Math's
    std::uint8_t op;
};

struct ArithmeticState {
    ArithmeticBand bands[XieMaxBands];
    // Bit b set means band b is processed; Create clears the bits of bands the source does not
    // have.
    std::uint8_t mask;
    std::uint8_t twoSources;
    std::uint8_t domain;
};

ArithmeticState* StateOf(XieElement* element)
{
    // Valid only once XieCreateElementRuntime has succeeded, since the state lives in the
    // runtime's private area.
    return static_cast<ArithmeticState*>(element->runtime->privateArea);
}

long double MathValue(std::uint8_t function, long double p)
{
    // The logarithms give 0 for zero, negative and NaN arguments, because p > 0 fails for each.
    // The default is Sqrt, which is reached only from integer entries, so p is not negative there;
    // the float path takes its roots itself.
    switch (function) {
    case Exp:
        return p > ExpLimit ? FloatMaximum : std::exp(p);
    case Ln:
        return p > 0 ? std::log(p) : 0;
    case Log2:
        return p > 0 ? std::log(p) * Log2E : 0;
    case Log10:
        return p > 0 ? std::log(p) * Log10E : 0;
    case Square:
        return p * p;
    default:
        return std::sqrt(p);
    }
}

// The table entry of value i of an integer band (i below the levels).
std::uint32_t EntryOf(const ArithmeticBand& band, std::uint32_t i)
{
    // UseTable runs this once per level and DirectOperation once per pixel, so both give the same
    // result for the same value. It reads the operator, flag, constants and levels, which must be
    // set before either is used.
    const std::uint32_t levels = band.levels;
    const std::uint32_t k = band.constant;
    const long double c = band.single;
    if (band.math) {
        // A logarithm has no value at 0; the entry is the one a result of 0 would get.
        if ((band.op == Ln || band.op == Log2 || band.op == Log10) && i == 0)
            return XieFit(0.5L, levels);
        return XieFit(MathValue(band.op, static_cast<long double>(i)) + 0.5L, levels);
    }
    switch (band.op) {
    case Add:
        // Added in 64 bits so that a Quad sum cannot wrap before it is capped. With 256 levels, i
        // = 200 and k = 100 the sum 300 becomes 255.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{i} + k, levels - 1u));
    case Subtract:
        // Compared first because the operands are unsigned: 5 - 9 must give 0 and not wrap to a
        // huge value.
        return i > k ? i - k : 0;
    case SubtractReversed:
        return k > i ? k - i : 0;
    case Minimum:
        return std::min(i, k);
    case Maximum:
        return std::max(i, k);
    case Multiply:
        // Uses the fractional constant, not k: i = 10 and c = 0.25 give 2.5, and 3.0 goes to
        // XieFit.
        return XieFit(static_cast<long double>(i) * c + 0.5L, levels);
    case Divide:
        // c is not 0 here, because SetUpBand replaces a zero divisor by 1.
        return XieFit(static_cast<long double>(i) / c + 0.5L, levels);
    case DivideReversed:
        // A zero pixel takes c itself instead of dividing by 0. Otherwise c = 100 and i = 8 give
        // 12.5, passed on as 13.0.
        return XieFit(i == 0 ? c + 0.5L : c / static_cast<long double>(i) + 0.5L, levels);
    default: {
        // Gamma: the top level held in single precision, the power in double. A band of one
        // level divides 0 by 0, which fits as 0.
        const float top = static_cast<float>(levels - 1u);
        // Scaling to 0..1 keeps both ends of the range fixed for a positive exponent. With 256
        // levels, i = 64 and an exponent of 2, the ratio 0.251 becomes 0.063, which times 255 is
        // about 16.06.
        const double ratio = static_cast<double>(static_cast<float>(i)) / static_cast<double>(top);
        const double power = std::pow(ratio, static_cast<double>(band.single));
        return XieFit(static_cast<long double>(power) * top + 0.5L, levels);
    }
    }
}

// The entry a pixel reads: its value masked to the table's range, 0 past the levels.
inline std::uint32_t EntryAt(const ArithmeticBand& band, std::uint32_t p)
{
    // Gives what the table would hold. With 200 levels and a size of 256, pixel 220 is past the
    // levels and gives 0, while 300 masks to 44 and gives the entry of 44.
    const std::uint64_t index = p & (band.size - 1);
    return index < band.levels ? EntryOf(band, static_cast<std::uint32_t>(index)) : 0;
}

template <typename T>
void TableOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t*, std::uint32_t x, std::uint32_t n,
                    const ArithmeticBand& band)
{
    // The mask keeps any pixel value inside the allocation, so no comparison is needed per pixel;
    // the zeroed tail answers for values past the levels.
    const std::uint64_t mask = band.size - 1;
    // x counts from the start of the line and the pointers are line starts, so the same index
    // serves source and output.
    for (std::uint32_t i = x; i < x + n; ++i)
        XieStorePixel<T>(out, i, static_cast<T>(band.table[XieLoadPixel<T>(a, i) & mask]));
}

template <typename T>
void DirectOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t*, std::uint32_t x, std::uint32_t n,
                     const ArithmeticBand& band)
{
    // Installed for Quad bands only. It repeats the operator switch for every pixel, in exchange
    // for no table.
    for (std::uint32_t i = x; i < x + n; ++i)
        XieStorePixel<T>(out, i, static_cast<T>(EntryAt(band, XieLoadPixel<T>(a, i))));
}

// Math's square of pairs and quads, per pixel without a table.
template <typename T>
void SquareOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t*, std::uint32_t x, std::uint32_t n,
                     const ArithmeticBand& band)
{
    for (std::uint32_t i = x; i < x + n; ++i) {
        // Unlike the table path, a pixel above the levels is neither masked nor zeroed here: its
        // square goes to XieFit as it is.
        const long double p = XieLoadPixel<T>(a, i);
        XieStorePixel<T>(out, i, static_cast<T>(XieFit(p * p + 0.5L, band.levels)));
    }
}

template <typename T, int Op>
void TwoSourceOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::uint32_t x,
                        std::uint32_t n, const ArithmeticBand& band)
{
    // Only Add needs this cap. The other operators cannot give more than the larger of their two
    // operands.
    const std::uint64_t top = band.levels - 1u;
    for (std::uint32_t i = x; i < x + n; ++i) {
        // Widened to 64 bits so that the sum of two Quad pixels cannot wrap before it is compared
        // with the top level.
        const std::uint64_t p = XieLoadPixel<T>(a, i);
        const std::uint64_t q = XieLoadPixel<T>(b, i);
        std::uint64_t r = 0;
        if constexpr (Op == Add)
            r = std::min(p + q, top);
        else if constexpr (Op == Subtract)
            r = p > q ? p - q : 0;
        else if constexpr (Op == SubtractReversed)
            r = q > p ? q - p : 0;
        else if constexpr (Op == Minimum)
            r = std::min(p, q);
        else
            r = std::max(p, q);
        XieStorePixel<T>(out, i, static_cast<T>(r));
    }
}

template <int Op>
void FloatConstantOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t*, std::uint32_t x,
                            std::uint32_t n, const ArithmeticBand& band)
{
    // The constant and the pixel are each kept twice: comparisons use the single-precision values,
    // while arithmetic runs in long double and is narrowed once, at the store.
    const float cs = band.single;
    const long double c = cs;
    for (std::uint32_t i = x; i < x + n; ++i) {
        const float ps = XieLoadPixel<float>(a, i);
        const long double p = ps;
        long double r = 0;
        // Ties in Minimum and Maximum keep the pixel. A NaN pixel fails both comparisons, so
        // Minimum passes it through while Maximum replaces it by the constant. DivideReversed
        // gives c for a zero pixel, as the integer entries do.
        if constexpr (Op == Add)
            r = p + c;
        else if constexpr (Op == Subtract)
            r = p - c;
        else if constexpr (Op == SubtractReversed)
            r = c - p;
        else if constexpr (Op == Multiply)
            r = p * c;
        else if constexpr (Op == Divide)
            r = p / c;
        else if constexpr (Op == DivideReversed)
            r = ps != 0.0f ? c / p : c;
        else if constexpr (Op == Minimum)
            r = cs < ps ? c : p;
        else if constexpr (Op == Maximum)
            r = cs <= ps ? p : c;
        else
            r = std::pow(p, c);
        XieStorePixel<float>(out, i, static_cast<float>(r));
    }
}

template <int Op>
void FloatTwoSourceOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::uint32_t x,
                             std::uint32_t n, const ArithmeticBand&)
{
    for (std::uint32_t i = x; i < x + n; ++i) {
        const float ps = XieLoadPixel<float>(a, i);
        const float qs = XieLoadPixel<float>(b, i);
        const long double p = ps, q = qs;
        long double r = 0;
        // Ties keep the first source. If either operand is NaN the comparison fails, so Minimum
        // gives the first source's pixel and Maximum the second's.
        if constexpr (Op == Add)
            r = p + q;
        else if constexpr (Op == Subtract)
            r = p - q;
        else if constexpr (Op == SubtractReversed)
            r = q - p;
        else if constexpr (Op == Minimum)
            r = ps > qs ? q : p;
        else
            r = ps >= qs ? p : q;
        XieStorePixel<float>(out, i, static_cast<float>(r));
    }
}

template <int Function>
void FloatMathOperation(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t*, std::uint32_t x,
                        std::uint32_t n, const ArithmeticBand&)
{
    for (std::uint32_t i = x; i < x + n; ++i) {
        const float ps = XieLoadPixel<float>(a, i);
        const long double p = ps;
        long double r = 0;
        // Testing the sign bit, not p < 0, also sends -0.0 to plain 0; negative pixels give 0
        // where a square root would give NaN.
        if constexpr (Function == Sqrt)
            r = std::signbit(ps) ? 0 : std::sqrt(p);
        else
            r = MathValue(Function, p);
        XieStorePixel<float>(out, i, static_cast<float>(r));
    }
}

template <typename T>
void CopyRun(std::uint8_t* to, const std::uint8_t* from, std::uint32_t x, std::uint32_t n)
{
    XieCopyPixels<T>(to, from, x, n);
}

// Indexed by class index, so the order must follow the XieClass constants: Float, Bit, Byte, Pair,
// Quad. The Bit entry only holds its place, since SetUpBand turns that class away before the
// lookup.
constexpr Copy Copies[5] = {CopyRun<float>, CopyRun<XieBitPixel>, CopyRun<std::uint8_t>, CopyRun<std::uint16_t>,
                            CopyRun<std::uint32_t>};

template <typename T>
Operation TwoSourceFor(std::uint8_t op)
{
    // Multiply, both Divides and Gamma have no two-source form; the null result makes SetUpBand
    // report an implementation error.
    switch (op) {
    case Add:
        return TwoSourceOperation<T, Add>;
    case Subtract:
        return TwoSourceOperation<T, Subtract>;
    case SubtractReversed:
        return TwoSourceOperation<T, SubtractReversed>;
    case Minimum:
        return TwoSourceOperation<T, Minimum>;
    case Maximum:
        return TwoSourceOperation<T, Maximum>;
    default:
        return nullptr;
    }
}

Operation FloatTwoSourceFor(std::uint8_t op)
{
    // Accepts the same five operators as TwoSourceFor, so whether two sources are supported does
    // not depend on the data class.
    switch (op) {
    case Add:
        return FloatTwoSourceOperation<Add>;
    case Subtract:
        return FloatTwoSourceOperation<Subtract>;
    case SubtractReversed:
        return FloatTwoSourceOperation<SubtractReversed>;
    case Minimum:
        return FloatTwoSourceOperation<Minimum>;
    case Maximum:
        return FloatTwoSourceOperation<Maximum>;
    default:
        return nullptr;
    }
}

Operation FloatConstantFor(std::uint8_t op)
{
    switch (op) {
    case Add:
        return FloatConstantOperation<Add>;
    case Subtract:
        return FloatConstantOperation<Subtract>;
    case SubtractReversed:
        return FloatConstantOperation<SubtractReversed>;
    case Multiply:
        return FloatConstantOperation<Multiply>;
    case Divide:
        return FloatConstantOperation<Divide>;
    case DivideReversed:
        return FloatConstantOperation<DivideReversed>;
    case Minimum:
        return FloatConstantOperation<Minimum>;
    case Maximum:
        return FloatConstantOperation<Maximum>;
    case Gamma:
        return FloatConstantOperation<Gamma>;
    default:
        return nullptr;
    }
}

Operation FloatMathFor(std::uint8_t function)
{
    switch (function) {
    case Exp:
        return FloatMathOperation<Exp>;
    case Ln:
        return FloatMathOperation<Ln>;
    case Log2:
        return FloatMathOperation<Log2>;
    case Log10:
        return FloatMathOperation<Log10>;
    case Square:
        return FloatMathOperation<Square>;
    case Sqrt:
        return FloatMathOperation<Sqrt>;
    default:
        return nullptr;
    }
}

// A table of the band's entries, or (Quad) the same entries computed per pixel.
bool UseTable(XiePhotoflo* flo, XieElement* element, ArithmeticBand& band, int classIndex)
{
    // Set before the classes part, because EntryAt masks with it on Quad bands just as
    // TableOperation does.
    band.size = XieTableSize(band.levels);
    if (classIndex == XieClassQuad) {
        band.operation = DirectOperation<std::uint32_t>;
        return true;
    }
    // Four bytes per entry, whatever the pixel class. The memory must come zeroed: the loop below
    // fills only the entries below the levels, and the rest have to read as 0.
    band.table = static_cast<std::uint32_t*>(XieAllocateZeroed(static_cast<std::int64_t>(band.size) * 4));
    if (band.table == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // EntryOf reads the band, so SetUpBand must have stored the operator, flag, levels and
    // constants by now.
    for (std::uint32_t i = 0; i < band.levels; ++i)
        band.table[i] = EntryOf(band, i);
    // Only Byte and Pair are left here: SetUpBand handles Float and refuses Bit, and Quad has
    // returned above.
    band.operation = classIndex == XieClassByte ? TableOperation<std::uint8_t> : TableOperation<std::uint16_t>;
    return true;
}

bool NoRoutine(XiePhotoflo* flo, XieElement* element)
{
    // Returns false so that a caller can write the selection test and the failure as one
    // expression.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

bool SetUpBand(XiePhotoflo* flo, XieElement* element, int b, bool math)
{
    ArithmeticState* state = StateOf(element);
    ArithmeticBand& band = state->bands[b];
    // The first source alone decides class and levels; a second source is read with the same pixel
    // type.
    const XieBandFormat& format = element->inputs[0].formats[b];
    const int classIndex = XieClassIndex(format.dataClass);
    band.op = element->protocolElement[18];
    band.math = math ? 1 : 0;
    band.levels = format.levels;
    if (classIndex < 0 || classIndex == XieClassBit)
        return NoRoutine(flo, element);
    band.copy = Copies[classIndex];
    if (math) {
        // Only Square on pairs and quads avoids UseTable among the integer cases; on bytes it goes
        // through a table like the other functions.
        if (classIndex == XieClassFloat)
            band.operation = FloatMathFor(band.op);
        else if (band.op == Square && classIndex != XieClassByte)
            band.operation = classIndex == XieClassPair ? SquareOperation<std::uint16_t>
                                                        : SquareOperation<std::uint32_t>;
        else
            return UseTable(flo, element, band, classIndex);
        return band.operation != nullptr || NoRoutine(flo, element);
    }
    // Returns before the constants are read, as they are used only with a single source.
    if (state->twoSources) {
        switch (classIndex) {
        case XieClassFloat:
            band.operation = FloatTwoSourceFor(band.op);
            break;
        case XieClassByte:
            band.operation = TwoSourceFor<std::uint8_t>(band.op);
            break;
        case XieClassPair:
            band.operation = TwoSourceFor<std::uint16_t>(band.op);
            break;
        default:
            band.operation = TwoSourceFor<std::uint32_t>(band.op);
            break;
        }
        return band.operation != nullptr || NoRoutine(flo, element);
    }
    const double constant = static_cast<const XieDyadicParameters*>(element->parsedParameters)->constants[b];
    band.single = static_cast<float>(constant);
    // Dividing by 0 becomes dividing by 1, which keeps infinities and NaN out of the results. The
    // test follows the narrowing, so a double such as 1e-60, which becomes 0 in single precision,
    // is caught as well.
    if (band.op == Divide && band.single == 0.0f)
        band.single = 1.0f;
    if (classIndex == XieClassFloat) {
        band.operation = FloatConstantFor(band.op);
        return band.operation != nullptr || NoRoutine(flo, element);
    }
    // Derived from the original double, not from the narrowed or replaced value. It must precede
    // UseTable, which evaluates the entries at once.
    band.constant = XieIntegerConstant(constant, band.levels);
    return UseTable(flo, element, band, classIndex);
}

void FreeTables(XieElement* element)
{
    // Lets Destroy call this on an element that has no runtime or no private area.
    if (element->runtime == nullptr || element->runtime->privateArea == nullptr)
        return;
    // Visits every band slot, also those SetUpBand never reached, so it needs the private area to
    // start out zeroed. Storing the result back keeps a stale pointer out of the band.
    for (ArithmeticBand& band : StateOf(element)->bands)
        band.table = static_cast<std::uint32_t*>(XieDeallocate(band.table));
}

bool Create(XiePhotoflo* flo, XieElement* element, bool math)
{
    if (!XieCreateElementRuntime(flo, element, sizeof(ArithmeticState), true, false))
        return false;
    ArithmeticState* state = StateOf(element);
    const XieElementInput& first = element->inputs[0];
    // One bit per band of the source: three bands give 7.
    const auto all = static_cast<std::uint8_t>((1u << first.bandCount) - 1);
    state->mask = element->protocolElement[19] & all;
    // Must be known before the loop below, since SetUpBand chooses the routine by it. Math has one
    // source whatever the field holds.
    state->twoSources = !math && XieField16(element, 6) != 0 ? 1 : 0;
    state->domain = XieField16(element, 16) != 0 ? 1 : 0;
    for (int b = 0; b < first.bandCount; ++b) {
        // Bands outside the mask get no operation or table, so their entries must not be used.
        if (XieInMask(state->mask, b) && !SetUpBand(flo, element, b, math)) {
            // Bands set up before the failing one may already own tables, and their pointers live
            // in the runtime's private area, so the tables go first.
            FreeTables(element);
            XieDestroyElementRuntime(flo, element);
            return false;
        }
    }
    return true;
}

bool CreateArithmetic(XiePhotoflo* flo, XieElement* element)
{
    return Create(flo, element, false);
}

bool CreateMath(XiePhotoflo* flo, XieElement* element)
{
    return Create(flo, element, true);
}

// A line of one band: the operation over the domain's inside runs up to `width` (the narrower
// source's), the first source's pixels everywhere else.
bool Line(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, const ArithmeticBand& band,
          std::uint32_t fullWidth, std::uint32_t width, std::uint8_t* to, const std::uint8_t* a, const std::uint8_t* b)
{
    const bool ok = XieWalkDomainRuns(
        flo, runtime, out, fullWidth,
        [&](std::uint32_t x, std::uint32_t n) {
            // `end` may lie before x when the run starts past the narrower source. For x = 80, n =
            // 20 and width = 60 it is 60, and the operation is skipped.
            const std::uint32_t end = std::min(x + n, width);
            if (end > x)
                band.operation(to, a, b, x, end - x, band);
            // Copies what the second source does not cover. A run of 30 from 50 with width 60
            // computes 10 pixels and copies 20 from 60 on; the maximum keeps the copy from
            // starting before the run.
            if (x + n > end)
                band.copy(to, a, std::max(x, end), x + n - std::max(x, end));
        },
        [&](std::uint32_t x, std::uint32_t n) { band.copy(to, a, x, n); });
    return ok;
}

bool Activate(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ArithmeticState* state = StateOf(element);
    XieEachSelectedBand(flo, runtime, state->mask, state->twoSources != 0,
                        [&](XieBand* in, XieBand* out, std::uint8_t* to, const std::uint8_t* a,
                            const std::uint8_t* other) {
                            const std::uint32_t fullWidth = in->format->width;
                            // The second receptor is looked at only with two sources, because Init
                            // sets it up only then. The same band index is used in both sources.
                            const std::uint32_t width =
                                state->twoSources
                                    ? std::min(fullWidth, runtime->receptors[1].bands[in->band].format->width)
                                    : fullWidth;
                            return Line(flo, runtime, out, state->bands[in->band], fullWidth, width, to, a, other);
                        });
    // Success is judged by the flo's error state, which also covers errors raised while the lines
    // were walked.
    return !XieFloHasError(flo);
}

bool Init(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ArithmeticState* state = StateOf(element);
    const XieElementInput& first = element->inputs[0];
    const auto all = static_cast<std::uint8_t>((1u << first.bandCount) - 1);
    const std::uint16_t domainTag = XieField16(element, 16);
    XieReceptor* receptors = runtime->receptors;
    // The last argument holds the bands left out of the mask: with three bands and mask 5 it is 2.
    // The second receptor gets 0 there, so those bands concern the first source only.
    if (!XieInitReceptor(flo, element, &receptors[0], 0, 1, state->mask,
                         static_cast<std::uint8_t>(all & ~state->mask)))
        return false;
    if (state->twoSources && !XieInitReceptor(flo, element, &receptors[1], 0, 1, state->mask, 0))
        return false;
    // The domain's offsets are converted to signed values, so they can be negative.
    if (!XieInitProcessDomain(flo, element, domainTag, static_cast<std::int32_t>(XieField32(element, 8)),
                              static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    return XieInitEmitter(flo, element, 0, 0) && !XieFloHasError(flo);
}

bool Destroy(XiePhotoflo* flo, XieElement* element)
{
    // Has to come before the runtime is destroyed, because the table pointers are found through
    // it.
    FreeTables(element);
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps ArithmeticOps{CreateArithmetic, Init, Activate, nullptr, XieResetPointwiseElement, Destroy};
constexpr XieElementOps MathOps{CreateMath, Init, Activate, nullptr, XieResetPointwiseElement, Destroy};

}  // namespace

bool XieSelectArithmeticRuntime(XiePhotoflo*, XieElement* element)
{
    // Only installs the hooks; tables and state are allocated later, when the create hook runs.
    element->ops = ArithmeticOps;
    return true;
}

bool XieSelectMathRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = MathOps;
    return true;
}
