#pragma once

// The storage form the server picks for an ExportPhotomap whose client left the encoding to
// it (encode technique 1).

#include "xie/engine/xie_records.h"

// The set-up function of the chosen form, which the element's preparation then calls; null
// when no form fits, which the preparation reports as FloTechnique.
XiePrepareProc XieChooseExportEncoding(XiePhotoflo* flo, XieElement* element);

// The storage forms, each the set-up of the element's encoding and of the description its
// photomap records: canonical lines as uncompressed with 32-bit scanline pads (FloAlloc when
// memory runs out), the import's encoded data as it came, or PackBits.
bool XieServerEncodingUncompressed(XiePhotoflo* flo, XieElement* element);
bool XieServerEncodingStored(XiePhotoflo* flo, XieElement* element);
bool XieServerEncodingPackBits(XiePhotoflo* flo, XieElement* element);
