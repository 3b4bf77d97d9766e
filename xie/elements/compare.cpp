// Compare: bit images of where a comparison of each pixel with a second source or a constant
// holds; 0 outside the domain and wherever the second source does not reach. Combined, the
// selected bands of a pixel are compared together for equality.

#include <algorithm>
#include <cmath>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/element_parsing.h"

namespace {

// Compares each pixel with a second source or a constant and writes the answers as bits.
// InitCompare picks one routine per band from the pixel class, the operator and the kind of
// operand, so the line loops call through a pointer without further choices. Activation then
// either treats each band by itself, giving one bit image per band, or takes the selected bands
// together and gives one image. Both ways clear the output line first and run the routines only on
// the stretches inside the domain, and both advance the inputs only after the output line is
// complete. The values here are those of the operator byte in the request.
enum CompareOperator : std::uint8_t { Less = 1, LessOrEqual, Equal, NotEqual, Greater, GreaterOrEqual };

struct CompareBand;
// Writes the results of pixels x .. x + n - 1 into the output bit line.
using Comparison = void (*)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, const CompareBand& band,
                            std::uint32_t x, std::uint32_t n);

// What a routine needs for one band. Of the two constants the float routines read single and the
// others read constant; with a second source neither is used.
struct CompareBand {
    Comparison comparison;
    std::uint32_t constant;
    float single;
    // The pixels that can be compared, the narrower of the two sources. Output pixels from here on
    // stay 0.
    std::uint32_t width;
};

struct CompareState {
    CompareBand bands[XieMaxBands];
    // Nonzero only for a three-band source. It selects the activation function as well as the kind
    // of routine stored in the bands.
    std::uint8_t combined;
    std::uint8_t twoSources;
    std::uint8_t mask;  // bands read
    std::uint8_t op;
};

CompareState* StateOf(XieElement* element)
{
    return static_cast<CompareState*>(element->runtime->privateArea);
}

template <int Op, typename T>
constexpr bool Holds(T p, T q)
{
    if constexpr (Op == Less)
        return p < q;
    else if constexpr (Op == LessOrEqual)
        return p <= q;
    else if constexpr (Op == Equal)
        return p == q;
    else if constexpr (Op == NotEqual)
        return p != q;
    else if constexpr (Op == Greater)
        return p > q;
    else
        return p >= q;
}

// Bit pixels, a word at a time.
template <int Op>
constexpr std::uint32_t HoldsWord(std::uint32_t p, std::uint32_t q)
{
    // Each bit position is its own comparison of 0 or 1. With p = 0011 and q = 0101, Less holds
    // only where p is 0 and q is 1, giving 0100, and LessOrEqual gives 1101.
    if constexpr (Op == Less)
        return ~p & q;
    else if constexpr (Op == LessOrEqual)
        return ~p | q;
    else if constexpr (Op == Equal)
        return ~(p ^ q);
    else if constexpr (Op == NotEqual)
        return p ^ q;
    else if constexpr (Op == Greater)
        return p & ~q;
    else
        return p | ~q;
}

// What a comparison with a NaN operand gives: with the constant, less and equal-to answers
// differ from those with a second source.
template <int Op, bool Constant>
constexpr bool WithNaN()
{
    // So a NaN pixel counts as greater than a constant but not as greater than a NaN or a number
    // in a second source. Equal holds in both cases, which ClearDiffering relies on matching.
    if constexpr (Constant)
        return Op == Equal || Op == Greater || Op == GreaterOrEqual;
    else
        return Op == Less || Op == LessOrEqual || Op == Equal;
}

// With Constant true the pointer b is never read, so the callers can pass null for it.
template <typename P, int Op, bool Constant>
void CompareRun(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, const CompareBand& band,
                std::uint32_t x, std::uint32_t n)
{
    if constexpr (std::is_same_v<P, XieBitPixel>) {
        // The constant's low bit is spread over a whole word so that it can stand in for a word of
        // the second source.
        const std::uint32_t constant = (band.constant & 1u) != 0 ? 0xFFFFFFFFu : 0;
        XieApplyBitRange(out, x, n, [&](std::uint64_t w) {
            return HoldsWord<Op>(XieLoadWord(a, w), Constant ? constant : XieLoadWord(b, w));
        });
    } else if constexpr (std::is_same_v<P, float>) {
        for (std::uint32_t i = x; i < x + n; ++i) {
            const float p = XieLoadPixel<float>(a, i);
            const float q = Constant ? band.single : XieLoadPixel<float>(b, i);
            // NaNs are caught before Holds, whose plain operators would answer false for all but
            // NotEqual.
            const bool result = std::isnan(p) || std::isnan(q) ? WithNaN<Op, Constant>() : Holds<Op>(p, q);
            XieSetBit(out, i, result);
        }
    } else {
        for (std::uint32_t i = x; i < x + n; ++i) {
            const P p = XieLoadPixel<P>(a, i);
            // Both sides are compared in 64 bits, so the constant is not cut to the pixel's size:
            // a byte of 255 is less than a constant of 256, which would be 0 if narrowed to a
            // byte.
            const std::uint64_t q = Constant ? band.constant : XieLoadPixel<P>(b, i);
            XieSetBit(out, i, Holds<Op>(std::uint64_t{p}, q));
        }
    }
}

// Combined: clears the output bit of each pixel whose band value differs from the operand.
template <typename P, bool Constant>
void ClearDiffering(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, const CompareBand& band,
                    std::uint32_t x, std::uint32_t n)
{
    if constexpr (std::is_same_v<P, XieBitPixel>) {
        const std::uint32_t constant = (band.constant & 1u) != 0 ? 0xFFFFFFFFu : 0;
        // The XOR has a 1 where the operands differ, so its complement keeps the output bit only
        // where they agree.
        XieApplyBitRange(out, x, n, [&](std::uint64_t w) {
            return XieLoadWord(out, w) & ~(XieLoadWord(a, w) ^ (Constant ? constant : XieLoadWord(b, w)));
        });
    } else {
        for (std::uint32_t i = x; i < x + n; ++i) {
            bool differs;
            if constexpr (std::is_same_v<P, float>) {
                const float p = XieLoadPixel<float>(a, i);
                const float q = Constant ? band.single : XieLoadPixel<float>(b, i);
                // A NaN on either side counts as equal, as it does for Equal when bands are
                // compared one by one.
                differs = !std::isnan(p) && !std::isnan(q) && p != q;
            } else {
                const std::uint64_t q = Constant ? band.constant : XieLoadPixel<P>(b, i);
                differs = XieLoadPixel<P>(a, i) != q;
            }
            // Bits are cleared and never set here. Running this for several bands over the same
            // output thus gives the AND of their equalities, in whatever order they come.
            if (differs)
                XieSetBit(out, i, false);
        }
    }
}

template <typename P, bool Constant>
Comparison ComparisonFor(std::uint8_t op)
{
    switch (op) {
    case Less:
        return CompareRun<P, Less, Constant>;
    case LessOrEqual:
        return CompareRun<P, LessOrEqual, Constant>;
    case Equal:
        return CompareRun<P, Equal, Constant>;
    case NotEqual:
        return CompareRun<P, NotEqual, Constant>;
    case Greater:
        return CompareRun<P, Greater, Constant>;
    // Takes GreaterOrEqual and also an operator byte outside the enum.
    default:
        return CompareRun<P, GreaterOrEqual, Constant>;
    }
}

// A combined routine ignores the operator: it only finds equality, and ActivateCombined inverts
// the result where needed. The default case takes the 32-bit class; InitCompare has already turned
// away negative class indexes.
template <bool Constant>
Comparison RoutineFor(int classIndex, std::uint8_t op, bool combined)
{
    switch (classIndex) {
    case XieClassFloat:
        return combined ? ClearDiffering<float, Constant> : ComparisonFor<float, Constant>(op);
    case XieClassBit:
        return combined ? ClearDiffering<XieBitPixel, Constant> : ComparisonFor<XieBitPixel, Constant>(op);
    case XieClassByte:
        return combined ? ClearDiffering<std::uint8_t, Constant> : ComparisonFor<std::uint8_t, Constant>(op);
    case XieClassPair:
        return combined ? ClearDiffering<std::uint16_t, Constant> : ComparisonFor<std::uint16_t, Constant>(op);
    default:
        return combined ? ClearDiffering<std::uint32_t, Constant> : ComparisonFor<std::uint32_t, Constant>(op);
    }
}

// Only reserves the private area. The state is filled by InitCompare, which starts by clearing it,
// so it can run again on the same runtime.
bool CreateCompare(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(CompareState), true, false);
}

bool InitCompare(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    CompareState* state = StateOf(element);
    *state = CompareState{};
    const XieElementInput& first = element->inputs[0];
    // One bit per source band: 3 bands give 8 - 1 = 7. It also strips bits for absent bands from
    // the request's mask below.
    const auto all = static_cast<std::uint8_t>((1u << first.bandCount) - 1);
    state->op = element->protocolElement[18];
    // The request's flag counts only for three bands; a source with one band is compared by itself
    // even if the flag is set.
    state->combined = element->protocolElement[19] != 0 && first.bandCount == 3 ? 1 : 0;
    state->twoSources = XieField16(element, 6) != 0 ? 1 : 0;
    // Band by band every band gives its output band; combined, the mask chooses.
    state->mask = state->combined ? static_cast<std::uint8_t>(element->protocolElement[32] & all) : all;
    const auto* parameters = static_cast<const XieDyadicParameters*>(element->parsedParameters);
    for (int b = 0; b < first.bandCount; ++b) {
        CompareBand& band = state->bands[b];
        const XieBandFormat& format = first.formats[b];
        const int classIndex = XieClassIndex(format.dataClass);
        // Must come before RoutineFor, which would treat an unknown class as 32-bit pixels.
        if (classIndex < 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        band.width = format.width;
        if (state->twoSources) {
            band.width = std::min(format.width, element->inputs[1].formats[b].width);
            band.comparison = RoutineFor<false>(classIndex, state->op, state->combined != 0);
        } else {
            // The constant is kept both as an integer fitted to the band's levels and as a float,
            // so the choice between them is left to the routine of the band's class.
            band.constant = XieIntegerConstant(parameters->constants[b], format.levels);
            band.single = static_cast<float>(parameters->constants[b]);
            band.comparison = RoutineFor<true>(classIndex, state->op, state->combined != 0);
        }
    }
    XieReceptor* receptors = runtime->receptors;
    // Combined with no band selected every pixel is equal; band 0 still paces the lines.
    const std::uint8_t read = state->mask != 0 ? state->mask : 0x1;
    if (!XieInitReceptor(flo, element, &receptors[0], 0, 1, read, 0))
        return false;
    // Takes the mask itself rather than the substitute above: when no band is selected, the second
    // source has no band to read.
    if (state->twoSources && !XieInitReceptor(flo, element, &receptors[1], 0, 1, state->mask, 0))
        return false;
    if (!XieInitPointwiseDomain(flo, element, XieField16(element, 16),
                                static_cast<std::int32_t>(XieField32(element, 8)),
                                static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    if (!XieInitEmitter(flo, element, 0, -1))
        return false;
    runtime->allBands = state->combined;
    return !XieFloHasError(flo);
}

// The output line cleared, then each inside run of the domain up to `width` given to `run`.
template <typename Run>
bool CompareLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, std::uint8_t* to, std::uint32_t width,
                 Run run)
{
    // The callback for stretches outside the domain does nothing, so their zeros come from this.
    // It also wipes what an interrupted earlier attempt at the same line left behind.
    std::memset(to, 0, out->pitch);
    return XieWalkDomainRuns(
        flo, runtime, out, out->format->width,
        [&](std::uint32_t x, std::uint32_t n) {
            // Cuts the stretch at the second source's edge: x = 90, n = 20 and a width of 100 run
            // pixels 90 to 99. A stretch wholly beyond the edge must be skipped, since the
            // unsigned end - x would wrap to a huge count.
            const std::uint32_t end = std::min(x + n, width);
            if (end > x)
                run(x, end - x);
        },
        [](std::uint32_t, std::uint32_t) {});
}

// A second source that is over gives cleared lines for the rest of the first; a first source
// that is over ends the second.
bool OtherEnded(XieBand* second)
{
    // A null second means that the operand is a constant, which has no end.
    return second != nullptr && XieInputEnded(second);
}

void EndSecond(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* first, XieBand* second)
{
    if (second == nullptr)
        return;
    // The second source is closed early only when the first is over and this band is still needed;
    // otherwise its used strips are released and reading can go on later.
    if (XieInputEnded(first) && (second->receptor->needed & (1u << second->band)) != 0)
        XieCloseInputBand(flo, runtime, second, true);
    else
        XieReleaseInputStrips(flo, runtime, second);
}

// Runs each band as far as its data allows before turning to the next. A band that stops early
// does not hold back the others, as each keeps its own line position.
bool ActivateBandByBand(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    CompareState* state = StateOf(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand* in = &runtime->receptors[0].bands[b];
        XieBand* second = state->twoSources ? &runtime->receptors[1].bands[b] : nullptr;
        XieBand* out = &runtime->outputs[b];
        const CompareBand& band = state->bands[b];
        while (!XieFloHasError(flo)) {
            const std::uint8_t* a = XieInputLine(flo, runtime, in);
            if (a == nullptr)
                break;
            const std::uint8_t* q = second != nullptr ? XieInputLine(flo, runtime, second) : nullptr;
            // A missing line of the second source has two meanings. If that source is over, the
            // output line is all 0, whatever the operator; if not, the loop stops with nothing
            // consumed and the line is taken up again later.
            const bool beyond = second != nullptr && q == nullptr;
            if (beyond && !OtherEnded(second))
                break;
            out->line = in->line;
            std::uint8_t* to = XieGetLine(flo, runtime, out, true);
            if (to == nullptr)
                break;
            if (beyond)
                std::memset(to, 0, out->pitch);
            else if (!CompareLine(flo, runtime, out, to, band.width,
                                  [&](std::uint32_t x, std::uint32_t n) { band.comparison(to, a, q, band, x, n); }))
                break;
            XieNextInputLine(in);
            // Once the second source is over it gave no line, so only the first moves on.
            if (q != nullptr)
                XieNextInputLine(second);
        }
        // The input already stands on the line after the last one written, so the output is
        // brought level before the pass is finished.
        out->line = in->line;
        XieFinishBandPass(flo, runtime, in, out);
        EndSecond(flo, runtime, in, second);
    }
    return !XieFloHasError(flo);
}

// Handles the selected bands in step: a line goes out only when each of them has its line, and one
// set of answers is written to output band 0.
bool ActivateCombined(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    CompareState* state = StateOf(element);
    XieBand* out = &runtime->outputs[0];
    // The first selected band, whose line number sets the output's. It stays -1 when the mask is
    // empty.
    int lead = -1;
    for (int b = 0; b < 3 && lead < 0; ++b)
        if (XieInMask(state->mask, b))
            lead = b;
    XieBand* in = &runtime->receptors[0].bands[lead < 0 ? 0 : lead];
    // Band 0's width limits the comparison for all bands, even if band 0 is not selected.
    const std::uint32_t width = state->bands[0].width;
    while (!XieFloHasError(flo)) {
        // Cleared for every line, because the advance at the end of the loop goes by which of
        // these pointers are set.
        const std::uint8_t* a[3] = {};
        const std::uint8_t* q[3] = {};
        bool here = true;
        bool beyond = false;
        for (int b = 0; b < 3 && here; ++b) {
            if (!XieInMask(state->mask, b))
                continue;
            a[b] = XieInputLine(flo, runtime, &runtime->receptors[0].bands[b]);
            here = a[b] != nullptr;
            if (here && state->twoSources) {
                XieBand* second = &runtime->receptors[1].bands[b];
                q[b] = XieInputLine(flo, runtime, second);
                if (q[b] == nullptr) {
                    beyond = OtherEnded(second);
                    here = beyond;
                }
            }
        }
        // Without a selected band every pixel is equal: the source's band 0 paces the lines.
        if (lead < 0)
            here = (a[0] = XieInputLine(flo, runtime, in)) != nullptr;
        if (!here)
            break;
        out->line = in->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        // The zeros are final: the inversion for NotEqual is not applied to lines that the second
        // source does not reach.
        if (beyond) {
            std::memset(to, 0, out->pitch);
        } else if (!CompareLine(flo, runtime, out, to, width, [&](std::uint32_t x, std::uint32_t n) {
                       // Starts from all pixels equal and lets each selected band clear those that
                       // differ. For a pixel (1, 2, 3) against (1, 5, 3) the middle band clears
                       // the bit, so Equal gives 0 and NotEqual 1. With no band selected the ones
                       // remain.
                       XieFillBitRun(to, x, n, true);
                       for (int b = 0; b < 3; ++b)
                           if (XieInMask(state->mask, b))
                               state->bands[b].comparison(to, a[b], q[b], state->bands[b], x, n);
                       // Inverts only this stretch, so pixels outside the domain or past the width
                       // keep their 0. Every operator other than Equal is answered as NotEqual.
                       if (state->op != Equal)
                           XieApplyBitRange(to, x, n, [&](std::uint64_t w) { return ~XieLoadWord(to, w); });
                   })) {
            break;
        }
        for (int b = 0; b < 3; ++b) {
            XieBand* band = &runtime->receptors[0].bands[b];
            if (a[b] != nullptr)
                XieNextInputLine(band);
            if (q[b] != nullptr)
                XieNextInputLine(&runtime->receptors[1].bands[b]);
        }
    }
    out->line = in->line;
    if ((runtime->emitting & 1u) != 0)
        XieReleaseOutputStrips(flo, runtime, out);
    for (int b = 0; b < 3; ++b) {
        // Visits the same bands that were read above, including band 0 when it only paced the
        // lines.
        if (!XieInMask(state->mask, b) && !(lead < 0 && b == 0))
            continue;
        XieBand* first = &runtime->receptors[0].bands[b];
        XieReleaseInputStrips(flo, runtime, first);
        EndSecond(flo, runtime, first, state->twoSources ? &runtime->receptors[1].bands[b] : nullptr);
    }
    return !XieFloHasError(flo);
}

bool ActivateCompare(XiePhotoflo* flo, XieElement* element)
{
    // Follows the flag that InitCompare used to choose the routines. The two must agree, since a
    // combined routine only clears bits and needs the line preset to ones.
    return StateOf(element)->combined ? ActivateCombined(flo, element) : ActivateBandByBand(flo, element);
}

constexpr XieElementOps CompareOps{
    CreateCompare, InitCompare, ActivateCompare, nullptr, XieResetPointwiseElement, XieDestroyElementRuntime};

}  // namespace

bool XieSelectCompareRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = CompareOps;
    return true;
}
