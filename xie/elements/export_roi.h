#pragma once

// ROI blocks back into rectangles, as ExportClientROI sends them: 16 bytes each, x, y, width
// and height as native signed 32-bit values, row by row and left to right within a row.

#include <cstdint>

// The rectangles (runs) of a block of `size` bytes; false when its rows do not fit in it.
bool XieCountRoiRectangles(const std::uint8_t* block, std::uint32_t size, std::uint64_t* rectangles);
// Writes one rectangle per run of a block XieCountRoiRectangles accepted.
void XieRoiToRectangles(const std::uint8_t* block, std::uint8_t* destination);
