// Turning box lists into valid regions: validation of appended boxes and regions made
// from protocol rectangles.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "render/region/mi_region.h"
#include "render/region/region_internal.h"
#include "server/os/memory.h"

using namespace region_detail;

namespace {

// Validation sweeps a line down the boxes. The columns between consecutive box edges are
// the leaves of a tree that counts, per node, the boxes covering it whole; at each row where
// a box starts or ends the covered columns are read off as the spans of a new band, but
// only when the covered set changed there. The work grows with the number of boxes and of
// result boxes, never with their product: building partial regions and merging them
// pairwise makes intermediate regions quadratic in size from lists a client can send
// (boxes that share their top, differ in height and leave gaps that later boxes fill).
class CoverageTree {
public:
    // `edges` are the sorted distinct x edges; there are edgeCount - 1 columns.
    CoverageTree(const std::int16_t* edges, int edgeCount, std::int32_t* counts, std::int32_t* depths,
                 std::uint8_t* flags)
        : edges_(edges), columns_(edgeCount - 1), cover_(counts), depth_(depths), flags_(flags)
    {
    }

    // Adds delta to the coverage of columns [first, last); answers whether the covered set
    // changed.
    bool Add(int first, int last, int delta)
    {
        changed_ = false;
        first_ = first;
        last_ = last;
        delta_ = delta;
        Update(1, 0, columns_);
        return changed_;
    }

    // Whether some column is covered by two boxes at once.
    bool Overlapping() const { return depth_[1] >= 2; }

    // Appends the covered spans as boxes of rows [y1, y1 + 1) (the caller sets their bottom).
    void AppendSpans(RegionRecord* region, int y1) const
    {
        spanX1_ = spanX2_ = 0;
        open_ = false;
        Collect(region, y1, 1, 0, columns_);
        if (open_)
            AddBox(region, spanX1_, y1, spanX2_, y1 + 1);
    }

private:
    static constexpr std::uint8_t Full = 1;
    static constexpr std::uint8_t Some = 2;

    void Update(int node, int low, int high)
    {
        const bool leaf = high - low == 1;
        if (first_ <= low && high <= last_) {
            cover_[node] += delta_;
        } else {
            const int middle = low + (high - low) / 2;
            if (first_ < middle)
                Update(2 * node, low, middle);
            if (middle < last_)
                Update(2 * node + 1, middle, high);
        }
        std::uint8_t flags = 0;
        std::int32_t depth = cover_[node];
        if (cover_[node] > 0) {
            flags = Full | Some;
        } else if (!leaf) {
            const std::uint8_t left = flags_[2 * node], right = flags_[2 * node + 1];
            if ((left & Full) && (right & Full))
                flags = Full | Some;
            else if ((left | right) & Some)
                flags = Some;
        }
        if (!leaf)
            depth += std::max(depth_[2 * node], depth_[2 * node + 1]);
        depth_[node] = depth;
        if ((flags & Full) != (flags_[node] & Full))
            changed_ = true;
        flags_[node] = flags;
    }

    void Collect(RegionRecord* region, int y1, int node, int low, int high) const
    {
        const std::uint8_t flags = flags_[node];
        if (!(flags & Some))
            return;
        if (flags & Full) {
            const int x1 = edges_[low], x2 = edges_[high];
            if (open_ && spanX2_ == x1) {
                spanX2_ = x2;
                return;
            }
            if (open_)
                AddBox(region, spanX1_, y1, spanX2_, y1 + 1);
            spanX1_ = x1;
            spanX2_ = x2;
            open_ = true;
            return;
        }
        const int middle = low + (high - low) / 2;
        Collect(region, y1, 2 * node, low, middle);
        Collect(region, y1, 2 * node + 1, middle, high);
    }

    const std::int16_t* edges_;
    int columns_;
    std::int32_t* cover_;
    std::int32_t* depth_;
    std::uint8_t* flags_;
    bool changed_ = false;
    int first_ = 0;
    int last_ = 0;
    int delta_ = 0;
    mutable int spanX1_ = 0;
    mutable int spanX2_ = 0;
    mutable bool open_ = false;
};

// The scratch blocks of one validation, freed together.
struct Scratch {
    void* blocks[3] = {};
    template <typename T>
    T* Take(int slot, std::int64_t count)
    {
        blocks[slot] = ReallocateBlock(nullptr, count * static_cast<std::int64_t>(sizeof(T)), Need::MustSucceed);
        return static_cast<T*>(blocks[slot]);
    }
    ~Scratch()
    {
        for (void* block : blocks)
            xfree(block);
    }
};

// Sets the bottom of the band begun at `bandStart` and joins it to the band above when
// they match; answers the start of the last band.
int CloseBand(RegionRecord* region, int previousBand, int bandStart, int y2)
{
    RegionData* data = region->data;
    if (!HasData(data) || data->count == bandStart)
        return previousBand;
    Box* boxes = RegionDataBoxes(data);
    for (int i = bandStart; i < data->count; ++i)
        boxes[i].y2 = static_cast<std::int16_t>(y2);
    return CoalesceBands(data, previousBand, bandStart);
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

    // Appended regions hold only boxes with area; anything else would upset the counts.
    Box* boxes = RegionDataBoxes(data);
    const int count = static_cast<int>(
        std::remove_if(boxes, boxes + data->count, [](const Box& box) { return !BoxHasArea(box); }) - boxes);
    if (count == 0) {
        MakeEmpty(region, region->extents.x1, region->extents.y1);
        return true;
    }
    // Tops in order; a sort with a guaranteed n log n bound, as a client chooses the boxes.
    std::sort(boxes, boxes + count, [](const Box& a, const Box& b) { return a.y1 < b.y1; });

    Scratch scratch;
    // The distinct x edges, found through a bitmap of all 65536 values, which also gives
    // each edge its index (the number of edges left of it).
    constexpr int Words = 65536 / 64;
    auto* bits = scratch.Take<std::uint64_t>(0, Words + Words / 2 + 65536 / 4);
    auto* rank = reinterpret_cast<std::int32_t*>(bits + Words);
    auto* edges = reinterpret_cast<std::int16_t*>(rank + Words);
    std::memset(bits, 0, Words * sizeof(std::uint64_t));
    auto bitOf = [](std::int16_t x) { return static_cast<unsigned>(x + 32768); };
    for (int i = 0; i < count; ++i) {
        bits[bitOf(boxes[i].x1) / 64] |= std::uint64_t{1} << (bitOf(boxes[i].x1) % 64);
        bits[bitOf(boxes[i].x2) / 64] |= std::uint64_t{1} << (bitOf(boxes[i].x2) % 64);
    }
    int edgeCount = 0;
    for (int word = 0; word < Words; ++word) {
        rank[word] = edgeCount;
        for (std::uint64_t w = bits[word]; w != 0; w &= w - 1)
            edges[edgeCount++] = static_cast<std::int16_t>(word * 64 + std::countr_zero(w) - 32768);
    }
    auto indexOf = [bits, rank, bitOf](std::int16_t x) {
        const unsigned bit = bitOf(x);
        const std::uint64_t below = bits[bit / 64] & ((std::uint64_t{1} << (bit % 64)) - 1);
        return rank[bit / 64] + std::popcount(below);
    };

    // Per box: its first and last column, then the boxes in order of their bottoms.
    auto* order = scratch.Take<std::int32_t>(1, 3 * std::int64_t{count});
    std::int32_t* firstColumn = order + count;
    std::int32_t* lastColumn = order + 2 * std::int64_t{count};
    for (int i = 0; i < count; ++i) {
        order[i] = i;
        firstColumn[i] = indexOf(boxes[i].x1);
        lastColumn[i] = indexOf(boxes[i].x2);
    }
    std::sort(order, order + count, [boxes](std::int32_t a, std::int32_t b) { return boxes[a].y2 < boxes[b].y2; });

    // A tree of 4 x columns nodes: two counts and a flag byte each.
    const std::int64_t nodes = 4 * std::int64_t{edgeCount};
    auto* tree = scratch.Take<std::int32_t>(2, 2 * nodes + (nodes + 3) / 4);
    std::memset(tree, 0, static_cast<std::size_t>(2 * nodes + (nodes + 3) / 4) * sizeof(std::int32_t));
    CoverageTree coverage(edges, edgeCount, tree, tree + nodes, reinterpret_cast<std::uint8_t*>(tree + 2 * nodes));

    RegionRecord result{region->extents, nullptr, &EmptyRegionData};
    ReserveCapacity(&result, count);
    int previousBand = 0;
    int bandStart = 0;
    int nextTop = 0;
    int nextBottom = 0;
    while (nextBottom < count) {
        // The next row where a box starts or ends, and every change there.
        int y = boxes[order[nextBottom]].y2;
        if (nextTop < count && boxes[nextTop].y1 < y)
            y = boxes[nextTop].y1;
        bool changed = false;
        while (nextBottom < count && boxes[order[nextBottom]].y2 == y) {
            const int i = order[nextBottom++];
            changed |= coverage.Add(firstColumn[i], lastColumn[i], -1);
        }
        while (nextTop < count && boxes[nextTop].y1 == y) {
            changed |= coverage.Add(firstColumn[nextTop], lastColumn[nextTop], 1);
            ++nextTop;
        }
        if (coverage.Overlapping())
            *overlap = true;
        if (!changed)
            continue;
        previousBand = CloseBand(&result, previousBand, bandStart, y);
        bandStart = result.data->count;
        coverage.AppendSpans(&result, y);
    }
    // The last bottom emptied the covered set and closed the last band.

    const Box old = region->extents;
    FreeData(region);
    region->data = result.data;
    if (NormaliseSmallBlock(region)) {
        miRgnSetExtents(region);
        ShrinkData(region);
    } else if (region->data != nullptr) {
        region->extents = CollapsedAt(old.x1, old.y1);
    }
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
