#pragma once

// How the data a photo import emits was encoded, so that an export asking for the same
// encoding can keep the data as it arrived instead of decoding and encoding it again.

#include <cstdint>

#include "xie/engine/xie_records.h"

// The decode technique number, its parameter length in bytes and its parameters: as sent with
// an ImportClientPhoto element, as stored in an ImportPhotomap's photomap (once prepared).
// Any other element: 0, 0 and null.
const std::uint8_t* XieGetDecodeTechnique(const XieElement* element, std::uint16_t* number, std::uint16_t* length);

// Whether the import feeding the export's first input uses the technique, with the same
// parameters, that the export's decode description (built from its encode parameters) names.
bool XieSameEncoding(XiePhotoflo* flo, const XieElement* exportElement);

// The bytes of a technique's decode parameters that decide its encoding; 0 for a technique
// whose data is never kept as it arrived.
int XieEncodingDefiningBytes(std::uint16_t number);
