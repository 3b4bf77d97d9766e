#pragma once

// The techniques an element may name: 41 in 12 groups, with the functions that take their
// parameters from the client (while the element is parsed) and check them against the data
// that will arrive (while it is prepared).

#include <cstdint>

#include "xie/engine/xie_records.h"

struct ClientRecord;

// Technique group codes.
enum XieTechniqueGroupCode : std::uint16_t {
    XieColorAllocGroup = 2,
    XieConstrainGroup = 4,
    XieConvertFromRGBGroup = 6,
    XieConvertToRGBGroup = 8,
    XieConvolveGroup = 10,
    XieDecodeGroup = 12,
    XieDitherGroup = 14,
    XieEncodeGroup = 16,
    XieGamutGroup = 18,
    XieGeometryGroup = 20,
    XieHistogramGroup = 22,
    XieWhiteAdjustGroup = 24,
};

// Technique numbers the engine itself looks at.
enum XieTechniqueNumber : std::uint16_t {
    XieUncompressedSingle = 2,
    XieUncompressedTriple = 3,
    XieCcittG31D = 4,
    XieCcittG32D = 6,
    XieCcittG42D = 8,
    XieJpegBaseline = 10,
    XieTiff2 = 14,
    XieTiffPackBits = 16,
    XieEncodeServerChoice = 1,
};

// Copies (and converts) the client's parameters of `units` 4-byte units; `destination` is the
// same place in the element's own copy, already holding the client's bytes. False refuses them
// (the parser records FloTechnique); an allocation failure records FloAlloc and answers true.
// The technique is passed on so that a nested technique (a colour conversion's white
// adjustment or gamut) is checked by its own rule.
struct XieTechnique;
using XieCopyParamsProc = bool (*)(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted);
using XiePrepareTechniqueProc = bool (*)(XiePhotoflo* flo, XieElement* element);
using XiePrepareDecodeProc = bool (*)(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                      const std::uint8_t* parameters);
using XiePrepareEncodeProc = bool (*)(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);

struct XieTechnique {
    std::uint8_t speed;
    std::uint8_t nameLength;  // filled by XieInitTechniques
    std::uint8_t replyWords;  // filled by XieInitTechniques
    const char* name;
    std::uint8_t noParametersNeeded;
    std::uint8_t parametersOptional;
    std::uint8_t exactLength;
    std::uint16_t parameterWords;
    std::uint16_t number;
    std::uint16_t group;
    XieCopyParamsProc copyParameters;
    // One of the three, by the group: Decode, Encode, or any other.
    XiePrepareTechniqueProc prepare;
    XiePrepareDecodeProc prepareDecode;
    XiePrepareEncodeProc prepareEncode;
};

struct XieTechniqueGroup {
    std::uint16_t code;
    std::uint16_t techniqueCount;
    std::uint16_t defaultNumber;  // 0: no default
    std::uint16_t defaultIndex;  // filled by XieInitTechniques
    std::uint32_t replyWords;  // filled by XieInitTechniques
    XieTechnique* techniques;
};

struct XieTechniqueTable {
    std::uint16_t groupCount;
    std::uint16_t defaultCount;
    std::uint16_t techniqueCount;
    std::uint32_t replyWords;
    std::uint32_t defaultReplyWords;
    XieTechniqueGroup* groups;
};

extern XieTechniqueTable XieTechniques;

// False when a group's default names none of its techniques.
bool XieInitTechniques();
// Number 0 is the group's default (none when it has none); null for an unknown group or number.
const XieTechnique* XieFindTechnique(std::uint16_t group, std::uint16_t number);
int HandleXieQueryTechniques(ClientRecord* client);

// The length rule every copy-parameters function applies first.
bool XieTechniqueLengthFits(const XieTechnique* technique, std::uint16_t units, bool defaulted);

// IEEE single precision to double, without special cases: every pattern whose bits other than
// the sign are 0 gives 0.
double XieIeeeToDouble(std::uint32_t bits);
void XieIeeeArrayToDoubles(const std::uint8_t* values, double* out, int count);
void XieSwappedIeeeArrayToDoubles(const std::uint8_t* values, double* out, int count);

// Whether the client of the photoflo's latest request sends the other byte order.
bool XieFloClientSwapped(const XiePhotoflo* flo);

// Depth, class, stride and pitch of every output band from its levels. False when the levels
// are below 2 or too deep for the band count (the caller records FloMatch), or, with a flo
// given, when a line would pass 2^31 - 1 bits (FloValue with the width, recorded here).
bool XieSetOutputDepths(XieElement* element, XiePhotoflo* flo = nullptr);
// Bits of a line of `width` pixels of `stride` bits plus `extraBits`, rounded up to
// `padBits` (0 or 1: no rounding); false, with FloValue (the width) recorded, past 2^31 - 1.
bool XieLinePitch(XiePhotoflo* flo, const XieElement* element, std::uint32_t width, std::uint32_t stride,
                  std::uint32_t extraBits, std::uint32_t padBits, std::uint32_t* pitch);
// Bits needed for a band of `levels` levels: 1 or 2 give 1, 0 gives 32.
std::uint8_t XieDepthOfLevels(std::uint32_t levels);
// The decode parameters matching an export element's encode technique, into its parsed
// parameters.
bool XieMakeEncodeParams(XiePhotoflo* flo, XieElement* element);
