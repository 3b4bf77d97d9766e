/*
 * Turns X point, line, rectangle, arc and polygon requests into GDI calls on one drawable. Each
 * operation leaves early when nothing can show, opens a DrawingContext, shifts the request's
 * coordinates by the drawable's origin and works out a bounding box. Lines, rectangles and arcs
 * then hand a drawing lambda to DrawFigure, which picks the direct or the plane-masked route;
 * points and polygons deal with the plane mask themselves. The context is declared before the
 * other guards, so whatever they select is undone before it is given up.
 */
#include "gdi/figures.h"

#include <algorithm>

#include "gdi/arc_geometry.h"
#include "gdi/draw_sequence.h"
#include "gdi/pens_brushes.h"
#include "gdi/raster_ops.h"
#include "gdi/device_caches.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "render/region/region.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/graphics.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "win32/gdi32/figures.h"
#include "win32/gdi32/regions.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

using namespace win32;

namespace {

constexpr int StaticPoints = 64;

// The request's points in drawing coordinates: up to 64 in one static array, more in a block
// of the call's own (none when memory runs out). Relative points add up in 16 bits, the
// protocol's coordinates, so no sum can leave them.
class PointBuffer {
public:
    // Converts all the points at once and gathers their box on the way. Callers must test Data()
    // for null before drawing, since a failed allocation leaves the buffer without points and the
    // box empty.
    PointBuffer(const DrawableHeader* drawable, int mode, int count, const SpanPoint* points)
    {
        if (count <= StaticPoints) {
            points_ = shared_;
        } else {
            points_ = static_cast<POINT*>(xalloc(static_cast<std::int64_t>(count) * sizeof(POINT)));
            // Set only for a block that was really obtained, so the destructor never frees the
            // static array.
            owned_ = points_ != nullptr;
        }
        if (points_ == nullptr)
            return;
        std::int16_t x = 0, y = 0;
        for (int i = 0; i < count; ++i) {
            // The first point is absolute even in the relative mode. Points (10,10), (5,0), (0,5)
            // become (10,10), (15,10), (15,15).
            if (mode == CoordModePrevious && i > 0) {
                x = static_cast<std::int16_t>(x + points[i].x);
                y = static_cast<std::int16_t>(y + points[i].y);
            } else {
                x = points[i].x;
                y = points[i].y;
            }
            // The drawable's origin is added in int, after the 16-bit sum, so a point near the
            // protocol's limit does not wrap when the origin is added.
            points_[i] = POINT{x + drawable->x, y + drawable->y};
            bounds_.Add(points_[i].x, points_[i].y);
        }
    }
    ~PointBuffer()
    {
        if (owned_)
            xfree(points_);
    }
    // A copy would free the same block twice.
    PointBuffer(const PointBuffer&) = delete;
    PointBuffer& operator=(const PointBuffer&) = delete;
    [[nodiscard]] POINT* Data() const { return points_; }
    [[nodiscard]] const FigureBounds& Bounds() const { return bounds_; }

private:
    // One array serves all buffers of up to 64 points, so two such buffers must not be alive
    // together: the second would overwrite the first one's points.
    static POINT shared_[StaticPoints];
    POINT* points_ = nullptr;
    bool owned_ = false;
    FigureBounds bounds_;
};

POINT PointBuffer::shared_[StaticPoints];

COLORREF Foreground(DrawableHeader* drawable, const GCRecord* gc)
{
    return ntfbGetColor(drawable, gc->foreground);
}

// How far a pen of the line width reaches past the points it joins.
std::int64_t PenReach(const GCRecord* gc)
{
    // Half the width plus two pixels of slack: width 0 gives 2, width 5 gives 4. The slack also
    // covers the extra pixel that ntfbPolySegment adds to an end.
    return gc->lineWidth / 2 + 2;
}

int CapStyleOf(const GCRecord* gc)
{
    return StyleField(gc, CapStyleShift);
}

// X's segment includes its last pixel, GDI's does not: the end moves one pixel further along
// each axis in which the segment runs.
int PushedEnd(int start, int end)
{
    // From 10 to 20 the end becomes 21, from 20 to 10 it becomes 9, and an axis without movement
    // keeps its value. A segment (0,0)-(10,3) is therefore drawn to (11,4).
    return end > start ? end + 1 : (end < start ? end - 1 : end);
}

// Serves both outlines and fills: the lambda chooses the GDI call by shape, while the pen and
// brush passed to DrawFigure decide whether the edge or the inside is painted.
void DrawArcs(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs, bool filled)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    FigureBounds bounds;
    for (int i = 0; i < count; ++i) {
        bounds.Add(std::int64_t{arcs[i].x} + drawable->x, std::int64_t{arcs[i].y} + drawable->y);
        // The opposite corner of the whole ellipse is added even for a short arc, so the box may
        // be larger than what is drawn but does not depend on the angles.
        bounds.Add(std::int64_t{arcs[i].x} + drawable->x + arcs[i].width,
                   std::int64_t{arcs[i].y} + drawable->y + arcs[i].height);
    }
    // A fill has no pen, so one pixel of margin is enough; an outline needs the pen's reach.
    bounds.Grow(filled ? 1 : PenReach(gc));
    const int arcMode = ArcModeOf(gc);
    const COLORREF color = Foreground(drawable, gc);
    auto draw = [&](HDC dc) {
        for (int i = 0; i < count; ++i) {
            const ArcFigure figure = ntfbArcFigure(arcs[i], drawable->x, drawable->y);
            if (figure.shape == ArcShape::Nothing)
                continue;
            // A full ellipse needs no start and end points, and Ellipse suits both cases: the null
            // brush leaves an outline hollow, the null pen leaves a fill without an edge.
            if (figure.shape == ArcShape::Whole) {
                (void)Ellipse(dc, figure.left, figure.top, figure.right, figure.bottom);
            } else if (!filled) {
                (void)Arc(dc, figure.left, figure.top, figure.right, figure.bottom, figure.start.x, figure.start.y,
                          figure.end.x, figure.end.y);
            } else if (arcMode == ArcPieSlice) {
                (void)Pie(dc, figure.left, figure.top, figure.right, figure.bottom, figure.start.x, figure.start.y,
                          figure.end.x, figure.end.y);
            } else {
                (void)Chord(dc, figure.left, figure.top, figure.right, figure.bottom, figure.start.x, figure.start.y,
                            figure.end.x, figure.end.y);
            }
        }
    };
    if (filled) {
        CachedBrush brush(color);
        // The mask keeps the function within 0 to 15, the index range of the mix table.
        DrawFigure(target, bounds, ntfbStockNullPen(), brush.Get(), Rop2ByFunction[gc->function & 15], draw);
    } else {
        CachedPen pen(PS_SOLID, gc->lineWidth, color);
        DrawFigure(target, bounds, pen.Get(), ntfbStockNullBrush(), Rop2ByFunction[gc->function & 15], draw);
    }
}

}  // namespace

void ntfbPolyPoint(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    HDC dc = target.Dc();
    if (dc == nullptr)
        return;
    PointBuffer buffer(drawable, mode, count, points);
    if (buffer.Data() == nullptr)
        return;
    const COLORREF color = Foreground(drawable, gc);
    const int function = gc->function & 15;
    // With every plane written, the mix alone carries the GC function and the pixels go straight
    // to the destination.
    if (ntfbWritesAllPlanes(drawable, gc)) {
        MixMode mix(dc, Rop2ByFunction[function]);
        for (int i = 0; i < count; ++i) {
            // SetPixelV does not report the colour it set, which is not needed here; platform id 0
            // takes SetPixel instead.
            if (DisplayInfo.WindowsPlatformId == 0)
                (void)SetPixel(dc, buffer.Data()[i].x, buffer.Data()[i].y, color);
            else
                (void)SetPixelV(dc, buffer.Data()[i].x, buffer.Data()[i].y, color);
        }
        return;
    }
    // One pixel of the foreground, blitted through the plane-mask brush at every point.
    PixmapRecord* pixel = ntfbScratchPixmapGet(drawable->screen, 1, 1, drawable->depth);
    if (pixel == nullptr)
        return;
    if (HDC pixelDc = ntfbPixmapGetDC(pixel)) {
        HPALETTE previous = nullptr;
        // The palette goes in before the pixel is set, so that the foreground is matched against
        // it; a 1-bit pixmap needs none.
        if (ActiveWindowsPalette != nullptr && drawable->depth > 1)
            previous = ntfbSetPalette(pixelDc, &pixel->drawable);
        {
            // The pixel must hold the plain foreground. The GC function is applied later by the
            // blit's raster operation, and a mix here would apply it twice.
            MixMode copy(pixelDc, R2_COPYPEN);
            (void)SetPixelV(pixelDc, 0, 0, color);
        }
        {
            // The raster operation reads the plane mask from the brush selected in the
            // destination, so this brush must stay selected through all the blits.
            SelectedObject planeMask(dc, gc->deviceBrush);
            for (int i = 0; i < count; ++i)
                (void)BitBlt(dc, buffer.Data()[i].x, buffer.Data()[i].y, 1, 1, pixelDc, 0, 0,
                             BltRopWithPlaneMask[function]);
        }
        if (previous != nullptr)
            ntfbRestorePalette(pixelDc, previous);
        ntfbPixmapReleaseDC(pixel);
    }
    // Reached also when the pixmap gave no context, so the scratch pixmap is given back either
    // way.
    ntfbScratchPixmapRelease(pixel);
}

void ntfbPolyLine(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    PointBuffer buffer(drawable, mode, count, points);
    if (buffer.Data() == nullptr)
        return;
    // A copy is widened, since the buffer's own box holds only the bare points.
    FigureBounds bounds = buffer.Bounds();
    bounds.Grow(PenReach(gc));
    CachedPen pen(PS_SOLID, gc->lineWidth, Foreground(drawable, gc));
    DrawFigure(target, bounds, pen.Get(), nullptr, Rop2ByFunction[gc->function & 15],
               [&](HDC dc) { (void)Polyline(dc, buffer.Data(), count); });
}

void ntfbPolySegment(DrawableHeader* drawable, GCRecord* gc, int count, const GCSegment* segments)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    const int dx = drawable->x, dy = drawable->y;
    FigureBounds bounds;
    for (int i = 0; i < count; ++i) {
        bounds.Add(segments[i].x1 + dx, segments[i].y1 + dy);
        bounds.Add(segments[i].x2 + dx, segments[i].y2 + dy);
    }
    bounds.Grow(PenReach(gc));
    // Only a zero-width line with CapNotLast keeps GDI's open end; with any other width or cap the
    // last pixel is drawn.
    const bool pushEnds = gc->lineWidth != 0 || CapStyleOf(gc) != CapNotLast;
    CachedPen pen(PS_SOLID, gc->lineWidth, Foreground(drawable, gc));
    DrawFigure(target, bounds, pen.Get(), nullptr, Rop2ByFunction[gc->function & 15], [&](HDC dc) {
        for (int i = 0; i < count; ++i) {
            const GCSegment& s = segments[i];
            const int x2 = pushEnds ? PushedEnd(s.x1, s.x2) : s.x2;
            const int y2 = pushEnds ? PushedEnd(s.y1, s.y2) : s.y2;
            (void)MoveToEx(dc, s.x1 + dx, s.y1 + dy, nullptr);
            (void)LineTo(dc, x2 + dx, y2 + dy);
        }
    });
}

void ntfbPolyRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    if (target.Dc() == nullptr)
        return;
    const int dx = drawable->x, dy = drawable->y;
    FigureBounds bounds;
    for (int i = 0; i < count; ++i) {
        bounds.Add(std::int64_t{rectangles[i].x} + dx, std::int64_t{rectangles[i].y} + dy);
        bounds.Add(std::int64_t{rectangles[i].x} + dx + rectangles[i].width,
                   std::int64_t{rectangles[i].y} + dy + rectangles[i].height);
    }
    bounds.Grow(PenReach(gc));
    CachedPen pen(PS_SOLID, gc->lineWidth, Foreground(drawable, gc));
    DrawFigure(target, bounds, pen.Get(), ntfbStockNullBrush(), Rop2ByFunction[gc->function & 15], [&](HDC dc) {
        for (int i = 0; i < count; ++i) {
            // GDI's Rectangle leaves out its right and bottom edges, while X draws its outline at
            // x and x + width. For x 10 and width 5 the right argument is 16, which puts the edge
            // at 15.
            const int left = rectangles[i].x + dx, top = rectangles[i].y + dy;
            (void)Rectangle(dc, left, top, left + rectangles[i].width + 1, top + rectangles[i].height + 1);
        }
    });
}

void ntfbPolyArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs)
{
    DrawArcs(drawable, gc, count, arcs, false);
}

void ntfbPolyFillArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs)
{
    DrawArcs(drawable, gc, count, arcs, true);
}

// The unnamed argument is the shape hint, which is ignored: all polygons take the same route.
void ntfbFillPoly(DrawableHeader* drawable, GCRecord* gc, int, int mode, int count, const SpanPoint* points)
{
    if (count <= 0 || ntfbSkipDrawing(drawable, gc))
        return;
    DrawingContext target(drawable, gc);
    HDC dc = target.Dc();
    if (dc == nullptr)
        return;
    PointBuffer buffer(drawable, mode, count, points);
    if (buffer.Data() == nullptr)
        return;
    // The same fill rule goes to the context for Polygon and to CreatePolygonRgn, so both routes
    // agree on which parts of a self-crossing polygon are inside.
    const int fillMode = StyleField(gc, FillRuleShift, 1) == WindingRule ? WINDING : ALTERNATE;
    const int previousFillMode = SetPolyFillMode(dc, fillMode);
    SelectedObject pen(dc, ntfbStockNullPen());
    MixMode mix(dc, Rop2ByFunction[gc->function & 15]);
    CachedBrush brush(Foreground(drawable, gc));
    SelectedObject selectedBrush(dc, brush.Get());
    // Polygon can paint only a solid colour into all planes. A pattern, or a solid fill under a
    // partial plane mask, takes the region route.
    if (FillStyleOf(gc) == FillSolid && ntfbWritesAllPlanes(drawable, gc)) {
        (void)Polygon(dc, buffer.Data(), count);
    } else {
        // The polygon becomes the clip, within the composite clip, and the fill style fills
        // its bounding rectangle.
        HRGN polygon = CreatePolygonRgn(buffer.Data(), count, fillMode);
        if (polygon != nullptr) {
            // The guard's scope ends before the region is deleted below, and its destructor puts
            // the earlier clip back.
            ClipWithin clip(dc, polygon, drawable);
            // Only the part within the composite clip can be painted.
            const Box& extents = target.Clip()->extents;
            const FigureBounds& bounds = buffer.Bounds();
            // The comparison is made in 64 bits, and the cut comes before the narrowing to the
            // rectangle's 16-bit fields.
            const std::int64_t x1 = std::max<std::int64_t>(bounds.x1, extents.x1);
            const std::int64_t y1 = std::max<std::int64_t>(bounds.y1, extents.y1);
            const std::int64_t x2 = std::min<std::int64_t>(bounds.x2, extents.x2);
            const std::int64_t y2 = std::min<std::int64_t>(bounds.y2, extents.y2);
            // Without overlap the differences would be zero or negative, and a negative one would
            // turn into a huge unsigned size.
            if (x1 < x2 && y1 < y2) {
                // The fill functions add the drawable's origin again, so it is taken off here.
                // With origin 100, points spanning 120 to 300 and a clip from 100 to 250, the box
                // starts at 20 and is 130 wide.
                const RegionRectangle box{static_cast<std::int16_t>(x1 - drawable->x),
                                          static_cast<std::int16_t>(y1 - drawable->y),
                                          static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
                ntfbFillRectsByStyle(dc, drawable, gc, 1, &box);
            }
        }
        if (polygon != nullptr)
            DeleteObject(polygon);
    }
    (void)SetPolyFillMode(dc, previousFillMode);
}
