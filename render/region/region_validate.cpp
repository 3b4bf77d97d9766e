// Turning box lists into valid regions: validation of appended boxes and regions made
// from protocol rectangles.

#include <algorithm>
#include <cstring>
#include <limits>

#include "render/region/mi_region.h"
#include "render/region/region_internal.h"
#include "server/os/memory.h"

using namespace region_detail;

namespace {

// A region being built from sorted boxes, with the start of its last two bands.
struct PartialRegion {
    RegionRecord region;
    int previousBand;
    int currentBand;
};

// Closes the last band of a partial region: the extents reach its bottom and right edge,
// and the band joins the one above when they match.
void CloseBand(PartialRegion& partial)
{
    RegionData* data = partial.region.data;
    const Box& last = RegionDataBoxes(data)[data->count - 1];
    partial.region.extents.y2 = last.y2;
    if (last.x2 > partial.region.extents.x2)
        partial.region.extents.x2 = last.x2;
    partial.previousBand = CoalesceBands(data, partial.previousBand, partial.currentBand);
}

void AddToPartial(PartialRegion& partial, const Box& box)
{
    AddBox(&partial.region, box.x1, box.y1, box.x2, box.y2);
}

// Offers the box to a partial region; false when it fits none of its bands.
bool OfferBox(PartialRegion& partial, const Box& box, bool* overlap)
{
    RegionData* data = partial.region.data;
    Box& last = RegionDataBoxes(data)[data->count - 1];
    if (box.y1 == last.y1 && box.y2 == last.y2) {
        if (box.x1 > last.x2) {
            AddToPartial(partial, box);
        } else {
            if (box.x1 < last.x2)
                *overlap = true;
            if (box.x2 > last.x2)
                last.x2 = box.x2;
        }
        return true;
    }
    if (box.y1 >= last.y2) {
        CloseBand(partial);
        partial.currentBand = partial.region.data->count;
        // A new band may reach further left than the first box did.
        if (box.x1 < partial.region.extents.x1)
            partial.region.extents.x1 = box.x1;
        AddToPartial(partial, box);
        return true;
    }
    return false;
}

PartialRegion* AllocatePartials(PartialRegion* partials, std::int64_t size)
{
    const std::int64_t bytes = size * static_cast<std::int64_t>(sizeof(PartialRegion));
    return static_cast<PartialRegion*>(ReallocateBlock(partials, bytes, Need::MustSucceed));
}

bool BoxBefore(const Box& a, const Box& b)
{
    return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1);
}

}  // namespace

bool miRgnValidate(RegionRecord* region, bool* overlap)
{
    *overlap = false;
    RegionData* data = region->data;
    if (data == nullptr || data->count == 0)
        return true;
    if (region->extents.x1 < region->extents.x2) {
        if (NormaliseSmallBlock(region))
            ShrinkData(region);
        return true;
    }

    // A sort with a guaranteed n log n bound: a client chooses these boxes, and a quicksort
    // can be made to take quadratic time.
    const int count = data->count;
    Box* boxes = RegionDataBoxes(data);
    std::sort(boxes, boxes + count, BoxBefore);

    // The list of partial regions never needs more entries than there are boxes.
    std::int64_t partialsSize = 4;
    PartialRegion* partials = AllocatePartials(nullptr, partialsSize);

    // The first partial region takes over the block: it never holds more boxes than have
    // been read, so it writes only where boxes have already been taken from.
    int partialCount = 1;
    partials[0].region = RegionRecord{boxes[0], nullptr, data};
    partials[0].previousBand = 0;
    partials[0].currentBand = 0;
    data->count = 1;

    for (int i = 1; i < count; ++i) {
        const Box box = boxes[i];
        bool taken = false;
        for (int j = 0; j < partialCount && !taken; ++j)
            taken = OfferBox(partials[j], box, overlap);
        if (taken)
            continue;
        if (partialCount == partialsSize) {
            partialsSize *= 2;
            partials = AllocatePartials(partials, partialsSize);
        }
        PartialRegion& partial = partials[partialCount];
        const std::int64_t room = (std::int64_t{count - i} + partialCount) / partialCount;
        partial.region = RegionRecord{box, nullptr, AllocateData(room, Need::MustSucceed)};
        RegionDataBoxes(partial.region.data)[0] = box;
        partial.region.data->count = 1;
        partial.previousBand = 0;
        partial.currentBand = 0;
        ++partialCount;
    }

    for (int j = 0; j < partialCount; ++j) {
        PartialRegion& partial = partials[j];
        CloseBand(partial);
        NormaliseSmallBlock(&partial.region);
    }

    // Pairs are joined by the union sweep, halving the number each round; with an odd
    // number the first waits a round.
    while (partialCount > 1) {
        const int half = partialCount / 2;
        const int first = partialCount % 2;
        for (int j = first; j < first + half; ++j) {
            RegionRecord* joined = &partials[j].region;
            RegionRecord* other = &partials[j + half].region;
            const Box extents = BoundingBox(joined->extents, other->extents);
            miRgnOperate(joined, joined, other, miRgnUnionBand, true, true, overlap);
            joined->extents = extents;
            FreeData(other);
        }
        partialCount -= half;
    }

    region->extents = partials[0].region.extents;
    region->data = partials[0].region.data;
    xfree(partials);
    ShrinkData(region);
    DebugCheck(region, RegionCheck::Coalesced);
    return true;
}

namespace {

Box BoxOfRectangle(const RegionRectangle& rectangle)
{
    const int x2 = std::min(rectangle.x + int{rectangle.width}, RegionCoordinateMax);
    const int y2 = std::min(rectangle.y + int{rectangle.height}, RegionCoordinateMax);
    return Box{rectangle.x, rectangle.y, static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2)};
}

// Copies the boxes of a list said to be y-x banded, checking that it is: bands in order and
// apart, equal heights within a band, boxes in a band in order. Boxes that touch are merged
// and matching adjacent bands joined, which the protocol's banded order allows but a region
// does not. False at the first violation.
bool CopyBandedBoxes(RegionRecord* region, int count, const RegionRectangle* rectangles)
{
    RegionData* data = region->data;
    Box* boxes = RegionDataBoxes(data);
    data->count = 0;
    int previousBand = 0;
    int bandStart = 0;
    for (int i = 0; i < count; ++i) {
        const Box box = BoxOfRectangle(rectangles[i]);
        if (!BoxHasArea(box))
            continue;
        if (data->count > 0) {
            Box& last = boxes[data->count - 1];
            if (box.y1 == last.y1) {
                if (box.y2 != last.y2 || box.x1 < last.x2)
                    return false;
                if (box.x1 == last.x2) {
                    last.x2 = box.x2;
                    continue;
                }
            } else {
                if (box.y1 < last.y2)
                    return false;
                previousBand = CoalesceBands(data, previousBand, bandStart);
                bandStart = data->count;
            }
        }
        boxes[data->count++] = box;
    }
    CoalesceBands(data, previousBand, bandStart);
    return true;
}

int CopyBoxes(RegionData* data, int count, const RegionRectangle* rectangles)
{
    Box* boxes = RegionDataBoxes(data);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const Box box = BoxOfRectangle(rectangles[i]);
        if (BoxHasArea(box))
            boxes[kept++] = box;
    }
    return kept;
}

}  // namespace

RegionRecord* miRgnFromRects(int count, const RegionRectangle* rectangles, int ordering)
{
    RegionRecord* region = miRgnCreate(nullptr, 0);
    if (count <= 0)
        return region;
    if (count == 1) {
        const Box box = BoxOfRectangle(rectangles[0]);
        if (BoxHasArea(box)) {
            region->extents = box;
            region->data = nullptr;
        }
        return region;
    }

    region->data = AllocateData(count, Need::MustSucceed);
    if (ordering == RegionOrderingYXBanded && CopyBandedBoxes(region, count, rectangles)) {
        if (NormaliseSmallBlock(region)) {
            miRgnSetExtents(region);
            ShrinkData(region);
            DebugCheck(region, RegionCheck::Coalesced);
        }
        return region;
    }

    region->data->count = CopyBoxes(region->data, count, rectangles);
    if (region->data->count == 0) {
        MakeEmpty(region, 0, 0);
        return region;
    }
    region->extents.x1 = 0;
    region->extents.x2 = 0;
    bool overlap = false;
    miRgnValidate(region, &overlap);
    return region;
}
