// Preparation of the exports that draw into a drawable: the drawable and GC, from the
// executing client's cache, and a source band the drawable can show.

#include <cstring>

#include "server/drawable.h"
#include "server/protocol/wire.h"
#include "server/screen.h"
#include "xie/engine/drawable_lookup.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

XieRecordParameters* Held(const XieElement* element)
{
    return static_cast<XieRecordParameters*>(element->parsedParameters);
}

// The drawable and GC the element names, kept in its parsed parameters.
DrawableHeader* DrawableAndGC(XiePhotoflo* flo, XieElement* element)
{
    XieRecordParameters* held = Held(element);
    held->record = nullptr;
    held->second = nullptr;
    const std::uint8_t* e = element->protocolElement;
    DrawableHeader* drawable = nullptr;
    GCRecord* gc = nullptr;
    if (!XieGetDrawableAndGC(flo, element, GetCard32(e, 12), GetCard32(e, 16), &drawable, &gc))
        return nullptr;
    held->record = drawable;
    held->second = gc;
    return drawable;
}

// The source's single band, as it arrives and leaves; null when the source has another count.
XieBandFormat* OneSourceBand(XieElement* element)
{
    XieElementInput& input = element->inputs[0];
    if (input.source == nullptr || input.source->outputBandCount != 1)
        return nullptr;
    input.bandCount = 1;
    std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
    element->outputBandCount = 1;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
    return &element->outputFormats[0];
}

}  // namespace

bool XiePrepareExportDrawablePlane(XiePhotoflo* flo, XieElement* element)
{
    if (DrawableAndGC(flo, element) == nullptr)
        return false;
    const XieBandFormat* format = OneSourceBand(element);
    if (format == nullptr || format->dataClass != XieBitClass) {
        XieFloElementError(flo, element, FloMatch);
        return false;
    }
    return true;
}

bool XiePrepareExportDrawable(XiePhotoflo* flo, XieElement* element)
{
    DrawableHeader* drawable = DrawableAndGC(flo, element);
    if (drawable == nullptr)
        return false;
    XieBandFormat* format = OneSourceBand(element);
    if (format == nullptr || format->dataClass >= XieConstrainedClassLimit || format->depth != drawable->depth) {
        XieFloElementError(flo, element, FloMatch);
        return false;
    }
    // The lines leave in the server's image layout for that depth.
    const PixmapFormat* pixmapFormat = XiePixmapFormatOfDepth(drawable->depth);
    if (pixmapFormat == nullptr) {
        XieFloResourceError(flo, element, FloDrawable, drawable->id);
        return false;
    }
    format->stride = pixmapFormat->bitsPerPixel;
    return XieLinePitch(flo, element, format->width, pixmapFormat->bitsPerPixel, 0, pixmapFormat->scanlinePad,
                        &format->pitch);
}
