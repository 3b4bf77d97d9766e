#pragma once

// The device layer's graphics contexts: their function table, their drawing-operation table
// and the one piece of device state a GC carries, a solid brush of its plane-mask colour,
// which the plane-mask blits select into the destination.

#include <cstdint>

struct DrawableHeader;
struct GCDrawingOps;
struct GCFunctionTable;
struct GCRecord;
struct RegionRecord;

extern GCFunctionTable ntfbGCFunctions;
extern GCDrawingOps ntfbGCOps;

// The screen's CreateGC; always TRUE.
bool ntfbCreateGC(GCRecord* gc);
void ntfbValidateGC(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable);
void ntfbChangeGC(GCRecord* gc, std::uint32_t mask);
void ntfbDestroyGC(GCRecord* gc);
// The composite clip of the GC's last validation, or null before the first.
[[nodiscard]] RegionRecord* ntfbGCCompositeClip(GCRecord* gc);
