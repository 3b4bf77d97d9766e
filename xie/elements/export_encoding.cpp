// The storage form of an ExportPhotomap whose client left the encoding to the server:
// canonical lines kept as they are and described as uncompressed, the import's encoded data
// stored as it arrived, or a two-level image packed with PackBits.

#include <cstring>

#include "xie/elements/export_encoding.h"
#include "xie/elements/export_photo.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

constexpr std::uint8_t ChooseForSpace = 1;
// In bytes: canonical lines are padded to 32 bits.
constexpr std::uint8_t CanonicalPad = 4;
constexpr std::uint8_t BandByPlane = 2;

// The encode parameters of the chosen form replace the client's, in a block of the element's
// own that the photomap's finish gives back.
bool UseEncoding(XieElement* element, std::uint16_t number, const std::uint8_t* bytes, std::uint16_t length)
{
    XieExportEncodeParameters* parsed = XieExportEncoding(element);
    std::uint8_t* block = nullptr;
    // The new block is filled before the old one is given up, so when memory runs out the former
    // parameters are still in place.
    if (length != 0) {
        block = static_cast<std::uint8_t*>(XieAllocateZeroed(length));
        if (block == nullptr)
            return false;
        std::memcpy(block, bytes, length);
    }
    // Only a block made by an earlier call is freed; otherwise the pointer refers to memory this
    // element does not own.
    if (parsed->encodeBlockOwned)
        XieDeallocate(const_cast<std::uint8_t*>(parsed->encodeParameters));
    parsed->encodeNumber = number;
    parsed->encodeLength = length;
    // Without parameters the pointer rests on the request with a length of 0. It is not null, and
    // the owned flag of 0 keeps it from being freed.
    parsed->encodeParameters = block != nullptr ? block : element->protocolElement;
    parsed->encodeBlockOwned = block != nullptr ? 1 : 0;
    return true;
}

// Replaces the description kept for the photomap. The parameter block passes to the element, so
// callers must not free it afterwards.
bool Describe(XieElement* element, std::uint16_t number, std::uint8_t* parameters, std::uint16_t length)
{
    XieExportEncodeParameters* parsed = XieExportEncoding(element);
    XieDeallocate(parsed->decodeParameters);
    parsed->decodeNumber = number;
    parsed->decodeLength = length;
    parsed->decodeParameters = parameters;
    return true;
}

}  // namespace

// Builds the description of canonical lines from the output formats, which XieChooseExportEncoding
// must have set before this runs.
bool XieServerEncodingUncompressed(XiePhotoflo* flo, XieElement* element)
{
    const int bands = element->outputBandCount;
    const std::uint16_t length = bands == 3 ? 16 : 8;
    // Zeroed, so the bytes not set below are 0 in the description.
    auto* d = static_cast<std::uint8_t*>(XieAllocateZeroed(length));
    // The encoding is replaced before Describe takes the block, so on failure the block is still
    // this function's to free.
    if (d == nullptr || !UseEncoding(element, XieEncodeServerChoice, nullptr, 0)) {
        XieDeallocate(d);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    const XieBandFormat* formats = element->outputFormats;
    // For three bands of 8-bit pixels, bytes 4 to 6 become 8, 8, 8 and bytes 8 to 10 become 4, 4,
    // 4.
    if (bands == 3) {
        d[3] = XieMostSignificantFirst;
        for (int band = 0; band < 3; ++band) {
            d[4 + band] = static_cast<std::uint8_t>(formats[band].stride);
            d[8 + band] = CanonicalPad;
        }
        d[7] = XieMostSignificantFirst;
        d[11] = XieLeastSignificantFirst;
        d[12] = BandByPlane;
    } else {
        d[0] = XieMostSignificantFirst;
        d[1] = XieMostSignificantFirst;
        d[2] = static_cast<std::uint8_t>(formats[0].stride);
        d[4] = CanonicalPad;
    }
    Describe(element, bands == 3 ? XieUncompressedTriple : XieUncompressedSingle, d, length);
    XieExportEncoding(element)->passThrough = 1;
    return true;
}

// Copies the import's decode technique and parameters as the description of the stored data. The
// copy gives this element a block of its own, to free apart from the import's.
bool XieServerEncodingStored(XiePhotoflo*, XieElement* element)
{
    const XieElement* source = element->inputs[0].source;
    std::uint16_t number = 0, length = 0;
    const std::uint8_t* parameters = source != nullptr ? XieGetDecodeTechnique(source, &number, &length) : nullptr;
    // The number stays 0 when there is no source, or when the source has no decode technique to
    // pass on.
    if (number == 0)
        return false;
    std::uint8_t* copy = nullptr;
    if (length != 0) {
        copy = static_cast<std::uint8_t*>(XieAllocate(length));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, parameters, length);
    }
    // Describe has not taken the copy yet, so it is freed here on failure.
    if (!UseEncoding(element, XieEncodeServerChoice, nullptr, 0)) {
        XieDeallocate(copy);
        return false;
    }
    Describe(element, number, copy, length);
    XieExportEncoding(element)->passThrough = 1;
    return true;
}

bool XieServerEncodingPackBits(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t parameters[4] = {XieMostSignificantFirst, 0, 0, 0};
    if (!UseEncoding(element, XieTiffPackBits, parameters, sizeof parameters))
        return false;
    // The chooser has copied the source's canonical format here; the output must now say that it
    // is a byte stream. This is done before XieMakeEncodeParams is called, and the input's format
    // stays canonical.
    XieBandFormat& format = element->outputFormats[0];
    format.dataClass = XieStreamClass;
    format.interleave = 0;
    return XieMakeEncodeParams(flo, element);
}

// Picks a form from the client's preference byte, the import's technique and the number of levels.
// It then sets the element's input and output formats to suit, so the function it returns must run
// after it.
XiePrepareProc XieChooseExportEncoding(XiePhotoflo*, XieElement* element)
{
    XieExportEncodeParameters* parsed = XieExportEncoding(element);
    XieElementInput& input = element->inputs[0];
    const XieElement* source = input.source;
    if (source == nullptr || source->outputBandCount == 0)
        return nullptr;
    // A client that sent no parameters counts as preference 0, which leads to uncompressed
    // storage.
    const std::uint8_t preference =
        parsed->encodeLength != 0 && parsed->encodeParameters != nullptr ? parsed->encodeParameters[0] : 0;
    std::uint16_t number = 0, length = 0;
    XieGetDecodeTechnique(source, &number, &length);
    const bool twoLevels = source->outputFormats[0].levels == 2;
    XiePrepareProc chosen = nullptr;
    if (preference == 0 || preference == 2) {
        chosen = XieServerEncodingUncompressed;
    } else if (preference == ChooseForSpace && number != 0) {
        // Preference 1 with a known import technique: encoded data is stored as it arrived, and
        // uncompressed data is packed only when it is a single band of two levels.
        switch (number) {
        case XieUncompressedSingle:
            chosen = twoLevels ? XieServerEncodingPackBits : XieServerEncodingUncompressed;
            break;
        case XieUncompressedTriple:
            chosen = XieServerEncodingUncompressed;
            break;
        case XieCcittG31D:
        case XieCcittG32D:
        case XieCcittG42D:
        case XieJpegBaseline:
        case XieTiff2:
        case XieTiffPackBits:
            chosen = XieServerEncodingStored;
            break;
        default:
            // A technique not listed ends the choice before any format has been changed.
            return nullptr;
        }
    } else if (preference == ChooseForSpace) {
        // Without an import technique the image itself decides: one band of two levels is packed,
        // while three bands or 256 levels stay uncompressed.
        chosen = source->outputBandCount == 1 && twoLevels ? XieServerEncodingPackBits : XieServerEncodingUncompressed;
    } else {
        return nullptr;
    }
    // Stored data keeps the formats it arrived in, one per encoded band.
    if (chosen == XieServerEncodingStored) {
        input.bandCount = source->inputs[0].bandCount;
        std::memcpy(input.formats, source->inputs[0].formats, sizeof input.formats);
    } else {
        input.bandCount = source->outputBandCount;
        std::memcpy(input.formats, source->outputFormats, sizeof input.formats);
    }
    // The output starts out equal to the input; of the three forms only PackBits changes it
    // afterwards.
    element->outputBandCount = input.bandCount;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
    return chosen;
}
