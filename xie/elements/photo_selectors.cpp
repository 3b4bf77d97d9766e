/*
 * Picks the routine vector that will run a photo import or export element and copies it into the
 * element. The four entry points at the end pass their element to the import or the export
 * chooser, and Install writes the chosen vector into element->ops. A null from a chooser means the
 * error is already recorded on the photoflo, so the entry point just returns false. Exports are
 * chosen from their parsed encode parameters, so those must be in place before an export is
 * selected.
 */
#include "xie/elements/photo_selection.h"

#include "xie/elements/element_runtime.h"
#include "xie/elements/photo_vectors.h"
#include "xie/elements/selectors.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// Where the interleave lies in the parameters of UNCOMPRESSED-TRIPLE: decode and encode lay
// them out differently.
constexpr int DecodeInterleaveAt = 12;
// The byte is read only when the parameter length exceeds this offset, so at least 10 bytes are
// needed.
constexpr int EncodeInterleaveAt = 9;
constexpr std::uint8_t BandByPixel = 1;
constexpr std::uint8_t BandByPlane = 2;

const XieElementOps* Unsupported(XiePhotoflo* flo, XieElement* element)
{
    XieFloElementError(flo, element, FloImplementation);
    return nullptr;
}

// The vector is copied by value, so the element holds its own; on null element->ops stays as it
// was.
bool Install(const XieElementOps* ops, XieElement* element)
{
    if (ops == nullptr)
        return false;
    element->ops = *ops;
    return true;
}

// JPEG baseline codes samples of 8 bits only.
bool SourceBandsAreEightBitsDeep(const XieElement* element)
{
    // An element without inputs, or whose first input has no source, counts as not 8 bits deep, so
    // its JPEG export is refused.
    const XieElement* source = element->inputCount != 0 ? element->inputs[0].source : nullptr;
    if (source == nullptr)
        return false;
    for (int band = 0; band < source->outputBandCount && band < XieMaxBands; ++band) {
        if (source->outputFormats[band].depth != 8)
            return false;
    }
    return true;
}

}  // namespace

const XieElementOps* XieImportPhotoVector(XiePhotoflo* flo, XieElement* element)
{
    // Tested before the technique, so encoded data can be forwarded even when its technique has no
    // decoder here.
    if (XieCanonicalBandMask(flo, element) == 0)
        return &XieImportPhotoPassThroughOps;
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    const std::uint8_t* parameters = XieGetDecodeTechnique(element, &number, &length);
    switch (number) {
    case XieUncompressedSingle:
        return &XieImportPhotoSingleOps;
    case XieUncompressedTriple: {
        // Bands stored one plane after another unpack as three single bands.
        const bool byPlane = parameters != nullptr && length > DecodeInterleaveAt &&
                             parameters[DecodeInterleaveAt] == BandByPlane;
        return byPlane ? &XieImportPhotoSingleOps : &XieImportPhotoTripleOps;
    }
    case XieCcittG31D:
    case XieCcittG32D:
    case XieCcittG42D:
    case XieTiff2:
    case XieTiffPackBits:
        return &XieImportPhotoFaxOps;
    case XieJpegBaseline:
        return &XieImportPhotoJpegOps;
    default:
        return Unsupported(flo, element);
    }
}

const XieElementOps* XieExportPhotoVector(XiePhotoflo* flo, XieElement* element)
{
    const auto* parsed = static_cast<const XieExportEncodeParameters*>(element->parsedParameters);
    if (parsed->passThrough)
        return &XieExportPhotoPassThroughOps;
    switch (parsed->encodeNumber) {
    case XieUncompressedSingle:
        return &XieExportPhotoUncompressedOps;
    case XieUncompressedTriple: {
        // Parameters of 9 bytes or fewer give 0, which matches neither interleave and ends in
        // FloImplementation.
        const std::uint8_t interleave =
            parsed->encodeLength > EncodeInterleaveAt ? parsed->encodeParameters[EncodeInterleaveAt] : 0;
        if (interleave == BandByPixel)
            return &XieExportPhotoByPixelOps;
        if (interleave == BandByPlane)
            return &XieExportPhotoUncompressedOps;
        return Unsupported(flo, element);
    }
    case XieCcittG31D:
    case XieCcittG32D:
    case XieCcittG42D:
    case XieTiff2:
    case XieTiffPackBits:
        return &XieExportPhotoFaxOps;
    case XieJpegBaseline:
        if (!SourceBandsAreEightBitsDeep(element)) {
            // The parameter length is given in 4-byte units: 12 bytes are reported as 3.
            XieFloTechniqueError(flo, element, XieEncodeGroup, parsed->encodeNumber,
                                 static_cast<std::uint16_t>(parsed->encodeLength / 4));
            return nullptr;
        }
        return &XieExportPhotoJpegOps;
    default:
        return Unsupported(flo, element);
    }
}

bool XieSelectImportClientPhotoRuntime(XiePhotoflo* flo, XieElement* element)
{
    return Install(XieImportPhotoVector(flo, element), element);
}

bool XieSelectImportPhotomapRuntime(XiePhotoflo* flo, XieElement* element)
{
    return Install(XieImportPhotoVector(flo, element), element);
}

bool XieSelectExportClientPhotoRuntime(XiePhotoflo* flo, XieElement* element)
{
    return Install(XieExportPhotoVector(flo, element), element);
}

bool XieSelectExportPhotomapRuntime(XiePhotoflo* flo, XieElement* element)
{
    return Install(XieExportPhotoVector(flo, element), element);
}
