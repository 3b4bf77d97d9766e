/*
 * Builds, starts, stops and frees the block of receptors and output bands that an element runs on.
 * Creation links each band to its format; at a start the receptors are initialized before the
 * emitter, whose bands depend on the first receptor's bypass mask. Both go through XieInitBand,
 * which also updates the photoflo's counts of pending client input and output. A reset drops
 * strips and line pointers but keeps the block for the next start, and destruction then releases
 * the block alone.
 */
#include "xie/elements/element_runtime.h"

#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {


// Turns the format's pitch from bits into bytes, so 2048 becomes 256. Bands without a format or
// outside the canonical classes count in units of one byte.
std::uint32_t PitchOf(const XieBandFormat* format)
{
    if (format == nullptr)
        return 1;
    return format->dataClass < XieCanonicalClassLimit ? format->pitch / 8 : 1;
}

void SetUpBand(XieBand* band, int number, XieBandFormat* format, XieReceptor* receptor)
{
    band->band = static_cast<std::uint8_t>(number);
    band->format = format;
    band->receptor = receptor;
    band->isReceptor = receptor != nullptr ? 1 : 0;
    band->strips = XieStripList{};
}

// Collects the bands for which at least one consumer's format passes the test, and stops early
// once every output band is found. With 3 output bands, the full mask is 7.
std::uint8_t BandMaskOf(XieElement* element, bool (*wanted)(std::uint8_t dataClass))
{
    std::uint8_t mask = 0;
    const auto all = static_cast<std::uint8_t>((1u << element->outputBandCount) - 1);
    for (XieElementInput* input = element->consumers; input != nullptr && mask != all; input = input->nextConsumer) {
        for (int b = 0; b < input->bandCount && b < XieMaxBands; ++b) {
            if (wanted(input->formats[b].dataClass))
                mask |= static_cast<std::uint8_t>(1u << b);
        }
    }
    return mask;
}

}  // namespace

bool XieCreateElementRuntime(XiePhotoflo* flo, XieElement* element, std::int64_t privateBytes, bool allInputs,
                             bool allBands)
{
    const std::int64_t head = sizeof(XieElementRuntime);
    const std::int64_t receptors = std::int64_t{element->inputCount} * std::int64_t{sizeof(XieReceptor)};
    // Rounds up to the next multiple of 8 so that the private area is aligned: 100 becomes 104,
    // and 104 stays.
    const std::int64_t privateAt = (head + receptors + 7) / 8 * 8;
    const std::int64_t size = privateBytes > 0 ? privateAt + privateBytes : head + receptors;
    auto* block = static_cast<std::uint8_t*>(XieAllocateZeroed(size));
    if (block == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    auto* runtime = reinterpret_cast<XieElementRuntime*>(block);
    element->runtime = runtime;
    runtime->element = element;
    runtime->allInputs = allInputs ? 1 : 0;
    runtime->allBands = allBands ? 1 : 0;
    runtime->consumers = element->consumers;
    runtime->receptors = reinterpret_cast<XieReceptor*>(block + head);
    // Output and receptor bands point at the element's own formats rather than copies, so later
    // changes to those formats show through the bands.
    for (int n = 0; n < XieMaxBands; ++n)
        SetUpBand(&runtime->outputs[n], n, &element->outputFormats[n], nullptr);
    for (int i = 0; i < element->inputCount; ++i) {
        XieReceptor& receptor = runtime->receptors[i];
        receptor.input = &element->inputs[i];
        for (int n = 0; n < XieMaxBands; ++n)
            SetUpBand(&receptor.bands[n], n, &element->inputs[i].formats[n], &receptor);
    }
    if (privateBytes > 0)
        runtime->privateArea = block + privateAt;
    return true;
}

// The receptors and the private area lie inside the block and go with it. Anything they point to
// must already have been released by the resets.
bool XieDestroyElementRuntime(XiePhotoflo*, XieElement* element)
{
    element->runtime = static_cast<XieElementRuntime*>(XieDeallocate(element->runtime));
    element->ops.create = nullptr;
    element->ops.initialize = nullptr;
    element->ops.activate = nullptr;
    element->ops.reset = nullptr;
    element->ops.destroy = nullptr;
    return true;
}

// Starts every band of every input with nothing bypassed.
bool XieInitReceptors(XiePhotoflo* flo, XieElement* element, std::uint32_t lines, std::uint32_t threshold)
{
    for (int i = 0; i < element->inputCount; ++i) {
        if (!XieInitReceptor(flo, element, &element->runtime->receptors[i], lines, threshold, 0xff, 0))
            return false;
    }
    return true;
}

// Only the first input can pass bands straight through, because XieInitEmitter looks at no other
// receptor's bypass mask. Bands outside bandMask are left untouched and are not marked as needed.
bool XieInitReceptor(XiePhotoflo* flo, XieElement* element, XieReceptor* receptor, std::uint32_t lines,
                     std::uint32_t threshold, std::uint8_t bandMask, std::uint8_t bypassMask)
{
    receptor->bypass = receptor->input->index == 0 ? bypassMask : 0;
    for (int b = 0; b < receptor->input->bandCount && b < XieMaxBands; ++b) {
        if ((bandMask & (1u << b)) != 0 && !XieInitBand(flo, element, &receptor->bands[b], lines, threshold, -1))
            return false;
    }
    return true;
}

bool XieInitBand(XiePhotoflo* flo, XieElement* element, XieBand* band, std::uint32_t lines, std::uint32_t threshold,
                 int inPlace)
{
    XieElementRuntime* runtime = element->runtime;
    band->threshold = threshold;
    band->amount = 0;
    band->firstHeld = 0;
    band->currentFirst = 0;
    band->line = 0;
    band->currentEnd = 0;
    band->endHeld = 0;
    band->current = nullptr;
    band->currentLine = nullptr;
    band->final = 0;
    band->pitch = PitchOf(band->format);
    band->linePointerCount = lines;
    // Pointers from an earlier start are released first, so starting a band again does not leak
    // them.
    band->linePointers = static_cast<std::uint8_t**>(XieDeallocate(band->linePointers));
    if (lines != 0) {
        band->linePointers = static_cast<std::uint8_t**>(XieAllocateZeroed(std::int64_t{lines} * 8));
        if (band->linePointers == nullptr) {
            // The count must not promise entries that were never allocated.
            band->linePointerCount = 0;
            XieFloError(flo, 0, 0, FloAlloc);
            return false;
        }
    }
    const auto bit = static_cast<std::uint8_t>(1u << band->band);
    if (band->isReceptor) {
        XieReceptor* receptor = band->receptor;
        receptor->needed |= bit;
        receptor->active |= bit;
        band->inPlace = nullptr;
        // A replica is marked needed and active but is not counted as client input or as attached,
        // since band 0 stands for it.
        if (band->band != 0 && receptor->bands[0].replication != 0)
            return true;
        if ((element->flags & XieElementImportFromClient) != 0)
            ++flo->runtime->pendingClientInput;
        // A receptor counts as pending once, when its first band attaches, however many bands
        // follow.
        if (receptor->attached == 0)
            ++runtime->pendingReceptors;
        receptor->attached |= bit;
        // Each bit of the replication mask names a band that repeats band 0: a mask of 6 starts
        // bands 1 and 2.
        if (band->band == 0 && band->replication != 0) {
            for (int n = 1; n < XieMaxBands; ++n) {
                if ((band->replication & (1u << n)) == 0)
                    continue;
                XieBand& replica = receptor->bands[n];
                *replica.format = *band->format;
                // The copied format carries band 0's number, which has to be replaced by the
                // replica's own.
                replica.format->band = static_cast<std::uint8_t>(n);
                // This call returns at the replication check above, so the recursion goes one
                // level deep.
                if (!XieInitBand(flo, element, &replica, 0, threshold, -1))
                    return false;
            }
        }
        return true;
    }
    band->inPlace = inPlace >= 0 && inPlace < element->inputCount ? &runtime->receptors[inPlace].bands[band->band]
                                                                  : nullptr;
    runtime->emitting |= bit;
    if ((element->flags & XieElementExportToClient) != 0) {
        element->exportBandsOpen |= bit;
        ++flo->runtime->pendingClientOutput;
    }
    return true;
}

// The export masks are cleared first because XieInitBand sets a bit in exportBandsOpen for each
// band it opens. Bypassed bands are skipped and so never count as emitting.
bool XieInitEmitter(XiePhotoflo* flo, XieElement* element, std::uint32_t lines, int inPlace)
{
    element->exportBandsOpen = 0;
    element->exportBandsWithData = 0;
    const std::uint8_t bypass = element->inputCount > 0 ? element->runtime->receptors[0].bypass : 0;
    for (int n = 0; n < element->outputBandCount && n < XieMaxBands; ++n) {
        if ((bypass & (1u << n)) == 0 && !XieInitBand(flo, element, &element->runtime->outputs[n], lines, 0, inPlace))
            return false;
    }
    return true;
}

// Clears the replication mask too, so it has to be set again before the next start if band 0 is to
// be repeated.
void XieResetBand(XieBand* band)
{
    band->replication = 0;
    XieFreeStripList(&band->strips);
    band->current = nullptr;
    band->currentLine = nullptr;
    band->linePointers = static_cast<std::uint8_t**>(XieDeallocate(band->linePointers));
    band->linePointerCount = 0;
}

void XieResetReceptors(XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    if (runtime == nullptr)
        return;
    for (int i = 0; i < element->inputCount; ++i) {
        XieReceptor& receptor = runtime->receptors[i];
        for (int b = 0; b < XieMaxBands; ++b) {
            // Strips of a passed-on band sit in the element's output strips, which XieResetBand
            // does not reach. They must be freed before passOn is cleared below.
            if ((receptor.passOn & (1u << b)) != 0)
                XieFreeStripList(&element->outputStrips[b]);
            XieResetBand(&receptor.bands[b]);
        }
        receptor.passOn = 0;
        // With attached back at zero, the next start counts this receptor as pending again.
        receptor.attached = 0;
        receptor.ready = 0;
        receptor.needed = 0;
        receptor.active = 0;
        receptor.bypass = 0;
    }
}

// Covers bypassed bands as well, though XieInitEmitter did not start them.
void XieResetEmitter(XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    if (runtime == nullptr)
        return;
    runtime->emitting = 0;
    for (int n = 0; n < element->outputBandCount && n < XieMaxBands; ++n)
        XieResetBand(&runtime->outputs[n]);
}

// Class 0 is left out along with the classes at or above the canonical limit.
std::uint8_t XieCanonicalBandMask(XiePhotoflo*, XieElement* element)
{
    return BandMaskOf(element,
                      [](std::uint8_t dataClass) { return dataClass != 0 && dataClass < XieCanonicalClassLimit; });
}

std::uint8_t XieStreamBandMask(XiePhotoflo*, XieElement* element)
{
    return BandMaskOf(element, [](std::uint8_t dataClass) { return dataClass == XieStreamClass; });
}
