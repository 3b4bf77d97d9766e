/*
 * Gives each element of a photoflo its runtime by looking up its type number in a table of
 * selector functions. The table is writable and starts out null, so XieInitRuntimeSelectors has to
 * run before a photoflo is set up. XieSelectRuntimes then walks the circular execution list and
 * passes each element through XieSelectElementRuntime, which reports a type without a selector as
 * a flo error.
 */
#include "xie/elements/runtime_selection.h"

#include "xie/elements/selectors.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/xie_extension.h"

XieSelectorProc XieRuntimeSelectors[XieLastElementType + 1];

namespace {

// The position in this list is the type number, so the order must match the numbering: Arithmetic
// is 9, Unconstrain 28, ExportROI 37.
constexpr XieSelectorProc SelectorsByType[XieLastElementType + 1] = {
    nullptr,
    XieSelectImportClientLUTRuntime,
    XieSelectImportClientPhotoRuntime,
    XieSelectImportClientROIRuntime,
    XieSelectImportDrawableRuntime,
    XieSelectImportDrawablePlaneRuntime,
    XieSelectImportLUTRuntime,
    XieSelectImportPhotomapRuntime,
    XieSelectImportROIRuntime,
    XieSelectArithmeticRuntime,
    XieSelectBandCombineRuntime,
    XieSelectBandExtractRuntime,
    XieSelectBandSelectRuntime,
    XieSelectBlendRuntime,
    XieSelectCompareRuntime,
    XieSelectConstrainRuntime,
    XieSelectConvertFromIndexRuntime,
    XieSelectConvertFromRGBRuntime,
    XieSelectConvertToIndexRuntime,
    XieSelectConvertToRGBRuntime,
    XieSelectConvolveRuntime,
    XieSelectDitherRuntime,
    XieSelectGeometryRuntime,
    XieSelectLogicalRuntime,
    XieSelectMatchHistogramRuntime,
    XieSelectMathRuntime,
    XieSelectPasteUpRuntime,
    XieSelectPointRuntime,
    XieSelectUnconstrainRuntime,
    XieSelectExportClientHistogramRuntime,
    XieSelectExportClientLUTRuntime,
    XieSelectExportClientPhotoRuntime,
    XieSelectExportClientROIRuntime,
    XieSelectExportDrawableRuntime,
    XieSelectExportDrawablePlaneRuntime,
    XieSelectExportLUTRuntime,
    XieSelectExportPhotomapRuntime,
    XieSelectExportROIRuntime,
};

}  // namespace

void XieInitRuntimeSelectors()
{
    for (std::uint16_t type = 0; type <= XieLastElementType; ++type)
        XieRuntimeSelectors[type] = SelectorsByType[type];
}

bool XieSelectRuntimes(XiePhotoflo* flo)
{
    XieInstallFloManager(flo);
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return true;
    XieElement* element = first;
    // The list is a ring, so the walk ends on coming back to the first element. After a failure
    // the elements already visited keep their vectors.
    do {
        if (!XieSelectElementRuntime(flo, element))
            return false;
        element = element->next;
    } while (element != first);
    return true;
}

bool XieSelectElementRuntime(XiePhotoflo* flo, XieElement* element)
{
    const std::uint16_t type = XieElementType(element);
    // The range test comes before the lookup, so a type above 37 never indexes the table and ends
    // in the same error as an empty slot.
    XieSelectorProc select = type <= XieLastElementType ? XieRuntimeSelectors[type] : nullptr;
    if (select == nullptr) {
        XieFloElementError(flo, element, FloElement);
        return false;
    }
    return select(flo, element);
}
