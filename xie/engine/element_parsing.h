#pragma once

// Element parsing: each protocol element of a photoflo becomes an element definition, its
// bytes copied in the server's order, its sources in its inputs, its floating-point constants
// converted and its technique parameters taken through the technique's copy function. Every
// size the client gives is checked against the element's length before anything it names is
// read.

#include <cstdint>

#include "xie/engine/xie_records.h"

// A parse function: (flo, phototag, element bytes with type and length already in the server's
// order, bytes available from there). Null when the element is refused, with the error
// recorded; an element whose technique is refused comes back with the error recorded.
using XieParseProc = XieElement* (*)(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* element,
                                     std::int64_t available);

// By element type, 0 to 37; 0 records FloElement. A test may put parsers of its own here.
extern XieParseProc XieParseTable[XieElementTypeCount + 1];

// One element of a request as the client sent it: its type and length are put in the server's
// order in place (they step the caller to the next element), an unknown type records
// FloElement, and the type's parse function takes it from there.
XieElement* XieParseElement(XiePhotoflo* flo, std::uint16_t tag, std::uint8_t* element, std::int64_t available);

// ExportPhotomap's technique number 1 (the server's choice): no parameters, or one word whose
// first byte is the client's preference.
bool XieEncodeServerChoiceCopyParams(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters,
                                     std::uint8_t* destination, std::uint16_t units);

// Bytes the element's own copy keeps behind the element's length, so that a technique stored
// without parameters has its place there.
constexpr int XieElementCopyReserve = 4;

// The parsed-parameter blocks the parser fills.
struct XieDyadicParameters {  // Arithmetic, Logical, Compare with one source
    std::uint32_t size;
    double constants[3];
};

struct XieBandExtractParameters {
    std::uint32_t size;
    double coefficients[3];
    double bias;
};

struct XieBlendParameters {
    std::uint32_t size;
    std::uint16_t alphaInput;  // 0 when absent
    std::uint16_t domainInput;  // 0 when absent
    double constants[3];  // with one source
    double alphaConstant;
};

struct XieConvolveParameters {
    std::uint32_t size;
    float kernel[1];  // k x k values, row by row
};

// No size word: the nine doubles start the block.
struct XieGeometryParameters {
    double coefficients[6];
    double constants[3];
    std::uint8_t bandFlags[3];  // set when prepared
};

struct XiePasteUpParameters {
    std::uint32_t size;
    float constants[3];
};

// Elements that use a resource or drawable keep its record behind the size word.
struct XieRecordParameters {
    std::uint32_t size;
    void* record;
    void* second;  // ExportDrawable's GC
};
