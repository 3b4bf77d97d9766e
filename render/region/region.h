#pragma once

// The region types every layer shares. A region is a set of pixels held as rectangles in
// y-x banded order; the operations on them are reached through the screen's region slots.

#include <cstdint>

// A rectangle; x2 and y2 are the first column and row outside it.
struct Box {
    std::int16_t x1;
    std::int16_t y1;
    std::int16_t x2;
    std::int16_t y2;
};
static_assert(sizeof(Box) == 8);

// One heap block: this header, then `capacity` boxes. Capacity 0 marks the shared empty
// block, which is never freed and never written.
struct RegionData {
    std::int32_t capacity;
    std::int32_t count;
};
static_assert(sizeof(RegionData) % alignof(Box) == 0);

struct RegionRecord {
    Box extents;
    // The device layer's cached GDI region, built lazily from the boxes. The region
    // operations never read or write it; the device layer's slot wrappers drop it whenever
    // they change a region.
    void* gdiRegion;
    // Null: the region is exactly its extents. &EmptyRegionData: the region is empty and
    // the extents are a zero-size box at some corner. Otherwise two or more boxes.
    RegionData* data;
};

// Shared by every empty region.
extern RegionData EmptyRegionData;
// The extents of a freshly created empty region.
extern const Box EmptyBox;

// Coordinates a region can hold after clamping: the full 16-bit range but -32768.
constexpr int RegionCoordinateMin = -32767;
constexpr int RegionCoordinateMax = 32767;

// Answers of the rectangle test.
constexpr int RegionRectOut = 0;
constexpr int RegionRectIn = 1;
constexpr int RegionRectPart = 2;

// A rectangle as the protocol sends it.
struct RegionRectangle {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
};
static_assert(sizeof(RegionRectangle) == 8);

// The rectangle ordering kind that marks a list already in y-x banded order (the client
// clip kind of YXBanded rectangles).
constexpr int RegionOrderingYXBanded = 18;

inline Box* RegionDataBoxes(RegionData* data)
{
    return reinterpret_cast<Box*>(data + 1);
}

inline const Box* RegionDataBoxes(const RegionData* data)
{
    return reinterpret_cast<const Box*>(data + 1);
}
