// Preparation of the photo exports, to the client and into a photomap, and the photomap's
// completion: the encode technique checks the data it will encode, and data that an import
// brings already in the requested encoding may leave as it arrived.

#include <cstring>

#include "server/protocol/wire.h"
#include "server/resource.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/held_resources.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

XieExportEncodeParameters* Parsed(const XieElement* element)
{
    return static_cast<XieExportEncodeParameters*>(element->parsedParameters);
}

// Where the element's encode technique sits in its protocol copy.
struct EncodePlace {
    int numberAt;
    int unitsAt;
    int parametersAt;
};
constexpr EncodePlace ClientPhotoPlace{8, 10, 12};
constexpr EncodePlace PhotomapPlace{12, 14, 16};

// Back to the technique the client named: a server choice of an earlier run may have put its
// own technique and parameter block in place.
void RestoreEncoding(XieElement* element, const EncodePlace& place)
{
    XieExportEncodeParameters* parsed = Parsed(element);
    if (parsed->encodeBlockOwned)
        XieDeallocate(const_cast<std::uint8_t*>(parsed->encodeParameters));
    parsed->encodeBlockOwned = 0;
    parsed->passThrough = 0;
    const std::uint8_t* e = element->protocolElement;
    parsed->encodeNumber = GetCard16(e, place.numberAt);
    parsed->encodeLength = static_cast<std::uint16_t>(4 * GetCard16(e, place.unitsAt));
    parsed->encodeParameters = e + place.parametersAt;
}

void FreeDecodeDescription(XieExportEncodeParameters* parsed)
{
    parsed->decodeParameters = static_cast<std::uint8_t*>(XieDeallocate(parsed->decodeParameters));
    parsed->secondBlock = XieDeallocate(parsed->secondBlock);
    parsed->decodeNumber = 0;
    parsed->decodeLength = 0;
}

bool TechniqueRefused(XiePhotoflo* flo, XieElement* element)
{
    const XieExportEncodeParameters* parsed = Parsed(element);
    if (!XieFloHasError(flo))
        XieFloTechniqueError(flo, element, XieEncodeGroup, parsed->encodeNumber,
                             static_cast<std::uint16_t>(parsed->encodeLength / 4));
    return false;
}

// The source's bands arrive as they are; false when one is not of the accepted classes.
bool TakeSource(XieElement* element, std::uint8_t classLimit)
{
    XieElementInput& input = element->inputs[0];
    const XieElement* source = input.source;
    if (source == nullptr || source->outputBandCount == 0)
        return false;
    input.bandCount = source->outputBandCount;
    std::memcpy(input.formats, source->outputFormats, sizeof input.formats);
    for (int band = 0; band < input.bandCount; ++band) {
        if (input.formats[band].dataClass >= classLimit)
            return false;
    }
    element->outputBandCount = input.bandCount;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
    return true;
}

bool PrepareEncode(XiePhotoflo* flo, XieElement* element)
{
    const XieExportEncodeParameters* parsed = Parsed(element);
    const XieTechnique* technique = element->technique;
    if (technique == nullptr || technique->prepareEncode == nullptr ||
        !technique->prepareEncode(flo, element, parsed->encodeParameters))
        return TechniqueRefused(flo, element);
    return true;
}

// An import whose data is already encoded as asked hands it on untouched: the export then
// takes the data as the import received it.
void PassThroughWhenSame(XiePhotoflo* flo, XieElement* element)
{
    const XieElement* source = element->inputs[0].source;
    if ((source->flags & XieElementImport) == 0 || !XieSameEncoding(flo, element))
        return;
    XieElementInput& input = element->inputs[0];
    input.bandCount = source->inputs[0].bandCount;
    std::memcpy(input.formats, source->inputs[0].formats, sizeof input.formats);
    Parsed(element)->passThrough = 1;
}

XiePhotomap* HeldPhotomap(const XieElement* element)
{
    return static_cast<XiePhotomap*>(Parsed(element)->photomap);
}

// The photomap takes the element's data and its description; false, the photomap unchanged,
// when a strip's buffer cannot be had.
bool FillPhotomap(XiePhotomap* photomap, XieElement* element)
{
    XieStripList adopted[XieMaxBands] = {};
    for (int band = 0; band < element->outputBandCount && band < XieMaxBands; ++band) {
        if (!XieAdoptStrips(&element->outputStrips[band], &adopted[band])) {
            for (XieStripList& list : adopted)
                XieFreeStripList(&list);
            return false;
        }
    }
    XieExportEncodeParameters* parsed = Parsed(element);
    XieDeallocate(photomap->decodeParameters);
    XieDeallocate(photomap->secondParameters);
    for (XieStripList& list : photomap->strips)
        XieFreeStripList(&list);
    const XieElement* source = element->inputs[0].source;
    const int sourceBands = source != nullptr ? source->outputBandCount : element->outputBandCount;
    photomap->bandCount = element->outputBandCount;
    photomap->dataClass = element->outputFormats[0].dataClass == XieFloatClass ? XieUnconstrained : XieConstrained;
    photomap->decodeTechnique = parsed->decodeNumber;
    photomap->decodeLength = parsed->decodeLength;
    photomap->decodeParameters = parsed->decodeParameters;
    photomap->secondParameters = parsed->secondBlock;
    parsed->decodeParameters = nullptr;
    parsed->secondBlock = nullptr;
    photomap->dataType = sourceBands == 3 ? XieTripleBandData : XieSingleBandData;
    for (int band = 0; band < XieMaxBands; ++band) {
        photomap->formats[band] = element->outputFormats[band];
        photomap->strips[band] = adopted[band];
    }
    // Interleaved data is one band holding three: the sizes and levels of the other two come
    // from the source.
    if (sourceBands == 3 && photomap->bandCount == 1 && source != nullptr) {
        photomap->formats[1] = source->outputFormats[1];
        photomap->formats[2] = source->outputFormats[2];
    }
    return true;
}

}  // namespace

bool XiePrepareExportClientPhoto(XiePhotoflo* flo, XieElement* element)
{
    XieExportEncodeParameters* parsed = Parsed(element);
    RestoreEncoding(element, ClientPhotoPlace);
    const std::uint8_t notify = element->protocolElement[6];
    if (notify < 1 || notify > 3) {
        XieFloValueError(flo, element, notify);
        return false;
    }
    if (!TakeSource(element, XieConstrainedClassLimit)) {
        XieFloElementError(flo, element, FloMatch);
        return false;
    }
    if (!PrepareEncode(flo, element))
        return false;
    if ((element->inputs[0].source->flags & XieElementImport) != 0 && XieMakeEncodeParams(flo, element))
        PassThroughWhenSame(flo, element);
    if (XieFloHasError(flo))
        return false;
    // Only the comparison needed them: the client reads the data, no resource records it.
    FreeDecodeDescription(parsed);
    return true;
}

bool XiePrepareExportPhotomap(XiePhotoflo* flo, XieElement* element)
{
    XieExportEncodeParameters* parsed = Parsed(element);
    RestoreEncoding(element, PhotomapPlace);
    FreeDecodeDescription(parsed);
    if (XieHoldResource<XiePhotomap>(flo, element, &parsed->photomap, GetCard32(element->protocolElement, 8),
                                     XiePhotomapResourceType, FloPhotomap) == nullptr)
        return false;

    if (parsed->encodeNumber == XieEncodeServerChoice) {
        XiePrepareProc setUp = XieDevice.chooseExportEncoding != nullptr ? XieDevice.chooseExportEncoding(flo, element)
                                                                         : nullptr;
        if (setUp == nullptr || !setUp(flo, element))
            return TechniqueRefused(flo, element);
        return true;
    }
    if (!TakeSource(element, XieCanonicalClassLimit)) {
        XieFloElementError(flo, element, FloMatch);
        return false;
    }
    if (!PrepareEncode(flo, element))
        return false;
    if (!XieMakeEncodeParams(flo, element)) {
        if (!XieFloHasError(flo))
            XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    PassThroughWhenSame(flo, element);
    return true;
}

bool XieFinishExportPhotomap(XiePhotoflo* flo, XieElement* element, bool ok)
{
    XieExportEncodeParameters* parsed = Parsed(element);
    XiePhotomap* photomap = HeldPhotomap(element);
    bool filled = true;
    if (photomap != nullptr && ok && photomap->referenceCount > 1 && !FillPhotomap(photomap, element)) {
        XieFloElementError(flo, element, FloAlloc);
        filled = false;
    }
    if (parsed->encodeBlockOwned) {
        XieDeallocate(const_cast<std::uint8_t*>(parsed->encodeParameters));
        parsed->encodeBlockOwned = 0;
        parsed->encodeParameters = element->protocolElement + PhotomapPlace.parametersAt;
    }
    FreeDecodeDescription(parsed);
    for (XieStripList& list : element->outputStrips)
        XieFreeStripList(&list);
    if (photomap != nullptr) {
        parsed->photomap = nullptr;
        XieDeletePhotomap(photomap, 0);
    }
    // A failure here fails the photoflo: the finishes after it leave their resources alone.
    return filled;
}
