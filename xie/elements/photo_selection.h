#pragma once

// The photo imports and exports choose their runtime vector among those of photo_vectors.h:
// an import whose consumers take no pixels forwards its encoded data, any other decodes by its
// technique; an export whose preparation kept the source's encoding passes the data on, any
// other encodes by its technique.

#include "xie/engine/xie_records.h"

// The vector for an ImportClientPhoto or ImportPhotomap element; null with FloImplementation
// recorded for a decode technique without a runtime.
const XieElementOps* XieImportPhotoVector(XiePhotoflo* flo, XieElement* element);
// The vector for an ExportClientPhoto or ExportPhotomap element, once prepared; null with
// FloImplementation (no runtime for the technique) or FloTechnique (JPEG of bands not 8 bits
// deep) recorded.
const XieElementOps* XieExportPhotoVector(XiePhotoflo* flo, XieElement* element);
