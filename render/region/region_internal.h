#pragma once

// Helpers shared by the region files.

#include <cstdint>

#include "render/region/mi_region.h"

namespace region_detail {

inline bool HasData(const RegionData* data)
{
    return data != nullptr && data->capacity != 0;
}

inline bool IsEmpty(const RegionRecord* region)
{
    return region->data != nullptr && region->data->count == 0;
}

inline int BoxCount(const RegionRecord* region)
{
    return region->data == nullptr ? 1 : region->data->count;
}

inline bool BoxHasArea(const Box& box)
{
    return box.x1 < box.x2 && box.y1 < box.y2;
}

// Strict on all four sides: boxes that only touch do not overlap.
inline bool BoxesOverlap(const Box& a, const Box& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

inline bool BoxContains(const Box& outer, const Box& inner)
{
    return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 && outer.y2 >= inner.y2;
}

inline Box BoundingBox(const Box& a, const Box& b)
{
    return Box{a.x1 < b.x1 ? a.x1 : b.x1, a.y1 < b.y1 ? a.y1 : b.y1, a.x2 > b.x2 ? a.x2 : b.x2,
               a.y2 > b.y2 ? a.y2 : b.y2};
}

inline Box CollapsedAt(std::int16_t x, std::int16_t y)
{
    return Box{x, y, x, y};
}

// Whether a failed allocation ends the server or is answered with null.
enum class Need { MustSucceed, MayFail };

// Resizes (or, for a null block, allocates) a block of `bytes`; null only for MayFail.
void* ReallocateBlock(void* block, std::int64_t bytes, Need need);
// A block for `capacity` boxes with count 0, or null (MayFail only). Sizes are checked:
// a capacity beyond what the count field or the address space holds is a failure.
RegionData* AllocateData(std::int64_t capacity, Need need);
// The block resized to `capacity` boxes (a new one with count 0 for a null block), or null
// with the old block intact (MayFail only).
RegionData* ReallocateData(RegionData* data, std::int64_t capacity, Need need);
// Frees the region's own block (never the shared one); the data pointer is left as it was.
void FreeData(RegionRecord* region);
// Makes the region empty with its extents collapsed at (x, y).
void MakeEmpty(RegionRecord* region, std::int16_t x, std::int16_t y);
// Gives an empty-or-own-block region room for at least `capacity` boxes in all (must
// succeed); one-box regions are not handled here.
void ReserveCapacity(RegionRecord* region, std::int64_t capacity);
// Gives a block of fewer than two boxes the form of its kind: a single box becomes the
// extents with no block, no box the shared empty block (the extents are then the caller's
// to set). Answers whether two or more boxes are left in the block.
bool NormaliseSmallBlock(RegionRecord* region);
// Shrinks a block that is more than twice as large as it needs to be; quietly keeps the
// larger block when that fails.
void ShrinkData(RegionRecord* region);

// Merges the band starting at `current` (the last band of the block) into the band starting
// at `previous` when they are vertically adjacent with the same spans. Answers the start of
// the band that is now the last one.
inline int CoalesceBands(RegionData* data, int previous, int current)
{
    const int bandSize = data->count - current;
    if (bandSize == 0 || bandSize != current - previous)
        return current;
    Box* boxes = RegionDataBoxes(data);
    Box* before = boxes + previous;
    Box* after = boxes + current;
    if (before->y2 != after->y1)
        return current;
    for (int i = 0; i < bandSize; ++i)
        if (before[i].x1 != after[i].x1 || before[i].x2 != after[i].x2)
            return current;
    const std::int16_t y2 = after->y2;
    for (int i = 0; i < bandSize; ++i)
        before[i].y2 = y2;
    data->count -= bandSize;
    return previous;
}

// Appends one box, growing the block when it is full.
inline void AddBox(RegionRecord* region, int x1, int y1, int x2, int y2)
{
    RegionData* data = region->data;
    if (data->count == data->capacity) {
        miRgnGrowData(region, 1);
        data = region->data;
    }
    RegionDataBoxes(data)[data->count++] = Box{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
                                               static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2)};
}

// Runs the invariant checker after an operation in debug builds.
void DebugCheck(const RegionRecord* region, RegionCheck level);

}  // namespace region_detail
