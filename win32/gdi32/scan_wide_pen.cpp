#include "win32/gdi32/scan_wide_pen.h"

#include "server/os/memory.h"

#include <algorithm>
#include <cmath>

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
        Wide compare = 0;                // sign of 4 d^2 - w^2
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
    [[nodiscard]] Interval Row(const Segment& s, std::int64_t j, std::int64_t low, std::int64_t high) const
    {
        const double rowY = static_cast<double>(j * unit);
        double nearestX;
        const double ay = static_cast<double>(s.ay), by = static_cast<double>(s.by);
        if ((ay <= rowY && rowY <= by) || (by <= rowY && rowY <= ay)) {
            nearestX = ay == by ? (static_cast<double>(s.ax) + static_cast<double>(s.bx)) / 2
                                : static_cast<double>(s.ax) + (rowY - ay) * static_cast<double>(s.bx - s.ax) / (by - ay);
        } else {
            nearestX = std::fabs(rowY - ay) < std::fabs(rowY - by) ? static_cast<double>(s.ax) : static_cast<double>(s.bx);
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
    ~ScratchBlock() { xfree(block); }
};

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
    const std::int64_t bytes = segmentCount * static_cast<std::int64_t>(sizeof(Segment) + sizeof(Interval) +
                                                                         sizeof(std::int64_t));
    ScratchBlock scratch{xalloc(bytes)};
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
        if (s.lastRow < clip.top || s.firstRow >= clip.bottom || lastColumn < clip.left ||
            firstColumn >= clip.right)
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

    std::int64_t next = 0, activeCount = 0;
    for (std::int64_t row = std::max<std::int64_t>(clip.top, segments[0].firstRow); row <= lastRow && !sink.Stopped(); ++row) {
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
