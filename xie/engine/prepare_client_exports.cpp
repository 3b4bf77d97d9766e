// Preparation of the exports that hand data to the client: histograms, LUT arrays and ROI
// runs, each with the unit by which the client's data of a band is counted and swapped.

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/xie_extension.h"

namespace {

// The byte at offset 6 must be 1, 2 or 3. Any other value is recorded as a value error that
// carries the byte, so callers simply return false.
bool NotifyValid(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t notify = element->protocolElement[6];
    if (notify >= 1 && notify <= 3)
        return true;
    XieFloValueError(flo, element, notify);
    return false;
}

}  // namespace

// With no source connected the count becomes 0 and the formats keep their earlier contents, so
// callers must test `bandCount` before they trust `formats[0]`. The result refers to the element's
// own input, not to a copy.
XieElementInput& XieTakeSourceBands(XieElement* element)
{
    XieElementInput& input = element->inputs[0];
    if (input.source != nullptr) {
        input.bandCount = input.source->outputBandCount;
        std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
    } else {
        input.bandCount = 0;
    }
    return input;
}

// Called only after the source has passed its checks, so a refused element keeps its previous
// output description.
void XieOutputsAsInput(XieElement* element, const XieElementInput& input)
{
    element->outputBandCount = input.bandCount;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
}

// The error names the tag of input 0, not the element alone. The constant false lets a caller
// record the error and refuse in one return.
bool XieWrongSource(XiePhotoflo* flo, XieElement* element)
{
    XieFloError(flo, element->inputs[0].sourceTag, XieElementType(element), FloSource);
    return false;
}

// Bytes per entry: 256 levels still fit 1, 257 through 65536 take 2, and 65537 takes 4. Zero
// levels match neither range and fall through to 4.
std::uint8_t XieLutDataUnit(std::uint32_t levels)
{
    if (levels != 0 && levels <= 256)
        return 1;
    if (levels != 0 && levels <= 65536)
        return 2;
    return 4;
}

bool XiePrepareExportClientHistogram(XiePhotoflo* flo, XieElement* element)
{
    if (!NotifyValid(flo, element))
        return false;
    const std::uint16_t domainTag = GetCard16(element->protocolElement, 16);
    if (domainTag != 0) {
        // The domain is the last input, so input 0 stays the image source that is taken further
        // down.
        XieElementInput& domain = element->inputs[element->inputCount - 1];
        if (domain.source != nullptr) {
            domain.bandCount = domain.source->outputBandCount;
            std::memcpy(domain.formats, domain.source->outputFormats, sizeof domain.formats);
        } else {
            domain.bandCount = 0;
        }
        // An unconnected domain has a count of 0 and is refused by the first test, before its
        // stale format is read.
        if (domain.bandCount != 1 ||
            (domain.formats[0].dataClass != XieBitClass && domain.formats[0].dataClass != XieRunClass)) {
            XieFloDomainError(flo, element, domainTag);
            return false;
        }
    }
    const XieElementInput& source = XieTakeSourceBands(element);
    if (source.bandCount != 1 || source.formats[0].dataClass >= XieConstrainedClassLimit) {
        XieFloElementError(flo, element, FloMatch);
        return false;
    }
    // The copy must come first: the band keeps the source's description, and only its class is
    // then replaced by the stream class.
    XieOutputsAsInput(element, source);
    element->outputFormats[0].dataClass = XieStreamClass;
    element->clientDataUnits[0] = 8;
    return true;
}

bool XiePrepareExportClientLUT(XiePhotoflo* flo, XieElement* element)
{
    if (!NotifyValid(flo, element))
        return false;
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t order = e[7];
    if (order != XieLeastSignificantFirst && order != XieMostSignificantFirst) {
        XieFloValueError(flo, element, order);
        return false;
    }
    const XieElementInput& source = XieTakeSourceBands(element);
    for (int band = 0; band < source.bandCount; ++band) {
        if (source.formats[band].dataClass != XieLutClass)
            return XieWrongSource(flo, element);
        // In 64 bits: a start near 2^32 must not wrap past the check.
        const std::uint64_t end = std::uint64_t{GetCard32(e, 8 + 4 * band)} + GetCard32(e, 20 + 4 * band);
        // For a LUT band `height` is the number of entries. A range may end exactly there: start
        // 200 with length 56 fits a table of 256, while length 57 is refused.
        if (end > source.formats[band].height) {
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
    }
    // A source without bands skips the loop above and so has passed no check at all; it is refused
    // here.
    if (source.bandCount == 0)
        return XieWrongSource(flo, element);
    XieOutputsAsInput(element, source);
    for (int band = 0; band < source.bandCount; ++band)
        element->clientDataUnits[band] = XieLutDataUnit(source.formats[band].levels);
    return true;
}

bool XiePrepareExportClientROI(XiePhotoflo* flo, XieElement* element)
{
    if (!NotifyValid(flo, element))
        return false;
    const XieElementInput& source = XieTakeSourceBands(element);
    // The count is tested first, since an unconnected source leaves the format unset.
    if (source.bandCount != 1 || source.formats[0].dataClass != XieRunClass)
        return XieWrongSource(flo, element);
    XieOutputsAsInput(element, source);
    // The same unit that XiePrepareImportClientROI sets for runs coming in.
    element->clientDataUnits[0] = 16;
    return true;
}
