/*
 * Maps each element type to the functions that prepare it and, where it has one, finish it. The
 * parser stores a pointer to the type's row in the element, so later stages reach both functions
 * without looking at the type again.
 */
#include "xie/engine/element_classes.h"

#include "xie/engine/xie_extension.h"

namespace {

// No element is parsed with type 0; one that came here anyway is refused, never prepared.
bool PrepareNoElement(XiePhotoflo* flo, XieElement* element)
{
    XieFloElementError(flo, element, FloElement);
    return false;
}

}  // namespace

// The index is the element type, so the order must match the rules and the parse table in
// element_parsing.cpp: ConvertToIndex is type 18 there and stands in row 18 here. A row moved or
// left out would give later types the wrong functions. A null second entry means the type has no
// finish function; the drawable imports and exports are among these.
const XieElementClass XieElementClasses[XieElementTypeCount + 1] = {
    {PrepareNoElement, nullptr},
    {XiePrepareImportClientLUT, nullptr},
    {XiePrepareImportClientPhoto, nullptr},
    {XiePrepareImportClientROI, nullptr},
    {XiePrepareImportDrawable, nullptr},
    {XiePrepareImportDrawablePlane, nullptr},
    {XiePrepareImportLUT, XieFinishImportLUT},
    {XiePrepareImportPhotomap, XieFinishImportPhotomap},
    {XiePrepareImportROI, XieFinishImportROI},
    {XiePrepareArithmetic, nullptr},
    {XiePrepareBandCombine, nullptr},
    {XiePrepareBandExtract, nullptr},
    {XiePrepareBandSelect, nullptr},
    {XiePrepareBlend, nullptr},
    {XiePrepareCompare, nullptr},
    {XiePrepareConstrain, nullptr},
    {XiePrepareConvertFromIndex, nullptr},
    {XiePrepareConvertFromRGB, nullptr},
    {XiePrepareConvertToIndex, XieFinishConvertToIndex},
    {XiePrepareConvertToRGB, nullptr},
    {XiePrepareConvolve, nullptr},
    {XiePrepareDither, nullptr},
    {XiePrepareGeometry, nullptr},
    {XiePrepareLogical, nullptr},
    {XiePrepareMatchHistogram, nullptr},
    {XiePrepareMath, nullptr},
    {XiePreparePasteUp, nullptr},
    {XiePreparePoint, nullptr},
    {XiePrepareUnconstrain, nullptr},
    {XiePrepareExportClientHistogram, nullptr},
    {XiePrepareExportClientLUT, nullptr},
    {XiePrepareExportClientPhoto, nullptr},
    {XiePrepareExportClientROI, nullptr},
    {XiePrepareExportDrawable, nullptr},
    {XiePrepareExportDrawablePlane, nullptr},
    {XiePrepareExportLUT, XieFinishExportLUT},
    {XiePrepareExportPhotomap, XieFinishExportPhotomap},
    {XiePrepareExportROI, XieFinishExportROI},
};
