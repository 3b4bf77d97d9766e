#pragma once

// What every export runtime shares: the ExportAvailable event by the element's notify value,
// the output space a client export writes its one block into, and the end of that block.

#include <cstdint>

#include "xie/engine/xie_records.h"

// The notify value of an export to the client (byte 6 of the element).
std::uint8_t XieExportNotify(const XieElement* element);

// Sends ExportAvailable naming the band, with `count` as its first data field.
void XieSendExportAvailable(XiePhotoflo* flo, XieElement* element, int band, std::uint32_t count);

// After an activation that may have handed data of output band `band` to the client, where
// `hadData` says whether the band held data for the client before it: notify 3 sends
// ExportAvailable each time the band goes from none to some, notify 2 only when the data is
// the image's first (the band's first strip starts at line 0).
void XieNotifyExportData(XiePhotoflo* flo, XieElement* element, int band, bool hadData);

// `bytes` (at least 1) of output space at line 0 of the output band, as one block; null after
// the strip manager recorded FloAlloc.
std::uint8_t* XieExportBlock(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t bytes);
// The block written: its strip and the band are final, and it goes to the element's list,
// which closes the band; false when a flo error is recorded.
bool XieFinishExportBlock(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);

// The receptor band consumed to the end of its current strip and released.
void XieConsumeCurrentStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);

// Create, reset and destroy of the exports that keep nothing of their own.
bool XieCreatePlainExport(XiePhotoflo* flo, XieElement* element);
bool XieResetPlainExport(XiePhotoflo* flo, XieElement* element);
bool XieDestroyExport(XiePhotoflo* flo, XieElement* element);
// Initialize of an export that reads every band of its input one strip at a time.
bool XieInitPlainExport(XiePhotoflo* flo, XieElement* element);
// Initialize of an export that only collects its source's strips: no band is read, every
// band goes through to the element's lists, and the element is never scheduled.
bool XieInitCollectingExport(XiePhotoflo* flo, XieElement* element);

// Keeps the receptor band from counting as ready until it holds `bytes` (at least 1): an
// export that needs a whole block is not run again for every strip of it.
void XieWaitForBytes(XieBand* band, std::uint32_t bytes);
