#include "win32/gdi32/scan_wide_pen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "win32/gdi32/scratch_memory.h"

namespace win32::gdi {

namespace {

using Wide = __int128;

struct Segment {
    std::int64_t ax, ay, bx, by;  // in path units
    std::int64_t firstRow, lastRow;
};

struct Interval {
    std::int64_t from, to;  // [from, to)
};

int Sign(Wide value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

// The exact test of one pixel against one segment. Units: the pixel sits at (i, j) * unit;
// widthUnits = width * unit.
struct Stroke {
    std::int64_t unit;
    std::int64_t widthUnits;

    [[nodiscard]] bool Paints(const Segment& s, std::int64_t i, std::int64_t j) const
    {
        const std::int64_t px = i * unit, py = j * unit;
        const std::int64_t ex = s.bx - s.ax, ey = s.by - s.ay;
        const Wide length2 = Wide{ex} * ex + Wide{ey} * ey;
        const Wide along = Wide{px - s.ax} * ex + Wide{py - s.ay} * ey;
        const Wide width2 = Wide{widthUnits} * widthUnits;
        int towardsX = 0, towardsY = 0;  // signs of nearest point - pixel
        Wide compare = 0;  // sign of 4 d^2 - w^2
        if (length2 == 0 || along <= 0 || along >= length2) {
            const bool atStart = length2 == 0 || along <= 0;
            const std::int64_t qx = atStart ? s.ax : s.bx, qy = atStart ? s.ay : s.by;
            const Wide distance2 = Wide{qx - px} * (qx - px) + Wide{qy - py} * (qy - py);
            compare = 4 * distance2 - width2;
            towardsX = Sign(qx - px);
            towardsY = Sign(qy - py);
        } else {
            const Wide cross = Wide{ex} * (py - s.ay) - Wide{ey} * (px - s.ax);
            const Wide left = 4 * cross * cross, right = width2 * length2;
            compare = left < right ? -1 : (left > right ? 1 : 0);
            if (compare == 0) {
                towardsX = Sign(Wide{s.ax - px} * length2 + Wide{ex} * along);
                towardsY = Sign(Wide{s.ay - py} * length2 + Wide{ey} * along);
            }
        }
        if (compare < 0)
            return true;
        return compare == 0 && (towardsX > 0 || (towardsX == 0 && towardsY > 0));
    }

    // The pixels of row j that segment s paints, cut to [low, high): empty (from >= to) when
    // none. The painted pixels of a row are one run holding the floor or the ceiling of the
    // segment's point nearest the row, which seeds the search.
    // The row's chord of the stroke in floating point, in pixels: [*from, *to], false when
    // it misses the row. Only a guess, which Row checks pixel by pixel at its ends.
    [[nodiscard]] bool ApproximateChord(const Segment& s, std::int64_t j, double* from, double* to) const
    {
        const double rowY = static_cast<double>(j * unit);
        const double r = static_cast<double>(widthUnits) / 2;
        double low = INFINITY, high = -INFINITY;
        auto take = [&](double a, double b) {
            if (a <= b) {
                low = std::min(low, a);
                high = std::max(high, b);
            }
        };
        for (const auto& [cx, cy] : {std::pair{s.ax, s.ay}, std::pair{s.bx, s.by}}) {
            const double dy = rowY - static_cast<double>(cy);
            if (std::fabs(dy) <= r) {
                const double half = std::sqrt(r * r - dy * dy);
                take(static_cast<double>(cx) - half, static_cast<double>(cx) + half);
            }
        }
        const double ex = static_cast<double>(s.bx - s.ax), ey = static_cast<double>(s.by - s.ay);
        const double ax = static_cast<double>(s.ax), dy = rowY - static_cast<double>(s.ay);
        const double length2 = ex * ex + ey * ey, length = std::sqrt(length2);
        if (length2 > 0) {
            // Within r of the segment's line: |ex dy - ey (x - ax)| <= r length.
            double a = -INFINITY, b = INFINITY;
            if (ey != 0) {
                a = ax + (ex * dy - r * length) / ey;
                b = ax + (ex * dy + r * length) / ey;
                if (a > b)
                    std::swap(a, b);
            } else if (std::fabs(ex * dy) > r * length) {
                a = INFINITY;
            }
            // Projecting inside the segment: 0 <= (x - ax) ex + dy ey <= length^2.
            double c = -INFINITY, d = INFINITY;
            if (ex != 0) {
                c = ax - dy * ey / ex;
                d = ax + (length2 - dy * ey) / ex;
                if (c > d)
                    std::swap(c, d);
            } else if (dy * ey < 0 || dy * ey > length2) {
                c = INFINITY;
            }
            take(std::max(a, c), std::min(b, d));
        }
        if (low > high)
            return false;
        *from = low / static_cast<double>(unit);
        *to = high / static_cast<double>(unit);
        return true;
    }

    [[nodiscard]] Interval Row(const Segment& s, std::int64_t j, std::int64_t low, std::int64_t high) const
    {
        // The guess is taken when the pixels at its ends are painted and the ones just
        // outside are not (or lie outside [low, high)).
        double guessFrom = 0, guessTo = 0;
        if (ApproximateChord(s, j, &guessFrom, &guessTo) && guessFrom > -4e18 && guessTo < 4e18) {
            // Rounding in the guess stays far below a pixel, so a chord two pixels clear of
            // [low, high) paints nothing there.
            if (guessTo < static_cast<double>(low) - 2 || guessFrom > static_cast<double>(high) + 1)
                return Interval{0, 0};
            const std::int64_t from = std::max<std::int64_t>(low, static_cast<std::int64_t>(std::ceil(guessFrom)));
            const std::int64_t to = std::min<std::int64_t>(high - 1, static_cast<std::int64_t>(std::floor(guessTo)));
            if (from <= to && Paints(s, from, j) && Paints(s, to, j) && (from == low || !Paints(s, from - 1, j)) &&
                (to == high - 1 || !Paints(s, to + 1, j)))
                return Interval{from, to + 1};
        }
        const double rowY = static_cast<double>(j * unit);
        double nearestX;
        const double ay = static_cast<double>(s.ay), by = static_cast<double>(s.by);
        if ((ay <= rowY && rowY <= by) || (by <= rowY && rowY <= ay)) {
            nearestX = ay == by
                           ? (static_cast<double>(s.ax) + static_cast<double>(s.bx)) / 2
                           : static_cast<double>(s.ax) + (rowY - ay) * static_cast<double>(s.bx - s.ax) / (by - ay);
        } else {
            nearestX = std::fabs(rowY - ay) < std::fabs(rowY - by) ? static_cast<double>(s.ax)
                                                                   : static_cast<double>(s.bx);
        }
        const auto seed = static_cast<std::int64_t>(std::floor(nearestX / static_cast<double>(unit)));
        std::int64_t inside = 0;
        bool found = false;
        for (std::int64_t candidate : {seed, seed + 1, seed - 1, seed + 2}) {
            if (Paints(s, candidate, j)) {
                inside = candidate;
                found = true;
                break;
            }
        }
        if (!found)
            return Interval{0, 0};
        // Painted pixels form one run around `inside`; find its ends within [low, high).
        auto edge = [&](int direction, std::int64_t bound) {
            // Last painted pixel from `inside` towards bound (bound itself when all are).
            if (Paints(s, bound, j))
                return bound;
            std::int64_t good = inside, step = 1;
            std::int64_t bad = bound;
            while (true) {
                const std::int64_t probe = inside + direction * step;
                if ((direction < 0 && probe <= bound) || (direction > 0 && probe >= bound))
                    break;
                if (!Paints(s, probe, j)) {
                    bad = probe;
                    break;
                }
                good = probe;
                step *= 2;
            }
            while ((bad - good) * direction > 1) {
                const std::int64_t middle = good + (bad - good) / 2;
                if (Paints(s, middle, j))
                    good = middle;
                else
                    bad = middle;
            }
            return good;
        };
        if (inside < low) {
            if (!Paints(s, low, j))
                return Interval{0, 0};
            inside = low;
        } else if (inside >= high) {
            if (!Paints(s, high - 1, j))
                return Interval{0, 0};
            inside = high - 1;
        }
        return Interval{edge(-1, low), edge(1, high - 1) + 1};
    }
};

struct ScratchBlock {
    void* block = nullptr;
    ~ScratchBlock() { ScratchFree(block); }
};

// Start and end counts of the runs of one row, cleared again as they are read; made on
// first use.
struct Coverage {
    std::int32_t* counts = nullptr;
    ~Coverage() { ScratchFree(counts); }
};

bool EnsureCoverage(Coverage* coverage, std::int64_t width)
{
    if (coverage->counts == nullptr)
        coverage->counts =
            static_cast<std::int32_t*>(ScratchAllocZeroed((width + 1) * std::int64_t{sizeof(std::int32_t)}));
    return coverage->counts != nullptr;
}

std::int64_t FloorDivide(std::int64_t numerator, std::int64_t denominator)
{
    std::int64_t quotient = numerator / denominator;
    if (numerator % denominator != 0 && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return quotient;
}

}  // namespace

bool ScanWidePath(const ScanPoint* points, std::int64_t count, std::int64_t width, int subpixelBits,
                  const ScanBox& clip, const SpanSink& sink)
{
    if (points == nullptr || count < 1 || width < 1 || subpixelBits < 0 || subpixelBits > 8)
        return false;
    if (clip.IsEmpty())
        return true;
    const std::int64_t unit = std::int64_t{1} << subpixelBits;
    const std::int64_t bound = kWidePathCoordinateBound * unit;
    for (std::int64_t k = 0; k < count; ++k) {
        if (points[k].x < -bound || points[k].x > bound || points[k].y < -bound || points[k].y > bound)
            return false;
    }
    width = std::min(width, kWidePathWidthBound);
    const Stroke stroke{unit, width * unit};

    const std::int64_t segmentCount = count == 1 ? 1 : count - 1;
    const std::int64_t bytes =
        segmentCount * static_cast<std::int64_t>(sizeof(Segment) + sizeof(Interval) + sizeof(std::int64_t));
    ScratchBlock scratch{ScratchAlloc(bytes)};
    if (scratch.block == nullptr)
        return false;
    auto* segments = static_cast<Segment*>(scratch.block);
    auto* intervals = reinterpret_cast<Interval*>(segments + segmentCount);
    auto* active = reinterpret_cast<std::int64_t*>(intervals + segmentCount);

    // Keep the segments whose stroke can reach the clip; rows j with |j unit - y| <= w unit / 2.
    std::int64_t kept = 0;
    const std::int64_t reach = stroke.widthUnits;  // twice the half width, in units
    for (std::int64_t k = 0; k < segmentCount; ++k) {
        const ScanPoint& a = points[k];
        const ScanPoint& b = points[count == 1 ? k : k + 1];
        Segment s{a.x, a.y, b.x, b.y, 0, 0};
        s.firstRow = -FloorDivide(reach - 2 * std::min(a.y, b.y), 2 * unit);  // ceil
        s.lastRow = FloorDivide(2 * std::max(a.y, b.y) + reach, 2 * unit);
        const std::int64_t firstColumn = -FloorDivide(reach - 2 * std::min(a.x, b.x), 2 * unit);
        const std::int64_t lastColumn = FloorDivide(2 * std::max(a.x, b.x) + reach, 2 * unit);
        if (s.lastRow < clip.top || s.firstRow >= clip.bottom || lastColumn < clip.left || firstColumn >= clip.right)
            continue;
        segments[kept++] = s;
    }
    if (kept == 0)
        return true;
    std::sort(segments, segments + kept, [](const Segment& a, const Segment& b) { return a.firstRow < b.firstRow; });

    std::int64_t lastRow = 0;
    for (std::int64_t k = 0; k < kept; ++k)
        lastRow = std::max(lastRow, segments[k].lastRow);
    lastRow = std::min<std::int64_t>(lastRow, clip.bottom - 1);

    const std::int64_t clipWidth = std::int64_t{clip.right} - clip.left;
    Coverage coverage;
    std::int64_t next = 0, activeCount = 0;
    for (std::int64_t row = std::max<std::int64_t>(clip.top, segments[0].firstRow); row <= lastRow && !sink.Stopped();
         ++row) {
        std::int64_t still = 0;
        for (std::int64_t k = 0; k < activeCount; ++k) {
            if (segments[active[k]].lastRow >= row)
                active[still++] = active[k];
        }
        activeCount = still;
        while (next < kept && segments[next].firstRow <= row)
            active[activeCount++] = next++;
        if (activeCount == 0) {
            if (next == kept)
                break;
            row = segments[next].firstRow - 1;
            continue;
        }
        std::int64_t found = 0;
        bool wholeRow = false;
        for (std::int64_t k = 0; k < activeCount && !wholeRow; ++k) {
            const Interval run = stroke.Row(segments[active[k]], row, clip.left, clip.right);
            if (run.from >= run.to)
                continue;
            wholeRow = run.from <= clip.left && run.to >= clip.right;
            intervals[found++] = run;
        }
        if (wholeRow) {
            sink.Span(static_cast<std::int32_t>(row), clip.left, clip.right);
            continue;
        }
        // Many runs on a row are counted into a row of coverage instead of being sorted.
        if (found > 64 && found * 4 > clipWidth && EnsureCoverage(&coverage, clipWidth)) {
            for (std::int64_t k = 0; k < found; ++k) {
                ++coverage.counts[intervals[k].from - clip.left];
                --coverage.counts[intervals[k].to - clip.left];
            }
            std::int32_t depth = 0;
            std::int64_t from = 0;
            for (std::int64_t x = 0; x <= clipWidth; ++x) {
                const std::int32_t before = depth;
                depth += coverage.counts[x];
                coverage.counts[x] = 0;
                if (before == 0 && depth > 0)
                    from = x;
                else if (before > 0 && depth == 0)
                    sink.Span(static_cast<std::int32_t>(row), static_cast<std::int32_t>(clip.left + from),
                              static_cast<std::int32_t>(clip.left + x));
            }
            continue;
        }
        std::sort(intervals, intervals + found, [](const Interval& a, const Interval& b) { return a.from < b.from; });
        std::int64_t k = 0;
        while (k < found) {
            std::int64_t from = intervals[k].from, to = intervals[k].to;
            for (++k; k < found && intervals[k].from <= to; ++k)
                to = std::max(to, intervals[k].to);
            sink.Span(static_cast<std::int32_t>(row), static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
        }
    }
    return true;
}

}  // namespace win32::gdi
