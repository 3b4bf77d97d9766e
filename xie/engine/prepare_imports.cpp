// Preparation of the import elements: the format of what arrives on the single input, from the
// client, a resource or a drawable, and of the bands the element emits; the resource imports
// take a reference that their finish drops.

#include <cstring>

#include "server/drawable.h"
#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/window.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/held_resources.h"
#include "xie/engine/resources.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// The cast is unchecked, so this is only for elements whose parsed parameters are an
// XieRecordParameters. The result can be null, which DropHeld and XieImportedPhotomap test for.
XieRecordParameters* Held(const XieElement* element)
{
    return static_cast<XieRecordParameters*>(element->parsedParameters);
}

// Both ends are inclusive.
bool LevelsWithin(std::uint32_t levels, std::uint32_t lowest, std::uint32_t highest)
{
    return levels >= lowest && levels <= highest;
}

// Output depths from the levels; a refusal that recorded nothing of its own is `code`.
bool SetDepthsOr(XiePhotoflo* flo, XieElement* element, std::uint8_t code)
{
    if (XieSetOutputDepths(element, flo))
        return true;
    if (!XieFloHasError(flo))
        XieFloElementError(flo, element, code);
    return false;
}

// A LUT band: entries of one byte each as the engine holds them.
XieBandFormat LutFormat(int band, std::uint32_t width, std::uint32_t length, std::uint32_t levels)
{
    XieBandFormat format{};
    format.dataClass = XieLutClass;
    format.band = static_cast<std::uint8_t>(band);
    format.depth = 8;
    format.width = width;
    format.height = length;
    format.levels = levels;
    format.stride = 8;
    // The pitch spans the whole table in bits: 256 entries give 2048. The product is formed in 64
    // bits and then cut to the 32 bits of the field.
    format.pitch = static_cast<std::uint32_t>(std::uint64_t{length} * 8);
    return format;
}

// Only the class is set; sizes, levels and pitch stay zero.
XieBandFormat RunFormat()
{
    XieBandFormat format{};
    format.dataClass = XieRunClass;
    return format;
}

// Input and output get the same description, since runs pass through a ROI import without a change
// of form.
void OneRunBand(XieElement* element)
{
    element->inputs[0].bandCount = 1;
    element->inputs[0].formats[0] = RunFormat();
    element->outputBandCount = 1;
    element->outputFormats[0] = RunFormat();
}

// The reference an import took, dropped through the type's delete function, which frees the
// record with the last one; the element forgets it either way.
void DropHeld(XieElement* element, int (*drop)(void*, std::uint32_t))
{
    XieRecordParameters* held = Held(element);
    if (held == nullptr || held->record == nullptr)
        return;
    void* record = held->record;
    // Cleared before the drop, so a second call returns at the null test above and the reference
    // is given up only once.
    held->record = nullptr;
    drop(record, 0);
}

// ImportDrawable and ImportDrawablePlane; `plane` for the second only.
bool PrepareDrawable(XiePhotoflo* flo, XieElement* element, bool plane)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint32_t id = GetCard32(e, 4);
    // Cleared first, so that a failed lookup leaves no drawable from an earlier run behind.
    Held(element)->record = nullptr;
    auto* drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    // The order matters: the cast to WindowNode is valid only once `kind` says the drawable is a
    // window. Windows must be realized; other kinds skip that test.
    if (drawable == nullptr || drawable->kind == DrawableInputOnly ||
        (drawable->kind == DrawableWindow &&
         (reinterpret_cast<const WindowNode*>(drawable)->flags & RealizedFlag) == 0)) {
        XieFloResourceError(flo, element, FloDrawable, id);
        return false;
    }
    // A plain pointer: unlike the resource imports, no reference is taken here, and none of the
    // finishes in this file drops one.
    Held(element)->record = drawable;

    const std::int16_t x = GetInt16(e, 8);
    const std::int16_t y = GetInt16(e, 10);
    const std::uint16_t width = GetCard16(e, 12);
    const std::uint16_t height = GetCard16(e, 14);
    if (x < 0 || y < 0) {
        // x is reported when it is negative, otherwise y. The value is sign-extended to 32 bits,
        // so -1 is reported as 4294967295.
        XieFloValueError(flo, element, static_cast<std::uint32_t>(static_cast<std::int32_t>(x < 0 ? x : y)));
        return false;
    }
    // The area may touch the edge: on a drawable 100 wide, x 10 with width 90 passes, while width
    // 91 is refused and the error carries 100.
    if (std::int64_t{x} + width > drawable->width) {
        XieFloValueError(flo, element, drawable->width);
        return false;
    }
    if (std::int64_t{y} + height > drawable->height) {
        XieFloValueError(flo, element, drawable->height);
        return false;
    }
    if (plane) {
        const std::uint32_t bit = GetCard32(e, 20);
        // Clearing the lowest set bit must leave nothing: 4 & 3 is 0 and passes, 6 & 5 is 4 and
        // fails. Zero would pass that test too, so it is excluded separately.
        const bool single = bit != 0 && (bit & (bit - 1)) == 0;
        // The bit must lie within the depth: at depth 8, 128 passes and 256 is refused. The test
        // for depth below 32 comes first because shifting a 32-bit value by 32 is undefined.
        if (!single || (drawable->depth < 32 && bit >= (std::uint32_t{1} << drawable->depth))) {
            XieFloValueError(flo, element, bit);
            return false;
        }
    }
    const PixmapFormat* pixmapFormat = XiePixmapFormatOfDepth(drawable->depth);
    if (pixmapFormat == nullptr) {
        XieFloResourceError(flo, element, FloDrawable, id);
        return false;
    }

    XieBandFormat format{};
    format.dataClass = XieStreamClass;
    format.depth = drawable->depth;
    format.width = width;
    format.height = height;
    // Depth 8 gives 256 levels. 2^32 does not fit the field, so depth 32 is recorded as 0 levels.
    format.levels = drawable->depth >= 32 ? 0 : std::uint32_t{1} << drawable->depth;
    // The stride is the storage size of a pixel, which can be larger than the depth.
    format.stride = pixmapFormat->bitsPerPixel;
    if (!XieLinePitch(flo, element, width, pixmapFormat->bitsPerPixel, 0, pixmapFormat->scanlinePad, &format.pitch))
        return false;
    element->inputs[0].bandCount = 1;
    element->inputs[0].formats[0] = format;
    element->outputBandCount = 1;
    element->outputFormats[0] = format;
    // One plane has just two values, so the output gets 2 levels while the input keeps those of
    // the drawable. This must precede SetDepthsOr, which derives the output depths from the
    // levels.
    if (plane)
        element->outputFormats[0].levels = 2;
    return SetDepthsOr(flo, element, FloMatch);
}

}  // namespace

bool XiePrepareImportClientPhoto(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t dataClass = e[5];
    int bands = 0;
    std::uint32_t highest = 0;
    // The class fixes both how many bands are read and how many levels each may have.
    if (dataClass == XieSingleBandData) {
        bands = 1;
        highest = XieMaxBandLevels;
    } else if (dataClass == XieTripleBandData) {
        bands = 3;
        highest = XieMaxTripleBandLevels;
    } else {
        XieFloValueError(flo, element, dataClass);
        return false;
    }
    XieElementInput& input = element->inputs[0];
    for (int band = 0; band < bands; ++band) {
        // Widths, heights and levels are three arrays of three 32-bit values, starting at 8, 20
        // and 32. Band 1 therefore has its width at 12, its height at 24 and its levels at 36.
        const std::uint32_t width = GetCard32(e, 8 + 4 * band);
        const std::uint32_t height = GetCard32(e, 20 + 4 * band);
        const std::uint32_t levels = GetCard32(e, 32 + 4 * band);
        // The error carries 0, the offending value, whichever of the three fields held it.
        if (width == 0 || height == 0 || levels == 0) {
            XieFloValueError(flo, element, 0);
            return false;
        }
        if (levels > highest) {
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
        XieBandFormat& format = input.formats[band];
        // The format is reset before it is filled, so nothing from an earlier run survives. Class,
        // stride and pitch are still zero when the decode technique is called.
        format = XieBandFormat{};
        format.band = static_cast<std::uint8_t>(band);
        format.width = width;
        format.height = height;
        format.levels = levels;
        format.depth = XieDepthOfLevels(levels);
    }
    // The count is set once all bands have passed, and before the technique is called with this
    // element.
    input.bandCount = static_cast<std::uint8_t>(bands);

    const std::uint16_t number = GetCard16(e, 44);
    const std::uint16_t units = GetCard16(e, 46);
    const XieTechnique* technique = element->technique;
    // Decode parameters stay in the element's copy, behind its fixed fields.
    const std::uint8_t* parameters = e + 48;
    // A missing technique, one without a decode preparation and one that refuses all end in the
    // same failure.
    if (technique == nullptr || technique->prepareDecode == nullptr ||
        !technique->prepareDecode(flo, element, e, parameters)) {
        // An error the technique recorded itself is kept; the general technique error is only for
        // a refusal that gave no reason.
        if (!XieFloHasError(flo))
            XieFloTechniqueError(flo, element, XieDecodeGroup, number, units);
        return false;
    }
    return true;
}

bool XiePrepareImportClientLUT(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t order = e[5];
    if (order != XieLeastSignificantFirst && order != XieMostSignificantFirst) {
        XieFloValueError(flo, element, order);
        return false;
    }
    const std::uint8_t dataClass = e[4];
    int bands = 0;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    if (dataClass == XieSingleBandData) {
        bands = 1;
        // A single band needs at least 2 levels, whereas a band of a triple may have just 1.
        lowest = 2;
        highest = XieMaxBandLevels;
    } else if (dataClass == XieTripleBandData) {
        bands = 3;
        lowest = 1;
        highest = XieMaxTripleBandLevels;
    } else {
        XieFloValueError(flo, element, dataClass);
        return false;
    }
    // Lengths and levels are gathered and checked for all bands first, so a refusal leaves the
    // element's formats as they were.
    std::uint32_t lengths[XieMaxBands] = {};
    std::uint32_t levels[XieMaxBands] = {};
    for (int band = 0; band < bands; ++band) {
        lengths[band] = GetCard32(e, 8 + 4 * band);
        levels[band] = GetCard32(e, 20 + 4 * band);
        if (lengths[band] == 0) {
            XieFloValueError(flo, element, 0);
            return false;
        }
        // No band has more levels than this, so a longer table could never be indexed whole;
        // it would only ask for gigabytes.
        if (lengths[band] > XieMaxBandLevels) {
            XieFloValueError(flo, element, lengths[band]);
            return false;
        }
        if (!LevelsWithin(levels[band], lowest, highest)) {
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
    }
    XieElementInput& input = element->inputs[0];
    input.bandCount = static_cast<std::uint8_t>(bands);
    element->outputBandCount = static_cast<std::uint8_t>(bands);
    for (int band = 0; band < bands; ++band) {
        input.formats[band] = XieBandFormat{};
        // What arrives is a byte stream, so the input format records levels but no width, height
        // or pitch.
        input.formats[band].dataClass = XieStreamClass;
        input.formats[band].band = static_cast<std::uint8_t>(band);
        input.formats[band].levels = levels[band];
        element->outputFormats[band] = LutFormat(band, order, lengths[band], levels[band]);
        // The unit follows the levels by the rule the LUT export uses: 256 levels arrive as single
        // bytes, 1000 as 2-byte values.
        element->clientDataUnits[band] = XieLutDataUnit(levels[band]);
    }
    return true;
}

// Nothing is read from the request and nothing can fail here: a stream comes in, one band of runs
// goes out.
bool XiePrepareImportClientROI(XiePhotoflo*, XieElement* element)
{
    element->inputs[0].bandCount = 1;
    element->inputs[0].formats[0] = XieBandFormat{};
    element->inputs[0].formats[0].dataClass = XieStreamClass;
    element->outputBandCount = 1;
    element->outputFormats[0] = RunFormat();
    element->clientDataUnits[0] = 16;
    return true;
}

bool XiePrepareImportDrawable(XiePhotoflo* flo, XieElement* element)
{
    return PrepareDrawable(flo, element, false);
}

// The only caller for which PrepareDrawable reads the plane bit at offset 20.
bool XiePrepareImportDrawablePlane(XiePhotoflo* flo, XieElement* element)
{
    return PrepareDrawable(flo, element, true);
}

bool XiePrepareImportLUT(XiePhotoflo* flo, XieElement* element)
{
    // The record is stored through the pointer passed in. The refusals below leave it there, and
    // XieFinishImportLUT drops it.
    auto* lut = XieHoldResource<XieLUT>(flo, element, &Held(element)->record, GetCard32(element->protocolElement, 4),
                                        XieLUTResourceType, FloLUT);
    if (lut == nullptr)
        return false;
    // A LUT without bands holds no data yet and is an access error; a count other than 1 or 3 is
    // reported as an implementation error instead.
    if (lut->bandCount == 0) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    if (lut->bandCount != 1 && lut->bandCount != 3) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    XieElementInput& input = element->inputs[0];
    input.bandCount = lut->bandCount;
    element->outputBandCount = lut->bandCount;
    for (int band = 0; band < lut->bandCount; ++band) {
        input.formats[band] = LutFormat(band, lut->width[band], lut->length[band], lut->levels[band]);
        element->outputFormats[band] = input.formats[band];
    }
    return true;
}

bool XiePrepareImportPhotomap(XiePhotoflo* flo, XieElement* element)
{
    auto* photomap = XieHoldResource<XiePhotomap>(flo, element, &Held(element)->record,
                                                  GetCard32(element->protocolElement, 4), XiePhotomapResourceType,
                                                  FloPhotomap);
    if (photomap == nullptr)
        return false;
    if (photomap->bandCount == 0 || photomap->bandCount > XieMaxBands) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    XieElementInput& input = element->inputs[0];
    input.bandCount = photomap->bandCount;
    // The input describes the data as the photomap stores it, interleave included.
    std::memcpy(input.formats, photomap->formats, sizeof input.formats);
    // The output count follows the data type, not the stored count: interleaved triple data is one
    // stored band but leaves as three. FillPhotomap records the formats of bands 1 and 2 for this
    // case.
    const int bands = photomap->dataType == XieTripleBandData ? 3 : 1;
    element->outputBandCount = static_cast<std::uint8_t>(bands);
    for (int band = 0; band < bands; ++band) {
        element->outputFormats[band] = photomap->formats[band];
        // Output bands are separate, so the stored interleave must not travel on with them.
        element->outputFormats[band].interleave = 0;
    }
    return SetDepthsOr(flo, element, FloImplementation);
}

bool XiePrepareImportROI(XiePhotoflo* flo, XieElement* element)
{
    Held(element)->record = nullptr;
    const std::uint32_t id = GetCard32(element->protocolElement, 4);
    auto* roi = static_cast<XieROI*>(LookupResourceByType(id, XieROIResourceType));
    if (roi == nullptr) {
        XieFloResourceError(flo, element, FloROI, id);
        return false;
    }
    // Tested before the reference is taken, so a refused ROI leaves the record null and the finish
    // has nothing to drop.
    if (XieStripListEmpty(roi->strips)) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    // Balanced by XieDeleteROI in XieFinishImportROI. Count and record are set together, because
    // the finish recognises a held reference by the record alone.
    ++roi->referenceCount;
    Held(element)->record = roi;
    OneRunBand(element);
    return true;
}

// The success flag is ignored: the reference is dropped whether or not the run succeeded.
bool XieFinishImportLUT(XiePhotoflo*, XieElement* element, bool)
{
    DropHeld(element, XieDeleteLUT);
    return true;
}

// After this XieImportedPhotomap returns null for the element.
bool XieFinishImportPhotomap(XiePhotoflo*, XieElement* element, bool)
{
    DropHeld(element, XieDeletePhotomap);
    return true;
}

bool XieFinishImportROI(XiePhotoflo*, XieElement* element, bool)
{
    DropHeld(element, XieDeleteROI);
    return true;
}

// The first entry with the depth wins, and the index is also bounded by the array size. The result
// points into the screen table, so callers must not free it; null means no format has this depth.
const PixmapFormat* XiePixmapFormatOfDepth(std::uint8_t depth)
{
    for (int i = 0; i < screenTable.pixmapFormatCount && i < MaxPixmapFormats; ++i) {
        if (screenTable.formats[i].depth == depth)
            return &screenTable.formats[i];
    }
    return nullptr;
}

// The pointer is borrowed: the reference stays with the import element, and the caller must not
// drop it. The result is null when no photomap is held.
XiePhotomap* XieImportedPhotomap(const XieElement* element)
{
    const XieRecordParameters* held = Held(element);
    return held != nullptr ? static_cast<XiePhotomap*>(held->record) : nullptr;
}
