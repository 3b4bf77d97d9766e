// The banded sweep and the set operations built on it.

#include <algorithm>
#include <cstring>
#include <limits>

#include "render/region/mi_region.h"
#include "render/region/region_internal.h"
#include "server/os/memory.h"

using namespace region_detail;

namespace {

// Copies one band of an input into the result with its rows cut to [y1, y2).
void AppendBand(RegionRecord* region, const Box* band, const Box* bandEnd, int y1, int y2)
{
    const int size = static_cast<int>(bandEnd - band);
    RegionData* data = region->data;
    if (std::int64_t{data->count} + size > data->capacity) {
        miRgnGrowData(region, size);
        data = region->data;
    }
    Box* to = RegionDataBoxes(data) + data->count;
    for (; band != bandEnd; ++band, ++to)
        *to = Box{band->x1, static_cast<std::int16_t>(y1), band->x2, static_cast<std::int16_t>(y2)};
    data->count += size;
}

// Appends the band cut to [y1, y2) when that is not empty, and joins it to the band above
// when they match.
void AppendBandPart(RegionRecord* region, const Box* band, const Box* bandEnd, int y1, int y2, int& previousBand)
{
    if (y1 >= y2)
        return;
    const int bandStart = region->data->count;
    AppendBand(region, band, bandEnd, y1, y2);
    previousBand = CoalesceBands(region->data, previousBand, bandStart);
}

void AppendBoxes(RegionRecord* region, const Box* from, const Box* end)
{
    const int size = static_cast<int>(end - from);
    if (size == 0)
        return;
    RegionData* data = region->data;
    if (std::int64_t{data->count} + size > data->capacity) {
        miRgnGrowData(region, size);
        data = region->data;
    }
    std::memcpy(RegionDataBoxes(data) + data->count, from, static_cast<std::size_t>(size) * sizeof(Box));
    data->count += size;
}

const Box* BandEnd(const Box* band, const Box* end)
{
    const std::int16_t y1 = band->y1;
    while (band != end && band->y1 == y1)
        ++band;
    return band;
}

// The extents of a result of the sweep, which lays its boxes in bands of one top edge, each
// band ordered by x: the left edge is the least of the bands' first boxes, the right edge the
// greatest of their last ones. Each band's end is found by galloping rather than by reading
// every box of it, so a region of long bands costs a few steps a band.
void SetBandedExtents(RegionRecord* region)
{
    RegionData* data = region->data;
    if (data == nullptr || data->count == 0) {
        miRgnSetExtents(region);
        return;
    }
    const Box* box = RegionDataBoxes(data);
    const Box* const end = box + data->count;
    Box extents{box->x1, box->y1, box->x2, (end - 1)->y2};
    while (box != end) {
        const std::int16_t y1 = box->y1;
        extents.x1 = std::min(extents.x1, box->x1);
        const Box* inBand = box;
        std::ptrdiff_t step = 1;
        while (step < end - inBand && inBand[step].y1 == y1) {
            inBand += step;
            step *= 2;
        }
        const Box* limit = step < end - inBand ? inBand + step : end;
        const Box* bandEnd = std::partition_point(inBand, limit, [y1](const Box& b) { return b.y1 == y1; });
        extents.x2 = std::max(extents.x2, (bandEnd - 1)->x2);
        box = bandEnd;
    }
    region->extents = extents;
}

void MakeEmptyAtOwnCorner(RegionRecord* region)
{
    MakeEmpty(region, region->extents.x1, region->extents.y1);
}

inline void IntersectBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                          const Box* run2End, int y1, int y2, bool*)
{
    while (run1 != run1End && run2 != run2End) {
        const int x1 = std::max(run1->x1, run2->x1);
        const int x2 = std::min(run1->x2, run2->x2);
        if (x1 < x2)
            AddBox(newRegion, x1, y1, x2, y2);
        if (run1->x2 == x2)
            ++run1;
        if (run2->x2 == x2)
            ++run2;
    }
}

inline void UnionBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                      const Box* run2End, int y1, int y2, bool* overlap)
{
    // Merged by left edge; on equal edges the second run's box comes first.
    auto next = [&]() -> const Box* {
        if (run1 != run1End && (run2 == run2End || run1->x1 < run2->x1))
            return run1++;
        return run2++;
    };
    const Box* box = next();
    int spanX1 = box->x1;
    int spanX2 = box->x2;
    while (run1 != run1End || run2 != run2End) {
        box = next();
        if (box->x1 > spanX2) {
            AddBox(newRegion, spanX1, y1, spanX2, y2);
            spanX1 = box->x1;
            spanX2 = box->x2;
            continue;
        }
        if (box->x1 < spanX2)
            *overlap = true;  // touching boxes merge without covering a pixel twice
        if (box->x2 > spanX2)
            spanX2 = box->x2;
    }
    AddBox(newRegion, spanX1, y1, spanX2, y2);
}

inline void SubtractBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                         const Box* run2End, int y1, int y2, bool*)
{
    int x = run1->x1;
    auto nextMinuend = [&] {
        ++run1;
        if (run1 != run1End)
            x = run1->x1;
    };
    while (run1 != run1End && run2 != run2End) {
        if (run2->x2 <= x) {
            ++run2;  // wholly left of what is left of the minuend box
        } else if (run2->x1 <= x) {
            x = run2->x2;  // covers the left part
            if (x >= run1->x2)
                nextMinuend();
            else
                ++run2;
        } else if (run2->x1 < run1->x2) {
            AddBox(newRegion, x, y1, run2->x1, y2);  // starts inside: the part left of it stays
            x = run2->x2;
            if (x >= run1->x2)
                nextMinuend();
            else
                ++run2;
        } else {
            if (run1->x2 > x)
                AddBox(newRegion, x, y1, run1->x2, y2);  // starts at or right of the box's edge
            nextMinuend();
        }
    }
    while (run1 != run1End) {
        if (run1->x2 > x)
            AddBox(newRegion, x, y1, run1->x2, y2);
        nextMinuend();
    }
}

// The sweep over two runs of banded boxes, into a result whose block holds neither of them.
template <typename BandProc>
void SweepRuns(RegionRecord* newRegion, const Box* r1, const Box* const r1End, const Box* r2, const Box* const r2End,
               BandProc bandProc, bool appendNonOverlapping1, bool appendNonOverlapping2, bool* overlap)
{
    if (HasData(newRegion->data))
        newRegion->data->count = 0;
    else
        newRegion->data = &EmptyRegionData;
    // Twice the larger input holds nearly every result without a reallocation.
    ReserveCapacity(newRegion, 2 * std::max<std::int64_t>(r1End - r1, r2End - r2));

    int previousBand = 0;
    int ybot = 0;
    if (r1 != r1End && r2 != r2End)
        ybot = std::min(r1->y1, r2->y1);
    else if (r1 != r1End || r2 != r2End)
        ybot = r1 != r1End ? r1->y1 : r2->y1;
    // The bands of one input wholly above the other's first band are passed over by an
    // operation that drops them, or copied unchanged, one band after another, by one that keeps
    // them. Found by halving and copied at once (as the rest below the other input is), they
    // cost what the result holds of them, not a step of the sweep each: a small region against
    // one of many bands, as a window's against its parent's clip list, costs the bands it meets.
    if (r1 != r1End && r2 != r2End && r1->y1 != r2->y1) {
        const bool firstAbove = r1->y1 < r2->y1;
        const Box*& above = firstAbove ? r1 : r2;
        const Box* const aboveEnd = firstAbove ? r1End : r2End;
        const int limit = firstAbove ? r2->y1 : r1->y1;
        const Box* passed = std::partition_point(above, aboveEnd, [limit](const Box& box) { return box.y2 <= limit; });
        if (passed != above) {
            if (firstAbove ? appendNonOverlapping1 : appendNonOverlapping2) {
                AppendBoxes(newRegion, above, passed);
                const Box* lastBand = passed - 1;
                while (lastBand != above && (lastBand - 1)->y1 == lastBand->y1)
                    --lastBand;
                previousBand = static_cast<int>(lastBand - above);
            }
            ybot = (passed - 1)->y2;
            above = passed;
        }
    }
    // A band's end is found once, when the sweep reaches it; a tall band stays current
    // while many short ones of the other input pass.
    const Box* band1End = r1 != r1End ? BandEnd(r1, r1End) : r1End;
    const Box* band2End = r2 != r2End ? BandEnd(r2, r2End) : r2End;
    while (r1 != r1End && r2 != r2End) {
        const int band1y1 = r1->y1, band1y2 = r1->y2;
        const int band2y1 = r2->y1, band2y2 = r2->y2;

        // The part of the band that starts higher which lies above the other band.
        int ytop = band1y1;
        if (band1y1 < band2y1) {
            if (appendNonOverlapping1)
                AppendBandPart(newRegion, r1, band1End, std::max(band1y1, ybot), std::min(band1y2, band2y1),
                               previousBand);
            ytop = band2y1;
        } else if (band2y1 < band1y1) {
            if (appendNonOverlapping2)
                AppendBandPart(newRegion, r2, band2End, std::max(band2y1, ybot), std::min(band2y2, band1y1),
                               previousBand);
        }

        ybot = std::min(band1y2, band2y2);
        if (ybot > ytop) {
            const int bandStart = newRegion->data->count;
            bandProc(newRegion, r1, band1End, r2, band2End, ytop, ybot, overlap);
            previousBand = CoalesceBands(newRegion->data, previousBand, bandStart);
        }
        if (band1y2 == ybot) {
            r1 = band1End;
            if (r1 != r1End)
                band1End = BandEnd(r1, r1End);
        }
        if (band2y2 == ybot) {
            r2 = band2End;
            if (r2 != r2End)
                band2End = BandEnd(r2, r2End);
        }
    }

    // What is left of one input lies below everything of the other.
    const Box* rest = nullptr;
    const Box* restEnd = nullptr;
    const Box* bandEnd = nullptr;
    if (r1 != r1End && appendNonOverlapping1) {
        rest = r1;
        restEnd = r1End;
        bandEnd = band1End;
    } else if (r2 != r2End && appendNonOverlapping2) {
        rest = r2;
        restEnd = r2End;
        bandEnd = band2End;
    }
    if (rest != nullptr) {
        AppendBandPart(newRegion, rest, bandEnd, std::max<int>(rest->y1, ybot), rest->y2, previousBand);
        AppendBoxes(newRegion, bandEnd, restEnd);
    }
}

// The sweep, with the band procedure known at compile time for the three of this file so
// that it is inlined into the loop.
template <typename BandProc>
void Sweep(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2, BandProc bandProc,
           bool appendNonOverlapping1, bool appendNonOverlapping2, bool* overlap)
{
    // Everything of the inputs is read before the result is touched: the result may be
    // either input, and a one-box input's box lives in its extents.
    const Box oneBox1 = region1->extents;
    const Box oneBox2 = region2->extents;
    const Box* r1 = region1->data == nullptr ? &oneBox1 : RegionDataBoxes(region1->data);
    const Box* r2 = region2->data == nullptr ? &oneBox2 : RegionDataBoxes(region2->data);
    const Box* const r1End = r1 + BoxCount(region1);
    const Box* const r2End = r2 + BoxCount(region2);

    RegionData* setAside = nullptr;
    if ((newRegion == region1 || newRegion == region2) && HasData(newRegion->data)) {
        setAside = newRegion->data;
        newRegion->data = &EmptyRegionData;
    }
    SweepRuns(newRegion, r1, r1End, r2, r2End, bandProc, appendNonOverlapping1, appendNonOverlapping2, overlap);

    if (setAside != nullptr)
        xfree(setAside);

    if (NormaliseSmallBlock(newRegion))
        ShrinkData(newRegion);
}

// The least left edge and the greatest right edge of a run of whole bands: the first and the
// last box of each band.
void BandedXRange(const Box* box, const Box* end, std::int16_t& x1, std::int16_t& x2)
{
    x1 = std::numeric_limits<std::int16_t>::max();
    x2 = std::numeric_limits<std::int16_t>::min();
    while (box != end) {
        const Box* bandEnd = BandEnd(box, end);
        x1 = std::min(x1, box->x1);
        x2 = std::max(x2, (bandEnd - 1)->x2);
        box = bandEnd;
    }
}

// Joins the band starting at `at` to the one just above it when they touch with the same
// spans, moving what follows up by a band.
void JoinBandsAt(RegionData* data, int at)
{
    if (at <= 0 || at >= data->count)
        return;
    Box* boxes = RegionDataBoxes(data);
    int previous = at - 1;
    while (previous > 0 && boxes[previous - 1].y1 == boxes[at - 1].y1)
        --previous;
    const int size = at - previous;
    if (at + size > data->count || boxes[previous].y2 != boxes[at].y1 || boxes[at + size - 1].y1 != boxes[at].y1 ||
        (at + size < data->count && boxes[at + size].y1 == boxes[at].y1))
        return;
    for (int i = 0; i < size; ++i)
        if (boxes[previous + i].x1 != boxes[at + i].x1 || boxes[previous + i].x2 != boxes[at + i].x2)
            return;
    const std::int16_t y2 = boxes[at].y2;
    for (int i = 0; i < size; ++i)
        boxes[previous + i].y2 = y2;
    std::memmove(boxes + at, boxes + at + size, static_cast<std::size_t>(data->count - at - size) * sizeof(Box));
    data->count -= size;
}

// Subtracts from a region of its own block in place. Only the bands the subtrahend's extents
// reach vertically can change: those above stay where they are, the rewritten ones replace
// theirs, and the bands below move once. So a small subtrahend against a region of many
// bands, as a window against its parent's clip list, costs what lies below it rather than a
// copy of the whole; the extents too are kept from what did not change where they can be.
void SubtractInPlace(RegionRecord* minuend, const RegionRecord* subtrahend)
{
    const Box oneBox = subtrahend->extents;
    const Box* s = subtrahend->data == nullptr ? &oneBox : RegionDataBoxes(subtrahend->data);
    const Box* const sEnd = s + BoxCount(subtrahend);
    const std::int16_t top = subtrahend->extents.y1;
    const std::int16_t bottom = subtrahend->extents.y2;

    const Box* const boxes = RegionDataBoxes(minuend->data);
    const Box* const end = boxes + minuend->data->count;
    const Box* first = std::partition_point(boxes, end, [top](const Box& b) { return b.y2 <= top; });
    const Box* last = std::partition_point(first, end, [bottom](const Box& b) { return b.y1 < bottom; });
    if (first == last)
        return;

    RegionRecord rewritten{Box{}, nullptr, &EmptyRegionData};
    bool overlap = false;
    SweepRuns(
        &rewritten, first, last, s, sEnd, [](auto... a) { SubtractBand(a...); }, true, false, &overlap);
    const int kept = static_cast<int>(first - boxes);
    const int tail = static_cast<int>(end - last);
    const int changed = rewritten.data->count;

    const Box oldExtents = minuend->extents;
    std::int16_t oldX1 = 0, oldX2 = 0, newX1 = 0, newX2 = 0;
    BandedXRange(first, last, oldX1, oldX2);
    BandedXRange(RegionDataBoxes(rewritten.data), RegionDataBoxes(rewritten.data) + changed, newX1, newX2);

    const int moveFrom = kept + static_cast<int>(last - first);
    const std::int64_t count = std::int64_t{kept} + changed + tail;
    if (count > minuend->data->capacity)
        miRgnGrowData(minuend, static_cast<int>(count - minuend->data->count));
    RegionData* data = minuend->data;
    Box* to = RegionDataBoxes(data);
    std::memmove(to + kept + changed, to + moveFrom, static_cast<std::size_t>(tail) * sizeof(Box));
    if (changed > 0)
        std::memcpy(to + kept, RegionDataBoxes(rewritten.data), static_cast<std::size_t>(changed) * sizeof(Box));
    data->count = static_cast<int>(count);
    FreeData(&rewritten);
    // The lower join first, so that a single rewritten band joined to the bands on both of its
    // sides ends as one.
    JoinBandsAt(data, kept + changed);
    JoinBandsAt(data, kept);

    if (!NormaliseSmallBlock(minuend)) {
        SetBandedExtents(minuend);
        return;
    }
    ShrinkData(minuend);
    // An edge held by an unchanged band, or kept by the rewritten ones, stays the edge; only
    // an edge lost from the rewritten bands needs the others read again.
    const bool leftKept = oldX1 > oldExtents.x1 || (changed > 0 && newX1 == oldExtents.x1);
    const bool rightKept = oldX2 < oldExtents.x2 || (changed > 0 && newX2 == oldExtents.x2);
    if (!leftKept || !rightKept) {
        SetBandedExtents(minuend);
        return;
    }
    const Box* result = RegionDataBoxes(minuend->data);
    minuend->extents = Box{oldExtents.x1, result->y1, oldExtents.x2, result[minuend->data->count - 1].y2};
}

}  // namespace

bool miRgnOperate(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2,
                  RegionBandProc bandProc, bool appendNonOverlapping1, bool appendNonOverlapping2, bool* overlap)
{
    // Each lambda is a type of its own, so each gets a sweep with its procedure inlined.
    if (bandProc == miRgnUnionBand)
        Sweep(
            newRegion, region1, region2, [](auto... a) { UnionBand(a...); }, appendNonOverlapping1,
            appendNonOverlapping2, overlap);
    else if (bandProc == miRgnIntersectBand)
        Sweep(
            newRegion, region1, region2, [](auto... a) { IntersectBand(a...); }, appendNonOverlapping1,
            appendNonOverlapping2, overlap);
    else if (bandProc == miRgnSubtractBand)
        Sweep(
            newRegion, region1, region2, [](auto... a) { SubtractBand(a...); }, appendNonOverlapping1,
            appendNonOverlapping2, overlap);
    else
        Sweep(newRegion, region1, region2, bandProc, appendNonOverlapping1, appendNonOverlapping2, overlap);
    return true;
}

void miRgnIntersectBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                        const Box* run2End, int y1, int y2, bool* overlap)
{
    IntersectBand(newRegion, run1, run1End, run2, run2End, y1, y2, overlap);
}

void miRgnUnionBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2, const Box* run2End,
                    int y1, int y2, bool* overlap)
{
    UnionBand(newRegion, run1, run1End, run2, run2End, y1, y2, overlap);
}

void miRgnSubtractBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                       const Box* run2End, int y1, int y2, bool* overlap)
{
    SubtractBand(newRegion, run1, run1End, run2, run2End, y1, y2, overlap);
}

bool miRgnIntersect(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2)
{
    if (IsEmpty(region1) || IsEmpty(region2) || !BoxesOverlap(region1->extents, region2->extents)) {
        MakeEmptyAtOwnCorner(newRegion);
        return true;
    }
    if (region1->data == nullptr && region2->data == nullptr) {
        const Box& a = region1->extents;
        const Box& b = region2->extents;
        const Box box{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
        FreeData(newRegion);
        newRegion->extents = box;
        newRegion->data = nullptr;
        return true;
    }
    if (region2->data == nullptr && BoxContains(region2->extents, region1->extents))
        return miRgnCopy(newRegion, region1);
    if (region1->data == nullptr && BoxContains(region1->extents, region2->extents))
        return miRgnCopy(newRegion, region2);
    if (region1 == region2)
        return miRgnCopy(newRegion, region1);
    bool overlap = false;
    miRgnOperate(newRegion, region1, region2, miRgnIntersectBand, false, false, &overlap);
    SetBandedExtents(newRegion);
    DebugCheck(newRegion, RegionCheck::Coalesced);
    return true;
}

bool miRgnUnion(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2)
{
    if (region1 == region2)
        return miRgnCopy(newRegion, region1);
    if (IsEmpty(region1))
        return miRgnCopy(newRegion, region2);
    if (IsEmpty(region2))
        return miRgnCopy(newRegion, region1);
    if (region1->data == nullptr && BoxContains(region1->extents, region2->extents))
        return miRgnCopy(newRegion, region1);
    if (region2->data == nullptr && BoxContains(region2->extents, region1->extents))
        return miRgnCopy(newRegion, region2);
    const Box extents = BoundingBox(region1->extents, region2->extents);
    bool overlap = false;
    miRgnOperate(newRegion, region1, region2, miRgnUnionBand, true, true, &overlap);
    newRegion->extents = extents;
    DebugCheck(newRegion, RegionCheck::Coalesced);
    return true;
}

bool miRgnSubtract(RegionRecord* difference, const RegionRecord* minuend, const RegionRecord* subtrahend)
{
    if (IsEmpty(minuend) || IsEmpty(subtrahend) || !BoxesOverlap(minuend->extents, subtrahend->extents))
        return miRgnCopy(difference, minuend);
    if (minuend == subtrahend) {
        MakeEmptyAtOwnCorner(difference);
        return true;
    }
    if (difference == minuend && HasData(difference->data)) {
        SubtractInPlace(difference, subtrahend);
        DebugCheck(difference, RegionCheck::Coalesced);
        return true;
    }
    bool overlap = false;
    miRgnOperate(difference, minuend, subtrahend, miRgnSubtractBand, true, false, &overlap);
    SetBandedExtents(difference);
    DebugCheck(difference, RegionCheck::Coalesced);
    return true;
}

bool miRgnInverse(RegionRecord* newRegion, const RegionRecord* region, const Box* box)
{
    const Box bounds = *box;
    if (!BoxHasArea(bounds)) {
        MakeEmpty(newRegion, bounds.x1, bounds.y1);
        return true;
    }
    if (IsEmpty(region) || !BoxesOverlap(bounds, region->extents)) {
        FreeData(newRegion);
        newRegion->extents = bounds;
        newRegion->data = nullptr;
        return true;
    }
    const RegionRecord whole{bounds, nullptr, nullptr};
    bool overlap = false;
    miRgnOperate(newRegion, &whole, region, miRgnSubtractBand, true, false, &overlap);
    SetBandedExtents(newRegion);
    DebugCheck(newRegion, RegionCheck::Coalesced);
    return true;
}
