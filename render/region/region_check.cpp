// The invariant checker of regions.

#include "render/region/mi_region.h"
#include "render/region/region_internal.h"

using namespace region_detail;

namespace {

// Compares left and right edges only; the caller has already matched the band sizes and checked
// that the rows touch.
bool SameSpans(const Box* a, const Box* b, int size)
{
    for (int i = 0; i < size; ++i)
        if (a[i].x1 != b[i].x1 || a[i].x2 != b[i].x2)
            return false;
    return true;
}

}  // namespace

// Answers null when every rule holds, otherwise a message for the first one broken. The block's
// form is settled before any box is read, and the extents are compared last, once the loop has
// gathered the bounds.
const char* miRgnCheck(const RegionRecord* region, RegionCheck level)
{
    if (EmptyRegionData.capacity != 0 || EmptyRegionData.count != 0)
        return "the shared empty block was written";
    const Box& e = region->extents;
    const RegionData* data = region->data;
    if (data == nullptr)
        return BoxHasArea(e) ? nullptr : "a one-box region has extents without area";
    if (data->capacity == 0) {
        // HasData tells the shared block by its capacity alone, so a heap block of capacity 0
        // would pass for it.
        if (data != &EmptyRegionData)
            return "a block of capacity 0 is not the shared empty block";
        return e.x1 == e.x2 && e.y1 == e.y2 ? nullptr : "an empty region's extents are not collapsed";
    }
    if (data->capacity < 0 || data->count < 0 || data->count > data->capacity)
        return "the count exceeds the capacity";
    if (data->count == 0) {
        // Made empty with room for boxes to come.
        return e.x1 == e.x2 && e.y1 == e.y2 ? nullptr : "an empty region's extents are not collapsed";
    }
    if (data->count == 1)
        return "a one-box region keeps a block";

    const Box* boxes = RegionDataBoxes(data);
    const int count = data->count;
    Box bounds = boxes[0];
    int previousBand = -1;
    int bandStart = 0;
    for (int i = 0; i < count; ++i) {
        const Box& box = boxes[i];
        if (!BoxHasArea(box))
            return "a box has no area";
        bounds = BoundingBox(bounds, box);
        // True only for box 0, since later bands set bandStart at the end of their first box's
        // turn; it keeps boxes[i - 1] in range.
        if (i == bandStart)
            continue;
        const Box& before = boxes[i - 1];
        if (box.y1 == before.y1) {
            if (box.y2 != before.y2)
                return "boxes of one band differ in height";
            // Equality fails too: [0, 5) and [5, 9) in one band must be the single box [0, 9).
            if (box.x1 <= before.x2)
                return "boxes of one band touch, overlap or are out of order";
            continue;
        }
        if (box.y1 < before.y2)
            return "bands overlap or are out of order";
        // `box` starts a new band; the one before it ended at i.
        if (level == RegionCheck::Coalesced && previousBand >= 0) {
            // Compares the two finished bands above box i. With bands starting at 0, 2 and 4, i =
            // 4 compares boxes 0-1 with 2-3.
            const int size = i - bandStart;
            if (size == bandStart - previousBand && boxes[previousBand].y2 == boxes[bandStart].y1 &&
                SameSpans(boxes + previousBand, boxes + bandStart, size))
                return "two adjacent bands have the same spans";
        }
        previousBand = bandStart;
        bandStart = i;
    }
    // The loop compares a pair only when a third band starts, so the last pair is left for here.
    if (level == RegionCheck::Coalesced && previousBand >= 0) {
        const int size = count - bandStart;
        if (size == bandStart - previousBand && boxes[previousBand].y2 == boxes[bandStart].y1 &&
            SameSpans(boxes + previousBand, boxes + bandStart, size))
            return "two adjacent bands have the same spans";
    }
    if (bounds.x1 != e.x1 || bounds.y1 != e.y1 || bounds.x2 != e.x2 || bounds.y2 != e.y2)
        return "the extents are not the bounding box of the boxes";
    return nullptr;
}
