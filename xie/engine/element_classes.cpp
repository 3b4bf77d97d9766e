#include "xie/engine/element_classes.h"

#include "xie/engine/xie_extension.h"

namespace {

// FIXME(#53): the prepares of the process and export elements.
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
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,  // 9-18
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,  // 19-28
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,
    StandIn,  // 29-37
};
