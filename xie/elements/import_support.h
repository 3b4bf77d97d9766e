#pragma once

// What the import runtimes share: the record an import of a resource or drawable holds, the
// early-end report of a photo import, and the readiness of a client band that must wait for
// more data than it holds.

#include <cstdint>

#include "xie/engine/xie_records.h"

inline constexpr std::uint16_t XieImportClientLUTType = 1;
inline constexpr std::uint16_t XieImportClientPhotoType = 2;
inline constexpr std::uint16_t XieImportClientROIType = 3;
inline constexpr std::uint16_t XieImportDrawableType = 4;
inline constexpr std::uint16_t XieImportDrawablePlaneType = 5;
inline constexpr std::uint16_t XieImportLUTType = 6;
inline constexpr std::uint16_t XieImportPhotomapType = 7;
inline constexpr std::uint16_t XieImportROIType = 8;

// The resource or drawable record the element's preparation took; null without one.
void* XieImportedRecord(const XieElement* element);

// The DecodeNotify of a photo import whose data ended before its image did: `lines` of the
// output band `band` were produced.
void XieSendDecodeNotify(XiePhotoflo* flo, const XieElement* element, std::uint8_t band, std::uint16_t technique,
                         std::uint32_t width, std::uint32_t lines);

// Every held byte of the band counts as consumed and is released.
void XieConsumeAllInput(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);

// A client band runs again only once more than what it holds has arrived.
void XieWaitForMoreInput(XieBand* band);

// Clears a line's bytes from `written` to its pitch: strip buffers are reused uncleared, and
// consumers read canonical lines a word at a time.
void XieClearLineTail(std::uint8_t* line, std::uint64_t written, std::uint32_t pitch);
