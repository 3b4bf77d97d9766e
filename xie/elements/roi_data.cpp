// Building ROI data: the client's rectangles, their banded union, and the block.

#include "xie/elements/roi_data.h"

#include "xie/engine/counted_memory.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The sum is taken in 64 bits so that it cannot overflow: start 2147483600 with extent 100 gives
// 2147483700, clamped to 2147483647, and the box keeps a width of 47. A negative extent yields an
// end before the start, which XieRoiAddRectangle then drops as having no area.
std::int32_t ClampedEnd(std::int32_t start, std::int32_t extent)
{
    const std::int64_t end = static_cast<std::int64_t>(start) + extent;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(end, INT32_MIN, INT32_MAX));
}

// Grows an array of counted allocation to hold at least `needed` elements.
template <typename T>
bool Reserve(T*& array, std::uint32_t& allocated, std::uint64_t needed)
{
    if (needed <= allocated)
        return true;
    // Capacity starts at 8 and then at least doubles (8, 16, 32), so a long series of single
    // appends moves the array only a few times.
    std::uint64_t wanted = std::max<std::uint64_t>(needed, allocated < 8 ? 8 : 2ull * allocated);
    // Near the limit the doubling is given up before the request is: with 8-byte runs at most
    // 536870911 elements fit, and a request within that still gets exactly what it needs.
    if (wanted > UINT32_MAX / sizeof(T))
        wanted = needed;
    if (wanted > UINT32_MAX / sizeof(T))
        return false;
    // The result goes into a separate pointer because a refused size or a failed growth leaves the
    // old block in place; array and count still describe it and it can be freed.
    void* grown = XieReallocate(array, static_cast<std::int64_t>(wanted * sizeof(T)));
    if (grown == nullptr)
        return false;
    array = static_cast<T*>(grown);
    allocated = static_cast<std::uint32_t>(wanted);
    return true;
}

// Runs are appended before their row exists; CloseRow later turns those added since a remembered
// index into a row. The append may move region.runs, so rows refer to runs by index, not by
// pointer.
bool AddRun(XieRoiRegion& region, std::int32_t x1, std::int32_t x2)
{
    if (!Reserve(region.runs, region.runsAllocated, std::uint64_t(region.runCount) + 1))
        return false;
    region.runs[region.runCount++] = {x1, x2};
    return true;
}

bool SameRuns(const XieRoiRegion& region, const XieRoiRow& row, std::uint32_t first, std::uint32_t count)
{
    if (row.runCount != count)
        return false;
    for (std::uint32_t k = 0; k < count; ++k)
        if (region.runs[row.firstRun + k].x1 != region.runs[first + k].x1 ||
            region.runs[row.firstRun + k].x2 != region.runs[first + k].x2)
            return false;
    return true;
}

// Closes the row whose runs were just appended from `first`: dropped when empty, merged into
// the previous row when it touches it with the same runs.
bool CloseRow(XieRoiRegion& region, std::int32_t y1, std::int32_t y2, std::uint32_t first)
{
    // Everything appended since `first` belongs to this row, so no other row may be started before
    // this one is closed.
    const std::uint32_t count = region.runCount - first;
    if (count == 0)
        return true;
    if (region.rowCount != 0) {
        XieRoiRow& last = region.rows[region.rowCount - 1];
        // A gap between rows prevents the merge: rows 0 to 10 and 12 to 20 stay apart even with
        // equal runs, while 0 to 10 and 10 to 20 become one row 0 to 20.
        if (last.y2 == y1 && SameRuns(region, last, first, count)) {
            last.y2 = y2;
            // The duplicate runs are discarded by moving the count back; their storage is reused
            // by the next row.
            region.runCount = first;
            return true;
        }
    }
    if (!Reserve(region.rows, region.rowsAllocated, std::uint64_t(region.rowCount) + 1))
        return false;
    region.rows[region.rowCount++] = {y1, y2, first, count};
    return true;
}

// Appends the merge of two sorted run lists (either may be empty); overlapping or touching
// runs become one.
bool MergeRuns(XieRoiRegion& out, const XieRoiRun* a, std::uint32_t na, const XieRoiRun* b, std::uint32_t nb)
{
    // The list with the smaller left edge supplies the next run. For a = {0,4} {10,12} and b =
    // {4,6}, the run {4,6} extends {0,4} to {0,6}, then {10,12} starts a new run and {0,6} is
    // written.
    std::uint32_t i = 0, j = 0;
    bool open = false;
    XieRoiRun current{};
    while (i < na || j < nb) {
        const XieRoiRun next = (j >= nb || (i < na && a[i].x1 <= b[j].x1)) ? a[i++] : b[j++];
        // Right edges are exclusive, so equality means that the runs touch. The maximum is needed
        // because the next run may end inside the current one.
        if (open && next.x1 <= current.x2) {
            current.x2 = std::max(current.x2, next.x2);
            continue;
        }
        if (open && !AddRun(out, current.x1, current.x2))
            return false;
        current = next;
        open = true;
    }
    // The last run is still pending when both lists are used up. If both were empty nothing is
    // appended, and CloseRow drops the row.
    return !open || AddRun(out, current.x1, current.x2);
}

// The union of two banded regions, written into a third.
bool Union(const XieRoiRegion& a, const XieRoiRegion& b, XieRoiRegion& out)
{
    // A sweep down y: each turn emits one band in which the set of covering rows does not change.
    // Rows 0 to 10 in a and 5 to 15 in b give the bands 0 to 5 (a), 5 to 10 (both) and 10 to 15
    // (b).
    std::uint32_t i = 0, j = 0;
    std::int64_t y = INT64_MIN;
    while (i < a.rowCount || j < b.rowCount) {
        // A row already used in part starts at y instead of its own top. A region with no rows
        // left reports INT64_MAX, which no 32-bit coordinate reaches, so the other region decides.
        const std::int64_t aStart = i < a.rowCount ? std::max<std::int64_t>(a.rows[i].y1, y) : INT64_MAX;
        const std::int64_t bStart = j < b.rowCount ? std::max<std::int64_t>(b.rows[j].y1, y) : INT64_MAX;
        const std::int64_t top = std::min(aStart, bStart);
        const bool inA = aStart == top, inB = bStart == top;
        std::int64_t bottom = INT64_MAX;
        // The band ends where a covering row ends or where a row that is not yet covering begins,
        // whichever comes first.
        bottom = std::min<std::int64_t>(bottom, inA ? a.rows[i].y2 : aStart);
        bottom = std::min<std::int64_t>(bottom, inB ? b.rows[j].y2 : bStart);
        const std::uint32_t first = out.runCount;
        if (!MergeRuns(out, inA ? a.runs + a.rows[i].firstRun : nullptr, inA ? a.rows[i].runCount : 0,
                       inB ? b.runs + b.rows[j].firstRun : nullptr, inB ? b.rows[j].runCount : 0))
            return false;
        if (!CloseRow(out, static_cast<std::int32_t>(top), static_cast<std::int32_t>(bottom), first))
            return false;
        // A row is left only once the sweep has reached its end; a longer one stays current and
        // takes part in the next band.
        y = bottom;
        if (i < a.rowCount && a.rows[i].y2 <= y)
            ++i;
        if (j < b.rowCount && b.rows[j].y2 <= y)
            ++j;
    }
    return true;
}

// Divide and conquer over the boxes: the recursion halves the list, so its depth is the
// logarithm of the count whatever the boxes are.
bool BandRange(const XieRoiBox* boxes, std::uint32_t count, XieRoiRegion& out)
{
    // The count must be at least 1. XieRoiBandBoxes returns early for an empty list, and halving 2
    // or more never yields an empty half.
    if (count == 1) {
        const XieRoiBox& box = boxes[0];
        const std::uint32_t first = out.runCount;
        return AddRun(out, box.x1, box.x2) && CloseRow(out, box.y1, box.y2, first);
    }
    const std::uint32_t half = count / 2;
    XieRoiRegion left, right;
    // The first failure skips the remaining steps, and both halves are freed either way. `out` may
    // then hold part of a result, which XieRoiBandBoxes releases at the top level.
    const bool built = BandRange(boxes, half, left) && BandRange(boxes + half, count - half, right) &&
                       Union(left, right, out);
    XieRoiFreeRegion(left);
    XieRoiFreeRegion(right);
    return built;
}

}  // namespace

bool XieRoiAddRectangle(XieRoiBoxList& list, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    const XieRoiBox box{x, y, ClampedEnd(x, width), ClampedEnd(y, height)};
    // A rectangle without area is not an error, so true is returned and the list is unchanged.
    if (box.x2 <= box.x1 || box.y2 <= box.y1)
        return true;
    if (!Reserve(list.boxes, list.allocated, std::uint64_t(list.count) + 1))
        return false;
    list.boxes[list.count++] = box;
    return true;
}

void XieRoiFreeBoxes(XieRoiBoxList& list)
{
    list.boxes = static_cast<XieRoiBox*>(XieDeallocate(list.boxes));
    list.count = list.allocated = 0;
}

bool XieRoiBandBoxes(XieRoiBoxList& list, XieRoiRegion& region)
{
    // The region must start empty because BandRange appends to what is there.
    XieRoiFreeRegion(region);
    if (list.count == 0)
        return true;
    // Sorted boxes make neighbours in the halves close in y, so the unions stay small.
    std::sort(list.boxes, list.boxes + list.count,
              [](const XieRoiBox& a, const XieRoiBox& b) { return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1; });
    // The block's end field is a signed 32-bit offset.
    if (!BandRange(list.boxes, list.count, region) || XieRoiBlockBytes(region) > INT32_MAX) {
        XieRoiFreeRegion(region);
        return false;
    }
    return true;
}

void XieRoiFreeRegion(XieRoiRegion& region)
{
    region.rows = static_cast<XieRoiRow*>(XieDeallocate(region.rows));
    region.runs = static_cast<XieRoiRun*>(XieDeallocate(region.runs));
    region = XieRoiRegion{};
}

std::uint64_t XieRoiBlockBytes(const XieRoiRegion& region)
{
    // Two rows with three runs between them take 24 + 2 * 12 + 3 * 8 = 72 bytes.
    return XieRoiHeaderBytes + std::uint64_t(XieRoiRowBytes) * region.rowCount +
           std::uint64_t(XieRoiRunBytes) * region.runCount;
}

void XieRoiWriteBlock(const XieRoiRegion& region, void* block)
{
    auto* out = static_cast<std::int32_t*>(block);
    // An empty region keeps these zeros, and its block is the 24-byte header alone.
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (region.rowCount != 0) {
        x1 = INT32_MAX;
        x2 = INT32_MIN;
        for (std::uint32_t r = 0; r < region.rowCount; ++r) {
            const XieRoiRow& row = region.rows[r];
            // Runs are sorted, so the first and last of each row give its outer edges. This relies
            // on CloseRow never storing a row without runs.
            x1 = std::min(x1, region.runs[row.firstRun].x1);
            x2 = std::max(x2, region.runs[row.firstRun + row.runCount - 1].x2);
        }
        y1 = region.rows[0].y1;
        y2 = region.rows[region.rowCount - 1].y2;
    }
    // Extents can exceed the signed range, so the subtraction is unsigned: from -2147483648 to
    // 2147483647 is 4294967295, stored as -1.
    auto difference = [](std::int32_t to, std::int32_t from) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
    };
    *out++ = x1;
    *out++ = y1;
    *out++ = difference(x2, x1);
    *out++ = difference(y2, y1);
    *out++ = static_cast<std::int32_t>(region.runCount);
    *out++ = static_cast<std::int32_t>(XieRoiBlockBytes(region));
    for (std::uint32_t r = 0; r < region.rowCount; ++r) {
        const XieRoiRow& row = region.rows[r];
        *out++ = row.y1;
        *out++ = difference(row.y2, row.y1);
        *out++ = static_cast<std::int32_t>(row.runCount);
        // With the extents at x 10, runs 12 to 15 and 20 to 21 are written as 2, 3, 5, 1.
        std::int32_t previous = x1;
        for (std::uint32_t k = 0; k < row.runCount; ++k) {
            const XieRoiRun& run = region.runs[row.firstRun + k];
            *out++ = difference(run.x1, previous);
            *out++ = difference(run.x2, run.x1);
            previous = run.x2;
        }
    }
}
