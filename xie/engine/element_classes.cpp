#include "xie/engine/element_classes.h"

#include "xie/engine/xie_extension.h"

namespace {

// FIXME(#53): the prepares of the drawable, photo and resource exports.
bool PrepareNotYet(XiePhotoflo* flo, XieElement* element)
{
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

constexpr XieElementClass StandIn{PrepareNotYet, nullptr};

}  // namespace

const XieElementClass XieElementClasses[XieElementTypeCount + 1] = {
    StandIn,  // no element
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
    StandIn,  // ExportClientPhoto
    {XiePrepareExportClientROI, nullptr},
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
};
