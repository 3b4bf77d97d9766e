#include "xie/elements/photo_vectors.h"
#include "xie/elements/runtime_selection.h"

// FIXME(#55): the export runtime of Fax photos.
const XieElementOps XieExportPhotoFaxOps = XieStandInOps;
// FIXME(#55): the export runtime of Jpeg photos.
const XieElementOps XieExportPhotoJpegOps = XieStandInOps;
