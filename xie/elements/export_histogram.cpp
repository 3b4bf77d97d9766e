// ExportClientHistogram: counts the pixel values of a single-band image and gives the client
// the non-zero bins, {value, count} as native 32-bit pairs in increasing value, once the
// whole image has been seen.

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_histogram.h"
#include "xie/elements/export_support.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/process_domain.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Kept from set-up until reset, as the counts build up over as many activations as the image takes
// to arrive.
struct HistogramState {
    // One 32-bit count for each value, owned by the element and freed at reset.
    std::uint32_t* bins;
    // A power of two, so that binCount - 1 works as a mask.
    std::uint64_t binCount;
    XieHistogramCounter count;
    // Set just before the bins go out, so a further activation does not send them again.
    std::uint8_t sent;
};

HistogramState* StateOf(XieElement* element)
{
    return static_cast<HistogramState*>(element->runtime->privateArea);
}

// Counts a run of pixels stored as T. The byte, pair and quad counters differ only in that type.
template <typename T>
void CountValues(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t binCount, std::uint32_t start,
                 std::uint32_t pixels)
{
    // The mask keeps each value inside the bins. With 300 levels there are 512 bins, and a stray
    // value of 600 is counted in bin 600 - 512 = 88.
    const auto mask = static_cast<std::uint32_t>(binCount - 1);
    for (std::uint32_t x = start; x < start + pixels; ++x) {
        T value;
        std::memcpy(&value, line + std::size_t{x} * sizeof(T), sizeof(T));
        ++bins[static_cast<std::uint32_t>(value) & mask];
    }
}

bool CreateExportClientHistogram(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(HistogramState), true, false);
}

bool ResetExportClientHistogram(XiePhotoflo*, XieElement* element)
{
    // Reset may run on an element without a runtime or private area, and then has no bins to free.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr) {
        HistogramState* state = StateOf(element);
        state->bins = static_cast<std::uint32_t*>(XieDeallocate(state->bins));
    }
    XieResetDomainState(element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// Picks the counter by pixel class, then makes the bins, and last sets up the receptor, the
// process domain and the emitter. A failure on the way leaves the bins for reset to free.
bool InitExportClientHistogram(XiePhotoflo* flo, XieElement* element)
{
    HistogramState* state = StateOf(element);
    const XieBandFormat& format = element->inputs[0].formats[0];
    state->count = XieHistogramCounterOf(format.dataClass);
    state->sent = 0;
    // A class without a counter is refused before any memory is taken.
    if (state->count == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    // 200 levels give 256 bins, which take 1024 bytes; they start at zero because the counters
    // only add.
    state->binCount = XieHistogramBinCount(format.levels);
    state->bins = static_cast<std::uint32_t*>(
        XieAllocateZeroed(static_cast<std::int64_t>(state->binCount * sizeof(std::uint32_t))));
    if (state->bins == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    XieElementRuntime* runtime = element->runtime;
    if (!XieInitReceptor(flo, element, &runtime->receptors[0], 0, 1, 0x1, 0))
        return false;
    // Only the pixels inside the process domain are counted.
    if (!XieInitProcessDomain(flo, element, GetCard16(element->protocolElement, 16),
                              static_cast<std::int32_t>(GetCard32(element->protocolElement, 8)),
                              static_cast<std::int32_t>(GetCard32(element->protocolElement, 12))))
        return false;
    return XieInitEmitter(flo, element, 0, -1);
}

// Goes over the bins twice: first to count the non-zero ones, which gives the exact size of the
// block, then to write them. Pixels 0, 0, 3 give two pairs, {0, 2} and {3, 1}, in 16 bytes.
bool SendBins(XiePhotoflo* flo, XieElement* element, HistogramState* state)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* out = &runtime->outputs[0];
    std::uint32_t filled = 0;
    for (std::uint64_t bin = 0; bin < state->binCount; ++bin)
        filled += state->bins[bin] != 0;
    // No pixel was counted, for example because none lay inside the process domain. The output is
    // closed with no data, and a requested event still goes out with a count of 0.
    if (filled == 0) {
        XieCloseOutputBand(flo, runtime, out);
    } else {
        auto* to = reinterpret_cast<std::uint32_t*>(XieExportBlock(flo, runtime, out, filled * 8));
        if (to == nullptr)
            return false;
        for (std::uint64_t bin = 0; bin < state->binCount; ++bin) {
            if (state->bins[bin] == 0)
                continue;
            const std::uint32_t pair[2] = {static_cast<std::uint32_t>(bin), state->bins[bin]};
            std::memcpy(to, pair, sizeof pair);
            to += 2;
        }
        if (!XieFinishExportBlock(flo, runtime, out))
            return false;
    }
    const std::uint8_t notify = XieExportNotify(element);
    // The event gives the number of pairs, not of bytes.
    if (notify == 2 || notify == 3)
        XieSendExportAvailable(flo, element, 0, filled);
    return true;
}

// Adds each line at hand to the bins, and sends the bins in the activation that finds the image
// complete.
bool ActivateExportClientHistogram(XiePhotoflo* flo, XieElement* element)
{
    HistogramState* state = StateOf(element);
    XieElementRuntime* runtime = element->runtime;
    XieBand* in = &runtime->receptors[0].bands[0];
    const std::uint32_t width = in->format->width;
    for (;;) {
        const std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, true);
        if (line == nullptr)
            break;
        // The domain splits the line into runs. Only the runs inside reach the counter, as a start
        // and a length, so pixels 10 to 19 arrive as 10 and 10; the runs outside go to an empty
        // function.
        const bool counted = XieWalkDomainRuns(
            flo, runtime, in, width,
            [&](std::uint32_t x, std::uint32_t n) { state->count(line, state->bins, state->binCount, x, n); },
            [](std::uint32_t, std::uint32_t) {});
        // The walk did not finish, so in->line stays on this line.
        if (!counted)
            break;
        ++in->line;
    }
    // The strips are released before the error test, so a failed flow lets go of them too.
    XieReleaseInputStrips(flo, runtime, in);
    if (XieFloHasError(flo))
        return false;
    // The bins are complete only when the last strip has arrived and none is still held; a line
    // left waiting above keeps its strip and so puts off the sending.
    if (!in->final || in->strips.first != nullptr || state->sent)
        return true;
    state->sent = 1;
    return SendBins(flo, element, state);
}

constexpr XieElementOps ExportClientHistogramOps{CreateExportClientHistogram,   InitExportClientHistogram,
                                                 ActivateExportClientHistogram, nullptr,
                                                 ResetExportClientHistogram,    XieDestroyExport};

}  // namespace

// Counts the 1 bits and takes the 0 bits as the rest: a run of 10 pixels with 3 ones adds 7 to bin
// 0 and 3 to bin 1. No mask is needed, as a bit has no other value.
void XieCountBitHistogram(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t, std::uint32_t start,
                          std::uint32_t pixels)
{
    std::uint32_t ones = 0;
    for (std::uint32_t x = start; x < start + pixels; ++x)
        ones += XieGetBit(line, x);
    bins[0] += pixels - ones;
    bins[1] += ones;
}

void XieCountByteHistogram(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t binCount, std::uint32_t start,
                           std::uint32_t pixels)
{
    CountValues<std::uint8_t>(line, bins, binCount, start, pixels);
}

void XieCountPairHistogram(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t binCount, std::uint32_t start,
                           std::uint32_t pixels)
{
    CountValues<std::uint16_t>(line, bins, binCount, start, pixels);
}

void XieCountQuadHistogram(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t binCount, std::uint32_t start,
                           std::uint32_t pixels)
{
    CountValues<std::uint32_t>(line, bins, binCount, start, pixels);
}

// The class decides how wide a pixel is read: one bit, one byte, two bytes or four.
XieHistogramCounter XieHistogramCounterOf(std::uint8_t dataClass)
{
    switch (dataClass) {
    case XieBitClass:
        return XieCountBitHistogram;
    case XieByteClass:
        return XieCountByteHistogram;
    case XiePairClass:
        return XieCountPairHistogram;
    case XieQuadClass:
        return XieCountQuadHistogram;
    // InitExportClientHistogram turns this null into FloImplementation.
    default:
        return nullptr;
    }
}

std::uint64_t XieHistogramBinCount(std::uint32_t levels)
{
    if (levels == 0)
        return 1;
    // Doubling from 2 takes 5 levels to 8 bins. The 64-bit type matters above 2^31 levels: the
    // result is then 2^32, where a 32-bit value would wrap to 0 and the loop would not end.
    std::uint64_t bins = 2;
    while (bins < levels)
        bins <<= 1;
    return bins;
}

bool XieSelectExportClientHistogramRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportClientHistogramOps;
    return true;
}
