// Region slots of the test device. Like the device layer's, they drop a region's cached
// handle before changing the region; unlike them, they check on every use that a handle a
// region carries still describes the region's boxes, so a layer that changes a region behind
// the slots' back (and leaves a stale handle) is caught.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "render/region/mi_region.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"

namespace testdev {

namespace {

// What a region's gdiRegion points to here: only the checksum of the region's boxes, taken when
// AttachHandle made the handle.
struct FakeHandle {
    std::uint32_t checksum;
};

// Handles made and not yet deleted. Looking a pointer up here tells whether it may be read,
// without reading it.
std::set<const FakeHandle*> liveHandles;

// Folds the extents and then each box, in order, into one number. A region without data is
// described by its extents alone.
std::uint32_t Checksum(const RegionRecord* region)
{
    std::uint32_t sum = 2166136261u;
    auto add = [&sum](const Box& box) {
        // A negative coordinate goes in as its 16 bits, -1 as 0xFFFF, so its sign does not spread
        // over the upper half of the sum.
        for (std::int16_t value : {box.x1, box.y1, box.x2, box.y2})
            sum = (sum ^ static_cast<std::uint16_t>(value)) * 16777619u;
    };
    add(region->extents);
    if (region->data != nullptr) {
        const Box* boxes = RegionDataBoxes(region->data);
        for (int i = 0; i < region->data->count; ++i)
            add(boxes[i]);
    }
    return sum;
}

// Null and a region without a handle both pass. A stale handle is counted and fails the test
// without stopping it, since ADD_FAILURE is not fatal, so the calling slot still does its work.
void Check(const RegionRecord* region)
{
    if (region == nullptr || region->gdiRegion == nullptr)
        return;
    const auto* handle = static_cast<const FakeHandle*>(region->gdiRegion);
    // The set is asked first, because a handle that has been deleted must not be read for its
    // checksum.
    if (liveHandles.count(handle) == 0 || handle->checksum != Checksum(region)) {
        ++Device().staleHandleUses;
        ADD_FAILURE() << "a region carries a stale cached handle";
    }
}

// Has to run before the region changes: the check compares the handle with the boxes as they are
// now, so after the change even a good handle would count as stale. The region must not be null.
void Drop(RegionRecord* region)
{
    Check(region);
    if (region->gdiRegion == nullptr)
        return;
    auto* handle = static_cast<FakeHandle*>(region->gdiRegion);
    // If two regions carry the same handle, the first drop deletes it; the second no longer finds
    // it in the set, so it is reported but not deleted twice.
    if (liveHandles.erase(handle) != 0) {
        --Device().liveHandles;
        delete handle;
    }
    region->gdiRegion = nullptr;
}

// A creation that failed gives null and is not counted, so liveRegions rises only for regions that
// RgnDestroy can later take off again.
RegionRecord* Made(RegionRecord* region)
{
    if (region != nullptr)
        ++Device().liveRegions;
    return region;
}

RegionRecord* RgnCreate(const Box* box, int sizeHint)
{
    return Made(miRgnCreate(box, sizeHint));
}
void RgnInit(RegionRecord* region, const Box* box, int sizeHint)
{
    ++Device().initialisedRegions;
    // Cleared, not dropped: storage that is yet to be initialised may hold any value here.
    region->gdiRegion = nullptr;
    miRgnInit(region, box, sizeHint);
}
bool RgnCopy(RegionRecord* destination, const RegionRecord* source)
{
    Check(source);
    Drop(destination);
    return miRgnCopy(destination, source);
}
void RgnDestroy(RegionRecord* region)
{
    if (region == nullptr)
        return;
    Drop(region);
    --Device().liveRegions;
    miRgnDestroy(region);
}
void RgnUninit(RegionRecord* region)
{
    Drop(region);
    --Device().initialisedRegions;
    miRgnUninit(region);
}
// Intersection, union and subtraction: both inputs are read, the result changes.
template <bool (*Operation)(RegionRecord*, const RegionRecord*, const RegionRecord*)>
bool Binary(RegionRecord* result, const RegionRecord* region1, const RegionRecord* region2)
{
    // The result may also be one of the inputs, so both are checked while their handles are still
    // attached.
    Check(region1);
    Check(region2);
    Drop(result);
    return Operation(result, region1, region2);
}
bool RgnInverse(RegionRecord* result, const RegionRecord* region, const Box* box)
{
    Check(region);
    Drop(result);
    return miRgnInverse(result, region, box);
}
void RgnReset(RegionRecord* region, const Box* box)
{
    Drop(region);
    miRgnReset(region, box);
}
void RgnTranslate(RegionRecord* region, int dx, int dy)
{
    // The shape stays the same, but the coordinates and so the checksum change, which makes the
    // old handle useless.
    Drop(region);
    miRgnTranslate(region, dx, dy);
}
int RgnRectIn(const RegionRecord* region, const Box* box)
{
    Check(region);
    return miRgnRectIn(region, box);
}
bool RgnPointIn(const RegionRecord* region, int x, int y, Box* found)
{
    Check(region);
    return miRgnPointIn(region, x, y, found);
}
bool RgnNotEmpty(const RegionRecord* region)
{
    Check(region);
    return miRgnNotEmpty(region);
}
void RgnEmpty(RegionRecord* region)
{
    Drop(region);
    miRgnEmpty(region);
}
Box* RgnExtents(RegionRecord* region)
{
    Check(region);
    return miRgnExtents(region);
}
bool RgnAppend(RegionRecord* destination, const RegionRecord* source)
{
    Check(source);
    Drop(destination);
    return miRgnAppend(destination, source);
}
bool RgnValidate(RegionRecord* region, bool* overlap)
{
    Drop(region);
    return miRgnValidate(region, overlap);
}
RegionRecord* RgnFromRects(int count, const RegionRectangle* rectangles, int ordering)
{
    return Made(miRgnFromRects(count, rectangles, ordering));
}

}  // namespace

void FillRegionSlots(ScreenRecord* screen)
{
    screen->RgnCreate = RgnCreate;
    screen->RgnInit = RgnInit;
    screen->RgnCopy = RgnCopy;
    screen->RgnDestroy = RgnDestroy;
    screen->RgnUninit = RgnUninit;
    screen->RgnIntersect = Binary<miRgnIntersect>;
    screen->RgnUnion = Binary<miRgnUnion>;
    screen->RgnSubtract = Binary<miRgnSubtract>;
    screen->RgnInverse = RgnInverse;
    screen->RgnReset = RgnReset;
    screen->RgnTranslate = RgnTranslate;
    screen->RgnRectIn = RgnRectIn;
    screen->RgnPointIn = RgnPointIn;
    screen->RgnNotEmpty = RgnNotEmpty;
    screen->RgnEmpty = RgnEmpty;
    screen->RgnExtents = RgnExtents;
    screen->RgnAppend = RgnAppend;
    screen->RgnValidate = RgnValidate;
    screen->RgnFromRects = RgnFromRects;
}

void AttachHandle(RegionRecord* region)
{
    // An earlier handle is checked and freed first, or overwriting the pointer would leak it. The
    // new checksum holds until the boxes change; a change that bypasses the slots is then reported
    // at the next use.
    Drop(region);
    auto* handle = new FakeHandle{Checksum(region)};
    liveHandles.insert(handle);
    ++Device().liveHandles;
    region->gdiRegion = handle;
}

}  // namespace testdev
