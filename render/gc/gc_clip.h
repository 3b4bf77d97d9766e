#pragma once

// The client clip and composite clip of GCs, kept by functions the device layer installs in
// its GC function tables, and the reservation of the device layer's private areas
// (gdi/gc_private.h) on every screen.

#include <cstdint>

struct DrawableHeader;
struct GCDrawingOps;
struct GCRecord;
struct ScreenRecord;
struct ntfbGCPrivate;

void miSetGCClip(GCRecord* gc, int kind, void* value, int count);
void miClearGCClip(GCRecord* gc);
void miDuplicateGCClip(GCRecord* destination, GCRecord* source);
void miCopyGCNoop(GCRecord* source, std::uint32_t mask, GCRecord* destination);
void miComputeGCClip(GCRecord* gc, DrawableHeader* drawable);
// Frees a private copy of a table (private word not 0); shared tables stay.
void miFreeGCOps(GCDrawingOps* ops);
void monoDestroyGC(GCRecord* gc);

[[nodiscard]] bool ReserveDrawPrivates(ScreenRecord* screen, int* windowIndex, int* gcIndex);
[[nodiscard]] bool monoAllocPrivates(ScreenRecord* screen, int* windowIndex, int* gcIndex);
void monoSetGCPrivateIndex(int index);
// The device private of a GC, at the remembered index; null when there is none.
ntfbGCPrivate* GCDrawPrivate(GCRecord* gc);
