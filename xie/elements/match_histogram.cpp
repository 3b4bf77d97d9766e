// MatchHistogram: the pixels of a one-band image remapped so that its histogram approaches a
// flat, Gaussian or hyperbolic shape. The whole image is held: a first pass counts the
// histogram (inside the process domain), the mapping follows, and a second pass writes every
// line; pixels outside the domain keep their values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "xie/elements/element_runtime.h"
#include "xie/elements/match_histogram_mapping.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace {

// Activation is a resumable machine of three phases whose state lives in the element's private
// area, so each call picks up where the last one ran out of input or output. One table carries the
// result from phase to phase: Counting fills it with the histogram, Mapping overwrites it in place
// with target levels, and Writing looks pixels up in it. The phases therefore run once each and in
// this order. Init must have allocated the table before the first activation, and Reset frees it
// and clears the state.
enum class Phase : std::uint8_t { Counting = 1, Mapping = 2, Writing = 3 };

using CountRoutine = void (*)(const std::uint8_t* line, std::uint32_t x, std::uint32_t n, std::uint32_t* counts,
                              std::uint64_t mask);
using MapRoutine = void (*)(std::uint8_t* line, std::uint32_t x, std::uint32_t n, const std::uint32_t* map,
                            std::uint64_t mask);

struct MatchState {
    Phase phase;
    // A power of two lets `size - 1` serve as an index mask: with 256 entries, a 16-bit pixel of
    // 300 lands on entry 44.
    std::uint64_t size;  // of the table: a power of two at least the levels
    std::uint32_t* table;  // the histogram, then the mapping
    CountRoutine count;
    MapRoutine map;
    // Doubles as the next line to count, so an activation that runs out of input resumes without
    // counting earlier lines twice.
    std::uint32_t counted;  // lines of the counting pass
    std::uint32_t nextLine;  // of the writing pass
};

// Valid only after CreateMatchHistogram, which sizes the private area for a MatchState.
MatchState* StateOf(XieElement* element)
{
    return static_cast<MatchState*>(element->runtime->privateArea);
}

// The mask keeps every index inside the table, even for a pixel value at or above the band's
// levels.
template <typename Pixel>
void CountPixels(const std::uint8_t* line, std::uint32_t x, std::uint32_t n, std::uint32_t* counts, std::uint64_t mask)
{
    for (std::uint32_t i = x; i < x + n; ++i)
        ++counts[XieLoadPixel<Pixel>(line, i) & mask];
}

// Works in place: each pixel is read before its own slot is overwritten. Values from the level
// count up to the table size come out as 0, because the mapping zeroes those entries.
template <typename Pixel>
void MapPixels(std::uint8_t* line, std::uint32_t x, std::uint32_t n, const std::uint32_t* map, std::uint64_t mask)
{
    for (std::uint32_t i = x; i < x + n; ++i)
        XieStorePixel<Pixel>(line, i, static_cast<Pixel>(map[XieLoadPixel<Pixel>(line, i) & mask]));
}

// The resolved technique decides; without one, the number is read from the element's protocol
// data.
std::uint16_t TechniqueOf(const XieElement* element)
{
    return element->technique != nullptr ? element->technique->number : XieField16(element, 20);
}

bool CreateMatchHistogram(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(MatchState), true, false);
}

// Clears the state without freeing a table, so a table from an earlier run must already have gone
// through ResetMatchHistogram.
bool InitMatchHistogram(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    MatchState* state = StateOf(element);
    *state = MatchState{};
    state->phase = Phase::Counting;
    const XieBandFormat& format = element->inputs[0].formats[0];
    // Only the integer classes can index a table; bit and float bands end in the default case as
    // an implementation error.
    switch (XieClassIndex(format.dataClass)) {
    case XieClassByte:
        state->count = CountPixels<std::uint8_t>;
        state->map = MapPixels<std::uint8_t>;
        break;
    case XieClassPair:
        state->count = CountPixels<std::uint16_t>;
        state->map = MapPixels<std::uint16_t>;
        break;
    case XieClassQuad:
        state->count = CountPixels<std::uint32_t>;
        state->map = MapPixels<std::uint32_t>;
        break;
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    state->size = XieTableSize(format.levels);
    // Zeroed because counting only increments. An entry takes 4 bytes, so 256 entries take 1024.
    // If a later step of Init fails, the table stays in the state for Reset to free.
    state->table = static_cast<std::uint32_t*>(XieAllocateZeroed(static_cast<std::int64_t>(state->size) * 4));
    if (state->table == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    const std::uint16_t domainTag = XieField16(element, 16);
    if (!XieInitReceptor(flo, element, &runtime->receptors[0], 0, 1, 1, 0) ||
        !XieInitPointwiseDomain(flo, element, domainTag, static_cast<std::int32_t>(XieField32(element, 8)),
                                static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    return XieInitEmitter(flo, element, 0, 0) && !XieFloHasError(flo);
}

// Counts the lines at hand, holding them all; false while more are to come.
bool CountLines(XiePhotoflo* flo, XieElementRuntime* runtime, MatchState* state)
{
    XieBand* in = &runtime->receptors[0].bands[0];
    XieBand* out = &runtime->outputs[0];
    const std::uint32_t width = in->format->width;
    const std::uint32_t height = in->format->height;
    const std::uint64_t mask = state->size - 1;
    while (state->counted < height && !XieFloHasError(flo)) {
        in->line = state->counted;
        const std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        // The domain walk receives the output band rather than a line number, so its line is set
        // here although this pass writes no output.
        out->line = state->counted;
        const bool walked = XieWalkDomainRuns(
            flo, runtime, out, width,
            [&](std::uint32_t x, std::uint32_t n) { state->count(line, x, n, state->table, mask); },
            [](std::uint32_t, std::uint32_t) {}, false);
        if (!walked)
            break;
        ++state->counted;
    }
    // Nothing is let go before the writing pass: the band stays at its first line, ready again
    // once it holds one more line than was counted.
    in->line = in->firstHeld;
    in->currentLine = nullptr;
    if (state->counted >= height)
        return true;
    // With the first held line at 0 and 10 lines counted, the threshold becomes 11; a lower one
    // would be met by lines already counted.
    in->threshold = state->counted + 1 - in->firstHeld;
    XieReleaseInputStrips(flo, runtime, in);
    return false;
}

// Turns the histogram into the mapping within the same table. A Gaussian or hyperbolic technique
// without parameters falls through to the last branch and is reported as an implementation error.
bool MapTable(XiePhotoflo* flo, XieElement* element, MatchState* state)
{
    const std::uint32_t levels = element->inputs[0].formats[0].levels;
    XieHistogramShape shape{};
    shape.technique = TechniqueOf(element);
    if (shape.technique == XieHistogramGaussian && element->techniqueParameters != nullptr) {
        const auto* p = static_cast<const XieHistogramGaussianParameters*>(element->techniqueParameters);
        shape.mean = p->mean;
        shape.sigma = p->sigma;
    } else if (shape.technique == XieHistogramHyperbolic && element->techniqueParameters != nullptr) {
        const auto* p = static_cast<const XieHistogramHyperbolicParameters*>(element->techniqueParameters);
        shape.constant = p->constant;
        shape.decreasing = p->shape != 0;
    } else if (shape.technique != XieHistogramFlat) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    // For a flat shape with 4 levels and counts 2, 2, 0, 0, the source cumulative is 0.5, 1, 1, 1
    // against targets 0.25, 0.5, 0.75, 1, so the table becomes 1, 3, 3, 3.
    switch (XieMatchHistogramMapping(shape, levels, state->table, state->size)) {
    case XieMappingResult::Done:
        return true;
    case XieMappingResult::NoMemory:
        XieFloElementError(flo, element, FloAlloc);
        return false;
    // The remaining result also covers a level count of zero or one larger than the table.
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
}

void WriteLines(XiePhotoflo* flo, XieElementRuntime* runtime, MatchState* state)
{
    XieBand* in = &runtime->receptors[0].bands[0];
    XieBand* out = &runtime->outputs[0];
    const std::uint32_t width = in->format->width;
    const std::uint32_t height = in->format->height;
    const std::uint64_t mask = state->size - 1;
    while (state->nextLine < height && !XieFloHasError(flo)) {
        in->line = state->nextLine;
        const std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        out->line = state->nextLine;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        // Source and output may be the same memory, in which case no copy is needed. Otherwise the
        // whole line is copied first, so that pixels outside the domain are already right and the
        // mapping can work in place. The smaller pitch bounds the copy on both sides.
        if (to != line)
            std::memcpy(to, line, std::min(in->pitch, out->pitch));
        const bool walked = XieWalkDomainRuns(
            flo, runtime, out, width,
            [&](std::uint32_t x, std::uint32_t n) { state->map(to, x, n, state->table, mask); },
            [](std::uint32_t, std::uint32_t) {});
        if (!walked)
            break;
        ++state->nextLine;
    }
    // Both bands must stand at the first unwritten line before the pass is finished, since that
    // position separates the strips that are done from those still needed.
    in->line = state->nextLine;
    // Replaces the growing threshold of the counting pass: from here a single line is enough to go
    // on.
    in->threshold = 1;
    in->currentLine = nullptr;
    out->line = state->nextLine;
    XieFinishBandPass(flo, runtime, in, out);
}

// Once the last line is counted, mapping and writing follow in the same call.
bool ActivateMatchHistogram(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    MatchState* state = StateOf(element);
    if (state->phase == Phase::Counting) {
        // Running out of input is not a failure: the result is false only if the photoflo has an
        // error.
        if (!CountLines(flo, runtime, state))
            return !XieFloHasError(flo);
        state->phase = Phase::Mapping;
    }
    if (state->phase == Phase::Mapping) {
        if (!MapTable(flo, element, state))
            return false;
        // Advanced only after the mapping succeeded; a second run would take the mapped levels for
        // pixel counts.
        state->phase = Phase::Writing;
        state->nextLine = 0;
    }
    WriteLines(flo, runtime, state);
    return !XieFloHasError(flo);
}

// The table is freed before the state is cleared, as clearing drops the only pointer to it.
// Without a runtime there is no state to reach.
bool ResetMatchHistogram(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr)
        return true;
    MatchState* state = StateOf(element);
    XieDeallocate(state->table);
    *state = MatchState{};
    XieResetPointwiseDomain(element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// The table is released by ResetMatchHistogram, not in this body.
bool DestroyMatchHistogram(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

// The entries are positional and must follow the member order of XieElementOps.
constexpr XieElementOps MatchHistogramOps{CreateMatchHistogram, InitMatchHistogram,   ActivateMatchHistogram, nullptr,
                                          ResetMatchHistogram,  DestroyMatchHistogram};

}  // namespace

// Only installs the operations; the runtime and its state come with CreateMatchHistogram.
bool XieSelectMatchHistogramRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = MatchHistogramOps;
    return true;
}
