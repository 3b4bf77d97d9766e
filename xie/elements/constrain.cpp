// Constrain: every band of any canonical class into integer pixels of the element's levels,
// by clipping (HARD-CLIP) or by a linear map of an input interval onto an output interval,
// clipped outside it (CLIP-SCALE).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/line_maps.h"
#include "xie/elements/selectors.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// All choices are made per band before a pixel is touched: InitConstrain turns the formats and the
// technique's parameters into a ConstrainBand, which holds a line routine picked by output and
// input class and the constants that routine needs. ActivateConstrain then runs the routine over
// each line, or hands strips on whole where the routine is null. The bands live in the runtime's
// private area, so creation must come before init and init before activation; ResetConstrain
// clears them again. XieSelectConstrainRuntime is the way in and installs these callbacks for the
// two techniques handled here.
constexpr std::uint16_t ClipScale = 2;
constexpr std::uint16_t HardClip = 4;
// Both sides of the routine tables have this size, in the order float, bit, 8, 16 and 32 bits;
// XieClassIndex must number the classes in that same order.
constexpr int ClassCount = 5;

struct ConstrainBand;
using ConstrainRoutine = void (*)(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band,
                                  std::uint32_t width);

// One band's routine and the constants it compares and computes with. A null routine passes
// the input strips through unchanged.
struct ConstrainBand {
    ConstrainRoutine routine;
    // Also set when a bit input has one level. Only the HARD-CLIP routines and ScaleBitToBit read
    // it.
    bool zeros;  // a band of one level: every pixel 0
    std::uint32_t maximum;  // HARD-CLIP: output levels - 1
    // CLIP-SCALE. `rising`: the input interval runs upward (high above low).
    bool rising;
    std::uint32_t outLow;  // A
    std::uint32_t outHigh;  // B
    std::uint32_t least;  // min(A, B)
    std::uint32_t most;  // max(A, B)
    // Worked out once by ChooseClipScale, so the bit routines look a value up instead of mapping
    // each pixel.
    std::uint32_t bitValue[2];  // of a clear and a set input bit
    // Integer input: the bounds rounded, compared in 64 bits so that bounds outside the pixels'
    // range clip nothing they should not; the map A + (p - L) * slope + 0.5 as origin + p * slope,
    // in double precision, which holds every quad pixel and level exactly enough to round right.
    std::int64_t lo;
    std::int64_t hi;
    // The midpoint of the input interval cut to a whole number; it decides between A and B when
    // the output is a bit.
    std::int64_t threshold;
    double slope;
    double origin;
    // Float input.
    float low;
    float high;
    float scale;
    float shift;
    double middle;
};

// The range is checked before the cast because converting a double that does not fit the integer
// type is undefined. The result lies between min(A, B) and max(A, B) for any input.
std::uint32_t Clamp(const ConstrainBand& band, double value)
{
    // The negated comparison is what lets a NaN in; the next comparison is then false too, so a
    // NaN becomes the smaller output level.
    if (!(value >= band.least))  // NaN too
        return value > band.most ? band.most : band.least;
    if (value > band.most)
        return band.most;
    return static_cast<std::uint32_t>(value);
}

// Writes a bit line word by word from the predicate of each pixel.
template <typename Predicate>
void BitLine(std::uint8_t* out, std::uint32_t width, Predicate set)
{
    const std::uint32_t words = XieBitLineWords(width);
    for (std::uint32_t w = 0; w < words; ++w) {
        std::uint32_t bits = 0;
        const std::uint32_t first = w * XieBitWordBits;
        // With 32-bit words and a width of 40, the second word takes pixels 32 to 39 and its
        // remaining bits stay 0.
        const std::uint32_t last = std::min(width, first + XieBitWordBits);
        for (std::uint32_t x = first; x < last; ++x)
            if (set(x))
                bits |= XieBitMask(x);
        XieStoreBitWord(out, w, bits);
    }
}

void ZeroBits(std::uint8_t* out, std::uint32_t width)
{
    for (std::uint32_t w = 0; w < XieBitLineWords(width); ++w)
        XieStoreBitWord(out, w, 0);
}

template <typename Out>
void ZeroPixels(std::uint8_t* out, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<Out>(out, x, 0);
}

// Nothing reaches a float output; its table entries stand for completeness.
void NoRoutine(const std::uint8_t*, std::uint8_t*, const ConstrainBand&, std::uint32_t)
{
}

// HARD-CLIP.

void ClipBitToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t w = 0; w < XieBitLineWords(width); ++w) {
        // Clears the padding after the last pixel. At width 40 the first word is kept whole and
        // the second keeps 8 pixels; at width 64 both words are whole and the partial mask is not
        // used.
        const std::uint32_t keep = (w + 1) * XieBitWordBits <= width ? 0xFFFFFFFFu : XieBitsBefore(width % 32);
        XieStoreBitWord(out, w, band.zeros ? 0 : XieLoadBitWord(in, w) & keep);
    }
}

template <typename Out>
void ClipBitToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    // A set bit becomes level 1, not the highest output level: clipping keeps values and does not
    // stretch them.
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<Out>(out, x, static_cast<Out>(!band.zeros && XieGetBit(in, x) ? 1 : 0));
}

template <typename In>
void ClipIntToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    if (band.zeros)
        return ZeroBits(out, width);
    // With two output levels the maximum is 1, and min(p, 1) is the same as asking whether p is
    // nonzero.
    BitLine(out, width, [&](std::uint32_t x) { return XieLoadPixel<In>(in, x) != 0; });
}

template <typename In, typename Out>
void ClipIntToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t p = XieLoadPixel<In>(in, x);
        // The minimum is taken in 32 bits before narrowing. With 256 output levels a pixel of 300
        // becomes 255, where narrowing first would wrap it to 44.
        XieStorePixel<Out>(out, x, static_cast<Out>(std::min(p, band.maximum)));
    }
}

void ClipFloatToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    if (band.zeros)
        return ZeroBits(out, width);
    // The fraction is dropped as in the integer outputs, so 0.9 gives a clear bit and 1.0 a set
    // one.
    BitLine(out, width, [&](std::uint32_t x) {
        const float v = XieLoadPixel<float>(in, x);
        return v >= 1.0f || std::isnan(v);
    });
}

template <typename Out>
void ClipFloatToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const float v = XieLoadPixel<float>(in, x);
        std::uint32_t q = 0;
        // NaN, negative and too large values must all be sorted out before the cast below, which
        // is undefined for them. The maximum is compared as a double because a float cannot hold
        // 4294967295: it would round up to 2^32 and let a pixel of exactly 2^32 reach the cast.
        if (std::isnan(v) || v < 0.0f)
            q = 0;  // a NaN has no value to keep
        else if (v > static_cast<double>(band.maximum))
            q = band.maximum;
        else
            q = static_cast<std::uint32_t>(v);
        XieStorePixel<Out>(out, x, static_cast<Out>(q));
    }
}

// CLIP-SCALE.

void ScaleBitToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    // Each output value of a bit is widened to a whole word, so one expression covers all four
    // cases: values 0 and 1 copy the line, 1 and 0 invert it, and equal values fill it.
    const std::uint32_t clear = band.bitValue[0] != 0 ? 0xFFFFFFFFu : 0;
    const std::uint32_t set = band.bitValue[1] != 0 ? 0xFFFFFFFFu : 0;
    for (std::uint32_t w = 0; w < XieBitLineWords(width); ++w) {
        // The mask matters more here than in ClipBitToBit, since inverting would otherwise set the
        // padding bits after the last pixel.
        const std::uint32_t keep = (w + 1) * XieBitWordBits <= width ? 0xFFFFFFFFu : XieBitsBefore(width % 32);
        const std::uint32_t bits = XieLoadBitWord(in, w);
        XieStoreBitWord(out, w, band.zeros ? 0 : ((bits & set) | (~bits & clear)) & keep);
    }
}

template <typename Out>
void ScaleBitToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<Out>(out, x, static_cast<Out>(band.bitValue[XieGetBit(in, x) ? 1 : 0]));
}

template <typename In>
void ScaleIntToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    // With A equal to B the side of the threshold makes no difference, so the line is filled
    // without reading the input.
    if (band.outLow == band.outHigh) {
        BitLine(out, width, [&](std::uint32_t) { return band.outLow != 0; });
        return;
    }
    BitLine(out, width, [&](std::uint32_t x) {
        const std::int64_t p = XieLoadPixel<In>(in, x);
        // For the interval 0 to 255 the midpoint 127.5 is stored as 127: pixels up to 127 give A
        // and those from 128 give B. For 255 to 0 the split is at the same place and the sides are
        // exchanged.
        const bool upper = band.rising ? p > band.threshold : p <= band.threshold;
        return (upper ? band.outHigh : band.outLow) != 0;
    });
}

void ScaleFloatToBit(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    // As for integers, equal output levels make the line constant.
    if (band.outLow == band.outHigh) {
        BitLine(out, width, [&](std::uint32_t) { return band.outLow != 0; });
        return;
    }
    BitLine(out, width, [&](std::uint32_t x) {
        const double v = XieLoadPixel<float>(in, x);
        const bool upper = band.rising ? (v > band.middle || std::isnan(v)) : v <= band.middle;
        return (upper ? band.outHigh : band.outLow) != 0;
    });
}

template <typename In, typename Out>
void ScaleIntToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int64_t p = XieLoadPixel<In>(in, x);
        std::uint32_t q;
        // The two ends are settled by comparison, so pixels at or beyond a bound get A or B
        // exactly and only those strictly between reach the map. For 0 to 255 onto 0 to 15, the
        // slope is 15/255 and the origin 0.5, so pixel 128 gives 8.03 and level 8. In a falling
        // interval high is the smaller bound, which is why both comparisons turn round.
        if (band.rising ? p >= band.hi : p <= band.hi)
            q = band.outHigh;
        else if (band.rising ? p <= band.lo : p >= band.lo)
            q = band.outLow;
        else
            q = Clamp(band, std::floor(band.origin + band.slope * static_cast<double>(p)));
        XieStorePixel<Out>(out, x, static_cast<Out>(q));
    }
}

template <typename Out>
void ScaleFloatToInt(const std::uint8_t* in, std::uint8_t* out, const ConstrainBand& band, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const float v = XieLoadPixel<float>(in, x);
        std::uint32_t q;
        // The branches go from large inputs to small ones, so a falling interval swaps which bound
        // and which output each branch uses. A NaN fails both comparisons and gets the output of
        // the smaller bound.
        if (band.rising ? v >= band.high : v >= band.low)
            q = band.rising ? band.outHigh : band.outLow;
        else if (band.rising ? v > band.low : v > band.high) {
            const float mapped = band.scale * v + band.shift;
            // The mapped value is truncated, not rounded: for 0 to 1 onto 0 to 255, an input of
            // 0.5 maps to 127.5 and gives 127. Clamp catches single precision results that stray
            // past A or B.
            q = Clamp(band, std::trunc(static_cast<double>(mapped)));
        } else
            q = band.rising ? band.outLow : band.outHigh;
        XieStorePixel<Out>(out, x, static_cast<Out>(q));
    }
}

using RoutineTable = ConstrainRoutine[ClassCount][ClassCount];  // [output][input]

// The table is indexed output first, while the template arguments name the input first; a new
// entry has to respect both orders. The first row is for float output, which InitConstrain
// refuses.
constexpr RoutineTable HardClipRoutines = {
    {NoRoutine, NoRoutine, NoRoutine, NoRoutine, NoRoutine},
    {ClipFloatToBit, ClipBitToBit, ClipIntToBit<std::uint8_t>, ClipIntToBit<std::uint16_t>,
     ClipIntToBit<std::uint32_t>},
    {ClipFloatToInt<std::uint8_t>, ClipBitToInt<std::uint8_t>, ClipIntToInt<std::uint8_t, std::uint8_t>,
     ClipIntToInt<std::uint16_t, std::uint8_t>, ClipIntToInt<std::uint32_t, std::uint8_t>},
    {ClipFloatToInt<std::uint16_t>, ClipBitToInt<std::uint16_t>, ClipIntToInt<std::uint8_t, std::uint16_t>,
     ClipIntToInt<std::uint16_t, std::uint16_t>, ClipIntToInt<std::uint32_t, std::uint16_t>},
    {ClipFloatToInt<std::uint32_t>, ClipBitToInt<std::uint32_t>, ClipIntToInt<std::uint8_t, std::uint32_t>,
     ClipIntToInt<std::uint16_t, std::uint32_t>, ClipIntToInt<std::uint32_t, std::uint32_t>},
};

// Laid out like HardClipRoutines, so the same two indexes serve both techniques.
constexpr RoutineTable ClipScaleRoutines = {
    {NoRoutine, NoRoutine, NoRoutine, NoRoutine, NoRoutine},
    {ScaleFloatToBit, ScaleBitToBit, ScaleIntToBit<std::uint8_t>, ScaleIntToBit<std::uint16_t>,
     ScaleIntToBit<std::uint32_t>},
    {ScaleFloatToInt<std::uint8_t>, ScaleBitToInt<std::uint8_t>, ScaleIntToInt<std::uint8_t, std::uint8_t>,
     ScaleIntToInt<std::uint16_t, std::uint8_t>, ScaleIntToInt<std::uint32_t, std::uint8_t>},
    {ScaleFloatToInt<std::uint16_t>, ScaleBitToInt<std::uint16_t>, ScaleIntToInt<std::uint8_t, std::uint16_t>,
     ScaleIntToInt<std::uint16_t, std::uint16_t>, ScaleIntToInt<std::uint32_t, std::uint16_t>},
    {ScaleFloatToInt<std::uint32_t>, ScaleBitToInt<std::uint32_t>, ScaleIntToInt<std::uint8_t, std::uint32_t>,
     ScaleIntToInt<std::uint16_t, std::uint32_t>, ScaleIntToInt<std::uint32_t, std::uint32_t>},
};

// A bound as a 64-bit integer, far beyond any pixel when the value is.
std::int64_t Whole(double value)
{
    // The clamp makes the cast to 64 bits defined for infinite or huge bounds, and 2^40 still lies
    // above every 32-bit pixel. A NaN can come from the midpoint of two opposite infinities.
    constexpr double far = 1099511627776.0;  // 2^40
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -far, far)));
}

void ChooseHardClip(ConstrainBand& band, const XieBandFormat& in, const XieBandFormat& out, int inIndex, int outIndex)
{
    // Zero levels are caught first because the unsigned subtraction would wrap to 4294967295 and
    // clip nothing.
    band.maximum = out.levels == 0 ? 0 : out.levels - 1;
    // A one-level bit input has to be written out as zeros, which is also why the pass-through
    // below leaves bits out. For the other classes, 1000 levels into 4096 pass through (999 <
    // 4095), while equal level counts still run the routine.
    band.zeros = out.levels <= 1 || (inIndex == XieClassBit && in.levels <= 1);
    band.routine = HardClipRoutines[outIndex][inIndex];
    // The same class with room for every input level: the strips go on as they are.
    if (inIndex == outIndex && inIndex != XieClassBit && in.levels - 1 < band.maximum)
        band.routine = nullptr;
}

void ChooseClipScale(ConstrainBand& band, const XieBandFormat& in, const XieBandFormat& out, int inIndex, int outIndex,
                     const XieClipScaleParameters& parameters, int n)
{
    const double low = parameters.inputLow[n];
    const double high = parameters.inputHigh[n];
    const std::uint32_t a = parameters.outputLow[n];
    const std::uint32_t b = parameters.outputHigh[n];
    band.routine = ClipScaleRoutines[outIndex][inIndex];
    band.rising = high > low;
    band.outLow = a;
    band.outHigh = b;
    band.least = std::min(a, b);
    band.most = std::max(a, b);
    band.zeros = out.levels <= 1 || (inIndex == XieClassBit && in.levels <= 1);
    // The map runs from A toward B, whichever is larger.
    const double span = static_cast<double>(b) - static_cast<double>(a);
    band.low = static_cast<float>(low);
    band.high = static_cast<float>(high);
    // Equal input bounds make this quotient infinite or NaN, but the comparisons in the routines
    // then settle every number as A or B and the map is not reached.
    band.scale = static_cast<float>(span / (high - low));
    // Taken from the scale already rounded to float, so it must follow the line above. For 10 to
    // 20 onto 0 to 100, scale is 10 and shift -100, and an input of 15 gives 50.
    band.shift = static_cast<float>(static_cast<double>(a) - low * static_cast<double>(band.scale));
    band.middle = (low + high) * 0.5;
    band.threshold = Whole((low + high) * 0.5);
    // Adding a half before truncating rounds a positive bound to the nearest pixel: 9.6 becomes
    // 10.1 and then 10.
    band.lo = Whole(low + 0.5);
    band.hi = Whole(high + 0.5);
    band.slope = span / (high - low);
    // The added half turns the floor in ScaleIntToInt into rounding to the nearest level. It needs
    // the slope set just above.
    band.origin = static_cast<double>(a) - low * band.slope + 0.5;
    // A bit input takes one of two values, found once.
    if (band.low == 0.0f && band.high == 1.0f) {
        band.bitValue[0] = a;
        band.bitValue[1] = b;
    } else if (band.low == 1.0f && band.high == 0.0f) {
        band.bitValue[0] = b;
        band.bitValue[1] = a;
    } else {
        // Bounds other than 0 and 1 send each bit through the full map, with a half added to
        // round. For 0 to 4 onto 0 to 8, a clear bit gives 0 and a set bit 2.5, cut to 2.
        for (int x = 0; x < 2; ++x) {
            const auto v = static_cast<float>(x);
            std::uint32_t value;
            if (band.rising ? v <= band.low : v >= band.low)
                value = a;
            else if (band.rising ? v >= band.high : v <= band.high)
                value = b;
            else
                value = Clamp(band, std::trunc(static_cast<double>(band.shift + band.scale * v + 0.5f)));
            band.bitValue[x] = value;
        }
    }
}

struct ConstrainState {
    ConstrainBand bands[XieMaxBands];
};

// Valid only while the element has a runtime, which CreateConstrain makes with room for this
// state.
ConstrainState* StateOf(XieElement* element)
{
    return static_cast<ConstrainState*>(element->runtime->privateArea);
}

// The resolved technique wins; without one the number is copied from the element's request bytes.
// Copying avoids reading a 16-bit value through a pointer that may not be aligned.
std::uint16_t TechniqueOf(const XieElement* element)
{
    if (element->technique != nullptr)
        return element->technique->number;
    std::uint16_t number = 0;
    std::memcpy(&number, element->protocolElement + 20, sizeof number);
    return number;
}

bool CreateConstrain(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ConstrainState), false, false);
}

bool InitConstrain(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitReceptors(flo, element, 0, 1) || !XieInitEmitter(flo, element, 0, -1))
        return false;
    ConstrainState* state = StateOf(element);
    const XieElementInput& input = element->inputs[0];
    // Anything other than CLIP-SCALE is treated as HARD-CLIP here, which relies on
    // XieSelectConstrainRuntime having refused other numbers.
    const bool clipScale = TechniqueOf(element) == ClipScale;
    const auto* parameters = static_cast<const XieClipScaleParameters*>(element->techniqueParameters);
    for (int n = 0; n < input.bandCount && n < XieMaxBands; ++n) {
        const XieBandFormat& in = input.formats[n];
        const XieBandFormat& out = element->outputFormats[n];
        const int inIndex = XieClassIndex(in.dataClass);
        const int outIndex = XieClassIndex(out.dataClass);
        // This check keeps both table indexes in range, rules out float outputs and makes the
        // dereference of the parameters below valid.
        if (inIndex < 0 || outIndex <= XieClassFloat || (clipScale && parameters == nullptr)) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        ConstrainBand& band = state->bands[n];
        // Cleared first because each chooser fills only the fields its own technique uses.
        band = ConstrainBand{};
        if (clipScale)
            ChooseClipScale(band, in, out, inIndex, outIndex, *parameters, n);
        else
            ChooseHardClip(band, in, out, inIndex, outIndex);
    }
    return true;
}

// Hands each whole input strip on to the consumers as this element's own.
bool ForwardBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out)
{
    while (!XieFloHasError(flo) && XieInputLine(flo, runtime, in) != nullptr) {
        if (!XieForwardStrip(flo, runtime, out, in->current))
            return false;
        // Moving to the strip's end and dropping the current line makes the next XieInputLine call
        // look for the following strip instead of the next line of this one.
        in->line = in->currentEnd;
        in->currentLine = nullptr;
    }
    XieReleaseInputStrips(flo, runtime, in);
    return true;
}

bool ActivateConstrain(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ConstrainState* state = StateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int n = 0; n < receptor.input->bandCount && n < XieMaxBands; ++n) {
        // Bands not marked as needed are neither read nor written.
        if ((receptor.needed & (1u << n)) == 0)
            continue;
        XieBand* in = &receptor.bands[n];
        XieBand* out = &runtime->outputs[n];
        const ConstrainBand& band = state->bands[n];
        if (band.routine == nullptr) {
            if (!ForwardBand(flo, runtime, in, out))
                return false;
            continue;
        }
        const std::uint32_t width = in->format->width;
        XieMapLines(flo, runtime, in, out, [&](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t) {
            band.routine(source, destination, band, width);
        });
    }
    return true;
}

bool ResetConstrain(XiePhotoflo*, XieElement* element)
{
    // There may be no runtime, and StateOf would then go through a null pointer.
    if (element->runtime != nullptr) {
        *StateOf(element) = ConstrainState{};
        XieResetReceptors(element);
        XieResetEmitter(element);
    }
    return true;
}

constexpr XieElementOps ConstrainOps{CreateConstrain, InitConstrain,  ActivateConstrain,
                                     nullptr,         ResetConstrain, XieDestroyElementRuntime};

}  // namespace

// The technique is checked before the callbacks are installed, so a refused element keeps the ops
// it had.
bool XieSelectConstrainRuntime(XiePhotoflo* flo, XieElement* element)
{
    const std::uint16_t technique = TechniqueOf(element);
    if (technique != ClipScale && technique != HardClip) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    element->ops = ConstrainOps;
    return true;
}
