#pragma once

// The runtime vectors among which the photo selectors choose: imports by decode technique and
// by whether any consumer takes pixels, exports by encode technique and by whether the
// source's encoding is kept.

#include "xie/engine/xie_records.h"

extern const XieElementOps XieImportPhotoPassThroughOps;
extern const XieElementOps XieImportPhotoSingleOps;
extern const XieElementOps XieImportPhotoTripleOps;
extern const XieElementOps XieImportPhotoFaxOps;
extern const XieElementOps XieImportPhotoJpegOps;
extern const XieElementOps XieExportPhotoPassThroughOps;
extern const XieElementOps XieExportPhotoUncompressedOps;
extern const XieElementOps XieExportPhotoByPixelOps;
extern const XieElementOps XieExportPhotoFaxOps;
extern const XieElementOps XieExportPhotoJpegOps;
