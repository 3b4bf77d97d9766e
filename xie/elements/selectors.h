/*
 * Declares the functions that the selector table in runtime_selection.cpp is filled from, all with
 * the one signature XieSelectorProc requires. They are reached through that table by type number,
 * so a new element type needs a declaration here, an entry at the matching table position and a
 * larger XieLastElementType.
 */
#pragma once

// The runtime selectors, one per element type, in the order of the types' numbers.

#include "xie/engine/xie_records.h"

// Types 1 to 8 are the imports, the ones fed by a client first.
bool XieSelectImportClientLUTRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportClientPhotoRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportClientROIRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportDrawableRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportDrawablePlaneRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportLUTRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportPhotomapRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectImportROIRuntime(XiePhotoflo* flo, XieElement* element);
// Types 9 to 28 lie between the imports and the exports and take their data from other elements of
// the photoflo.
bool XieSelectArithmeticRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectBandCombineRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectBandExtractRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectBandSelectRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectBlendRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectCompareRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConstrainRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConvertFromIndexRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConvertFromRGBRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConvertToIndexRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConvertToRGBRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectConvolveRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectDitherRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectGeometryRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectLogicalRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectMatchHistogramRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectMathRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectPasteUpRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectPointRuntime(XiePhotoflo* flo, XieElement* element);
// This selector installs its vector without looking at the element and so never fails; a source
// class it cannot convert is found later, when the element is initialized.
bool XieSelectUnconstrainRuntime(XiePhotoflo* flo, XieElement* element);
// Types 29 to 37 are the exports. The last one has the number XieLastElementType, which also fixes
// the table's size at 38 slots.
bool XieSelectExportClientHistogramRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportClientLUTRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportClientPhotoRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportClientROIRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportDrawableRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportDrawablePlaneRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportLUTRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportPhotomapRuntime(XiePhotoflo* flo, XieElement* element);
bool XieSelectExportROIRuntime(XiePhotoflo* flo, XieElement* element);
