#pragma once

// The per-window and per-GC private areas in which the device layer keeps its drawing state.

#include <cstdint>

struct PixmapRecord;
struct RegionRecord;

// The device layer's GC private.
struct ntfbGCPrivate {
    std::uint8_t function;  // the GC function when the GC was made
    std::uint8_t spare;  // always 0
    std::uint32_t
        flags;  // GCPrivateCreated from creation; GCPrivateOwnsClip while the composite clip is the GC's to free
    PixmapRecord* rotatedPixmap;  // rotated tile or stipple, or null
    RegionRecord* compositeClip;
};
constexpr std::uint32_t GCPrivateCreated = 0x1;
constexpr std::uint32_t GCPrivateOwnsClip = 0x2;

// The areas reserved on every screen. They hold pointers, so they are sized in pointers: the
// window area four, the GC area at least six (and never less than the private above).
constexpr std::uint32_t DrawWindowPrivateSize = 4 * sizeof(void*);
constexpr std::uint32_t DrawGCPrivateFirstSize = 5 * sizeof(void*);
constexpr std::uint32_t DrawGCPrivateSize = sizeof(ntfbGCPrivate) > 6 * sizeof(void*) ? sizeof(ntfbGCPrivate)
                                                                                      : 6 * sizeof(void*);
