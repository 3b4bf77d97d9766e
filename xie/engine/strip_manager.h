#pragma once

// Strips on the move in a running photoflo: their headers and buffers, the photoflo's cache
// of spare ones, sending a finished strip to every consumer without copying its data, and the
// strip manager vector through which element runtimes reach the lines of their bands.

#include <cstdint>

#include "xie/engine/xie_records.h"

// Installs the data manager and strip manager vectors, empties the cache, sets the standard
// strip size and clears the strips-moved count; true.
bool XieInstallStripManager(XiePhotoflo* flo);
// Frees every header of the cache with its buffer.
void XieEmptyStripCache(XiePhotoflo* flo);

// A strip of `count` lines from `firstLine`; with `allocate` a zeroed buffer of `size` bytes
// (a cache-sized one is reused as it was left), else the caller points it at data that stays
// someone else's. Null when memory runs out or the size passes 32 bits.
XieStrip* XieAllocStrip(XiePhotoflo* flo, XieBandFormat* format, std::uint32_t firstLine, std::uint32_t count,
                        std::int64_t size, bool allocate);
// A header sharing the strip's data, the strip its parent. Null when none can be had.
XieStrip* XieCloneStrip(XiePhotoflo* flo, XieStrip* strip);
// Drops one reference; the last lets go of the parent, and the header (with a cache-sized
// buffer) goes to the running photoflo's cache, or is freed without one. Null.
std::nullptr_t XieFreeStrip(XiePhotoflo* flo, XieStrip* strip);

void XieAppendStrip(XieStripList* list, XieStrip* strip);
void XieUnlinkStrip(XieStripList* list, XieStrip* strip);

// One past the last line (byte) of the strip.
inline std::uint64_t XieStripEnd(const XieStrip* strip)
{
    return std::uint64_t{strip->firstLine} + static_cast<std::uint32_t>(strip->count);
}

// Passes a finished strip of one of the element's output bands to its consumers (an export
// keeps it for the client); the OR of the consumers' scheduled values.
std::uint8_t XieSendStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip);
// XieSendStrip, the strip freed when nobody took it.
std::uint8_t XieSendOrFreeStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip);
// An import from the client gathers client-sized strips into standard ones and sends those;
// any other element sends the strip itself.
bool XieReblockStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip);
// A clone of the in-place source's strip at the output band's current line when nobody else
// uses its data, else null.
XieStrip* XieReuseInputStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
// Moves the band's strips into the resource's list (empty), each first given a buffer of its
// own. False when a buffer cannot be had: the band then keeps every strip, and the resource
// list is untouched.
bool XieAdoptStrips(XieStripList* band, XieStripList* resource);
// Makes bytes current to current + n - 1 of a stream band lie in one strip.
XieStrip* XieJoinLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, XieStrip* strip, std::uint32_t n);

// The operations of the strip manager vector.
std::uint8_t* XieGetLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n, bool purge);
std::uint8_t* XieGetLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool purge);
bool XieFillLinePointers(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t index,
                         std::uint32_t firstLine, std::uint32_t count, bool purge);
std::uint8_t* XieLocateLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n, bool purge);
bool XieReleaseOutputStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
void XieReleaseInputStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
bool XieForwardStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, XieStrip* strip);
bool XieCloneResourceStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, const XieStripList* list);
bool XieStripIsPrivate(XiePhotoflo* flo, XieElementRuntime* runtime, const XieStrip* strip);
void XieCopyBandThrough(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
void XieCloseInputBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool flush);
void XieCloseOutputBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
