#pragma once

// The storage form the server picks for an ExportPhotomap whose client left the encoding to
// it (encode technique 1).

#include "xie/engine/xie_records.h"

// The set-up function of the chosen form, which the element's preparation then calls; null
// when no form fits, which the preparation reports as FloTechnique.
XiePrepareProc XieChooseExportEncoding(XiePhotoflo* flo, XieElement* element);
