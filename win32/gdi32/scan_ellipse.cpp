#include "win32/gdi32/scan_ellipse.h"

#include "win32/gdi32/scan_wide_pen.h"
#include "win32/gdi32/scratch_memory.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace win32::gdi {

namespace {

using Wide = __int128;

struct Run {
    std::int64_t from, to;  // [from, to)
    [[nodiscard]] bool Empty() const { return from >= to; }
};

// Doubled offsets from a figure's centre: pixel (i, j) is at (2 i + cx, 2 j + cy). The fill
// measures from the centres of its pixels, the ring from the pixel positions themselves.
struct Frame {
    std::int64_t cx, cy;
};

struct Figure {
    std::int64_t left, top, w, h;

    [[nodiscard]] Frame FillFrame() const { return Frame{1 - 2 * left - w, 1 - 2 * top - h}; }
    [[nodiscard]] Frame RingFrame() const { return Frame{-2 * left - w, -2 * top - h}; }
};

bool MakeFigure(const FigureBox& box, Figure* figure)
{
    for (std::int64_t v : {box.left, box.top, box.right, box.bottom}) {
        if (v < -kFigureCoordinateBound || v > kFigureCoordinateBound)
            return false;
    }
    *figure = Figure{box.left, box.top, box.right - box.left - 1, box.bottom - box.top - 1};
    return figure->w >= 0 && figure->h >= 0;
}

bool PointInBounds(ScanPoint p)
{
    return p.x >= -kFigureCoordinateBound && p.x <= kFigureCoordinateBound && p.y >= -kFigureCoordinateBound &&
           p.y <= kFigureCoordinateBound;
}

int Sign(Wide value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

// The direction of a radial, doubled like the frames. A point on the centre gives none;
// the 3 o'clock direction stands in for it.
struct Radial {
    std::int64_t x, y;
};

Radial MakeRadial(const Figure& f, ScanPoint p)
{
    Radial r{2 * p.x - 2 * f.left - f.w, 2 * p.y - 2 * f.top - f.h};
    if (r.x == 0 && r.y == 0)
        r.x = 1;
    return r;
}

// Which side of radial a the direction v lies on, counter-clockwise on the screen being
// positive. A direction on the radial itself is nudged right and a little down first, so no
// direction lies on it: the rule that gives a shared radial's pixels to one side only.
int Side(const Radial& a, std::int64_t vx, std::int64_t vy)
{
    const Wide g = Wide{a.y} * vx - Wide{a.x} * vy;
    if (g != 0)
        return Sign(g);
    if (a.y != 0)
        return Sign(a.y);
    return Sign(-a.x);
}

enum class SweepKind : std::uint8_t { Full, Convex, Reflex, Half };

struct Sweep {
    Radial start, end;
    SweepKind kind;
};

Sweep MakeSweep(const Figure& f, ScanPoint start, ScanPoint end)
{
    const Radial s = MakeRadial(f, start), e = MakeRadial(f, end);
    const Wide c = Wide{s.y} * e.x - Wide{s.x} * e.y;  // > 0: end lies less than a half turn on
    const Wide dot = Wide{s.x} * e.x + Wide{s.y} * e.y;
    SweepKind kind = SweepKind::Half;
    if (c > 0)
        kind = SweepKind::Convex;
    else if (c < 0)
        kind = SweepKind::Reflex;
    else if (dot > 0)
        kind = SweepKind::Full;
    return Sweep{s, e, kind};
}

// The i of [low, high) where a predicate holds that changes at most once along the row.
template <class Predicate>
Run MonotoneRun(std::int64_t low, std::int64_t high, Predicate holds)
{
    if (low >= high)
        return Run{0, 0};
    const bool first = holds(low), last = holds(high - 1);
    if (first == last)
        return first ? Run{low, high} : Run{0, 0};
    // Binary search for the change between low and high - 1.
    std::int64_t before = low, after = high - 1;
    while (after - before > 1) {
        const std::int64_t middle = before + (after - before) / 2;
        if (holds(middle) == first)
            before = middle;
        else
            after = middle;
    }
    return first ? Run{low, after} : Run{after, high};
}

Run Intersect(Run a, Run b)
{
    Run r{std::max(a.from, b.from), std::min(a.to, b.to)};
    return r.Empty() ? Run{0, 0} : r;
}

// The parts of [low, high) on row j whose directions lie in the sweep, left to right.
int SectorRuns(const Sweep& sweep, const Frame& frame, std::int64_t j, std::int64_t low, std::int64_t high, Run out[2])
{
    if (sweep.kind == SweepKind::Full) {
        out[0] = Run{low, high};
        return out[0].Empty() ? 0 : 1;
    }
    const std::int64_t vy = 2 * j + frame.cy;
    const Run afterStart =
        MonotoneRun(low, high, [&](std::int64_t i) { return Side(sweep.start, 2 * i + frame.cx, vy) > 0; });
    const Run beforeEnd =
        MonotoneRun(low, high, [&](std::int64_t i) { return Side(sweep.end, 2 * i + frame.cx, vy) < 0; });
    int n = 0;
    switch (sweep.kind) {
    case SweepKind::Convex: {
        const Run both = Intersect(afterStart, beforeEnd);
        if (!both.Empty())
            out[n++] = both;
        break;
    }
    case SweepKind::Reflex: {
        Run a = afterStart, b = beforeEnd;
        if (a.Empty())
            std::swap(a, b);
        if (a.Empty())
            break;
        if (b.Empty()) {
            out[n++] = a;
            break;
        }
        if (b.from < a.from)
            std::swap(a, b);
        if (b.from <= a.to) {
            out[n++] = Run{a.from, std::max(a.to, b.to)};
        } else {
            out[n++] = a;
            out[n++] = b;
        }
        break;
    }
    default:
        if (!afterStart.Empty())
            out[n++] = afterStart;
        break;
    }
    return n;
}

// Whether the centre of pixel (i, j) lies inside the filled ellipse.
bool InsideFill(const Figure& f, const Frame& frame, std::int64_t i, std::int64_t j)
{
    const std::int64_t x = 2 * i + frame.cx, y = 2 * j + frame.cy;
    const Wide w2 = Wide{f.w} * f.w, h2 = Wide{f.h} * f.h;
    const Wide lhs = Wide{x} * x * h2 + Wide{y} * y * w2, rhs = w2 * h2;
    return lhs < rhs || (lhs == rhs && (x < 0 || (x == 0 && y < 0)));
}

// The filled pixels of row j (unclipped).
Run FillRow(const Figure& f, const Frame& frame, std::int64_t j)
{
    if (f.w == 0 || f.h == 0)
        return Run{0, 0};
    const std::int64_t middle = f.left + (f.w - 1) / 2;
    if (!InsideFill(f, frame, middle, j))
        return Run{0, 0};
    const Run leftHalf = MonotoneRun(f.left, middle + 1, [&](std::int64_t i) { return InsideFill(f, frame, i, j); });
    const Run rightHalf =
        MonotoneRun(middle, f.left + f.w + 1, [&](std::int64_t i) { return InsideFill(f, frame, i, j); });
    return Run{leftHalf.from, rightHalf.to};
}

// Chord: the side of the line through the arc's ends that holds the arc, tested on doubled
// fill-frame offsets.
struct ChordLine {
    long double px, py, ax, ay;  // start end of the arc, and end - start

    [[nodiscard]] bool ArcSide(std::int64_t vx, std::int64_t vy) const
    {
        const long double value = ay * (static_cast<long double>(vx) - px) - ax * (static_cast<long double>(vy) - py);
        if (value != 0)
            return value < 0;
        return ay < 0 || (ay == 0 && ax > 0);
    }
};

void EllipseEnd(const Figure& f, const Radial& r, long double* x, long double* y)
{
    const long double w = static_cast<long double>(f.w), h = static_cast<long double>(f.h);
    const long double rx = static_cast<long double>(r.x), ry = static_cast<long double>(r.y);
    const long double scale = w * h / std::sqrt(rx * rx * h * h + ry * ry * w * w);
    *x = rx * scale;
    *y = ry * scale;
}

void EmitRun(const SpanSink& sink, std::int64_t j, Run run, const ScanBox& clip)
{
    run = Intersect(run, Run{clip.left, clip.right});
    if (!run.Empty())
        sink.Span(static_cast<std::int32_t>(j), static_cast<std::int32_t>(run.from),
                  static_cast<std::int32_t>(run.to));
}

// The right-half ring column of top-half row j: the pixel nearest the curve,
// floor(left + w/2 + x + 1/2) with x = (w/2) sqrt(1 - v^2 / h^2).
std::int64_t RingColumn(const Figure& f, std::int64_t j)
{
    const std::int64_t v = 2 * j - 2 * f.top - f.h;
    // k = floor(2 x): the largest k with k^2 h^2 <= w^2 (h^2 - v^2).
    const Wide target = Wide{f.w} * f.w * (Wide{f.h} * f.h - Wide{v} * v);
    auto fits = [&](std::int64_t k) { return Wide{k} * k * f.h * f.h <= target; };
    auto k = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(target)) / static_cast<long double>(f.h));
    while (k > 0 && !fits(k))
        --k;
    while (fits(k + 1))
        ++k;
    const std::int64_t twice = 2 * f.left + f.w + 1 + k;
    return twice >= 0 ? twice / 2 : -((-twice + 1) / 2);
}

// The ring's pixels on row j: one run, or a left and a right one. Answers the count.
int RingRuns(const Figure& f, std::int64_t j, Run out[2])
{
    if (j < f.top || j > f.top + f.h)
        return 0;
    if (f.h == 0) {
        out[0] = Run{f.left, f.left + f.w + 1};
        return 1;
    }
    const std::int64_t upper = j - f.top <= f.h / 2 ? j : 2 * f.top + f.h - j;  // its top-half twin
    const std::int64_t v = 2 * upper - 2 * f.top - f.h;
    const std::int64_t from = RingColumn(f, upper);
    std::int64_t to = from;
    if (v == -1)
        to = f.left + f.w;  // odd height: the two middle rows reach the sides
    else if (v < 0)
        to = std::max(from, RingColumn(f, upper + 1) - 1);
    const std::int64_t mirrorFrom = 2 * f.left + f.w - to, mirrorTo = 2 * f.left + f.w - from;
    if (mirrorTo + 1 >= from) {
        out[0] = Run{mirrorFrom, to + 1};
        return 1;
    }
    out[0] = Run{mirrorFrom, mirrorTo + 1};
    out[1] = Run{from, to + 1};
    return 2;
}

}  // namespace

void ScanEllipseFill(const FigureBox& box, FigurePart part, ScanPoint start, ScanPoint end, const ScanBox& clip,
                     const SpanSink& sink)
{
    Figure f;
    if (clip.IsEmpty() || !MakeFigure(box, &f) || !PointInBounds(start) || !PointInBounds(end))
        return;
    const Frame frame = f.FillFrame();
    const Sweep sweep = MakeSweep(f, start, end);
    ChordLine chord{};
    if (part == FigurePart::Chord && sweep.kind != SweepKind::Full) {
        long double sx, sy, ex, ey;
        EllipseEnd(f, sweep.start, &sx, &sy);
        EllipseEnd(f, sweep.end, &ex, &ey);
        chord = ChordLine{sx, sy, ex - sx, ey - sy};
    }
    const std::int64_t first = std::max<std::int64_t>(clip.top, f.top);
    const std::int64_t last = std::min<std::int64_t>(clip.bottom, f.top + f.h);
    for (std::int64_t j = first; j < last && !sink.Stopped(); ++j) {
        const Run row = Intersect(FillRow(f, frame, j), Run{clip.left, clip.right});
        if (row.Empty())
            continue;
        if (part == FigurePart::Whole || sweep.kind == SweepKind::Full) {
            EmitRun(sink, j, row, clip);
        } else if (part == FigurePart::Pie) {
            Run sector[2];
            const int n = SectorRuns(sweep, frame, j, row.from, row.to, sector);
            for (int k = 0; k < n; ++k)
                EmitRun(sink, j, sector[k], clip);
        } else {
            const std::int64_t vy = 2 * j + frame.cy;
            EmitRun(sink, j,
                    MonotoneRun(row.from, row.to, [&](std::int64_t i) { return chord.ArcSide(2 * i + frame.cx, vy); }),
                    clip);
        }
    }
}

void ScanEllipseRing(const FigureBox& box, bool arc, ScanPoint start, ScanPoint end, const ScanBox& clip,
                     const SpanSink& sink)
{
    Figure f;
    if (clip.IsEmpty() || !MakeFigure(box, &f) || !PointInBounds(start) || !PointInBounds(end))
        return;
    const Frame frame = f.RingFrame();
    Sweep sweep = MakeSweep(f, start, end);
    if (!arc)
        sweep.kind = SweepKind::Full;
    const std::int64_t first = std::max<std::int64_t>(clip.top, f.top);
    const std::int64_t last = std::min<std::int64_t>(clip.bottom, f.top + f.h + 1);
    for (std::int64_t j = first; j < last && !sink.Stopped(); ++j) {
        Run runs[2];
        const int n = RingRuns(f, j, runs);
        for (int k = 0; k < n; ++k) {
            const Run run = Intersect(runs[k], Run{clip.left, clip.right});
            if (run.Empty())
                continue;
            Run sector[2];
            const int m = SectorRuns(sweep, frame, j, run.from, run.to, sector);
            for (int s = 0; s < m; ++s)
                EmitRun(sink, j, sector[s], clip);
        }
    }
}

bool EllipsePath(const FigureBox& box, bool arc, ScanPoint start, ScanPoint end, ScanPoint** points,
                 std::int64_t* count, ScanPoint* startPixel, ScanPoint* endPixel)
{
    *points = nullptr;
    *count = 0;
    Figure f;
    if (!MakeFigure(box, &f) || !PointInBounds(start) || !PointInBounds(end))
        return false;
    const Sweep sweep = MakeSweep(f, start, end);
    const bool whole = !arc || sweep.kind == SweepKind::Full;
    const long double a = static_cast<long double>(f.w) / 2, b = static_cast<long double>(f.h) / 2;
    const long double cx = static_cast<long double>(f.left) + a, cy = static_cast<long double>(f.top) + b;
    // Parameter angles of the radials: the point (a cos t, b sin t) lies on the radial.
    auto angleOf = [&](const Radial& r) {
        return std::atan2(-static_cast<long double>(r.y) * static_cast<long double>(f.w),
                          static_cast<long double>(r.x) * static_cast<long double>(f.h));
    };
    constexpr long double turn = 2 * std::numbers::pi_v<long double>;
    long double from = 0, sweepAngle = turn;
    if (!whole) {
        from = angleOf(sweep.start);
        sweepAngle = std::fmod(angleOf(sweep.end) - from + 2 * turn, turn);
        if (sweepAngle <= 0)
            sweepAngle = turn;
    }
    // Chords of at most 1 / (2 sqrt(radius)) radians keep within 1/32 pixel of the curve.
    const long double radius = std::max<long double>(1, std::max(a, b));
    auto segments = static_cast<std::int64_t>(std::ceil(2 * sweepAngle * std::sqrt(radius)));
    segments = std::clamp<std::int64_t>(segments, 8, std::int64_t{1} << 20);
    auto* path = static_cast<ScanPoint*>(ScratchAlloc((segments + 1) * static_cast<std::int64_t>(sizeof(ScanPoint))));
    if (path == nullptr)
        return false;
    constexpr long double unit = 1 << kCurveSubpixelBits;
    auto at = [&](long double t, long double scale) {
        return ScanPoint{std::llround((cx + a * std::cos(t)) * scale), std::llround((cy - b * std::sin(t)) * scale)};
    };
    for (std::int64_t k = 0; k <= segments; ++k)
        path[k] = at(from + sweepAngle * static_cast<long double>(k) / static_cast<long double>(segments), unit);
    if (whole)
        path[segments] = path[0];
    *startPixel = at(from, 1);
    *endPixel = at(from + sweepAngle, 1);
    *points = path;
    *count = segments + 1;
    return true;
}

}  // namespace win32::gdi
