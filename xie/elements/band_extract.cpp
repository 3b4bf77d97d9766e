// BandExtract: one band as a weighted sum of a source's three bands plus a bias. Integer
// sources sum in fixed point, 6 fraction bits, in 64 bits (a pixel above its band's levels may
// push a shift or a Quad product past 32); floats sum in single precision.

#include <algorithm>
#include <cmath>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"

namespace {

// Mixes three bands into one, line by line. InitBandExtract picks a table, a shift or a direct
// product for each integer band in use, bounds the possible sums and decides whether results need
// clamping. ActivateBandExtract then takes one line from each band in use and hands them to
// WriteLine, which sums and converts the pixels. Both share the ExtractState in the element's
// private area, so the scale Init gives the bias and the tables must match the one Contribution
// and Convert assume. The tables last until Reset, Destroy or the next Init.
constexpr double RangeLimit = 33554432.0;  // 2^25
// Three terms of at most 2^60 plus a bias stay below 2^63, so the sum for a pixel cannot overflow.
constexpr double QuadLimit = 1152921504606846976.0;  // 2^60

struct ExtractBand {
    std::int32_t* table;  // trunc(64 k c) for k below the levels, 0 above
    std::uint64_t mask;
    double coefficient;
    std::uint32_t shift;
    std::uint8_t read;
    std::uint8_t shiftMode;
    std::uint8_t classIndex;
};

struct ExtractState {
    ExtractBand bands[3];
    std::int64_t bias;  // in working units
    float floats[4];  // c0, c1, c2, bias
    std::uint32_t maximum;  // of the output
    std::uint8_t clamp;
    std::uint8_t unscaled;  // every band a shift of a combined routine: no fraction bits
    std::uint8_t isFloat;
    std::uint8_t outputClass;
};

ExtractState* StateOf(XieElement* element)
{
    return static_cast<ExtractState*>(element->runtime->privateArea);
}

std::int64_t Contribution(const ExtractState& state, const ExtractBand& band, std::uint32_t v)
{
    // Quad bands get no table, so they are settled first, even when they were given a shift. The
    // factor 64 fits because `unscaled` is set for Byte or Pair sources only.
    if (band.classIndex == XieClassQuad) {
        // Held well inside 64 bits: a value above the levels times a large coefficient may
        // pass them, and three such terms are summed.
        const double product = std::clamp(64.0 * static_cast<double>(v) * band.coefficient, -QuadLimit, QuadLimit);
        return static_cast<std::int64_t>(product);
    }
    if (band.table != nullptr)
        return band.table[v & band.mask];
    // With c = 4 the shift is 2, so v = 5 gives 5 << 8 = 1280, which is 20 in 64ths; unscaled it
    // gives plain 20.
    return static_cast<std::int64_t>(std::uint64_t{v} << (band.shift + (state.unscaled ? 0 : 6)));
}

// The output value of a sum in working units.
std::uint32_t Convert(const ExtractState& state, std::int64_t sum)
{
    // A Bit output is a threshold: with fraction bits, even a sum of 1, that is 1/64, sets the
    // pixel.
    if (state.outputClass == XieClassBit)
        return sum > 0 ? 1 : 0;
    const int fraction = state.unscaled ? 0 : 6;
    if (state.clamp) {
        if (sum < 0)
            return 0;
        // For a maximum of 255 the limit is 256 << 6 = 16384: a sum of 16383 still shifts down to
        // 255, the next one is cut here.
        if (sum >= (static_cast<std::int64_t>(state.maximum) + 1) << fraction)
            return state.maximum;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum >> fraction));
}

template <typename Out>
void ExtractLine(std::uint8_t* out, const std::uint8_t* const in[3], std::uint32_t width, const ExtractState& state)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        std::int64_t sum = state.bias;
        // A band that is not read has a null line, so its flag must be tested before the pixel is
        // fetched.
        for (int b = 0; b < 3; ++b)
            if (state.bands[b].read)
                sum += Contribution(state, state.bands[b], XieReadPixelOfClass(in[b], x, state.bands[b].classIndex));
        XieWritePixel<Out>(out, x, Convert(state, sum));
    }
}

void FloatLine(std::uint8_t* out, const std::uint8_t* const in[3], std::uint32_t width, const ExtractState& state)
{
    const float* c = state.floats;
    for (std::uint32_t x = 0; x < width; ++x) {
        // The sum starts at the bias and adds bands 0, 1, 2 in that order; another order could
        // round differently in single precision. Nothing is clamped.
        float d = c[3];
        for (int b = 0; b < 3; ++b)
            d = d + c[b] * XieLoadPixel<float>(in[b], x);
        XieStorePixel<float>(out, x, d);
    }
}

void WriteLine(std::uint8_t* out, const std::uint8_t* const in[3], std::uint32_t width, const ExtractState& state)
{
    if (state.isFloat) {
        FloatLine(out, in, width, state);
        return;
    }
    switch (state.outputClass) {
    case XieClassBit:
        ExtractLine<XieBitPixel>(out, in, width, state);
        break;
    case XieClassByte:
        ExtractLine<std::uint8_t>(out, in, width, state);
        break;
    case XieClassPair:
        ExtractLine<std::uint16_t>(out, in, width, state);
        break;
    default:
        ExtractLine<std::uint32_t>(out, in, width, state);
        break;
    }
}

void FreeTables(XieElement* element)
{
    if (element->runtime == nullptr || element->runtime->privateArea == nullptr)
        return;
    for (ExtractBand& band : StateOf(element)->bands)
        band.table = static_cast<std::int32_t*>(XieDeallocate(band.table));
}

bool CreateBandExtract(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ExtractState), false, true);
}

bool IsPowerOfTwo(double c, std::uint32_t* log)
{
    // The negated comparison makes NaN fail too. Fractions such as 0.5 are refused, as the shift
    // only goes left; 8 gives a log of 3, while 6 fails because 6 & 5 is 4.
    if (!(c >= 1.0) || c > 2147483648.0 || c != std::floor(c))
        return false;
    const auto whole = static_cast<std::uint64_t>(c);
    if ((whole & (whole - 1)) != 0)
        return false;
    *log = static_cast<std::uint32_t>(__builtin_ctzll(whole));
    return true;
}

bool InitBandExtract(XiePhotoflo* flo, XieElement* element)
{
    ExtractState* state = StateOf(element);
    // The old tables must go before the state is overwritten, as it holds the only pointers to
    // them.
    FreeTables(element);
    *state = ExtractState{};
    const auto* parameters = static_cast<const XieBandExtractParameters*>(element->parsedParameters);
    const XieElementInput& source = element->inputs[0];
    const XieBandFormat& output = element->outputFormats[0];
    std::uint8_t read = 0;
    if (source.formats[0].dataClass == XieFloatClass) {
        state->isFloat = 1;
        for (int b = 0; b < 3; ++b)
            state->floats[b] = static_cast<float>(parameters->coefficients[b]);
        state->floats[3] = static_cast<float>(parameters->bias);
        // Float sources read all three bands, even at a zero coefficient, and leave the `read`
        // flags at 0; that is why Activate tests isFloat as well.
        read = 0x7;
    } else {
        state->outputClass = static_cast<std::uint8_t>(std::max(XieClassIndex(output.dataClass), 1));
        state->maximum = output.levels - 1;
        float highest = static_cast<float>(parameters->bias);
        float lowest = highest;
        bool sameClass = true;
        for (int b = 0; b < 3; ++b) {
            ExtractBand& band = state->bands[b];
            const XieBandFormat& format = source.formats[b];
            const double c = parameters->coefficients[b];
            band.coefficient = c;
            band.classIndex = static_cast<std::uint8_t>(std::max(XieClassIndex(format.dataClass), 1));
            sameClass = sameClass && format.dataClass == source.formats[0].dataClass;
            // Each band's value at its top level moves one side only. Coefficients 0.5, -1 and 0
            // on 256 levels with a bias of 10 give a highest of 137.5 and a lowest of -245.
            const float extreme = static_cast<float>(c * (static_cast<double>(format.levels) - 1.0));
            if (c >= 0)
                highest += extreme;
            else
                lowest += extreme;
            if (format.levels < 2 || c == 0)
                continue;
            band.read = 1;
            band.shiftMode = format.levels >= 3 && IsPowerOfTwo(c, &band.shift) ? 1 : 0;
        }
        // 2^25 in 64ths is 2^31, just past a 32-bit table entry, so wider ranges are refused. The
        // offending extreme is reported, `highest` first, clamped so that its conversion to 32
        // bits is defined.
        if (highest >= RangeLimit || lowest <= -RangeLimit) {
            const double value =
                std::clamp(static_cast<double>(highest >= RangeLimit ? highest : lowest), -2147483648.0, 2147483647.0);
            XieFloValueError(flo, element, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
            return false;
        }
        const bool combined =
            sameClass && (source.formats[0].dataClass == XieByteClass || source.formats[0].dataClass == XiePairClass);
        // Fraction bits are dropped only if all three bands are read and all are shifts; a single
        // unread band keeps the 6 bits.
        bool allShifts = combined;
        for (const ExtractBand& band : state->bands)
            allShifts = allShifts && band.read && band.shiftMode;
        state->unscaled = allShifts ? 1 : 0;
        // With 256 output levels, extremes of 0 and 255.4 need no clamp, since the final shift
        // drops the fraction; a highest of 256 does.
        state->clamp = lowest >= 0 && static_cast<double>(output.levels) > highest ? 0 : 1;
        state->bias = state->unscaled ? static_cast<std::int64_t>(parameters->bias)
                                      : static_cast<std::int64_t>(parameters->bias * 64.0);
        for (int b = 0; b < 3; ++b) {
            ExtractBand& band = state->bands[b];
            const XieBandFormat& format = source.formats[b];
            if (!band.read)
                continue;
            read |= static_cast<std::uint8_t>(1u << b);
            // In a combined source that keeps its fraction bits the shift bands take tables too;
            // elsewhere a shift band goes without.
            const bool table = band.classIndex != XieClassQuad && (!band.shiftMode || (combined && !state->unscaled));
            if (!table)
                continue;
            // Sized by depth, not levels, so that the mask works: 200 levels at depth 8 give 256
            // entries, the last 56 left at 0.
            const std::uint64_t entries = std::uint64_t{1} << std::min<std::uint32_t>(format.depth, 24);
            band.table = static_cast<std::int32_t*>(XieAllocateZeroed(static_cast<std::int64_t>(entries) * 4));
            if (band.table == nullptr) {
                FreeTables(element);
                XieFloElementError(flo, element, FloAlloc);
                return false;
            }
            band.mask = entries - 1;
            // Each entry truncates on its own. With 0.299, 0.587 and 0.114, three pixels of 255
            // give 4879 + 9579 + 1860 = 16318, which shifts down to 254 when the bias is 0.
            for (std::uint64_t k = 0; k < entries && k < format.levels; ++k)
                band.table[k] = static_cast<std::int32_t>(64.0 * static_cast<double>(k) * band.coefficient);
        }
    }
    XieReceptor* receptor = &element->runtime->receptors[0];
    if (read != 0 && !XieInitReceptor(flo, element, receptor, 0, 1, read, 0))
        return false;
    return XieInitEmitter(flo, element, 0, -1) && !XieFloHasError(flo);
}

bool ActivateBandExtract(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ExtractState* state = StateOf(element);
    XieBand* out = &runtime->outputs[0];
    XieBand* bands[3] = {};
    XieBand* lead = nullptr;
    for (int b = 0; b < 3; ++b) {
        if (state->isFloat || state->bands[b].read) {
            bands[b] = &runtime->receptors[0].bands[b];
            if (lead == nullptr)
                lead = bands[b];
        }
    }
    const std::uint32_t width = out->format->width;
    while (!XieFloHasError(flo)) {
        const std::uint8_t* lines[3] = {};
        bool here = true;
        for (int b = 0; b < 3 && here; ++b)
            if (bands[b] != nullptr)
                here = (lines[b] = XieInputLine(flo, runtime, bands[b])) != nullptr;
        // A missing line ends the pass before any band advances, so the bands stay in step and the
        // next activation resumes at the same line.
        if (!here)
            break;
        // With no band read the output is the bias alone, line after line.
        if (lead != nullptr)
            out->line = lead->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        WriteLine(to, lines, width, *state);
        if (lead == nullptr)
            ++out->line;
        for (XieBand* band : bands)
            if (band != nullptr)
                XieNextInputLine(band);
    }
    // The last pass moved the lead band on after the output line was set, so the output is brought
    // level before its strips are released.
    if (lead != nullptr)
        out->line = lead->line;
    if ((runtime->emitting & 1u) != 0)
        XieReleaseOutputStrips(flo, runtime, out);
    for (XieBand* band : bands)
        if (band != nullptr)
            XieReleaseInputStrips(flo, runtime, band);
    return !XieFloHasError(flo);
}

bool ResetBandExtract(XiePhotoflo*, XieElement* element)
{
    FreeTables(element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyBandExtract(XiePhotoflo* flo, XieElement* element)
{
    FreeTables(element);
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps BandExtractOps{CreateBandExtract, InitBandExtract,  ActivateBandExtract,
                                       nullptr,           ResetBandExtract, DestroyBandExtract};

}  // namespace

bool XieSelectBandExtractRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = BandExtractOps;
    return true;
}
