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

// The fallback sweep for lists that make the boxes alive at each row many: a line moves down
// the boxes, and the columns between consecutive box edges are the leaves of a tree that
// counts, per node, the boxes covering it whole; at each row where a box starts or ends the
// covered columns are read off as the spans of a new band, but only when the covered set
// changed there. The work grows with the number of boxes and of result boxes, never with
// their product: building partial regions and merging them pairwise makes intermediate
// regions quadratic in size from lists a client can send (boxes that share their top,
// differ in height and leave gaps that later boxes fill).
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

// Where a sweep's result stands between two rows: the boxes from `open` on are the band
// that the next change closes (their bottom is not yet known), and `previous` starts the
// band above it, which it joins when they match.
struct Bands {
    int previous = 0;
    int open = 0;
};

// Room after the result's boxes for `more` boxes, growing the block by doubling (a block the
// count cannot describe is out of memory, as every region growth).
Box* RoomAfter(RegionRecord* result, int more)
{
    const std::int64_t needed = std::int64_t{result->data->count} + more;
    if (needed > result->data->capacity) {
        const std::int64_t doubled =
            std::min<std::int64_t>(2 * std::int64_t{result->data->capacity}, std::numeric_limits<std::int32_t>::max());
        ReserveCapacity(result, std::max(needed, doubled));
    }
    return RegionDataBoxes(result->data) + result->data->count;
}

// The `spanCount` boxes of rows [y, y + 1) just past the result's boxes become the open band
// when they differ from it: the open band is closed at y, joined to the band above when they
// match, and the spans follow it.
void ChangeBand(RegionRecord* result, Bands* bands, int spanCount, int y)
{
    RegionData* data = result->data;
    Box* boxes = RegionDataBoxes(data);
    const Box* spans = boxes + data->count;
    if (data->count - bands->open == spanCount) {
        const Box* open = boxes + bands->open;
        int i = 0;
        while (i < spanCount && open[i].x1 == spans[i].x1 && open[i].x2 == spans[i].x2)
            ++i;
        if (i == spanCount)
            return;
    }
    const int end = data->count;
    bands->previous = CloseBand(result, bands->previous, bands->open, y);
    if (data->count != end && spanCount > 0)
        std::memmove(boxes + data->count, spans, static_cast<std::size_t>(spanCount) * sizeof(Box));
    bands->open = data->count;
    data->count += spanCount;
}

// The spans of boxes sorted by their left edges, as boxes of rows [y, y + 1); answers their
// number. Without branches on the data: whether a box starts a new span is a coin toss.
int ReadSpans(const Box* boxes, int count, int y, Box* spans, bool* overlap)
{
    if (count == 0)
        return 0;
    const auto top = static_cast<std::int16_t>(y);
    const auto bottom = static_cast<std::int16_t>(y + 1);
    int x1 = boxes[0].x1;
    int x2 = boxes[0].x2;
    int spanCount = 0;
    bool overlapping = false;
    for (int k = 1; k < count; ++k) {
        const int boxX1 = boxes[k].x1;
        const int boxX2 = boxes[k].x2;
        // A box that starts a new span ends right of the old one, so the right edge is a
        // plain maximum; the left edge moves by a mask.
        const int fresh = boxX1 > x2 ? 1 : 0;
        spans[spanCount] = Box{static_cast<std::int16_t>(x1), top, static_cast<std::int16_t>(x2), bottom};
        spanCount += fresh;
        overlapping |= boxX1 < x2;
        x1 += (boxX1 - x1) & -fresh;
        x2 = std::max(x2, boxX2);
    }
    spans[spanCount++] = Box{static_cast<std::int16_t>(x1), top, static_cast<std::int16_t>(x2), bottom};
    if (overlapping)
        *overlap = true;
    return spanCount;
}

// The sweep of the common case. At each row where a box starts or ends, the boxes alive
// there, kept in order of their left edges, are merged with the boxes that start there
// (the list is sorted by top, then left), the ended ones dropped on the way, and read off
// as the spans of the row, which open a new band when they differ from the last. Its work is
// the number of boxes alive at each row where one starts or ends: small for the lists
// clients send, but quadratic for some (many tall boxes alive across many short ones), so
// it stops once that work passes what the coverage tree would have cost. Answers true once
// the region is built; false when it stopped, with `*next` the first box not yet started
// and `*active` holding the `*activeCount` boxes alive just above the row it stopped at.
bool SweepActiveBoxes(const Box* boxes, int count, Box** active, int* activeCount, int* next, Box* spare,
                      RegionRecord* result, Bands* bands, bool* overlap)
{
    const std::int64_t perUnit = std::bit_width(static_cast<unsigned>(count));
    std::int64_t work = 0;
    Box* alive = *active;
    int aliveCount = 0;
    int nextBox = 0;
    int y = boxes[0].y1;
    for (;;) {
        if (work > perUnit * (std::int64_t{count} + result->data->count)) {
            *active = alive;
            *activeCount = aliveCount;
            *next = nextBox;
            return false;
        }
        const int first = nextBox;
        while (nextBox < count && boxes[nextBox].y1 == y)
            ++nextBox;
        work += aliveCount + (nextBox - first);
        // The new boxes are few: each goes in after the alive boxes left of it, and the
        // copying drops the boxes that end here without a branch on them.
        int kept = 0;
        int bottom = std::numeric_limits<int>::max();
        int i = 0;
        auto copyAliveLeftOf = [&](int x) {
            for (; i < aliveCount && alive[i].x1 <= x; ++i) {
                const int boxY2 = alive[i].y2;
                const bool lives = boxY2 > y;
                spare[kept] = alive[i];
                kept += lives ? 1 : 0;
                bottom = std::min(bottom, lives ? boxY2 : bottom);
            }
        };
        for (int j = first; j < nextBox; ++j) {
            copyAliveLeftOf(boxes[j].x1);
            bottom = std::min<int>(bottom, boxes[j].y2);
            spare[kept++] = boxes[j];
        }
        copyAliveLeftOf(std::numeric_limits<int>::max());
        const int spanCount = ReadSpans(spare, kept, y, RoomAfter(result, kept), overlap);
        std::swap(alive, spare);
        aliveCount = kept;
        ChangeBand(result, bands, spanCount, y);
        if (aliveCount == 0 && nextBox == count)
            return true;
        y = aliveCount > 0 ? bottom : std::numeric_limits<int>::max();
        if (nextBox < count && boxes[nextBox].y1 < y)
            y = boxes[nextBox].y1;
    }
}

// Finishes the region with the coverage tree: `live` holds the `activeCount` boxes alive
// just above the first row still to sweep, then the boxes not yet started in order of
// their tops.
void SweepCoverage(const Box* live, int liveCount, int activeCount, RegionRecord* result, Bands* bands, bool* overlap)
{
    Scratch scratch;
    // The distinct x edges, found through a bitmap of all 65536 values, which also gives
    // each edge its index (the number of edges left of it).
    constexpr int Words = 65536 / 64;
    auto* bits = scratch.Take<std::uint64_t>(0, Words + Words / 2 + 65536 / 4);
    auto* rank = reinterpret_cast<std::int32_t*>(bits + Words);
    auto* edges = reinterpret_cast<std::int16_t*>(rank + Words);
    std::memset(bits, 0, Words * sizeof(std::uint64_t));
    auto bitOf = [](std::int16_t x) { return static_cast<unsigned>(x + 32768); };
    for (int i = 0; i < liveCount; ++i) {
        bits[bitOf(live[i].x1) / 64] |= std::uint64_t{1} << (bitOf(live[i].x1) % 64);
        bits[bitOf(live[i].x2) / 64] |= std::uint64_t{1} << (bitOf(live[i].x2) % 64);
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
    auto* order = scratch.Take<std::int32_t>(1, 3 * std::int64_t{liveCount});
    std::int32_t* firstColumn = order + liveCount;
    std::int32_t* lastColumn = order + 2 * std::int64_t{liveCount};
    for (int i = 0; i < liveCount; ++i) {
        order[i] = i;
        firstColumn[i] = indexOf(live[i].x1);
        lastColumn[i] = indexOf(live[i].x2);
    }
    std::sort(order, order + liveCount, [live](std::int32_t a, std::int32_t b) { return live[a].y2 < live[b].y2; });

    // A tree of 4 x columns nodes: two counts and a flag byte each.
    const std::int64_t nodes = 4 * std::int64_t{edgeCount};
    auto* tree = scratch.Take<std::int32_t>(2, 2 * nodes + (nodes + 3) / 4);
    std::memset(tree, 0, static_cast<std::size_t>(2 * nodes + (nodes + 3) / 4) * sizeof(std::int32_t));
    CoverageTree coverage(edges, edgeCount, tree, tree + nodes, reinterpret_cast<std::uint8_t*>(tree + 2 * nodes));
    for (int i = 0; i < activeCount; ++i)
        coverage.Add(firstColumn[i], lastColumn[i], 1);

    int nextTop = activeCount;
    int nextBottom = 0;
    while (nextBottom < liveCount) {
        // The next row where a box starts or ends, and every change there.
        int y = live[order[nextBottom]].y2;
        if (nextTop < liveCount && live[nextTop].y1 < y)
            y = live[nextTop].y1;
        bool changed = false;
        while (nextBottom < liveCount && live[order[nextBottom]].y2 == y) {
            const int i = order[nextBottom++];
            changed |= coverage.Add(firstColumn[i], lastColumn[i], -1);
        }
        while (nextTop < liveCount && live[nextTop].y1 == y) {
            changed |= coverage.Add(firstColumn[nextTop], lastColumn[nextTop], 1);
            ++nextTop;
        }
        if (coverage.Overlapping())
            *overlap = true;
        if (!changed)
            continue;
        bands->previous = CloseBand(result, bands->previous, bands->open, y);
        bands->open = result->data->count;
        coverage.AppendSpans(result, y);
    }
    // The last bottom emptied the covered set and closed the last band.
}

// Top to bottom, then left to right, as one unsigned key.
std::uint32_t TopLeftKey(const Box& box)
{
    return (std::uint32_t{static_cast<std::uint16_t>(box.y1)} ^ 0x8000u) << 16 |
           (std::uint32_t{static_cast<std::uint16_t>(box.x1)} ^ 0x8000u);
}

// Sorts the boxes by top, then left. Long lists go by radix, a byte of the key at a time
// (linear, and no comparison to mispredict), through `spare`, room for `count` boxes.
void SortTopLeft(Box* boxes, int count, Box* spare)
{
    if (count < 128) {
        std::sort(boxes, boxes + count, [](const Box& a, const Box& b) { return TopLeftKey(a) < TopLeftKey(b); });
        return;
    }
    std::int32_t counts[4][256] = {};
    for (int i = 0; i < count; ++i) {
        const std::uint32_t key = TopLeftKey(boxes[i]);
        for (int digit = 0; digit < 4; ++digit)
            ++counts[digit][(key >> (8 * digit)) & 0xFF];
    }
    Box* from = boxes;
    Box* to = spare;
    for (int digit = 0; digit < 4; ++digit) {
        const int shift = 8 * digit;
        std::int32_t* slots = counts[digit];
        if (slots[(TopLeftKey(from[0]) >> shift) & 0xFF] == count)
            continue;  // one value of this byte throughout
        std::int32_t offset = 0;
        for (int value = 0; value < 256; ++value) {
            const std::int32_t n = slots[value];
            slots[value] = offset;
            offset += n;
        }
        for (int i = 0; i < count; ++i)
            to[slots[(TopLeftKey(from[i]) >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != boxes)
        std::memcpy(boxes, from, static_cast<std::size_t>(count) * sizeof(Box));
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

    // Appended regions hold only boxes with area; anything else would upset the sweeps.
    Box* boxes = RegionDataBoxes(data);
    const int count = static_cast<int>(
        std::remove_if(boxes, boxes + data->count, [](const Box& box) { return !BoxHasArea(box); }) - boxes);
    if (count == 0) {
        MakeEmpty(region, region->extents.x1, region->extents.y1);
        return true;
    }
    RegionRecord result{region->extents, nullptr, &EmptyRegionData};
    ReserveCapacity(&result, count);
    Bands bands;
    {
        Scratch scratch;
        Box* active = scratch.Take<Box>(0, 2 * std::int64_t{count});
        Box* spare = active + count;
        SortTopLeft(boxes, count, spare);
        int activeCount = 0;
        int next = 0;
        if (!SweepActiveBoxes(boxes, count, &active, &activeCount, &next, spare, &result, &bands, overlap)) {
            std::memcpy(active + activeCount, boxes + next, static_cast<std::size_t>(count - next) * sizeof(Box));
            SweepCoverage(active, activeCount + count - next, activeCount, &result, &bands, overlap);
        }
    }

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
