// Blend: a first source mixed with a constant or a second source, weighted by a constant alpha
// or an alpha plane. The coefficients are rounded to single precision where the element
// defines them to be and each pixel is computed in extended precision; integer results wrap in
// their class's width.
//
// The alpha plane's one band weighs every band of the source: each band reads it at its own
// line, and its strips go once every band has passed them.

#include <algorithm>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/element_parsing.h"

namespace {

// Mixes a first source with a constant or a second source, line by line. InitBlend picks one of
// four variants and stores, for each selected band, a pixel routine and its coefficients in
// BlendState; the other bands bypass the element. ActivateBlend puts each line of the first source
// in the output, then overwrites only the pixels that lie inside the domain and inside every
// input. The bands share one alpha band whose position and threshold AlphaLine moves about, so
// ActivateBlend settles both after the bands have run.
enum class Variant : std::uint8_t { Constant, Sources, ConstantAlpha, SourcesAlpha };

struct BlendBand;
using BlendRun = void (*)(std::uint8_t* out, const std::uint8_t* first, const std::uint8_t* second,
                          const std::uint8_t* alpha, std::uint32_t x, std::uint32_t n, const BlendBand& band);

// What one selected band needs per pixel. Each variant reads only some of it: those without a
// plane use oneMinusAlpha with alphaConstant or alpha, those with a plane use `scale`, plus
// scaledConstant when there is no second source.
struct BlendBand {
    BlendRun run;
    float oneMinusAlpha;  // 1 - alpha, single precision
    double alpha;  // with a second source
    float alphaConstant;  // alpha x K, with alpha first rounded to single
    float scale;  // s = 1 / alpha normaliser
    float scaledConstant;  // K x s
};

struct BlendState {
    BlendBand bands[XieMaxBands];
    Variant variant;
    std::uint8_t mask;
    std::uint16_t alphaInput;  // 0: none
};

BlendState* StateOf(XieElement* element)
{
    return static_cast<BlendState*>(element->runtime->privateArea);
}

template <typename T>
inline long double Read(const std::uint8_t* line, std::uint32_t x)
{
    return static_cast<long double>(XieLoadPixel<T>(line, x));
}

template <typename T>
inline void Store(std::uint8_t* line, std::uint32_t x, long double value)
{
    if constexpr (std::is_same_v<T, float>)
        XieStorePixel<float>(line, x, static_cast<float>(value));
    else
        XieStorePixel<T>(line, x, XieWrapResult<T>(value));
}

template <typename T, typename A, Variant V>
void Blend(std::uint8_t* out, const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* alpha,
           std::uint32_t x, std::uint32_t n, const BlendBand& band)
{
    for (std::uint32_t i = x; i < x + n; ++i) {
        // Pixel i is read before it is stored, so `out` may be the same line as `first`.
        const long double s1 = Read<T>(first, i);
        long double d = 0;
        if constexpr (V == Variant::Constant) {
            // With alpha 0.25, K = 80 and a pixel of 100 this is 75 + 20 = 95.
            d = s1 * band.oneMinusAlpha + static_cast<long double>(band.alphaConstant);
        } else if constexpr (V == Variant::Sources) {
            // The two weights differ in precision: 1 - alpha is single, alpha itself stays double.
            d = s1 * band.oneMinusAlpha + Read<T>(second, i) * static_cast<long double>(band.alpha);
        } else {
            const long double a = Read<A>(alpha, i);
            // `scale` turns the plane's value into a fraction: with a normaliser of 255, a = 51
            // weighs 0.2. A pixel of 100 and K = 200 then give 80 + 40 = 120.
            const long double weight = a * band.scale;
            if constexpr (V == Variant::ConstantAlpha)
                d = s1 * (1.0L - weight) + a * band.scaledConstant;
            else
                d = s1 * (1.0L - weight) + Read<T>(second, i) * weight;
        }
        Store<T>(out, i, d);
    }
}

template <typename T, Variant V>
BlendRun RunFor(int alphaClass)
{
    switch (alphaClass) {
    case XieClassByte:
        return Blend<T, std::uint8_t, V>;
    case XieClassPair:
        return Blend<T, std::uint16_t, V>;
    case XieClassQuad:
        return Blend<T, std::uint32_t, V>;
    // Any other alpha class has no routine; InitBlend turns the null into an error.
    default:
        return nullptr;
    }
}

template <Variant V>
BlendRun RunFor(int sourceClass, int alphaClass)
{
    const bool plane = V == Variant::ConstantAlpha || V == Variant::SourcesAlpha;
    // Without a plane alphaClass is -1, which the inner switch would refuse. Byte merely fills the
    // place, since these variants do not read through A.
    const int a = plane ? alphaClass : XieClassByte;
    switch (sourceClass) {
    case XieClassFloat:
        return RunFor<float, V>(a);
    case XieClassByte:
        return RunFor<std::uint8_t, V>(a);
    case XieClassPair:
        return RunFor<std::uint16_t, V>(a);
    case XieClassQuad:
        return RunFor<std::uint32_t, V>(a);
    default:
        return nullptr;
    }
}

BlendRun RunFor(Variant variant, int sourceClass, int alphaClass)
{
    switch (variant) {
    case Variant::Constant:
        return RunFor<Variant::Constant>(sourceClass, alphaClass);
    case Variant::Sources:
        return RunFor<Variant::Sources>(sourceClass, alphaClass);
    case Variant::ConstantAlpha:
        return RunFor<Variant::ConstantAlpha>(sourceClass, alphaClass);
    default:
        return RunFor<Variant::SourcesAlpha>(sourceClass, alphaClass);
    }
}

bool CreateBlend(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(BlendState), true, false);
}

bool InitBlend(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    BlendState* state = StateOf(element);
    *state = BlendState{};
    const auto* parameters = static_cast<const XieBlendParameters*>(element->parsedParameters);
    const XieElementInput& first = element->inputs[0];
    const auto all = static_cast<std::uint8_t>((1u << first.bandCount) - 1);
    const bool second = XieField16(element, 6) != 0;
    state->alphaInput = parameters->alphaInput;
    // Bits beyond the source's bands are dropped, three bands leaving at most 0x7; the receptor
    // masks below rely on that.
    state->mask = element->protocolElement[22] & all;
    if (state->alphaInput != 0)
        state->variant = second ? Variant::SourcesAlpha : Variant::ConstantAlpha;
    else
        state->variant = second ? Variant::Sources : Variant::Constant;
    const int alphaClass =
        state->alphaInput != 0 ? XieClassIndex(element->inputs[state->alphaInput].formats[0].dataClass) : -1;
    const double alpha = parameters->alphaConstant;
    for (int b = 0; b < first.bandCount; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        BlendBand& band = state->bands[b];
        band.run = RunFor(state->variant, XieClassIndex(first.formats[b].dataClass), alphaClass);
        if (band.run == nullptr) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        const double k = parameters->constants[b];
        band.oneMinusAlpha = static_cast<float>(1.0 - alpha);
        band.alpha = alpha;
        // Alpha is rounded to single before the product, and the product is rounded again. Folding
        // the two roundings into one could change the last bit.
        band.alphaConstant = static_cast<float>(static_cast<double>(static_cast<float>(alpha)) * k);
        band.scale = static_cast<float>(1.0 / alpha);
        // Built from the already rounded scale, so the constant and the weight share one
        // normaliser.
        band.scaledConstant = static_cast<float>(k * static_cast<double>(band.scale));
    }
    XieReceptor* receptors = runtime->receptors;
    // Selected bands are processed and the rest bypass: three bands with mask 0x5 leave 0x2 to go
    // straight through.
    if (!XieInitReceptor(flo, element, &receptors[0], 0, 1, state->mask,
                         static_cast<std::uint8_t>(all & ~state->mask)))
        return false;
    if (second && !XieInitReceptor(flo, element, &receptors[1], 0, 1, state->mask, 0))
        return false;
    // With no band selected no line would ask for the plane, so it is not requested.
    if (state->alphaInput != 0 && state->mask != 0 &&
        !XieInitReceptor(flo, element, &receptors[state->alphaInput], 0, 1, 0x1, 0))
        return false;
    if (!XieInitPointwiseDomain(flo, element, XieField16(element, 20),
                                static_cast<std::int32_t>(XieField32(element, 12)),
                                static_cast<std::int32_t>(XieField32(element, 16))))
        return false;
    return XieInitEmitter(flo, element, 0, 0) && !XieFloHasError(flo);
}

// The alpha plane's line `y` for one band, or null while it has not come; `beyond` when the
// plane ends above it.
const std::uint8_t* AlphaLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* alpha, std::uint32_t y,
                              bool* beyond)
{
    *beyond = y >= alpha->format->height || (alpha->final && y >= alpha->endHeld);
    if (*beyond || y < alpha->firstHeld)
        return nullptr;
    // One position serves all bands, so it is set anew to the line this band wants before each
    // lookup.
    alpha->line = y;
    const std::uint8_t* line = XieLocateLines(flo, runtime, alpha, 1, false);
    // Lines the plane holds for the other bands must not make the element ready while the line
    // this band needs has not come: it waits for more.
    alpha->threshold = line != nullptr ? 1 : alpha->amount + 1;
    // The ready bit must follow the new threshold at once. With an amount of 8 and no line, the
    // threshold is 9 and the bit is cleared.
    if (alpha->amount >= alpha->threshold)
        alpha->receptor->ready |= 1u;
    else
        alpha->receptor->ready &= static_cast<std::uint8_t>(~1u);
    return line;
}

bool ActivateBlend(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    BlendState* state = StateOf(element);
    const bool two = state->variant == Variant::Sources || state->variant == Variant::SourcesAlpha;
    XieBand* alpha = state->alphaInput != 0 ? &runtime->receptors[state->alphaInput].bands[0] : nullptr;
    XieEachSelectedBand(flo, runtime, state->mask, two,
                        [&](XieBand* in, XieBand* out, std::uint8_t* to, const std::uint8_t* s1,
                            const std::uint8_t* s2) {
                            const BlendBand& band = state->bands[in->band];
                            // The blend covers the narrowest input: with widths of 100, 80 and 60
                            // only pixels 0 to 59 are mixed, and 60 to 99 keep the first source.
                            std::uint32_t width = in->format->width;
                            if (two)
                                width = std::min(width, runtime->receptors[1].bands[in->band].format->width);
                            if (alpha != nullptr)
                                width = std::min(width, alpha->format->width);
                            const std::uint8_t* a = nullptr;
                            bool beyond = false;
                            if (alpha != nullptr) {
                                // Looked up before anything is written, so a line still waiting
                                // for its alpha leaves the output untouched.
                                a = AlphaLine(flo, runtime, alpha, in->line, &beyond);
                                if (a == nullptr && !beyond)
                                    return false;
                            }
                            // This copy supplies the pixels the blend skips, outside the domain or
                            // past the narrowest input. When both pointers are equal they are
                            // already there.
                            if (to != s1)
                                std::memcpy(to, s1, std::min(in->pitch, out->pitch));
                            // Below the alpha plane the first source stays as it is.
                            if (beyond)
                                return true;
                            return XieWalkDomainRuns(
                                flo, runtime, out, in->format->width,
                                [&](std::uint32_t x, std::uint32_t n) {
                                    // A run may reach past the narrowest input: x = 50, n = 30 and
                                    // width 60 leave 10 pixels. For a run starting beyond the
                                    // width, end - x would wrap round as unsigned, hence the test.
                                    const std::uint32_t end = std::min(x + n, width);
                                    if (end > x)
                                        band.run(to, s1, s2, a, x, end - x, band);
                                },
                                [](std::uint32_t, std::uint32_t) {});
                        });
    if (alpha != nullptr) {
        // The plane's lines go once every band has passed them.
        std::uint32_t passed = alpha->endHeld;
        for (int b = 0; b < element->inputs[0].bandCount; ++b)
            if (XieInMask(state->mask, b))
                passed = std::min(passed, runtime->receptors[0].bands[b].line);
        // Kept across the release and put back, so that the wait AlphaLine set up holds whatever
        // the release does to the field.
        const std::uint32_t threshold = alpha->threshold;
        // AlphaLine left the position at the line asked for last, so it is moved to the slowest
        // band's line before the release, but not before the first line held.
        alpha->line = std::max(passed, alpha->firstHeld);
        XieReleaseInputStrips(flo, runtime, alpha);
        alpha->threshold = threshold;
    }
    return !XieFloHasError(flo);
}

constexpr XieElementOps BlendOps{
    CreateBlend, InitBlend, ActivateBlend, nullptr, XieResetPointwiseElement, XieDestroyElementRuntime};

}  // namespace

bool XieSelectBlendRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = BlendOps;
    return true;
}
