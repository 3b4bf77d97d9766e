#include "xie/elements/photo_vectors.h"
#include "xie/elements/runtime_selection.h"

// FIXME(#54): the import runtime of Fax photos.
const XieElementOps XieImportPhotoFaxOps = XieStandInOps;
// FIXME(#54): the import runtime of Jpeg photos.
const XieElementOps XieImportPhotoJpegOps = XieStandInOps;
