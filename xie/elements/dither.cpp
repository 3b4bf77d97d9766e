// Dither: the levels of each selected band brought down to the element's output levels, by
// error diffusion (Floyd-Steinberg weights) or by ordered thresholds. Bands whose levels do not
// change, and bands outside the mask, go through unchanged.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "xie/elements/dither_matrices.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/line_maps.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/techniques.h"

namespace {

constexpr std::uint16_t ErrorDiffusion = 2;
constexpr std::uint16_t Ordered = 4;

struct DitherBand;
using DitherRoutine = void (*)(DitherBand& band, const std::uint8_t* in, std::uint8_t* out, std::uint32_t y);

// What one selected band needs from InitDither through its lines. Only the fields of the chosen
// technique are filled. With both errors and thresholds null while the band stays in the mask, the
// output has a single level and ActivateDither writes zeros without calling the routine.
struct DitherBand {
    DitherRoutine routine;
    std::uint32_t width;
    std::uint32_t top;  // output levels - 1: no pixel goes above it
    // Error diffusion: the previous and the current line's errors, entry x + 1 for pixel x.
    float* errors;
    // These two point into the errors block and change places after each line, so only errors is
    // ever freed.
    float* previous;
    float* current;
    float step;  // f
    float reciprocal;  // 1 / f
    float half;  // f / 2
    // Ordered: the thresholds of the matrix, rows x columns.
    std::uint32_t* thresholds;
    std::uint32_t rows;
    std::uint32_t columns;
    std::uint32_t shift;  // s
    // Output levels per input level as a fixed-point number with s fraction bits, rounded down.
    std::uint64_t scale;  // S
};

// Lives in the private area of the runtime block. The mask holds the bands that are really
// dithered, which can be fewer than the client selected.
struct DitherState {
    DitherBand bands[XieMaxBands];
    std::uint8_t mask;
};

DitherState* StateOf(XieElement* element)
{
    return static_cast<DitherState*>(element->runtime->privateArea);
}

// A bit pixel is written only when it is 1, so a bit line has to be cleared by ClearBitLine before
// its first pixel is stored.
template <typename Out>
void StoreLevel(std::uint8_t* out, std::uint32_t x, std::uint32_t q)
{
    if constexpr (std::is_same_v<Out, XieBitPixel>) {
        if (q != 0)
            XieSetBit(out, x, true);
    } else {
        XieStorePixel<Out>(out, x, static_cast<Out>(q));
    }
}

template <typename Out>
void ClearBitLine(std::uint8_t* out, std::uint32_t width)
{
    if constexpr (std::is_same_v<Out, XieBitPixel>) {
        for (std::uint32_t w = 0; w < XieBitLineWords(width); ++w)
            XieStoreBitWord(out, w, 0);
    }
}

// Adds to each pixel the weighted errors of its left neighbour and of the three pixels above it,
// rounds to the nearest output level and keeps the remainder as its own error. From 256 levels to
// 2, f is 255: a pixel of 100 gives 227.5 / 255, so level 0 and error 100. If the next is also
// 100, it becomes 143.75, gives 271.25 / 255, so level 1 and error -111.25.
template <typename In, typename Out>
void DiffuseLine(DitherBand& band, const std::uint8_t* in, std::uint8_t* out, std::uint32_t)
{
    ClearBitLine<Out>(out, band.width);
    const float* p = band.previous;
    float* e = band.current;
    for (std::uint32_t x = 0; x < band.width; ++x) {
        // Since pixel x keeps its error at x + 1, e[x] is the left neighbour and p[x], p[x + 1]
        // and p[x + 2] are the pixels above left, above and above right. Entries 0 and width + 1
        // are never written and stay zero, so both edges need no special case.
        const long double v = static_cast<long double>(XieLoadPixel<In>(in, x)) + 0.4375L * e[x] + 0.0625L * p[x] +
                              0.3125L * p[x + 1] + 0.1875L * p[x + 2];
        const long double scaled = (v + band.half) * band.reciprocal;
        // The bright end can round up to the output's level count: it stays at the top level.
        std::uint32_t q = 0;
        // A negative sum, left by a carried negative error, must not reach the conversion to
        // unsigned, which is undefined for such values; it keeps level 0.
        if (scaled >= band.top)
            q = band.top;
        else if (scaled > 0)
            q = static_cast<std::uint32_t>(scaled);
        StoreLevel<Out>(out, x, q);
        e[x + 1] = static_cast<float>(v - static_cast<long double>(band.step) * q);
    }
    // The next call reads this line's errors as the line above, so lines must come in order, one
    // call each. The older errors need no clearing, because each entry is written before it is
    // read.
    std::swap(band.previous, band.current);
}

// Scales the pixel to output levels in fixed point, adds the threshold of its matrix cell and
// drops the fraction. From 256 levels to 2, S is 16448 and s is 22, so a pixel of 128 scales to
// 2105344. In a matrix of 4 levels, entry 1 adds 1572864 and stays under 2^22, giving 0, while
// entry 2 adds 2621440 and gives 1.
template <typename In, typename Out>
void OrderedLine(DitherBand& band, const std::uint8_t* in, std::uint8_t* out, std::uint32_t y)
{
    ClearBitLine<Out>(out, band.width);
    const std::uint32_t row = y % band.rows;
    const std::uint32_t* thresholds = band.thresholds + std::uint64_t{row} * band.columns;
    const std::uint32_t start = band.rows < band.columns && (y & band.rows) != 0 ? band.rows : 0;
    std::uint32_t c = start % band.columns;
    for (std::uint32_t x = 0; x < band.width; ++x) {
        // In 64 bits: quad levels beyond 2^26 and pixels above their band's levels overflow 32.
        const std::uint64_t q = (band.scale * XieLoadPixel<In>(in, x) + thresholds[c]) >> band.shift;
        StoreLevel<Out>(out, x, static_cast<std::uint32_t>(std::min<std::uint64_t>(q, band.top)));
        if (++c == band.columns)
            c = 0;
    }
}

using RoutineTable = DitherRoutine[5][5];  // [output class][input class]

// An empty entry is a pairing without a routine, which ChooseRoutine turns into an error. That
// covers bit input and output of a wider class than the input.
constexpr RoutineTable DiffusionRoutines = {
    {},
    {nullptr, nullptr, DiffuseLine<std::uint8_t, XieBitPixel>, DiffuseLine<std::uint16_t, XieBitPixel>,
     DiffuseLine<std::uint32_t, XieBitPixel>},
    {nullptr, nullptr, DiffuseLine<std::uint8_t, std::uint8_t>, DiffuseLine<std::uint16_t, std::uint8_t>,
     DiffuseLine<std::uint32_t, std::uint8_t>},
    {nullptr, nullptr, nullptr, DiffuseLine<std::uint16_t, std::uint16_t>, DiffuseLine<std::uint32_t, std::uint16_t>},
    {nullptr, nullptr, nullptr, nullptr, DiffuseLine<std::uint32_t, std::uint32_t>},
};

constexpr RoutineTable OrderedRoutines = {
    {},
    {nullptr, nullptr, OrderedLine<std::uint8_t, XieBitPixel>, OrderedLine<std::uint16_t, XieBitPixel>,
     OrderedLine<std::uint32_t, XieBitPixel>},
    {nullptr, nullptr, OrderedLine<std::uint8_t, std::uint8_t>, OrderedLine<std::uint16_t, std::uint8_t>,
     OrderedLine<std::uint32_t, std::uint8_t>},
    {nullptr, nullptr, nullptr, OrderedLine<std::uint16_t, std::uint16_t>, OrderedLine<std::uint32_t, std::uint16_t>},
    {nullptr, nullptr, nullptr, nullptr, OrderedLine<std::uint32_t, std::uint32_t>},
};

// The technique record wins when there is one; otherwise the number is read from the element's own
// field. Selection and InitDither both ask here, so they agree on the technique.
std::uint16_t TechniqueOf(const XieElement* element)
{
    return element->technique != nullptr ? element->technique->number : XieField16(element, 20);
}

// The block comes zeroed, so every band's errors and thresholds are null until InitDither sets
// them.
bool CreateDither(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(DitherState), false, false);
}

// A bit band of the ordered technique has no routine, while error diffusion lets it through
// (its levels cannot change).
bool ChooseRoutine(XiePhotoflo* flo, XieElement* element, DitherBand& band, int b, bool ordered)
{
    const int in = XieClassIndex(element->inputs[0].formats[b].dataClass);
    const int out = XieClassIndex(element->outputFormats[b].dataClass);
    // The routine stays null with no error recorded, which InitDither reads as a band to pass
    // through.
    if (!ordered && in == XieClassBit && out == XieClassBit)
        return true;
    // The class indexes are checked before the lookup because they are used directly as table
    // subscripts.
    band.routine = in > 0 && out > 0 ? (ordered ? OrderedRoutines : DiffusionRoutines)[out][in] : nullptr;
    if (band.routine == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    return true;
}

// Computes the distance f between output levels in input units: 256 levels to 4 gives 255 / 3 =
// 85, with a half step of 42.5. Both level counts must be at least 2, which InitDither has
// checked, or f would be zero or a division by zero.
bool PrepareDiffusion(XiePhotoflo* flo, XieElement* element, DitherBand& band, std::uint32_t inLevels,
                      std::uint32_t outLevels)
{
    band.step = static_cast<float>(static_cast<double>(inLevels - 1) / static_cast<double>(outLevels - 1));
    band.reciprocal = 1.0f / band.step;
    band.half = band.step / 2.0f;
    // One extra entry on each side stands for the neighbours beyond the line's ends.
    const std::int64_t row = std::int64_t{band.width} + 2;
    // Both error lines share one block. It must start zeroed, since the first line has no line
    // above it to take errors from.
    band.errors = static_cast<float*>(XieAllocateZeroed(2 * row * std::int64_t{sizeof(float)}));
    if (band.errors == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    band.previous = band.errors;
    band.current = band.errors + row;
    return true;
}

// Prepares the fixed-point scale and a private copy of the matrix, turned into thresholds. For
// bytes going from 256 levels to 4, S is (3 << 22) / 255 = 49344. The input must have at least 2
// levels, or the division is by zero.
bool PrepareOrdered(XiePhotoflo* flo, XieElement* element, DitherBand& band, std::uint32_t inLevels,
                    std::uint32_t outLevels, int inClass)
{
    // Wider pixels get fewer fraction bits, leaving more room for the whole part of the product.
    band.shift = inClass == XieClassByte ? 22 : inClass == XieClassPair ? 14 : 6;
    band.scale = (std::uint64_t{outLevels - 1} << band.shift) / (inLevels - 1);
    const XieDitherMatrix& matrix = XieDitherMatrixOfOrder(element->protocolElement[24]);
    band.rows = matrix.rows;
    band.columns = matrix.columns;
    const std::uint32_t count = matrix.rows * matrix.columns;
    band.thresholds = static_cast<std::uint32_t*>(XieAllocate(std::int64_t{count} * 4));
    if (band.thresholds == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    const std::uint32_t unit = 1u << band.shift;
    // Each threshold is (entry + 1/2) / n of one output level, so it lies strictly between 0 and a
    // full level. Entries are bytes, so even at shift 22 the sum stays below 2^30 and fits 32
    // bits.
    for (std::uint32_t i = 0; i < count; ++i)
        band.thresholds[i] = (unit / 2 + unit * matrix.entries[i]) / matrix.levels;
    return true;
}

// Settles for each selected band whether it is dithered, zeroed or passed through, then starts the
// receptor and emitter to match. After a failure, the arrays of bands already prepared stay in the
// state until ResetDither frees them.
bool InitDither(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    DitherState* state = StateOf(element);
    const XieElementInput& source = element->inputs[0];
    const bool ordered = TechniqueOf(element) == Ordered;
    const auto all = static_cast<std::uint8_t>((1u << source.bandCount) - 1);
    state->mask = static_cast<std::uint8_t>(element->protocolElement[6] & all);
    for (int b = 0; b < source.bandCount; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        DitherBand& band = state->bands[b];
        // This only overwrites the pointers, so ResetDither must have freed the arrays of an
        // earlier start.
        band = DitherBand{};
        if (!ChooseRoutine(flo, element, band, b, ordered))
            return false;
        const std::uint32_t inLevels = source.formats[b].levels;
        const std::uint32_t outLevels = element->outputFormats[b].levels;
        if (band.routine == nullptr || outLevels >= inLevels || inLevels < 2) {
            // Unchanged levels: the band goes through as it is.
            band.routine = nullptr;
            // Leaving the mask puts the band into the bypass set computed below.
            state->mask = static_cast<std::uint8_t>(state->mask & ~(1u << b));
            continue;
        }
        band.width = source.formats[b].width;
        band.top = outLevels > 0 ? outLevels - 1 : 0;
        // Stopping here also keeps outLevels - 1 from being used as a divisor or a scale of zero
        // or less.
        if (outLevels < 2)
            continue;  // one level: every pixel is 0, whatever the routine computes
        const bool ok = ordered ? PrepareOrdered(flo, element, band, inLevels, outLevels,
                                                 XieClassIndex(source.formats[b].dataClass))
                                : PrepareDiffusion(flo, element, band, inLevels, outLevels);
        if (!ok)
            return false;
    }
    const auto bypass = static_cast<std::uint8_t>(all & ~state->mask);
    // The receptor comes first because XieInitEmitter reads its bypass mask to skip the bands
    // passed through. The -1 means output bands never overwrite their input.
    return XieInitReceptor(flo, element, &runtime->receptors[0], 0, 1, state->mask, bypass) &&
           XieInitEmitter(flo, element, 0, -1);
}

void ZeroLine(std::uint8_t* out, std::uint32_t pitch)
{
    std::memset(out, 0, pitch);
}

// Sends the lines of each dithered band that is still needed through its routine. Error diffusion
// carries state from line to line, so it relies on y rising by one per call.
bool ActivateDither(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    DitherState* state = StateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int b = 0; b < receptor.input->bandCount; ++b) {
        if (!XieInMask(state->mask, b) || (receptor.needed & (1u << b)) == 0)
            continue;
        DitherBand& band = state->bands[b];
        XieBand* out = &runtime->outputs[b];
        // Neither array is allocated for a single-level output, and its routine must not run:
        // OrderedLine would take y modulo zero rows.
        const bool single = band.errors == nullptr && band.thresholds == nullptr;
        XieMapLines(flo, runtime, &receptor.bands[b], out,
                    [&](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t y) {
                        if (single)
                            ZeroLine(destination, out->pitch);
                        else
                            band.routine(band, source, destination, y);
                    });
    }
    return !XieFloHasError(flo);
}

// Frees what InitDither allocated but keeps the runtime block, so the element can be started
// again. Clearing each band afterwards keeps a second reset from freeing the same arrays twice.
bool ResetDither(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr)
        return true;
    DitherState* state = StateOf(element);
    for (DitherBand& band : state->bands) {
        XieDeallocate(band.errors);
        XieDeallocate(band.thresholds);
        band = DitherBand{};
    }
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// Frees only the runtime block, and the band arrays are reachable only through it, so ResetDither
// has to run first.
bool DestroyDither(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps DitherOps{CreateDither, InitDither, ActivateDither, nullptr, ResetDither, DestroyDither};

}  // namespace

// Other techniques are refused before the operations are installed, so InitDither can treat
// whatever is not Ordered as error diffusion.
bool XieSelectDitherRuntime(XiePhotoflo* flo, XieElement* element)
{
    const std::uint16_t technique = TechniqueOf(element);
    if (technique != ErrorDiffusion && technique != Ordered) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    element->ops = DitherOps;
    return true;
}
