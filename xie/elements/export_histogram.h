#pragma once

// The counting routines of ExportClientHistogram, by the source's class: each adds the pixels
// start .. start + pixels - 1 of a canonical line to the bins, a value landing in bin (value
// AND (bin count - 1)); a bit line counts its 0 and 1 pixels into bins 0 and 1.

#include <cstdint>

using XieHistogramCounter = void (*)(const std::uint8_t* line, std::uint32_t* bins, std::uint64_t binCount,
                                     std::uint32_t start, std::uint32_t pixels);

void XieCountBitHistogram(const std::uint8_t*, std::uint32_t*, std::uint64_t, std::uint32_t, std::uint32_t);
void XieCountByteHistogram(const std::uint8_t*, std::uint32_t*, std::uint64_t, std::uint32_t, std::uint32_t);
void XieCountPairHistogram(const std::uint8_t*, std::uint32_t*, std::uint64_t, std::uint32_t, std::uint32_t);
void XieCountQuadHistogram(const std::uint8_t*, std::uint32_t*, std::uint64_t, std::uint32_t, std::uint32_t);

// The routine of a canonical class; null for any other.
XieHistogramCounter XieHistogramCounterOf(std::uint8_t dataClass);
// The smallest power of two not below the levels: 1 for 0 levels, 2 for 1 or 2.
std::uint64_t XieHistogramBinCount(std::uint32_t levels);
