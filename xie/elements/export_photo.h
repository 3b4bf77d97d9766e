#pragma once

// What the photo export vectors share: which of the two photo exports an element is, its
// parsed encode parameters, and the ExportAvailable rule of its output bands.

#include <cstdint>

#include "xie/engine/technique_parameters.h"
#include "xie/engine/xie_records.h"

constexpr std::uint16_t XieExportClientPhotoType = 31;
constexpr std::uint16_t XieExportPhotomapType = 36;

inline bool XieExportsToPhotomap(const XieElement* element)
{
    return XieElementType(element) == XieExportPhotomapType;
}

inline XieExportEncodeParameters* XieExportEncoding(const XieElement* element)
{
    return static_cast<XieExportEncodeParameters*>(element->parsedParameters);
}

// The encode parameter byte at `at`, 0 past the parameters the client sent.
std::uint8_t XieEncodeByte(const XieElement* element, int at);
