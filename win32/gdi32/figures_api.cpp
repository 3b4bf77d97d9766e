// Lines, polygons, rectangles and curves: each entry point converts its logical coordinates,
// hands the figure to the scan converters with the context's clip box, and paints the runs
// through the clip stage with the context's pen or brush and mix.

#include "win32/gdi32/figures.h"

#include "win32/gdi32/draw_target.h"
#include "win32/gdi32/region_set.h"
#include "win32/gdi32/scan_ellipse.h"
#include "win32/gdi32/scan_lines.h"
#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scan_wide_pen.h"
#include "win32/gdi32/scratch_memory.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace win32::gdi {

namespace {

// Lets unique_ptr own blocks from ScratchAlloc, which have to go back through ScratchFree and not
// delete[].
struct XFree {
    void operator()(void* block) const noexcept { ScratchFree(block); }
};

// Runs handed over in any order, kept until they become a region: an outline drawn from
// several pieces then paints each pixel once.
class SpanCollector {
public:
    SpanCollector() = default;
    // A copy would share runs_, and both destructors would free the same block.
    SpanCollector(const SpanCollector&) = delete;
    SpanCollector& operator=(const SpanCollector&) = delete;
    ~SpanCollector() { ScratchFree(runs_); }

    // The sink carries the addresses of this object and of failed_, so the collector must stay
    // alive and in place while a scan converter uses it.
    [[nodiscard]] SpanSink Sink()
    {
        return SpanSink{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                            static_cast<SpanCollector*>(context)->Add(y, x1, x2);
                        },
                        this, &failed_};
    }
    // Sorts the runs in place by row, then by left edge, so the builder gets them in scan order:
    // [3, 7) and [0, 4) on one row arrive as [0, 4), [3, 7). If a run was dropped it answers false
    // and does not build a region with holes.
    [[nodiscard]] bool ToRegion(RegionSet* region)
    {
        if (failed_)
            return false;
        std::sort(runs_, runs_ + count_,
                  [](const Run& a, const Run& b) { return a.y != b.y ? a.y < b.y : a.x1 < b.x1; });
        RegionBuilder builder(*region);
        for (std::int64_t k = 0; k < count_; ++k)
            builder.AddSpan(runs_[k].y, runs_[k].x1, runs_[k].x2);
        return builder.Finish();
    }

private:
    struct Run {
        std::int32_t y, x1, x2;
    };
    // After the first failure further runs are ignored; the caller learns of it from ToRegion,
    // since a span callback returns nothing.
    void Add(std::int32_t y, std::int32_t x1, std::int32_t x2)
    {
        if (failed_)
            return;
        if (count_ == capacity_) {
            // Capacity goes 64, 128, 256 and so on, so many runs cost few resizes. The limit is
            // tested against the new capacity, not against the number of runs held.
            const std::int64_t grown = std::max<std::int64_t>(64, capacity_ * 2);
            if (grown > kRegionMaxBoxes) {
                failed_ = true;
                return;
            }
            // The result goes into a local first: if it is null, runs_ still holds the old pointer
            // for the destructor to free.
            auto* larger = static_cast<Run*>(ScratchResize(runs_, grown * std::int64_t{sizeof(Run)}));
            if (larger == nullptr) {
                failed_ = true;
                return;
            }
            runs_ = larger;
            capacity_ = grown;
        }
        runs_[count_++] = Run{y, x1, x2};
    }

    // Owned block, null until the first run arrives. The first count_ of its capacity_ entries are
    // filled.
    Run* runs_ = nullptr;
    std::int64_t count_ = 0, capacity_ = 0;
    // Never cleared once set, so a collector serves one figure only.
    bool failed_ = false;
};

using Painter = bool (*)(void* context, const ScanBox& clip, const SpanSink& sink);

// The pen's outline and the brush's interior of one figure. With both, the interior leaves
// out the outline's pixels, so a mix that is not idempotent still touches each pixel once.
BOOL DrawFigure(const DrawTarget& target, bool usePen, bool useBrush, Painter outline, Painter interior, void* context)
{
    DeviceContext& dc = *target.dc;
    std::uint32_t penValue = 0, brushValue = 0;
    std::int64_t width = 0;
    // A tool counts only if the caller wants it, a painter exists for it and it is not the null
    // pen or brush. This choice selects one of the four paths below.
    const bool pen = usePen && outline != nullptr && PenPixel(dc, &penValue, &width);
    const bool brush = useBrush && interior != nullptr && BrushPixel(dc, dc.brush, &brushValue);
    // Nothing visible is still a success, and the scan converters are not run at all.
    if (target.clip.IsEmpty())
        return TRUE;
    // Both shapes are collected before anything is painted, so a failure in either returns FALSE
    // with the surface untouched. For a 4 x 4 Rectangle with a one-pixel pen the outline has 12
    // pixels and the brush area 9; taking the outline away leaves 4, and 12 + 4 covers the 16 once
    // each.
    if (pen && brush) {
        SpanCollector edge;
        RegionSet outlineRegion, inside;
        if (!outline(context, target.clip, edge.Sink()) || !edge.ToRegion(&outlineRegion))
            return FALSE;
        SpanCollector fill;
        if (!interior(context, target.clip, fill.Sink()) || !fill.ToRegion(&inside) ||
            !inside.Combine(inside, outlineRegion, kCombineDiff))
            return FALSE;
        // The two regions share no pixel after the subtraction, so the order of these two calls
        // does not affect the result.
        PaintRegionSet(target, inside, brushValue, dc.rop2);
        PaintRegionSet(target, outlineRegion, penValue, dc.rop2);
        return TRUE;
    }
    // With one tool there is nothing to subtract, so runs go to the surface as they are produced.
    // A painter that fails midway returns FALSE with its earlier runs already painted.
    if (pen) {
        PaintSink paint{&dc, penValue, dc.rop2};
        return outline(context, target.clip, paint.Sink()) ? TRUE : FALSE;
    }
    if (brush) {
        PaintSink paint{&dc, brushValue, dc.rop2};
        return interior(context, target.clip, paint.Sink()) ? TRUE : FALSE;
    }
    return TRUE;
}

// The stored width, without the minimum of 1 that PenPixel applies. The painters only ask whether
// it is 2 or more, so 0 and 1 take the same thin-line path.
std::int64_t PenWidth(const DeviceContext& dc)
{
    return dc.pen != nullptr ? dc.pen->width : 0;
}

// A path of device points, with the pen of the context.
struct PathFigure {
    // Borrowed: the caller's array has to live until DrawFigure returns.
    const ScanPoint* points;
    // At least 2 from both callers, DrawPoints and LineTo.
    std::int64_t count;
    std::int64_t width;
    // Closed paths get an edge from the last point back to the first, which is not stored twice
    // here.
    bool closed;
    // Read by FillPath only, so the value has no effect on a figure drawn without an interior.
    int fillMode;
};

bool StrokePath(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& path = *static_cast<const PathFigure*>(context);
    if (path.width >= 2) {
        if (!path.closed)
            return ScanWidePath(path.points, path.count, path.width, 0, clip, sink);
        // The wide pen scanner takes a plain point list, so a closed path is copied with its first
        // point repeated: a triangle goes in as 4 points, which gives it the third edge.
        std::unique_ptr<ScanPoint[], XFree> loop{
            static_cast<ScanPoint*>(ScratchAlloc((path.count + 1) * std::int64_t{sizeof(ScanPoint)}))};
        if (!loop)
            return false;
        std::copy(path.points, path.points + path.count, loop.get());
        loop[path.count] = path.points[0];
        return ScanWidePath(loop.get(), path.count + 1, path.width, 0, clip, sink);
    }
    // Three points make segments 0-1, 1-2 and 2-0 when closed, but only 0-1 and 1-2 when open. The
    // modulo below wraps only in the closed case. As each segment leaves out its end, a joint is
    // drawn by the segment that starts there.
    const std::int64_t segments = path.closed ? path.count : path.count - 1;
    for (std::int64_t k = 0; k < segments; ++k)
        ScanCosmeticLine(path.points[k], path.points[(k + 1) % path.count], clip, sink);
    return true;
}

bool FillPath(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& path = *static_cast<const PathFigure*>(context);
    return ScanPolygon(path.points, path.count, path.fillMode, clip, sink);
}

// Logical points to device points in a block the caller frees.
ScanPoint* DevicePoints(const DrawTarget& target, const POINT* points, int count)
{
    // The size is computed in 64 bits, so a large count does not overflow int before it reaches
    // the allocator.
    auto* device = static_cast<ScanPoint*>(ScratchAlloc(std::int64_t{count} * std::int64_t{sizeof(ScanPoint)}));
    if (device == nullptr)
        return nullptr;
    // Each coordinate is widened before the viewport offset is added, so values near the int
    // limits do not wrap.
    for (int k = 0; k < count; ++k)
        device[k] =
            ScanPoint{std::int64_t{points[k].x} + target.viewportX, std::int64_t{points[k].y} + target.viewportY};
    return device;
}

// A figure's box in device coordinates, corners given in either order.
FigureBox DeviceBox(const DrawTarget& target, int left, int top, int right, int bottom)
{
    // Corners are put in order here so that the painters can rely on left <= right and top <=
    // bottom: left 10 and right 4 become 4 and 10. Equal sides stay equal and give a box of no
    // size.
    std::int64_t l = left, t = top, r = right, b = bottom;
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    return FigureBox{l + target.viewportX, t + target.viewportY, r + target.viewportX, b + target.viewportY};
}

// Rectangle: the border of [left, right - 1] x [top, bottom - 1] and the inside
// [left, right - 1) x [top, bottom - 1).
struct RectangleFigure {
    // Device coordinates from DeviceBox, already in order, with right and bottom as the caller
    // gave them; each painter takes off its own 1.
    std::int64_t left, top, right, bottom;
    std::int64_t width;
};

// Clips first, then sends one half-open run per row, so a huge box costs no more than its visible
// rows. An empty box sends nothing.
void EmitBox(const SpanSink& sink, const ScanBox& clip, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b)
{
    const ScanBox part = ClipScanBox(l, t, r, b, clip);
    if (part.IsEmpty())
        return;
    for (std::int32_t y = part.top; y < part.bottom; ++y)
        sink.Span(y, part.left, part.right);
}

bool StrokeRectangle(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& f = *static_cast<const RectangleFigure*>(context);
    // A box of 0, 0, 4, 3 has its corner pixels at (0, 0) and (3, 2). If left equals right, r
    // falls below l and nothing is drawn.
    const std::int64_t l = f.left, t = f.top, r = f.right - 1, b = f.bottom - 1;  // inclusive corners
    if (r < l || b < t)
        return true;
    if (f.width >= 2) {
        // The first corner is repeated so that the wide outline closes, joint included.
        const ScanPoint corners[] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
        return ScanWidePath(corners, 5, f.width, 0, clip, sink);
    }
    // Four pieces that share no pixel, since a mix such as XOR would undo a pixel painted twice.
    // The top and bottom rows take the corners and the sides run between them: a 4 x 3 box gives 4
    // + 1 + 1 + 4 = 10 pixels.
    EmitBox(sink, clip, l, t, r + 1, t + 1);
    // A box one row high is complete after its top row; below, a box one column wide skips the
    // right side, which would be the left side again.
    if (b > t) {
        EmitBox(sink, clip, l, t + 1, l + 1, b);
        if (r > l)
            EmitBox(sink, clip, r, t + 1, r + 1, b);
        EmitBox(sink, clip, l, b, r + 1, b + 1);
    }
    return true;
}

bool FillRectangle(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& f = *static_cast<const RectangleFigure*>(context);
    // Leaves out the last column and row even when no pen draws them, so a 4 x 4 box without a pen
    // fills 3 x 3 pixels.
    EmitBox(sink, clip, f.left, f.top, f.right - 1, f.bottom - 1);
    return true;
}

// Ellipses and their parts.
enum class CurveKind : std::uint8_t { Ellipse, Arc, Pie, Chord };

struct CurveFigure {
    FigureBox box;
    // Points that give the directions of the two radials, in device coordinates; they need not lie
    // on the curve. For a whole ellipse they carry no meaning.
    ScanPoint start, end;
    CurveKind kind;
    std::int64_t width;
};

bool StrokeCurve(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& f = *static_cast<const CurveFigure*>(context);
    // False tells the ellipse scanners to ignore start and end.
    const bool arc = f.kind != CurveKind::Ellipse;
    ScanPoint* raw = nullptr;
    std::int64_t count = 0;
    ScanPoint startPixel{}, endPixel{};
    // A thin ellipse or arc is just the ring, so it needs neither a path nor an allocation.
    if (f.width < 2 && f.kind != CurveKind::Pie && f.kind != CurveKind::Chord) {
        ScanEllipseRing(f.box, arc, f.start, f.end, clip, sink);
        return true;
    }
    // Thin pies and chords use only the two end pixels from this call; wide pens use the path,
    // whose points are in subpixel units.
    if (!EllipsePath(f.box, arc, f.start, f.end, &raw, &count, &startPixel, &endPixel))
        return false;
    // Takes over the block at once, so every return below frees it.
    std::unique_ptr<ScanPoint[], XFree> path{raw};
    // Spans between the first and last pixel, not pixel counts: a box from 0 to 10 gives w = 9
    // and, by integer division, a centre at x = 4.
    const std::int64_t w = f.box.right - f.box.left - 1, h = f.box.bottom - f.box.top - 1;
    const ScanPoint centre{f.box.left + w / 2, f.box.top + h / 2};
    if (f.width < 2) {
        // A ring arc and its straight edges: a pie's two radii, a chord's one line.
        ScanEllipseRing(f.box, true, f.start, f.end, clip, sink);
        // Lines leave out their last pixel, so running in to the start pixel and back from the end
        // pixel draws the centre once, and the start pixel is left to the ring.
        if (f.kind == CurveKind::Pie) {
            ScanCosmeticLine(centre, startPixel, clip, sink);
            ScanCosmeticLine(endPixel, centre, clip, sink);
        } else {
            ScanCosmeticLine(endPixel, startPixel, clip, sink);
        }
        return true;
    }
    if (f.kind == CurveKind::Pie || f.kind == CurveKind::Chord) {
        // A pie gets the centre before and after the arc, a chord its first point again: 20 path
        // points become 22 or 21.
        const std::int64_t extra = f.kind == CurveKind::Pie ? 2 : 1;
        std::unique_ptr<ScanPoint[], XFree> closed{
            static_cast<ScanPoint*>(ScratchAlloc((count + extra) * std::int64_t{sizeof(ScanPoint)}))};
        if (!closed)
            return false;
        constexpr std::int64_t unit = std::int64_t{1} << kCurveSubpixelBits;
        // Multiplying by unit before halving keeps the half pixel that the whole-pixel centre
        // loses: for the box from 0 to 10 this is 4.5 pixels, not 4.
        const ScanPoint middle{(2 * f.box.left + w) * unit / 2, (2 * f.box.top + h) * unit / 2};
        std::int64_t n = 0;
        if (f.kind == CurveKind::Pie)
            closed[n++] = middle;
        std::copy(path.get(), path.get() + count, closed.get() + n);
        n += count;
        closed[n++] = f.kind == CurveKind::Pie ? middle : path[0];
        return ScanWidePath(closed.get(), n, f.width, kCurveSubpixelBits, clip, sink);
    }
    // Only wide ellipses and arcs get here. The shift tells the scanner that the points are
    // scaled, while lines and rectangles pass 0 for whole pixels.
    return ScanWidePath(path.get(), count, f.width, kCurveSubpixelBits, clip, sink);
}

bool FillCurve(void* context, const ScanBox& clip, const SpanSink& sink)
{
    const auto& f = *static_cast<const CurveFigure*>(context);
    // Arc would map to Whole here, but DrawCurve gives an arc no interior painter, so it never
    // arrives.
    const FigurePart part = f.kind == CurveKind::Pie     ? FigurePart::Pie
                            : f.kind == CurveKind::Chord ? FigurePart::Chord
                                                         : FigurePart::Whole;
    ScanEllipseFill(f.box, part, f.start, f.end, clip, sink);
    return true;
}

enum class PathKind : std::uint8_t { Open, Closed };

// Polyline (open, pen only) and Polygon (closed, pen and brush).
BOOL DrawPoints(HDC hdc, const POINT* apt, int cpt, PathKind kind)
{
    DrawTarget target;
    // Fewer than two points are refused before the handle is even looked at.
    if (apt == nullptr || cpt < 2 || !PrepareDrawTarget(hdc, &target))
        return FALSE;
    std::unique_ptr<ScanPoint[], XFree> points{DevicePoints(target, apt, cpt)};
    if (!points)
        return FALSE;
    const bool closed = kind == PathKind::Closed;
    // The path only points into the block above, which is freed after DrawFigure has returned.
    PathFigure path{points.get(), cpt, PenWidth(*target.dc), closed, target.dc->polyFillMode};
    return DrawFigure(target, true, closed, StrokePath, closed ? FillPath : nullptr, &path);
}

BOOL DrawCurve(HDC hdc, CurveKind kind, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye)
{
    DrawTarget target;
    if (!PrepareDrawTarget(hdc, &target))
        return FALSE;
    const std::int64_t vx = target.viewportX, vy = target.viewportY;
    // The box corners may be swapped into order, but the radial points are only shifted by the
    // viewport, so swapped corners do not change the arc's directions.
    CurveFigure figure{DeviceBox(target, left, top, right, bottom), ScanPoint{xs + vx, ys + vy},
                       ScanPoint{xe + vx, ye + vy}, kind, PenWidth(*target.dc)};
    return DrawFigure(target, true, kind != CurveKind::Arc, StrokeCurve, kind != CurveKind::Arc ? FillCurve : nullptr,
                      &figure);
}

}  // namespace

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

// Needs only a valid context, not a drawable one, so the position can be set while no surface is
// there. It is stored in logical coordinates; the viewport is added when a line is drawn, so a
// viewport change in between shifts the start too.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    OVX_GDI_CALL("MoveToEx");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return FALSE;
    // The old position has to be handed out before the next statement replaces it.
    if (lppt != nullptr)
        *lppt = dc->currentPosition;
    dc->currentPosition = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    OVX_GDI_CALL("LineTo");
    DrawTarget target;
    if (!PrepareDrawTarget(hdc, &target))
        return FALSE;
    DeviceContext& dc = *target.dc;
    // Both ends are fixed before the position changes below; the other order would give a line of
    // no length.
    const ScanPoint points[] = {{dc.currentPosition.x + target.viewportX, dc.currentPosition.y + target.viewportY},
                                {x + target.viewportX, y + target.viewportY}};
    // Moves even if the pen is null, the clip is empty or painting fails; only a context that
    // cannot be drawn into leaves the position as it was.
    dc.currentPosition = POINT{x, y};
    PathFigure path{points, 2, PenWidth(dc), false, ALTERNATE};
    return DrawFigure(target, true, false, StrokePath, nullptr, &path);
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt)
{
    OVX_GDI_CALL("Polyline");
    return DrawPoints(hdc, apt, cpt, PathKind::Open);
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt)
{
    OVX_GDI_CALL("Polygon");
    return DrawPoints(hdc, apt, cpt, PathKind::Closed);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    OVX_GDI_CALL("Rectangle");
    DrawTarget target;
    if (!PrepareDrawTarget(hdc, &target))
        return FALSE;
    const FigureBox box = DeviceBox(target, left, top, right, bottom);
    RectangleFigure figure{box.left, box.top, box.right, box.bottom, PenWidth(*target.dc)};
    // The painters get the same figure and trim it differently, the border to inclusive corners
    // and the inside to one pixel less, so they overlap only along the top and left edges with a
    // thin pen.
    return DrawFigure(target, true, true, StrokeRectangle, FillRectangle, &figure);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    OVX_GDI_CALL("Ellipse");
    // The zeros fill the radial parameters, which this kind ignores.
    return DrawCurve(hdc, CurveKind::Ellipse, left, top, right, bottom, 0, 0, 0, 0);
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStartArc, int yStartArc, int xEndArc, int yEndArc)
{
    OVX_GDI_CALL("Arc");
    return DrawCurve(hdc, CurveKind::Arc, left, top, right, bottom, xStartArc, yStartArc, xEndArc, yEndArc);
}

BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xRadial1, int yRadial1, int xRadial2, int yRadial2)
{
    OVX_GDI_CALL("Pie");
    return DrawCurve(hdc, CurveKind::Pie, left, top, right, bottom, xRadial1, yRadial1, xRadial2, yRadial2);
}

BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xRadial1, int yRadial1, int xRadial2, int yRadial2)
{
    OVX_GDI_CALL("Chord");
    return DrawCurve(hdc, CurveKind::Chord, left, top, right, bottom, xRadial1, yRadial1, xRadial2, yRadial2);
}

}  // namespace win32
