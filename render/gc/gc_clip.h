#pragma once

// The client clip and composite clip of GCs, kept by functions the device layer installs in
// its GC function tables, and the per-window and per-GC private areas in which the device
// layer keeps its drawing state.

#include <cstdint>

struct DrawableHeader;
struct GCDrawingOps;
struct GCRecord;
struct PixmapRecord;
struct RegionRecord;
struct ScreenRecord;

// The device layer's GC private.
struct ntfbGCPrivate {
    std::uint8_t function;  // the GC function when the GC was made
    std::uint8_t spare;     // always 0
    std::uint32_t flags;  // GCPrivateCreated from creation; GCPrivateOwnsClip while the composite clip is the GC's to free
    PixmapRecord* rotatedPixmap;  // rotated tile or stipple, or null
    RegionRecord* compositeClip;
};
constexpr std::uint32_t GCPrivateCreated = 0x1;
constexpr std::uint32_t GCPrivateOwnsClip = 0x2;

// The areas reserved on every screen. They hold pointers, so they are sized in pointers: the
// window area four, the GC area at least six (and never less than the private above).
constexpr std::uint32_t DrawWindowPrivateSize = 4 * sizeof(void*);
constexpr std::uint32_t DrawGCPrivateFirstSize = 5 * sizeof(void*);
constexpr std::uint32_t DrawGCPrivateSize =
    sizeof(ntfbGCPrivate) > 6 * sizeof(void*) ? sizeof(ntfbGCPrivate) : 6 * sizeof(void*);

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
