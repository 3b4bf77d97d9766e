// Convolve: each selected pixel becomes the weighted sum of its k x k neighbourhood. Neighbours
// above and below the image read a line of the band's constant at the class's precision, those
// left or right of it the constant itself. A process domain restricts the pixels computed;
// the others keep their source values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace {

// Computes weighted sums over a k x k neighbourhood, band by band and line by line. InitConvolve
// prepares each selected band: a routine for its pixel class, a line filled with the constant, and
// precomputed sums for columns beyond the sides. On activation, ConvolveBandLines lets
// FillNeighbourhood set k line pointers, then computes the pixels inside the domain and copies the
// rest from the centre line. A band's nextLine carries its progress from one activation to the
// next, and the input keeps the lines that the next neighbourhood needs. Reset frees the band
// buffers before the runtime is destroyed.
constexpr std::uint16_t ConstantEdges = 2;

struct ConvolveBand;
// Computes pixels x .. x + n - 1 of the output line from the k line pointers.
using ConvolveRoutine = void (*)(const ConvolveBand& band, const std::uint8_t* const* lines, std::uint8_t* out,
                                 std::uint32_t x, std::uint32_t n);

// One per processed band, set up by InitBand. Only nextLine changes while the photoflo runs, which
// lets the pixel routines take the band as const.
struct ConvolveBand {
    ConvolveRoutine routine;
    std::uint8_t* constantLine;  // the constant at the class's precision, a whole line
    double* edgeSums;  // per kernel column c: the constant times the column's weights
    const float* kernel;  // k x k, row by row
    std::uint32_t k;
    // k / 2, the row and column of the kernel that lie over the pixel being computed.
    std::uint32_t half;
    std::uint32_t width;
    std::uint32_t height;
    float top;  // levels - 1; integer classes are clamped to 0 .. top
    bool constantIsZero;
    std::uint32_t nextLine;  // the output line to compute next
};

struct ConvolveState {
    ConvolveBand bands[XieMaxBands];
    // The bands that are convolved; InitConvolve registers the others with the receptor as
    // bypassed.
    std::uint8_t mask;
};

ConvolveState* StateOf(XieElement* element)
{
    return static_cast<ConvolveState*>(element->runtime->privateArea);
}

template <typename Pixel>
Pixel Store(const ConvolveBand& band, double sum)
{
    const auto value = static_cast<float>(sum);
    if constexpr (std::is_same_v<Pixel, float>) {
        return value;
    } else {
        if (!(value >= 0.0f))  // NaN too
            return 0;
        if (value > band.top)
            return static_cast<Pixel>(band.top);
        return static_cast<Pixel>(value);
    }
}

// The neighbourhood of pixel x within the line, columns outside it taking the edge sums.
template <typename Pixel>
double EdgeSum(const ConvolveBand& band, const std::uint8_t* const* lines, std::uint32_t x)
{
    double sum = 0;
    // Signed 64-bit, so that positions left of the line come out negative instead of wrapping. For
    // x = 1 and k = 5 it is -1: column 0 takes its edge sum, and columns 1 to 4 read pixels 0 to
    // 3.
    const std::int64_t left = std::int64_t{x} - band.half;
    for (std::uint32_t c = 0; c < band.k; ++c) {
        const std::int64_t at = left + c;
        if (at < 0 || at >= band.width) {
            if (!band.constantIsZero)
                sum += band.edgeSums[c];
            continue;
        }
        // Rows above or below the image need no test here, as their pointers already lead to the
        // constant line.
        for (std::uint32_t j = 0; j < band.k; ++j)
            sum += static_cast<double>(band.kernel[j * band.k + c]) *
                   static_cast<double>(XieLoadPixel<Pixel>(lines[j], static_cast<std::uint32_t>(at)));
    }
    return sum;
}

template <typename Pixel>
void ConvolvePixels(const ConvolveBand& band, const std::uint8_t* const* lines, std::uint8_t* out, std::uint32_t x,
                    std::uint32_t n)
{
    const std::uint32_t end = x + n;
    const std::uint32_t k = band.k;
    // The middle zone: the whole neighbourhood lies within the line.
    const std::uint32_t middleFrom = std::min(band.half, band.width);
    // A width of 10 with k = 5 gives a middle zone of 2 up to but not including 8. A width of 3
    // gives 2 to 2, an empty zone, so the whole line goes through EdgeSum. The width test keeps
    // the unsigned subtraction from wrapping.
    const std::uint32_t middleTo = band.width > band.half ? std::max(band.width - band.half, middleFrom) : middleFrom;
    for (std::uint32_t at = x; at < end; ++at) {
        double sum;
        if (at >= middleFrom && at < middleTo) {
            // The same sum as EdgeSum without the test per column; the middle zone ensures that
            // left + c stays within the line.
            sum = 0;
            const std::uint32_t left = at - band.half;
            for (std::uint32_t j = 0; j < k; ++j) {
                const float* weights = band.kernel + j * k;
                const std::uint8_t* line = lines[j];
                for (std::uint32_t c = 0; c < k; ++c)
                    sum += static_cast<double>(weights[c]) * static_cast<double>(XieLoadPixel<Pixel>(line, left + c));
            }
        } else {
            sum = EdgeSum<Pixel>(band, lines, at);
        }
        XieStorePixel<Pixel>(out, at, Store<Pixel>(band, sum));
    }
}

template <typename Pixel>
void FillConstant(std::uint8_t* line, std::uint32_t width, Pixel value)
{
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<Pixel>(line, x, value);
}

// The constant as a pixel of an integer class: truncated toward zero, held within the levels.
std::uint32_t ConstantPixel(float constant, std::uint32_t levels)
{
    // With 256 levels, 12.9 gives 12, 300 gives 255 and -0.5 gives 0. With no levels at all the
    // top is 0, not a wrapped levels - 1.
    const double top = levels == 0 ? 0 : static_cast<double>(levels - 1);
    const double whole = std::trunc(static_cast<double>(constant));
    // Written as a negation so that NaN ends up here as well and does not reach the cast.
    if (!(whole > 0))
        return 0;
    return static_cast<std::uint32_t>(std::min(whole, top));
}

bool CreateConvolve(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ConvolveState), true, false);
}

bool InitBand(XiePhotoflo* flo, XieElement* element, ConvolveBand& band, const XieBandFormat& format, float constant,
              std::uint32_t k)
{
    const auto* parsed = static_cast<const XieConvolveParameters*>(element->parsedParameters);
    band.kernel = parsed->kernel;
    band.k = k;
    band.half = k / 2;
    band.width = format.width;
    band.height = format.height;
    band.nextLine = 0;
    band.constantIsZero = constant == 0.0f;
    band.top = format.levels == 0 ? 0.0f : static_cast<float>(format.levels - 1);
    const std::uint32_t pitch = format.pitch / 8;
    // At least 4 bytes, so that even a band with a pitch of 0 gets a real buffer.
    band.constantLine = static_cast<std::uint8_t*>(XieAllocateZeroed(std::max<std::uint32_t>(pitch, 4)));
    band.edgeSums = static_cast<double*>(XieAllocateZeroed(std::int64_t{k} * std::int64_t{sizeof(double)}));
    // Whichever buffer was obtained stays in the band, where ResetConvolve finds and frees it.
    if (band.constantLine == nullptr || band.edgeSums == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // A column outside the line holds the constant in all k rows, so its share can be worked out
    // once. Weights 1, 2, 1 with a constant of 10 give 40, and EdgeSum then adds one number in
    // place of k products.
    for (std::uint32_t c = 0; c < k; ++c) {
        double column = 0;
        for (std::uint32_t j = 0; j < k; ++j)
            column += static_cast<double>(band.kernel[j * k + c]);
        band.edgeSums[c] = static_cast<double>(constant) * column;
    }
    // The routine and the constant line have to be of the same pixel type, since the routine reads
    // that line like a source line. Classes not listed, such as bit, are refused.
    switch (XieClassIndex(format.dataClass)) {
    case XieClassFloat:
        band.routine = ConvolvePixels<float>;
        FillConstant<float>(band.constantLine, band.width, constant);
        break;
    case XieClassByte:
        band.routine = ConvolvePixels<std::uint8_t>;
        FillConstant(band.constantLine, band.width, static_cast<std::uint8_t>(ConstantPixel(constant, format.levels)));
        break;
    case XieClassPair:
        band.routine = ConvolvePixels<std::uint16_t>;
        FillConstant(band.constantLine, band.width,
                     static_cast<std::uint16_t>(ConstantPixel(constant, format.levels)));
        break;
    case XieClassQuad:
        band.routine = ConvolvePixels<std::uint32_t>;
        FillConstant(band.constantLine, band.width, ConstantPixel(constant, format.levels));
        break;
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    return true;
}

bool InitConvolve(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ConvolveState* state = StateOf(element);
    const std::uint8_t* e = element->protocolElement;
    const std::uint16_t domainTag = XieField16(element, 16);
    const std::uint32_t k = e[19];
    const XieElementInput& source = element->inputs[0];
    const auto all = static_cast<std::uint8_t>((1u << source.bandCount) - 1);
    // Mask bits for bands that the source does not have are dropped. With 3 bands and a request
    // mask of 5, bands 0 and 2 are convolved and band 1 is bypassed.
    state->mask = static_cast<std::uint8_t>(e[18] & all);
    const auto bypass = static_cast<std::uint8_t>(all & ~state->mask);
    // The receptor is set up for k lines because a full neighbourhood points at up to that many at
    // once.
    if (!XieInitReceptor(flo, element, &runtime->receptors[0], k, 1, state->mask, bypass))
        return false;
    // The domain is the last input, and its single band is replicated for the bands being
    // convolved.
    if (domainTag != 0)
        runtime->receptors[element->inputCount - 1].bands[0].replication = state->mask;
    if (!XieInitPointwiseDomain(flo, element, domainTag, static_cast<std::int32_t>(XieField32(element, 8)),
                                static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    if (!XieInitEmitter(flo, element, 0, -1))
        return false;
    const auto* constants = static_cast<const XieConvolveConstantParameters*>(element->techniqueParameters);
    for (int b = 0; b < source.bandCount; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        // Without technique parameters the constant is 0 for every processed band.
        if (!InitBand(flo, element, state->bands[b], source.formats[b],
                      constants != nullptr ? constants->constants[b] : 0, k))
            return false;
        // The first output line needs the source lines up to k/2 below it.
        XieBand& in = runtime->receptors[0].bands[b];
        // For a height of 100 and k = 5 this is min(2, 99) + 1 = 3 lines; for a height of 1 it is
        // 1. The inner max keeps a height of 0 from wrapping.
        in.threshold = std::min(state->bands[b].half, std::max<std::uint32_t>(state->bands[b].height, 1) - 1) + 1;
    }
    return !XieFloHasError(flo);
}

// Points the band's k line pointers at the neighbourhood of output line y: the constant line
// for rows outside the image, the source lines for the others. False while those have not all
// arrived.
bool FillNeighbourhood(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, ConvolveBand& band, std::uint32_t y)
{
    // Negative near the top of the image, hence the signed type. The caller ensures that y is
    // below the height, so height - 1 cannot wrap here.
    const std::int64_t top = std::int64_t{y} - band.half;
    const std::uint32_t first = static_cast<std::uint32_t>(std::max<std::int64_t>(top, 0));
    const std::uint32_t last = std::min(y + band.half, band.height - 1);
    // endHeld lies one past the last line held, so a last line equal to it has not arrived yet.
    if (last >= in->endHeld)
        return false;
    // All k pointers are reset for each output line, because those left from the line before would
    // show through in rows outside the image.
    for (std::uint32_t j = 0; j < band.k; ++j)
        in->linePointers[j] = band.constantLine;
    const auto index = static_cast<std::uint32_t>(std::int64_t{first} - top);
    return XieFillLinePointers(flo, runtime, in, index, first, last - first + 1, false);
}

void ConvolveBandLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, ConvolveBand& band)
{
    while (!XieFloHasError(flo) && band.nextLine < band.height) {
        const std::uint32_t y = band.nextLine;
        if (!FillNeighbourhood(flo, runtime, in, band, y))
            break;
        out->line = y;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        const std::uint8_t* const* lines = in->linePointers;
        // Row half of the neighbourhood is source line y itself, which lies inside the image, so
        // this is never the constant line.
        const std::uint8_t* centre = lines[band.half];
        const std::uint32_t bytes = (out->format->stride + 7) / 8;
        // The first function computes the runs inside the domain; the second copies the source
        // pixels of the runs outside it.
        const bool walked = XieWalkDomainRuns(
            flo, runtime, out, band.width,
            [&](std::uint32_t x, std::uint32_t n) { band.routine(band, lines, to, x, n); },
            [&](std::uint32_t x, std::uint32_t n) {
                std::memcpy(to + std::uint64_t{x} * bytes, centre + std::uint64_t{x} * bytes,
                            std::uint64_t{n} * bytes);
            });
        // nextLine has not moved yet, so a line whose walk broke off is done again from its start.
        if (!walked)
            break;
        band.nextLine = y + 1;
    }
    // Lines above the next neighbourhood go; the band is ready again once the next one is here.
    const std::uint32_t y = band.nextLine;
    // All lines are done, so the input position moves past everything held and no neighbourhood is
    // waited for any more.
    if (y >= band.height) {
        in->line = std::max(in->endHeld, in->firstHeld);
        in->threshold = 1;
    } else {
        in->line = y > band.half ? y - band.half : 0;
        in->threshold = std::min(y + band.half, band.height - 1) + 1 - in->line;
    }
    // The cached pointer belonged to the old position, and in->line has just been changed.
    in->currentLine = nullptr;
    out->line = band.nextLine;
    XieFinishBandPass(flo, runtime, in, out);
}

bool ActivateConvolve(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ConvolveState* state = StateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int b = 0; b < receptor.input->bandCount; ++b) {
        // Skips bands that are not convolved and those the receptor does not need.
        if (!XieInMask(state->mask, b) || (receptor.needed & (1u << b)) == 0)
            continue;
        ConvolveBandLines(flo, runtime, &receptor.bands[b], &runtime->outputs[b], state->bands[b]);
    }
    return !XieFloHasError(flo);
}

bool ResetConvolve(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr)
        return true;
    ConvolveState* state = StateOf(element);
    // Goes over all XieMaxBands entries, including those that InitBand did not set up.
    for (ConvolveBand& band : state->bands) {
        XieDeallocate(band.constantLine);
        XieDeallocate(band.edgeSums);
        // Empties the band, so a second Reset does not free the same buffers again and nextLine is
        // back at 0.
        band = ConvolveBand{};
    }
    XieResetPointwiseDomain(element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// Releases only the runtime. The buffers hanging from the bands are freed in ResetConvolve, which
// has to run first.
bool DestroyConvolve(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps ConvolveOps{CreateConvolve, InitConvolve,  ActivateConvolve,
                                    nullptr,        ResetConvolve, DestroyConvolve};

}  // namespace

bool XieSelectConvolveRuntime(XiePhotoflo* flo, XieElement* element)
{
    // The number of the technique already chosen for the element takes precedence; the request's
    // own field is read only when there is none.
    const std::uint16_t technique = element->technique != nullptr ? element->technique->number
                                                                  : XieField16(element, 20);
    if (technique != ConstantEdges) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    element->ops = ConvolveOps;
    return true;
}
