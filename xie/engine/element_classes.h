#pragma once

// The element classes by element type: the prepare function that checks an element's formats
// and parameters before its photoflo runs, and the finish function of the elements that hold
// a resource until the photoflo ends.

#include "xie/engine/xie_records.h"

struct PixmapFormat;
struct XiePhotomap;

extern const XieElementClass XieElementClasses[XieElementTypeCount + 1];

// Imports. A resource-holding import keeps its record behind the parsed-parameter size word
// from its prepare until its finish drops the reference.
bool XiePrepareImportClientLUT(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportClientPhoto(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportClientROI(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportDrawable(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportDrawablePlane(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportLUT(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportPhotomap(XiePhotoflo* flo, XieElement* element);
bool XiePrepareImportROI(XiePhotoflo* flo, XieElement* element);
bool XieFinishImportLUT(XiePhotoflo* flo, XieElement* element, bool ok);
bool XieFinishImportPhotomap(XiePhotoflo* flo, XieElement* element, bool ok);
bool XieFinishImportROI(XiePhotoflo* flo, XieElement* element, bool ok);

// Processes: each checks the formats its sources emit and computes its own.
bool XiePrepareArithmetic(XiePhotoflo* flo, XieElement* element);
bool XiePrepareBandCombine(XiePhotoflo* flo, XieElement* element);
bool XiePrepareBandExtract(XiePhotoflo* flo, XieElement* element);
bool XiePrepareBandSelect(XiePhotoflo* flo, XieElement* element);
bool XiePrepareBlend(XiePhotoflo* flo, XieElement* element);
bool XiePrepareCompare(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConstrain(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConvertFromIndex(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConvertFromRGB(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConvertToIndex(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConvertToRGB(XiePhotoflo* flo, XieElement* element);
bool XiePrepareConvolve(XiePhotoflo* flo, XieElement* element);
bool XiePrepareDither(XiePhotoflo* flo, XieElement* element);
bool XiePrepareGeometry(XiePhotoflo* flo, XieElement* element);
bool XiePrepareLogical(XiePhotoflo* flo, XieElement* element);
bool XiePrepareMatchHistogram(XiePhotoflo* flo, XieElement* element);
bool XiePrepareMath(XiePhotoflo* flo, XieElement* element);
bool XiePreparePasteUp(XiePhotoflo* flo, XieElement* element);
bool XiePreparePoint(XiePhotoflo* flo, XieElement* element);
bool XiePrepareUnconstrain(XiePhotoflo* flo, XieElement* element);
bool XieFinishConvertToIndex(XiePhotoflo* flo, XieElement* element, bool ok);

// Exports to the client.
bool XiePrepareExportClientHistogram(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportClientLUT(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportClientPhoto(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportClientROI(XiePhotoflo* flo, XieElement* element);

// Exports into a drawable: the drawable and GC come from the executing client's cache and are
// kept in the parsed parameters (the GC as the second record).
bool XiePrepareExportDrawable(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportDrawablePlane(XiePhotoflo* flo, XieElement* element);

// Exports into a resource: the prepare takes a reference the finish drops, after moving the
// collected strips in when the photoflo ended well. A finish that cannot move them leaves the
// resource as it was, records FloAlloc and answers false.
bool XiePrepareExportLUT(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportPhotomap(XiePhotoflo* flo, XieElement* element);
bool XiePrepareExportROI(XiePhotoflo* flo, XieElement* element);
bool XieFinishExportLUT(XiePhotoflo* flo, XieElement* element, bool ok);
bool XieFinishExportPhotomap(XiePhotoflo* flo, XieElement* element, bool ok);
bool XieFinishExportROI(XiePhotoflo* flo, XieElement* element, bool ok);

// The source's output bands become the element's first input (none without a source).
XieElementInput& XieTakeSourceBands(XieElement* element);
// The element emits the bands of that input as they are.
void XieOutputsAsInput(XieElement* element, const XieElementInput& input);
// FloSource for a source of the wrong kind, with the element's source phototag as its tag.
bool XieWrongSource(XiePhotoflo* flo, XieElement* element);

// The client-data unit of LUT entries of a band with these levels: 1 byte up to 256, 2 up to
// 65536, 4 above and for 0.
std::uint8_t XieLutDataUnit(std::uint32_t levels);

// The server's pixmap format of the depth; null when it has none.
const PixmapFormat* XiePixmapFormatOfDepth(std::uint8_t depth);

// The photomap an ImportPhotomap element holds; null before its prepare took it.
XiePhotomap* XieImportedPhotomap(const XieElement* element);

// The most levels a band may have: one band of 24 bits.
constexpr std::uint32_t XieMaxBandLevels = 16777216;
// The most levels of each band of three.
constexpr std::uint32_t XieMaxTripleBandLevels = 65536;
