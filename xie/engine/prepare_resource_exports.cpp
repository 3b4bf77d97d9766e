// Preparation and completion of the exports into a LUT or an ROI: the prepare takes a
// reference on the resource, the finish moves the collected strips in when the photoflo ended
// well and drops the reference either way.

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "server/resource.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/held_resources.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

XieRecordParameters* Held(const XieElement* element)
{
    return static_cast<XieRecordParameters*>(element->parsedParameters);
}

// The source's bands arrive and leave as they are.
const XieElementInput& TakeSourceFormats(XieElement* element)
{
    const XieElementInput& input = XieTakeSourceBands(element);
    XieOutputsAsInput(element, input);
    return input;
}

// The record, forgotten by the element before the reference goes.
template <typename Record>
Record* Release(XieElement* element)
{
    auto* record = static_cast<Record*>(Held(element)->record);
    Held(element)->record = nullptr;
    return record;
}

void FreeOutputStrips(XieElement* element)
{
    for (XieStripList& list : element->outputStrips)
        XieFreeStripList(&list);
}

// Every band's strips adopted, or none: on failure the adopted ones are freed.
bool AdoptAll(XieElement* element, int bands, XieStripList* adopted)
{
    for (int band = 0; band < bands; ++band) {
        if (!XieAdoptStrips(&element->outputStrips[band], &adopted[band])) {
            for (int each = 0; each < bands; ++each)
                XieFreeStripList(&adopted[each]);
            return false;
        }
    }
    return true;
}

XieStrip* StripHolding(const XieStripList& list, std::uint64_t at)
{
    for (XieStrip* strip = list.first; strip != nullptr; strip = strip->next) {
        if (at >= strip->firstLine && at < XieStripEnd(strip))
            return strip;
    }
    return nullptr;
}

// The strip with a buffer of its own in place of one whose data another photoflo still reads:
// what that photoflo imported must not change under it. Null when memory runs out.
XieStrip* MakePrivate(XieStripList* list, XieStrip* strip)
{
    if (strip->referenceCount == 1 && strip->parent == nullptr && !strip->clientOwned)
        return strip;
    XieStrip* copy = XieAllocStrip(nullptr, nullptr, strip->firstLine, static_cast<std::uint32_t>(strip->count),
                                   strip->bufferSize, true);
    if (copy == nullptr)
        return nullptr;
    copy->canonical = strip->canonical;
    copy->final = strip->final;
    // The bytes held, which lie inside the buffer however the strip came to share it.
    const std::int32_t held = std::min(std::max(strip->count, 0), strip->bufferSize);
    if (strip->data != nullptr && held > 0)
        std::memcpy(copy->data, strip->data, static_cast<std::size_t>(held));
    copy->previous = strip->previous;
    copy->next = strip->next;
    if (strip->previous != nullptr)
        strip->previous->next = copy;
    else
        list->first = copy;
    if (strip->next != nullptr)
        strip->next->previous = copy;
    else
        list->last = copy;
    copy->listed = 1;
    strip->next = nullptr;
    strip->previous = nullptr;
    strip->listed = 0;
    XieFreeStrip(nullptr, strip);
    return copy;
}

// The element's entries of one band written over the LUT's from entry `start`: byte ranges of
// the element's strips into those of the LUT's, within what the LUT holds. False when memory
// runs out.
bool MergeBand(XieLUT* lut, int band, const XieStripList& entries, std::uint32_t start)
{
    XieStripList* list = &lut->strips[band];
    const std::uint64_t origin = std::uint64_t{start} * XieLutDataUnit(lut->levels[band]);
    for (const XieStrip* from = entries.first; from != nullptr; from = from->next) {
        const auto count = static_cast<std::uint64_t>(std::max(from->count, 0));
        std::uint64_t done = 0;
        while (done < count && from->data != nullptr) {
            const std::uint64_t at = origin + from->firstLine + done;
            XieStrip* into = StripHolding(*list, at);
            if (into == nullptr)
                break;
            into = MakePrivate(list, into);
            if (into == nullptr)
                return false;
            const std::uint64_t take = std::min(XieStripEnd(into) - at, count - done);
            std::memcpy(into->data + (at - into->firstLine), from->data + done, static_cast<std::size_t>(take));
            done += take;
        }
    }
    return true;
}

bool FillLUT(XieLUT* lut, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    if (e[6] != 0) {
        for (int band = 0; band < lut->bandCount && band < element->outputBandCount; ++band) {
            if (!MergeBand(lut, band, element->outputStrips[band], GetCard32(e, 12 + 4 * band)))
                return false;
        }
        return true;
    }
    XieStripList adopted[XieMaxBands] = {};
    const int bands = std::min<int>(element->outputBandCount, XieMaxBands);
    if (!AdoptAll(element, bands, adopted))
        return false;
    for (XieStripList& list : lut->strips)
        XieFreeStripList(&list);
    lut->bandCount = static_cast<std::uint8_t>(bands);
    for (int band = 0; band < XieMaxBands; ++band) {
        const bool present = band < bands;
        lut->width[band] = present ? element->outputFormats[band].width : 0;
        lut->length[band] = present ? element->outputFormats[band].height : 0;
        lut->levels[band] = present ? element->outputFormats[band].levels : 0;
        lut->strips[band] = adopted[band];
    }
    return true;
}

}  // namespace

bool XiePrepareExportLUT(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    auto* lut =
        XieHoldResource<XieLUT>(flo, element, &Held(element)->record, GetCard32(e, 8), XieLUTResourceType, FloLUT);
    if (lut == nullptr)
        return false;
    const bool merge = e[6] != 0;
    if (!merge) {
        for (int band = 0; band < XieMaxBands; ++band) {
            const std::uint32_t start = GetCard32(e, 12 + 4 * band);
            if (start != 0) {
                XieFloValueError(flo, element, start);
                return false;
            }
        }
    }
    const XieElementInput& source = TakeSourceFormats(element);
    if (source.bandCount == 0)
        return XieWrongSource(flo, element);
    for (int band = 0; band < source.bandCount; ++band) {
        const XieBandFormat& format = source.formats[band];
        if (format.dataClass != XieLutClass)
            return XieWrongSource(flo, element);
        if (!merge)
            continue;
        // In 64 bits: a start near 2^32 must not wrap past the check.
        const std::uint64_t end = std::uint64_t{GetCard32(e, 12 + 4 * band)} + format.height;
        if (band >= lut->bandCount || lut->levels[band] != format.levels || end > lut->length[band]) {
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
    }
    return true;
}

bool XiePrepareExportROI(XiePhotoflo* flo, XieElement* element)
{
    if (XieHoldResource<XieROI>(flo, element, &Held(element)->record, GetCard32(element->protocolElement, 8),
                                XieROIResourceType, FloROI) == nullptr)
        return false;
    const XieElementInput& source = TakeSourceFormats(element);
    if (source.bandCount != 1 || source.formats[0].dataClass != XieRunClass)
        return XieWrongSource(flo, element);
    return true;
}

bool XieFinishExportLUT(XiePhotoflo* flo, XieElement* element, bool ok)
{
    auto* lut = Release<XieLUT>(element);
    bool filled = true;
    if (lut != nullptr && ok && lut->referenceCount > 1 && !FillLUT(lut, element)) {
        XieFloElementError(flo, element, FloAlloc);
        filled = false;
    }
    FreeOutputStrips(element);
    if (lut != nullptr)
        XieDeleteLUT(lut, 0);
    return filled;
}

bool XieFinishExportROI(XiePhotoflo* flo, XieElement* element, bool ok)
{
    auto* roi = Release<XieROI>(element);
    bool filled = true;
    if (roi != nullptr && ok && roi->referenceCount > 1) {
        XieStripList adopted = {};
        if (XieAdoptStrips(&element->outputStrips[0], &adopted)) {
            XieFreeStripList(&roi->strips);
            roi->strips = adopted;
        } else {
            XieFloElementError(flo, element, FloAlloc);
            filled = false;
        }
    }
    FreeOutputStrips(element);
    if (roi != nullptr)
        XieDeleteROI(roi, 0);
    return filled;
}
