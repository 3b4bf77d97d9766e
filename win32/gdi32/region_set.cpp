/*
 * Combines, moves, searches and builds pixel regions held as one array of boxes, ordered by band
 * and then by x. A general combination walks the bands of both sources downwards, merges their x
 * runs for one row range at a time, and lets CloseBand fold a finished band into the one above
 * when they match. Boxes are appended first, the band is closed next and the bounds are settled
 * last, since the shortcuts and queries read them. Lookups by row binary search the box bottoms.
 * RegionBuilder fills the same array from scan runs.
 */
#include "win32/gdi32/region_set.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "win32/gdi32/scratch_memory.h"

namespace win32::gdi {

namespace {

bool InsideLimit(std::int64_t value)
{
    return value >= -kRegionCoordinateLimit && value <= kRegionCoordinateLimit;
}

bool SameBoxesInX(const RegionBox* first, const RegionBox* second, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (first[i].x1 != second[i].x1 || first[i].x2 != second[i].x2)
            return false;
    }
    return true;
}

// The four modes handled here answer false for a point in neither source, so no run can stay open
// past the last edge in MergeRuns. Combine serves kCombineCopy before any merging.
bool CombinedInside(int mode, bool inA, bool inB)
{
    switch (mode) {
    case kCombineAnd:
        return inA && inB;
    case kCombineOr:
        return inA || inB;
    case kCombineXor:
        return inA != inB;
    case kCombineDiff:
        return inA && !inB;
    default:
        return false;
    }
}

// One band of a source: boxes [begin, end) sharing y1 and y2.
struct BandCursor {
    const RegionBox* boxes;
    std::int64_t count;
    std::int64_t begin = 0;
    std::int64_t end = 0;

    BandCursor(const RegionBox* source, std::int64_t sourceCount) : boxes(source), count(sourceCount) { FindEnd(); }
    [[nodiscard]] bool Done() const { return begin >= count; }
    [[nodiscard]] std::int32_t Top() const { return boxes[begin].y1; }
    [[nodiscard]] std::int32_t Bottom() const { return boxes[begin].y2; }
    void FindEnd()
    {
        end = begin;
        while (end < count && boxes[end].y1 == boxes[begin].y1)
            ++end;
    }
    void Next()
    {
        begin = end;
        FindEnd();
    }
};

}  // namespace

// The band-by-band combination, kept out of the class so that the header stays small.
struct RegionBands {
    // Appends to out, row range [top, bottom), the combination of the x runs of two bands
    // (either may be empty).
    [[nodiscard]] static bool MergeRuns(RegionSet& out, std::int32_t top, std::int32_t bottom, const RegionBox* a,
                                        std::int64_t na, const RegionBox* b, std::int64_t nb, int mode)
    {
        const std::int64_t bandStart = out.count_;
        std::int64_t i = 0;
        std::int64_t j = 0;
        bool inA = false;
        bool inB = false;
        bool open = false;
        std::int32_t openedAt = 0;
        // Sweeps the x edges of both bands from left to right, flipping inA or inB at an edge and
        // writing a box when the combined state goes from inside to outside. With a = [0,10), b =
        // [5,15) and xor, x = 0 opens, 5 pushes [0,5), 10 opens again and 15 pushes [10,15).
        while (i < na || j < nb) {
            std::int64_t x = INT64_MAX;
            if (i < na)
                x = std::min<std::int64_t>(x, inA ? a[i].x2 : a[i].x1);
            if (j < nb)
                x = std::min<std::int64_t>(x, inB ? b[j].x2 : b[j].x1);
            // Edges that coincide are consumed together before the state is judged. Under or, a
            // ending at 10 and b starting at 10 therefore stay one run. The index moves on at
            // right edges only, so inA implies i < na.
            while (i < na && (inA ? a[i].x2 : a[i].x1) == x) {
                if (inA)
                    ++i;
                inA = !inA;
            }
            while (j < nb && (inB ? b[j].x2 : b[j].x1) == x) {
                if (inB)
                    ++j;
                inB = !inB;
            }
            const bool inside = CombinedInside(mode, inA, inB);
            if (inside && !open) {
                open = true;
                openedAt = static_cast<std::int32_t>(x);
            } else if (!inside && open) {
                open = false;
                if (!out.PushBox(openedAt, top, static_cast<std::int32_t>(x), bottom))
                    return false;
            }
        }
        if (out.count_ > bandStart)
            out.CloseBand(bandStart);
        return true;
    }

    // Appends to out the combination of two banded box lists.
    [[nodiscard]] static bool Merge(RegionSet& out, const RegionBox* a, std::int64_t na, const RegionBox* b,
                                    std::int64_t nb, int mode)
    {
        BandCursor bandA(a, na);
        BandCursor bandB(b, nb);
        // Starts above any row, so the first pass finds neither band active and just moves y to
        // the topmost band. From there y stops at tops and bottoms: for a on rows [0,10) and b on
        // [5,20), MergeRuns gets [0,5) with a alone, [5,10) with both and [10,20) with b alone.
        std::int64_t y = INT64_MIN;
        while (!bandA.Done() || !bandB.Done()) {
            // One step is enough, because y never runs past the bottom of a current band and the
            // band after it ends below y.
            if (!bandA.Done() && bandA.Bottom() <= y)
                bandA.Next();
            if (!bandB.Done() && bandB.Bottom() <= y)
                bandB.Next();
            if (bandA.Done() && bandB.Done())
                break;
            const bool aActive = !bandA.Done() && bandA.Top() <= y;
            const bool bActive = !bandB.Done() && bandB.Top() <= y;
            std::int64_t next = INT64_MAX;
            if (!bandA.Done())
                next = std::min<std::int64_t>(next, aActive ? bandA.Bottom() : bandA.Top());
            if (!bandB.Done())
                next = std::min<std::int64_t>(next, bActive ? bandB.Bottom() : bandB.Top());
            // Rows covered by neither source are skipped and stay a gap. The test also keeps the
            // starting y, which does not fit in 32 bits, away from the casts.
            if ((aActive || bActive) &&
                !MergeRuns(out, static_cast<std::int32_t>(y), static_cast<std::int32_t>(next),
                           aActive ? a + bandA.begin : nullptr, aActive ? bandA.end - bandA.begin : 0,
                           bActive ? b + bandB.begin : nullptr, bActive ? bandB.end - bandB.begin : 0, mode))
                return false;
            y = next;
        }
        return true;
    }
};

RegionSet::~RegionSet()
{
    ScratchFree(boxes_);
}

RegionSet::RegionSet(RegionSet&& other) noexcept
    : boxes_(std::exchange(other.boxes_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      lastBandStart_(std::exchange(other.lastBandStart_, 0)),
      bounds_(std::exchange(other.bounds_, RegionBox{0, 0, 0, 0}))
{
}

RegionSet& RegionSet::operator=(RegionSet&& other) noexcept
{
    // Without this test a self-move would keep a pointer to freed boxes.
    if (this != &other) {
        ScratchFree(boxes_);
        boxes_ = std::exchange(other.boxes_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        lastBandStart_ = std::exchange(other.lastBandStart_, 0);
        bounds_ = std::exchange(other.bounds_, RegionBox{0, 0, 0, 0});
    }
    return *this;
}

// Takes the total wanted, not the increase. Doubling keeps single pushes cheap: from capacity 8, a
// request for 9 gives 16 and one for 100 gives 100, up to kRegionMaxBoxes. The array may move, so
// references into boxes_ do not outlast a call.
bool RegionSet::Reserve(std::int64_t boxes)
{
    if (boxes <= capacity_)
        return true;
    if (boxes > kRegionMaxBoxes)
        return false;
    std::int64_t grown = std::max<std::int64_t>(8, capacity_ * 2);
    grown = std::min(std::max(grown, boxes), kRegionMaxBoxes);
    auto* larger = static_cast<RegionBox*>(ScratchResize(boxes_, grown * std::int64_t{sizeof(RegionBox)}));
    if (larger == nullptr)
        return false;
    boxes_ = larger;
    capacity_ = grown;
    return true;
}

bool RegionSet::PushBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    if (!Reserve(count_ + 1))
        return false;
    boxes_[count_++] = RegionBox{x1, y1, x2, y2};
    return true;
}

// Needs at least one box from bandStart on. Joining extends the previous band downwards and drops
// the new boxes, so count_ may shrink. Looking one band back is enough, as the bands above were
// closed earlier.
void RegionSet::CloseBand(std::int64_t bandStart)
{
    const std::int64_t size = count_ - bandStart;
    // For a band of 2 boxes at indices 5 and 6, previous is 3: boxes 3 and 4 must share a top and
    // box 2 must have another, or the band above does not hold exactly 2 boxes.
    const std::int64_t previous = bandStart - size;
    // The band before has the same number of boxes exactly when it starts at `previous`.
    const bool sameCount = bandStart > 0 && previous >= 0 && boxes_[previous].y1 == boxes_[bandStart - 1].y1 &&
                           (previous == 0 || boxes_[previous - 1].y1 != boxes_[previous].y1);
    if (sameCount && boxes_[previous].y2 == boxes_[bandStart].y1 &&
        SameBoxesInX(boxes_ + previous, boxes_ + bandStart, size)) {
        const std::int32_t bottom = boxes_[bandStart].y2;
        for (std::int64_t i = previous; i < bandStart; ++i)
            boxes_[i].y2 = bottom;
        count_ = bandStart;
        lastBandStart_ = previous;
        return;
    }
    lastBandStart_ = bandStart;
}

void RegionSet::RecomputeBounds()
{
    if (count_ == 0) {
        bounds_ = RegionBox{0, 0, 0, 0};
        lastBandStart_ = 0;
        return;
    }
    RegionBox box{boxes_[0].x1, boxes_[0].y1, boxes_[0].x2, boxes_[count_ - 1].y2};
    for (std::int64_t i = 0; i < count_; ++i) {
        box.x1 = std::min(box.x1, boxes_[i].x1);
        box.x2 = std::max(box.x2, boxes_[i].x2);
    }
    bounds_ = box;
}

std::int64_t RegionSet::BandStartOf(std::int64_t index) const
{
    while (index > 0 && boxes_[index - 1].y1 == boxes_[index].y1)
        --index;
    return index;
}

// Everything before the answer ends at or above y. With single-box bands on rows [0,10), [10,20)
// and [20,30), y = 15 steps from 3 to 2 to 1 and answers 1, y = 5 gives 0 and y = 30 gives count_.
std::int64_t RegionSet::FirstBandReaching(std::int32_t y) const
{
    // Bands are scanned from the end: regions are mostly built downwards, so the touched
    // bands are the last few.
    std::int64_t index = count_;
    while (index > 0 && boxes_[index - 1].y2 > y)
        index = BandStartOf(index - 1);
    return index;
}

void RegionSet::Clear()
{
    count_ = 0;
    lastBandStart_ = 0;
    bounds_ = RegionBox{0, 0, 0, 0};
}

bool RegionSet::SetRect(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    if (!InsideLimit(left) || !InsideLimit(top) || !InsideLimit(right) || !InsideLimit(bottom))
        return false;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom) {
        Clear();
        return true;
    }
    if (!Reserve(1))
        return false;
    boxes_[0] = RegionBox{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                          static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
    count_ = 1;
    lastBandStart_ = 0;
    bounds_ = boxes_[0];
    return true;
}

bool RegionSet::CopyFrom(const RegionSet& other)
{
    if (this == &other)
        return true;
    if (!Reserve(other.count_))
        return false;
    if (other.count_ > 0)
        std::memcpy(boxes_, other.boxes_, static_cast<std::size_t>(other.count_) * sizeof(RegionBox));
    count_ = other.count_;
    lastBandStart_ = other.lastBandStart_;
    bounds_ = other.bounds_;
    return true;
}

// Needs a non-empty region whose last band has the box's rows and ends at or left of its x1. A
// touching box lengthens the last one, [0,5) and [5,9) becoming [0,9), because boxes of a band
// must not touch. A failed push has changed nothing yet.
bool RegionSet::AppendBoxInLastBand(const RegionBox& box)
{
    RegionBox& last = boxes_[count_ - 1];
    if (box.x1 == last.x2) {
        last.x2 = box.x2;
    } else if (!PushBox(box.x1, box.y1, box.x2, box.y2)) {
        return false;
    }
    const std::int64_t bandStart = lastBandStart_;
    // The band grew, so it may now equal the band above; a band that had been joined to the
    // one above can no longer be (its top differs), which the caller has ruled out.
    CloseBand(bandStart);
    bounds_.x1 = std::min(bounds_.x1, box.x1);
    bounds_.x2 = std::max(bounds_.x2, box.x2);
    return true;
}

bool RegionSet::Combine(const RegionSet& a, const RegionSet& b, int mode)
{
    if (mode == kCombineCopy)
        return CopyFrom(a);
    if (mode < kCombineAnd || mode > kCombineDiff)
        return false;

    // An empty region has all-zero bounds, which could seem to overlap a real one, so the counts
    // are tested first. Bounds are half-open: sides that merely touch count as disjoint.
    const bool disjoint = a.count_ == 0 || b.count_ == 0 || a.bounds_.x2 <= b.bounds_.x1 ||
                          b.bounds_.x2 <= a.bounds_.x1 || a.bounds_.y2 <= b.bounds_.y1 || b.bounds_.y2 <= a.bounds_.y1;
    if (mode == kCombineAnd && disjoint) {
        Clear();
        return true;
    }
    if (mode == kCombineDiff && disjoint)
        return CopyFrom(a);
    if ((mode == kCombineOr || mode == kCombineXor) && (a.count_ == 0 || b.count_ == 0))
        return CopyFrom(a.count_ == 0 ? b : a);

    // Adding one box at the end of the last band or below it, as a region built box by box
    // in y-x order does, costs no more than the band it touches.
    if (mode == kCombineOr && this == &a && b.count_ == 1 && &b != this) {
        const RegionBox& box = b.boxes_[0];
        const RegionBox& last = boxes_[count_ - 1];
        // The box forms a band of its own, which CloseBand may join upwards: rows [10,20) added
        // under a single box with rows [0,10) and the same x range leave one box with rows [0,20).
        if (box.y1 >= last.y2) {
            const std::int64_t bandStart = count_;
            if (!PushBox(box.x1, box.y1, box.x2, box.y2))
                return false;
            CloseBand(bandStart);
            bounds_ = RegionBox{std::min(bounds_.x1, box.x1), bounds_.y1, std::max(bounds_.x2, box.x2), box.y2};
            return true;
        }
        if (box.y1 == last.y1 && box.y2 == last.y2 && box.x1 >= last.x2 && boxes_[lastBandStart_].y1 == last.y1)
            return AppendBoxInLastBand(box);
    }

    // Bands of a entirely above b keep their boxes under or, xor and diff: only the rest is
    // merged.
    std::int64_t prefix = 0;
    // And keeps nothing above b, so it has no prefix, and a region has no band above its own top.
    // Ruling out &a == &b also means that the in-place branch below never overwrites b while
    // reading it.
    if (mode != kCombineAnd && &a != &b)
        prefix = a.FirstBandReaching(b.bounds_.y1);

    // Works in place: the prefix is not copied, while the bands after it go to tail, because Merge
    // writes over their slots while still reading them.
    if (this == &a && prefix > 0) {
        const std::int64_t tailCount = count_ - prefix;
        RegionSet tail;
        if (!tail.Reserve(tailCount))
            return false;
        if (tailCount > 0)
            std::memcpy(tail.boxes_, boxes_ + prefix, static_cast<std::size_t>(tailCount) * sizeof(RegionBox));
        tail.count_ = tailCount;
        const std::int64_t savedLastBand = lastBandStart_;
        const RegionBox savedBounds = bounds_;
        count_ = prefix;
        // The merge may add no band, for instance when diff removes the whole tail; the last band
        // is then the prefix's own.
        lastBandStart_ = BandStartOf(prefix - 1);
        if (!RegionBands::Merge(*this, tail.boxes_, tail.count_, b.boxes_, b.count_, mode)) {
            // The original boxes fit before, so putting the tail back needs no memory.
            if (tailCount > 0)
                std::memcpy(boxes_ + prefix, tail.boxes_, static_cast<std::size_t>(tailCount) * sizeof(RegionBox));
            count_ = prefix + tailCount;
            lastBandStart_ = savedLastBand;
            bounds_ = savedBounds;
            return false;
        }
        // A union reaches exactly as far as both bounds together. Xor and diff can remove outer
        // pixels, so their bounds must be measured.
        if (mode == kCombineOr)
            bounds_ = RegionBox{std::min(savedBounds.x1, b.bounds_.x1), std::min(savedBounds.y1, b.bounds_.y1),
                                std::max(savedBounds.x2, b.bounds_.x2), std::max(savedBounds.y2, b.bounds_.y2)};
        else
            RecomputeBounds();
        return true;
    }

    // This region may be a or b, whose boxes are read until the merge ends, so the result grows in
    // a separate set. A failure here returns before the final move and leaves this region
    // untouched.
    RegionSet out;
    if (prefix > 0) {
        if (!out.Reserve(prefix))
            return false;
        std::memcpy(out.boxes_, a.boxes_, static_cast<std::size_t>(prefix) * sizeof(RegionBox));
        out.count_ = prefix;
        out.lastBandStart_ = a.BandStartOf(prefix - 1);
    }
    if (!RegionBands::Merge(out, a.boxes_ + prefix, a.count_ - prefix, b.boxes_, b.count_, mode))
        return false;
    out.RecomputeBounds();
    *this = std::move(out);
    return true;
}

bool RegionSet::Offset(std::int64_t dx, std::int64_t dy)
{
    if (count_ == 0)
        return true;
    // The bounds enclose the boxes, so four tests do for the whole list. With old and new edges
    // within 2^27, a shift is at most 2^28 in size and fits the 32-bit casts.
    if (!InsideLimit(bounds_.x1 + dx) || !InsideLimit(bounds_.x2 + dx) || !InsideLimit(bounds_.y1 + dy) ||
        !InsideLimit(bounds_.y2 + dy))
        return false;
    const auto ddx = static_cast<std::int32_t>(dx);
    const auto ddy = static_cast<std::int32_t>(dy);
    for (std::int64_t i = 0; i < count_; ++i) {
        boxes_[i].x1 += ddx;
        boxes_[i].x2 += ddx;
        boxes_[i].y1 += ddy;
        boxes_[i].y2 += ddy;
    }
    bounds_.x1 += ddx;
    bounds_.x2 += ddx;
    bounds_.y1 += ddy;
    bounds_.y2 += ddy;
    return true;
}

int RegionSet::Type() const
{
    if (count_ == 0)
        return kRegionNull;
    return count_ == 1 ? kRegionSimple : kRegionComplex;
}

RegionBox RegionSet::Bounds() const
{
    return bounds_;
}

bool RegionSet::ContainsPoint(std::int64_t x, std::int64_t y) const
{
    if (count_ == 0 || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2)
        return false;
    // Bottoms increase from band to band, so the band holding row y is the first box whose
    // bottom lies below y.
    const RegionBox* end = boxes_ + count_;
    const RegionBox* box = std::partition_point(static_cast<const RegionBox*>(boxes_), end,
                                                [y](const RegionBox& b) { return b.y2 <= y; });
    if (box == end || box->y1 > y)
        return false;
    const std::int32_t top = box->y1;
    // Boxes of a band are sorted, so the walk ends at the first one starting right of x: for [0,5)
    // and [8,12), x = 6 misses the first and stops before the second.
    for (; box != end && box->y1 == top && box->x1 <= x; ++box) {
        if (x < box->x2)
            return true;
    }
    return false;
}

bool RegionSet::IntersectsRect(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) const
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (count_ == 0 || left == right || top == bottom)
        return false;
    const RegionBox* end = boxes_ + count_;
    const RegionBox* box = std::partition_point(static_cast<const RegionBox*>(boxes_), end,
                                                [top](const RegionBox& b) { return b.y2 <= top; });
    // Boxes ending at or above top were skipped and the loop stops at bottom, so the rows overlap
    // and x alone decides. The strict comparisons keep a rectangle that merely touches an edge
    // from counting.
    for (; box != end && box->y1 < bottom; ++box) {
        if (box->x1 < right && box->x2 > left)
            return true;
    }
    return false;
}

// Comparing bytes works because a box is four 32-bit values without padding and the canonical form
// gives equal pixel sets equal lists.
bool RegionSet::Equals(const RegionSet& other) const
{
    return count_ == other.count_ &&
           (count_ == 0 ||
            std::memcmp(boxes_, other.boxes_, static_cast<std::size_t>(count_) * sizeof(RegionBox)) == 0);
}

void RegionSet::ClipSpan(std::int32_t y, std::int32_t x1, std::int32_t x2, const SpanSink& sink) const
{
    if (count_ == 0 || x1 >= x2 || y < bounds_.y1 || y >= bounds_.y2 || x2 <= bounds_.x1 || x1 >= bounds_.x2)
        return;
    const RegionBox* end = boxes_ + count_;
    const RegionBox* band = std::partition_point(static_cast<const RegionBox*>(boxes_), end,
                                                 [y](const RegionBox& b) { return b.y2 <= y; });
    if (band == end || band->y1 > y)
        return;
    const std::int32_t top = band->y1;
    const RegionBox* bandEnd = band;
    while (bandEnd != end && bandEnd->y1 == top)
        ++bandEnd;
    // Right edges rise within a band, so a binary search finds the first box reaching past x1. The
    // span [3,12) over boxes [0,5) and [8,20) hands on [3,5) and [8,12). The pointers lead into
    // boxes_, so the sink must not change this region.
    const RegionBox* box = std::partition_point(band, bandEnd, [x1](const RegionBox& b) { return b.x2 <= x1; });
    for (; box != bandEnd && box->x1 < x2; ++box)
        sink.Span(y, std::max(x1, box->x1), std::min(x2, box->x2));
}

// The target must outlive the builder. Its bounds stay zero until Finish, so point and span
// queries find nothing before that.
RegionBuilder::RegionBuilder(RegionSet& target) : target_(target)
{
    target_.Clear();
}

// Writes a row as a band one pixel high and lets CloseBand stack equal neighbours: the run [2,6)
// on rows 0, 1 and 2 ends as one box with rows [0,3). Empty runs are ignored, as are runs after a
// failure.
void RegionBuilder::AddSpan(std::int32_t y, std::int32_t x1, std::int32_t x2)
{
    if (failed_ || x1 >= x2)
        return;
    if (inRow_ && y == row_) {
        RegionBox& last = target_.boxes_[target_.count_ - 1];
        if (x1 < last.x1) {
            failed_ = true;
            return;
        }
        if (x1 <= last.x2) {
            last.x2 = std::max(last.x2, x2);
            return;
        }
    } else {
        if (inRow_ && y < row_) {
            failed_ = true;
            return;
        }
        // The finished row is closed before rowStart_ is taken, because joining it to the band
        // above lowers count_.
        if (inRow_)
            target_.CloseBand(rowStart_);
        inRow_ = true;
        row_ = y;
        rowStart_ = target_.count_;
    }
    if (!target_.PushBox(x1, y, x2, y + 1))
        failed_ = true;
}

// The sink is given the addresses of this builder and of failed_, so it must not be used once the
// builder is gone.
SpanSink RegionBuilder::Sink()
{
    return SpanSink{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                        static_cast<RegionBuilder*>(context)->AddSpan(y, x1, x2);
                    },
                    this, &failed_};
}

bool RegionBuilder::Finish()
{
    // AddSpan closes a row when the next one begins, so the last row is still open here.
    if (inRow_ && !failed_)
        target_.CloseBand(rowStart_);
    inRow_ = false;
    if (failed_) {
        target_.Clear();
        return false;
    }
    target_.RecomputeBounds();
    return true;
}

}  // namespace win32::gdi
