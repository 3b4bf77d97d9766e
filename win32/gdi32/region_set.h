#pragma once

// The layer's own regions: sets of pixels kept as y-x banded lists of boxes in 32-bit
// coordinates. A band is a run of rows whose boxes share their top and bottom; inside a band
// the boxes are sorted, disjoint and never touching, and two neighbouring bands with the same
// boxes that touch are always one band. This canonical form makes one rectangle a single box
// and equal pixel sets equal lists, which callers compare by type and box.

#include "win32/gdi32/scan_span.h"

#include <cstdint>
#include <span>

namespace win32::gdi {

struct RegionBox {
    std::int32_t x1;
    std::int32_t y1;
    std::int32_t x2;  // exclusive
    std::int32_t y2;  // exclusive
};
static_assert(sizeof(RegionBox) == 16);

// Coordinates of a region stay within [-limit, limit]; an operation whose result would leave
// that range fails and leaves its destination as it was.
constexpr std::int64_t kRegionCoordinateLimit = std::int64_t{1} << 27;
// A region never grows beyond this many boxes; a combination that would fails instead of
// letting one client's shape take all the memory.
constexpr std::int64_t kRegionMaxBoxes = std::int64_t{1} << 22;

// Region types as the platform answers them.
constexpr int kRegionError = 0;
constexpr int kRegionNull = 1;
constexpr int kRegionSimple = 2;
constexpr int kRegionComplex = 3;

// Combination modes, with the platform's values.
constexpr int kCombineAnd = 1;
constexpr int kCombineOr = 2;
constexpr int kCombineXor = 3;
constexpr int kCombineDiff = 4;
constexpr int kCombineCopy = 5;

class RegionSet {
public:
    RegionSet() = default;
    ~RegionSet();
    RegionSet(const RegionSet&) = delete;
    RegionSet& operator=(const RegionSet&) = delete;
    RegionSet(RegionSet&& other) noexcept;
    RegionSet& operator=(RegionSet&& other) noexcept;

    // Corners in either order; empty when a side has no extent. False (region unchanged) for
    // corners outside the coordinate limit or when memory runs out.
    [[nodiscard]] bool SetRect(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
    void Clear();
    [[nodiscard]] bool CopyFrom(const RegionSet& other);
    // This = a (mode) b. Either source may be this region. False for an unknown mode, a
    // result too large, or memory running out; the region is then unchanged.
    [[nodiscard]] bool Combine(const RegionSet& a, const RegionSet& b, int mode);
    // False when the moved region would leave the coordinate limit (then it stays in place).
    [[nodiscard]] bool Offset(std::int64_t dx, std::int64_t dy);

    [[nodiscard]] int Type() const;
    // The bounding box; all zero for an empty region.
    [[nodiscard]] RegionBox Bounds() const;
    [[nodiscard]] bool IsEmpty() const { return count_ == 0; }
    [[nodiscard]] bool ContainsPoint(std::int64_t x, std::int64_t y) const;
    // Whether any pixel of [left, right) x [top, bottom) (corners in either order) is inside.
    [[nodiscard]] bool IntersectsRect(std::int64_t left, std::int64_t top, std::int64_t right,
                                      std::int64_t bottom) const;
    [[nodiscard]] bool Equals(const RegionSet& other) const;
    [[nodiscard]] std::span<const RegionBox> Boxes() const { return {boxes_, static_cast<std::size_t>(count_)}; }

    // Hands on the parts of [x1, x2) on row y that lie inside the region, left to right.
    void ClipSpan(std::int32_t y, std::int32_t x1, std::int32_t x2, const SpanSink& sink) const;

private:
    friend class RegionBuilder;
    friend struct RegionBands;

    [[nodiscard]] bool Reserve(std::int64_t boxes);
    [[nodiscard]] bool PushBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    // Closes the band that began at box bandStart: joins it to the band before when that one
    // touches it and has the same boxes.
    void CloseBand(std::int64_t bandStart);
    void RecomputeBounds();
    // The index of the first box of the band holding box index.
    [[nodiscard]] std::int64_t BandStartOf(std::int64_t index) const;
    // The first band whose boxes all lie at or below row y (count_ when none).
    [[nodiscard]] std::int64_t FirstBandReaching(std::int32_t y) const;
    [[nodiscard]] bool AppendBoxInLastBand(const RegionBox& box);

    RegionBox* boxes_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t lastBandStart_ = 0;
    RegionBox bounds_{0, 0, 0, 0};
};

// Builds a region from runs handed over in row order (rows increasing, runs of one row left to
// right; runs that touch or overlap are joined). It doubles as the span sink of a scan
// converter; a failure is remembered and answered by Finish.
class RegionBuilder {
public:
    explicit RegionBuilder(RegionSet& target);
    void AddSpan(std::int32_t y, std::int32_t x1, std::int32_t x2);
    [[nodiscard]] SpanSink Sink();
    // Completes the region; false (region then empty) when memory ran out or the runs were
    // out of order.
    [[nodiscard]] bool Finish();

private:
    RegionSet& target_;
    std::int64_t rowStart_ = 0;
    std::int32_t row_ = 0;
    bool inRow_ = false;
    bool failed_ = false;
};

}  // namespace win32::gdi
