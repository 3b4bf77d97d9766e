#pragma once

// The pixel conversions of ExportDrawable between canonical lines and the server's images,
// the inverses of the drawable imports' widening and expansion.

#include <cstdint>

// `count` 32-bit values into 3 bytes each, most significant of the three first, as server
// images of 24 bits per pixel hold them. The destination may be the source.
void XieNarrowPixels32To24(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);
// `count` byte values into (count + 1) / 2 bytes, two 4-bit pixels a byte, the first in the
// high nibble, as server images hold them. The destination may be the source.
void XieNarrowPixels8To4(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);
// `count` native 16-bit (or 32-bit) values most significant byte first, as server images
// hold them. The destination may be the source.
void XieSwapPixels16(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);
void XieSwapPixels32(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);
