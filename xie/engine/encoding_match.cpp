/*
 * Decides whether an export can hand on an import's data as it arrived, by comparing how the
 * import's data was encoded with what the export asks for. XieSameEncoding takes the technique of
 * the import from XieGetDecodeTechnique and the number of leading parameter bytes that matter from
 * XieEncodingDefiningBytes. Whatever is missing or unknown on either side counts as no match.
 */
#include "xie/engine/encoding_match.h"

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/resources.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace {

constexpr std::uint16_t ImportClientPhotoType = 2;
constexpr std::uint16_t ImportPhotomapType = 7;

}  // namespace

const std::uint8_t* XieGetDecodeTechnique(const XieElement* element, std::uint16_t* number, std::uint16_t* length)
{
    *number = 0;
    *length = 0;
    if (element == nullptr)
        return nullptr;
    const std::uint16_t type = XieElementType(element);
    if (type == ImportClientPhotoType) {
        // The parameter length is sent in units of four bytes at 46, and the parameters follow at
        // 48: 3 units give a length of 12, bytes 48 to 59.
        const std::uint8_t* e = element->protocolElement;
        *number = GetCard16(e, 44);
        *length = static_cast<std::uint16_t>(4 * GetCard16(e, 46));
        return e + 48;
    }
    if (type == ImportPhotomapType) {
        const XiePhotomap* photomap = XieImportedPhotomap(element);
        // Without a photomap, number and length keep the 0 set at the top.
        if (photomap == nullptr)
            return nullptr;
        *number = photomap->decodeTechnique;
        *length = photomap->decodeLength;
        return static_cast<const std::uint8_t*>(photomap->decodeParameters);
    }
    return nullptr;
}

int XieEncodingDefiningBytes(std::uint16_t number)
{
    switch (number) {
    case XieUncompressedSingle:
        return 5;
    case XieUncompressedTriple:
        return 13;
    case XieCcittG31D:
    case XieCcittG32D:
    case XieCcittG42D:
    case XieTiff2:
    case XieJpegBaseline:
        return 3;
    case XieTiffPackBits:
        return 2;
    default:
        return 0;
    }
}

bool XieSameEncoding(XiePhotoflo*, const XieElement* exportElement)
{
    if (exportElement->inputCount == 0)
        return false;
    const auto* parsed = static_cast<const XieExportEncodeParameters*>(exportElement->parsedParameters);
    if (parsed == nullptr || parsed->decodeParameters == nullptr)
        return false;
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    const std::uint8_t* decode = XieGetDecodeTechnique(exportElement->inputs[0].source, &number, &length);
    if (decode == nullptr || number != parsed->encodeNumber)
        return false;
    // Only the leading bytes are compared: for XieCcittG42D the first 3, so parameters that differ
    // from byte 3 on still match.
    const int bytes = XieEncodingDefiningBytes(number);
    // Parameters shorter than the bytes compared are not the same ones.
    if (bytes == 0 || length < bytes || parsed->decodeLength < bytes)
        return false;
    return std::memcmp(decode, parsed->decodeParameters, static_cast<std::size_t>(bytes)) == 0;
}
