#pragma once

// ROI data (data class 64): one block that lists a region of interest row by row as runs,
// built from the rectangles a client sends. All fields are native 32-bit values:
//   header: x, y, width, height of the extents; rectangle (run) count; end, the byte offset
//   one past the last row entry from the block's start (the block's size);
//   rows in increasing y: y, height, run count n, then n runs {gap, width}: the first gap is
//   the run's left edge minus the extents' x, each later one its left edge minus the previous
//   run's right edge (differences modulo 2^32, as a reader adding them back recovers the edges).
// The rows are the union of the rectangles as a banded region: rows do not overlap, runs in
// a row are sorted and neither overlap nor touch, and touching rows have different runs.

#include <cstdint>

struct XieRoiBox {
    std::int32_t x1, y1, x2, y2;
};

inline constexpr std::uint32_t XieRoiHeaderBytes = 24;
inline constexpr std::uint32_t XieRoiRowBytes = 12;
inline constexpr std::uint32_t XieRoiRunBytes = 8;

// The client's rectangles as they arrive: boxes grow with them (counted allocation), so that
// an announced count sizes nothing. x + width and y + height are taken in 64 bits and clamped
// to 32; boxes without area are dropped.
struct XieRoiBoxList {
    XieRoiBox* boxes = nullptr;
    std::uint32_t count = 0;
    std::uint32_t allocated = 0;
};
// False when memory runs out (the list is kept as it was).
bool XieRoiAddRectangle(XieRoiBoxList& list, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
void XieRoiFreeBoxes(XieRoiBoxList& list);

// The banded union of the boxes.
struct XieRoiRow {
    std::int32_t y1, y2;
    std::uint32_t firstRun, runCount;
};
struct XieRoiRun {
    std::int32_t x1, x2;
};
struct XieRoiRegion {
    XieRoiRow* rows = nullptr;
    std::uint32_t rowCount = 0, rowsAllocated = 0;
    XieRoiRun* runs = nullptr;
    std::uint32_t runCount = 0, runsAllocated = 0;
};
// False when memory runs out or the block would pass 2^31 bytes (the region is then empty).
// The boxes may be reordered.
bool XieRoiBandBoxes(XieRoiBoxList& list, XieRoiRegion& region);
void XieRoiFreeRegion(XieRoiRegion& region);

// The ROI block's size in bytes, 64 bits wide.
std::uint64_t XieRoiBlockBytes(const XieRoiRegion& region);
// Writes the block (XieRoiBlockBytes bytes, 4-byte aligned).
void XieRoiWriteBlock(const XieRoiRegion& region, void* block);
