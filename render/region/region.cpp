// Region records and their storage: create, copy, reset, translate, the point and rectangle
// tests, append, extents and growth.

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>

#include "render/region/mi_region.h"
#include "render/region/region_alloc.h"
#include "render/region/region_internal.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/string_ids.h"

RegionData EmptyRegionData = {0, 0};
const Box EmptyBox = {0, 0, 0, 0};

RegionAllocator regionAllocator = {xalloc, xreallocate};

namespace region_detail {

namespace {

[[noreturn]] void OutOfMemory()
{
    FatalErrorById(StringOutOfMemory);
}

// Bytes of a block for `capacity` boxes, or -1 when the count field cannot hold it.
std::int64_t DataBytes(std::int64_t capacity)
{
    if (capacity <= 0 || capacity > std::numeric_limits<std::int32_t>::max())
        return -1;
    // At most 2^31 boxes of 8 bytes: far inside 64 bits.
    return static_cast<std::int64_t>(sizeof(RegionData)) + capacity * static_cast<std::int64_t>(sizeof(Box));
}

// Runs one allocation with the must-succeed flag set as asked, and takes the fatal path
// itself should the allocator answer null anyway.
template <typename Call>
void* Allocation(Need need, Call call)
{
    const bool saved = abortOnAllocFailure;
    abortOnAllocFailure = need == Need::MustSucceed;
    void* block = call();
    abortOnAllocFailure = saved;
    if (block == nullptr && need == Need::MustSucceed)
        OutOfMemory();
    return block;
}

}  // namespace

void* ReallocateBlock(void* block, std::int64_t bytes, Need need)
{
    if (block == nullptr)
        return Allocation(need, [bytes] { return regionAllocator.allocate(bytes); });
    return Allocation(need, [block, bytes] { return regionAllocator.reallocate(block, bytes); });
}

RegionData* ReallocateData(RegionData* data, std::int64_t capacity, Need need)
{
    const std::int64_t bytes = DataBytes(capacity);
    if (bytes < 0) {
        if (need == Need::MustSucceed)
            OutOfMemory();
        return nullptr;
    }
    auto* resized = static_cast<RegionData*>(ReallocateBlock(data, bytes, need));
    if (resized != nullptr) {
        if (data == nullptr)
            resized->count = 0;
        resized->capacity = static_cast<std::int32_t>(capacity);
    }
    return resized;
}

RegionData* AllocateData(std::int64_t capacity, Need need)
{
    return ReallocateData(nullptr, capacity, need);
}

void FreeData(RegionRecord* region)
{
    if (HasData(region->data))
        xfree(region->data);
}

void MakeEmpty(RegionRecord* region, std::int16_t x, std::int16_t y)
{
    FreeData(region);
    region->extents = CollapsedAt(x, y);
    region->data = &EmptyRegionData;
}

void ReserveCapacity(RegionRecord* region, std::int64_t capacity)
{
    RegionData* data = region->data;
    if (data->capacity >= capacity)
        return;
    if (data->capacity == 0) {
        region->data = AllocateData(capacity, Need::MustSucceed);
        return;
    }
    region->data = ReallocateData(data, capacity, Need::MustSucceed);
}

bool NormaliseSmallBlock(RegionRecord* region)
{
    RegionData* data = region->data;
    const int count = data->count;
    if (count >= 2)
        return true;
    if (count == 1)
        region->extents = RegionDataBoxes(data)[0];
    FreeData(region);
    region->data = count == 1 ? nullptr : &EmptyRegionData;
    return false;
}

void ShrinkData(RegionRecord* region)
{
    RegionData* data = region->data;
    if (!HasData(data) || data->capacity <= 50 || data->capacity <= 2 * std::int64_t{data->count})
        return;
    if (RegionData* shrunk = ReallocateData(data, data->count, Need::MayFail))
        region->data = shrunk;
}

void DebugCheck([[maybe_unused]] const RegionRecord* region, [[maybe_unused]] RegionCheck level)
{
#ifndef NDEBUG
    if (const char* fault = miRgnCheck(region, level)) {
        std::fprintf(stderr, "region invariant broken: %s\n", fault);
        assert(fault == nullptr);
    }
#endif
}

}  // namespace region_detail

using namespace region_detail;

namespace {

// The state a box gives a region: the box itself, or nothing at its top-left corner when
// it has no area (so that such a region never counts as non-empty).
void SetToBox(RegionRecord* region, const Box& box)
{
    if (BoxHasArea(box)) {
        region->extents = box;
        region->data = nullptr;
    } else {
        region->extents = CollapsedAt(box.x1, box.y1);
        region->data = &EmptyRegionData;
    }
}

std::int16_t ClampCoordinate(std::int64_t value)
{
    if (value < RegionCoordinateMin)
        return RegionCoordinateMin;
    if (value > RegionCoordinateMax)
        return RegionCoordinateMax;
    return static_cast<std::int16_t>(value);
}

// A box moved by (dx, dy) and clamped; false when nothing of it is left in range.
bool MoveAndClamp(const Box& box, std::int64_t dx, std::int64_t dy, Box& moved)
{
    const std::int64_t x1 = box.x1 + dx, y1 = box.y1 + dy, x2 = box.x2 + dx, y2 = box.y2 + dy;
    if (x2 <= RegionCoordinateMin || x1 >= RegionCoordinateMax || y2 <= RegionCoordinateMin ||
        y1 >= RegionCoordinateMax)
        return false;
    moved = Box{ClampCoordinate(x1), ClampCoordinate(y1), ClampCoordinate(x2), ClampCoordinate(y2)};
    return true;
}

}  // namespace

RegionRecord* miRgnCreate(const Box* box, int sizeHint)
{
    auto* region = static_cast<RegionRecord*>(ReallocateBlock(nullptr, sizeof(RegionRecord), Need::MustSucceed));
    region->gdiRegion = nullptr;
    miRgnInit(region, box, sizeHint);
    return region;
}

void miRgnInit(RegionRecord* region, const Box* box, int sizeHint)
{
    if (box != nullptr) {
        SetToBox(region, *box);
        return;
    }
    region->extents = EmptyBox;
    region->data = &EmptyRegionData;
    if (sizeHint > 1) {
        if (RegionData* data = AllocateData(sizeHint, Need::MayFail))
            region->data = data;
    }
}

void miRgnDestroy(RegionRecord* region)
{
    if (region == nullptr)
        return;
    FreeData(region);
    xfree(region);
}

void miRgnUninit(RegionRecord* region)
{
    FreeData(region);
    region->data = &EmptyRegionData;
}

bool miRgnCopy(RegionRecord* destination, const RegionRecord* source)
{
    if (destination == source)
        return true;
    destination->extents = source->extents;
    RegionData* from = source->data;
    if (!HasData(from) || from->count == 0) {
        // An empty source made with room for boxes still copies as the shared empty block.
        FreeData(destination);
        destination->data = HasData(from) ? &EmptyRegionData : from;
        return true;
    }
    if (!HasData(destination->data) || destination->data->capacity < from->count) {
        FreeData(destination);
        destination->data = AllocateData(from->count, Need::MustSucceed);
    }
    destination->data->count = from->count;
    std::memcpy(RegionDataBoxes(destination->data), RegionDataBoxes(from),
                static_cast<std::size_t>(from->count) * sizeof(Box));
    return true;
}

void miRgnReset(RegionRecord* region, const Box* box)
{
    const Box kept = *box;
    FreeData(region);
    SetToBox(region, kept);
}

void miRgnEmpty(RegionRecord* region)
{
    MakeEmpty(region, region->extents.x1, region->extents.y1);
}

bool miRgnNotEmpty(const RegionRecord* region)
{
    return region->data == nullptr || region->data->count != 0;
}

Box* miRgnExtents(RegionRecord* region)
{
    return &region->extents;
}

void miRgnSetExtents(RegionRecord* region)
{
    RegionData* data = region->data;
    if (data == nullptr)
        return;
    if (data->count == 0) {
        region->extents = CollapsedAt(region->extents.x1, region->extents.y1);
        return;
    }
    const Box* boxes = RegionDataBoxes(data);
    const Box* last = boxes + data->count - 1;
    Box extents{boxes->x1, boxes->y1, boxes->x2, last->y2};
    for (const Box* box = boxes; box <= last; ++box) {
        if (box->x1 < extents.x1)
            extents.x1 = box->x1;
        if (box->x2 > extents.x2)
            extents.x2 = box->x2;
    }
    region->extents = extents;
}

void miRgnGrowData(RegionRecord* region, int boxes)
{
    if (boxes <= 0)
        return;
    RegionData* data = region->data;
    if (data == nullptr) {
        RegionData* grown = AllocateData(std::int64_t{boxes} + 1, Need::MustSucceed);
        grown->count = 1;
        RegionDataBoxes(grown)[0] = region->extents;
        region->data = grown;
        return;
    }
    if (data->capacity == 0) {
        region->data = AllocateData(boxes, Need::MustSucceed);
        return;
    }
    // Asked for one box at a time, small blocks double and large ones grow by 250 boxes,
    // so a region built box by box is reallocated only a few times.
    std::int64_t increment = boxes;
    if (boxes == 1)
        increment = data->count > 500 ? 250 : (data->count > 0 ? data->count : 1);
    region->data = ReallocateData(data, std::int64_t{data->count} + increment, Need::MustSucceed);
}

void miRgnTranslate(RegionRecord* region, int dx, int dy)
{
    const Box old = region->extents;
    const std::int64_t x1 = old.x1 + std::int64_t{dx}, y1 = old.y1 + std::int64_t{dy};
    const std::int64_t x2 = old.x2 + std::int64_t{dx}, y2 = old.y2 + std::int64_t{dy};
    auto inRange = [](std::int64_t v) { return v >= RegionCoordinateMin && v <= RegionCoordinateMax; };

    if (inRange(x1) && inRange(y1) && inRange(x2) && inRange(y2)) {
        region->extents = Box{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
                              static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2)};
        if (HasData(region->data)) {
            Box* box = RegionDataBoxes(region->data);
            for (Box* end = box + region->data->count; box != end; ++box) {
                box->x1 = static_cast<std::int16_t>(box->x1 + dx);
                box->y1 = static_cast<std::int16_t>(box->y1 + dy);
                box->x2 = static_cast<std::int16_t>(box->x2 + dx);
                box->y2 = static_cast<std::int16_t>(box->y2 + dy);
            }
        }
        return;
    }

    // A box that ends exactly on a limit would clamp to nothing, so it counts as outside
    // too; an empty region's corner is clamped rather than wrapped into 16 bits.
    Box moved;
    if (!MoveAndClamp(old, dx, dy, moved) || IsEmpty(region)) {
        MakeEmpty(region, ClampCoordinate(x1), ClampCoordinate(y1));
        return;
    }
    region->extents = moved;
    if (region->data == nullptr)
        return;

    // Clamping can give two adjacent bands the same spans, so bands are joined as they are
    // rewritten, which keeps the region coalesced.
    RegionData* data = region->data;
    Box* boxes = RegionDataBoxes(data);
    const int count = data->count;
    data->count = 0;
    int previousBand = 0;
    int bandStart = 0;
    for (int i = 0; i < count; ++i) {
        Box box;
        if (!MoveAndClamp(boxes[i], dx, dy, box))
            continue;
        if (data->count > 0 && box.y1 != boxes[data->count - 1].y1) {
            previousBand = CoalesceBands(data, previousBand, bandStart);
            bandStart = data->count;
        }
        boxes[data->count++] = box;
    }
    CoalesceBands(data, previousBand, bandStart);

    if (NormaliseSmallBlock(region))
        miRgnSetExtents(region);
    else if (region->data != nullptr)
        region->extents = CollapsedAt(region->extents.x1, region->extents.y1);
    DebugCheck(region, RegionCheck::Coalesced);
}

int miRgnRectIn(const RegionRecord* region, const Box* box)
{
    const Box rect = *box;
    if (!BoxHasArea(rect) || IsEmpty(region) || !BoxesOverlap(region->extents, rect))
        return RegionRectOut;
    if (region->data == nullptr)
        return BoxContains(region->extents, rect) ? RegionRectIn : RegionRectPart;

    bool partIn = false;
    bool partOut = false;
    int x = rect.x1;
    int y = rect.y1;
    const Box* end = RegionDataBoxes(region->data) + region->data->count;
    // The bands lie in ascending y, so the boxes of those wholly above the rectangle, which
    // the scan would only pass over, are found by halving: a small rectangle low in a region
    // of many bands costs the bands it meets, not the ones above it.
    const Box* current = std::partition_point(static_cast<const Box*>(RegionDataBoxes(region->data)), end,
                                              [y](const Box& box) { return box.y2 <= y; });
    for (; current != end; ++current) {
        if (current->y2 <= y)
            continue;  // a band above the row still to be covered
        if (current->y1 > y) {
            partOut = true;  // rows of the rectangle that no band covers
            if (partIn || current->y1 >= rect.y2)
                break;
            y = current->y1;
        }
        if (current->x2 <= x)
            continue;  // left of the rectangle
        if (current->x1 > x) {
            partOut = true;
            if (partIn)
                break;
        }
        if (current->x1 < rect.x2) {
            partIn = true;
            if (partOut)
                break;
        }
        if (current->x2 >= rect.x2) {
            y = current->y2;
            if (y >= rect.y2)
                break;
            x = rect.x1;
        } else {
            // Boxes of a band never touch, so the rest of this band's row is uncovered.
            partOut = true;
            break;
        }
    }
    if (!partIn)
        return RegionRectOut;
    return y < rect.y2 ? RegionRectPart : RegionRectIn;
}

bool miRgnPointIn(const RegionRecord* region, int x, int y, Box* found)
{
    const Box& e = region->extents;
    if (IsEmpty(region) || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2)
        return false;
    if (region->data == nullptr) {
        if (found != nullptr)
            *found = e;
        return true;
    }
    // Bands are in order and apart, so the boxes ending at or above the row are a prefix:
    // found by halving, and the scan starts in the row's band.
    const Box* first = RegionDataBoxes(region->data);
    const Box* end = first + region->data->count;
    const Box* box = std::partition_point(first, end, [y](const Box& candidate) { return candidate.y2 <= y; });
    for (; box != end; ++box) {
        if (y < box->y1 || x < box->x1)
            return false;
        if (x >= box->x2)
            continue;
        if (found != nullptr)
            *found = *box;
        return true;
    }
    return false;
}

bool miRgnAppend(RegionRecord* destination, const RegionRecord* source)
{
    const bool destinationEmpty = IsEmpty(destination);
    if (source->data == nullptr && destinationEmpty) {
        const Box box = source->extents;
        FreeData(destination);
        destination->extents = box;
        destination->data = nullptr;
        return true;
    }
    if (IsEmpty(source))
        return true;

    // Read everything of the source before the destination's block moves: the two may be
    // one region.
    const Box sourceExtents = source->extents;
    const bool sourceOneBox = source->data == nullptr;
    const int sourceCount = BoxCount(source);
    const bool sourceSorted = sourceExtents.x1 < sourceExtents.x2;

    const int needed = destinationEmpty && sourceCount < 200 ? 200 : sourceCount;
    if (destination->data == nullptr ||
        std::int64_t{destination->data->count} + sourceCount > destination->data->capacity)
        miRgnGrowData(destination, needed);

    RegionData* data = destination->data;
    Box* boxes = RegionDataBoxes(data);
    const Box* from = sourceOneBox ? &sourceExtents : RegionDataBoxes(source->data);
    const int count = data->count;
    Box* to = boxes + count;

    if (destinationEmpty) {
        destination->extents = sourceExtents;
    } else if (destination->extents.x1 < destination->extents.x2) {
        Box& extents = destination->extents;
        const Box& first = from[0];
        const Box& last = from[sourceCount - 1];
        const Box& destinationFirst = boxes[0];
        const Box& destinationLast = boxes[count - 1];
        auto follows = [](const Box& later, const Box& earlier) {
            return later.y1 > earlier.y2 ||
                   (later.y1 == earlier.y1 && later.y2 == earlier.y2 && later.x1 > earlier.x2);
        };
        if (!sourceSorted) {
            extents.x2 = extents.x1;
        } else if (follows(first, destinationLast)) {
            extents.x1 = std::min(extents.x1, sourceExtents.x1);
            extents.x2 = std::max(extents.x2, sourceExtents.x2);
            extents.y2 = sourceExtents.y2;
        } else if (follows(destinationFirst, last)) {
            extents.x1 = std::min(extents.x1, sourceExtents.x1);
            extents.x2 = std::max(extents.x2, sourceExtents.x2);
            extents.y1 = sourceExtents.y1;
            std::memmove(boxes + sourceCount, boxes, static_cast<std::size_t>(count) * sizeof(Box));
            to = boxes;
        } else {
            extents.x2 = extents.x1;
        }
    }
    std::memmove(to, from, static_cast<std::size_t>(sourceCount) * sizeof(Box));
    data->count = count + sourceCount;
    return true;
}
