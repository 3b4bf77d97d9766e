// The drawing operations of a fully wrapped GC: each draws on the window through the GC's real
// operation, then the same through the backing GC into the backing pixmap, moved into the
// pixmap's coordinates.

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/backing/backing_internal.h"
#include "render/validate/region_boxes.h"
#include "server/protocol/graphics.h"
#include "server/os/memory.h"
#include "server/protocol/graphics.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window_geometry.h"

namespace {

// Puts the real tables in for the call; afterwards the GC keeps the device's drawing
// operations in the private and gets the wrapper's tables back.
class OpScope {
public:
    // functions_ is taken from the GC in the initializer list, before the body swaps the tables,
    // so it still holds the wrapper's function table when the destructor needs it. From here to
    // the end of the scope, a call through gc->ops reaches the device's operation and not the
    // wrapper again.
    explicit OpScope(GCRecord* gc)
        : gc_(gc),
          priv_(static_cast<BackingStoreGCPrivate*>(gc->privates[BackingStoreGCIndex])),
          functions_(gc->functions)
    {
        gc_->ops = priv_->wrappedOps;
        gc_->functions = priv_->wrappedFuncs;
    }
    // The order matters: the drawing operations now in the GC are stored in the private first, and
    // only then does the wrapper's table go over them. They are read from the GC again, not
    // remembered from the constructor, so a table put in during the call is the one used next
    // time.
    ~OpScope()
    {
        priv_->wrappedOps = gc_->ops;
        gc_->ops = &BackingStoreGCOps;
        gc_->functions = functions_;
    }
    // A copy would run the destructor a second time, and that run would store BackingStoreGCOps
    // itself as the wrapped operations, so the next drawing call would call itself without end.
    OpScope(const OpScope&) = delete;
    OpScope& operator=(const OpScope&) = delete;

    BackingStoreGCPrivate* Private() const { return priv_; }

    // Where the same drawing goes in backing store: the backing GC, validated for the window's
    // pixmap as it is now; null when there is nothing to draw into.
    GCRecord* Backing(DrawableHeader* drawable, PixmapRecord** pixmap, int* bx, int* by) const
    {
        // The kind is tested before the cast below, since only a window has a WindowNode around
        // its header. A pixmap destination gets null and is drawn on once, by the real operation.
        if (drawable->kind != DrawableWindow)
            return nullptr;
        const WindowBackingRecord* record = BackingRecordOf(reinterpret_cast<WindowNode*>(drawable));
        GCRecord* backing = priv_->backingGC;
        // Equal serial numbers show that the backing GC was validated for this very pixmap. When
        // they differ nothing is validated here: the backing half of the drawing is left out. The
        // three results are written only on success, so callers look at them only after a non-null
        // answer.
        if (record == nullptr || record->pixmap == nullptr || backing == nullptr ||
            backing->serialNumber != record->pixmap->drawable.serialNumber)
            return nullptr;
        *pixmap = record->pixmap;
        *bx = record->x;
        *by = record->y;
        return backing;
    }

private:
    GCRecord* gc_;
    BackingStoreGCPrivate* priv_;
    // The function table found in the GC on entry, put back on exit. Unlike the drawing
    // operations, the real functions are not read back into the private afterwards.
    GCFunctionTable* functions_;
};

// Short-lived storage for a moved copy of a coordinate array.
template <typename T>
class MovedCopy {
public:
    // A count of zero or less allocates nothing and still passes Ok(). The size is worked out in
    // 64 bits, since an int product could overflow: 600,000,000 ints of 4 bytes are 2,400,000,000
    // bytes, more than a 32-bit int holds.
    MovedCopy(const T* items, int count)
        : items_(count > 0 ? static_cast<T*>(xalloc(std::int64_t{count} * static_cast<std::int64_t>(sizeof(T))))
                           : nullptr),
          count_(count)
    {
        if (items_ != nullptr)
            std::memcpy(items_, items, sizeof(T) * static_cast<std::size_t>(count));
    }
    ~MovedCopy() { xfree(items_); }
    MovedCopy(const MovedCopy&) = delete;
    // The object owns items_ and frees it, so a copied object would free the same storage twice.
    MovedCopy& operator=(const MovedCopy&) = delete;

    // False when storage was needed and none could be had.
    bool Ok() const { return count_ <= 0 || items_ != nullptr; }
    // Null when the count was zero or less, so it may be passed on only together with that same
    // count.
    T* Items() const { return items_; }
    T& operator[](int i) const { return items_[i]; }

private:
    T* items_;
    int count_;
};

// Window coordinate to pixmap coordinate along one axis, where by is the pixmap's origin in the
// window. With an origin of 40, window x 100 becomes 60; with an origin of -5 it becomes 105.
std::int16_t Shift(std::int16_t value, int by)
{
    return static_cast<std::int16_t>(value - by);
}

// Points of a poly request: all of them, or in previous-point mode only the first.
void MovePoints(MovedCopy<SpanPoint>& points, int count, int mode, int bx, int by)
{
    // In previous-point mode the later points are distances from the one before, so moving the
    // first moves the whole figure. With bx 40, the x values 50, 5, 5 become 10, 5, 5; taking 40
    // from each would bend the shape. The minimum also keeps a count of zero from touching
    // points[0].
    const int moved = mode == CoordModePrevious ? std::min(count, 1) : count;
    for (int i = 0; i < moved; ++i) {
        points[i].x = Shift(points[i].x, bx);
        points[i].y = Shift(points[i].y, by);
    }
}

// Draws the spans on the window from the caller's arrays, then in the backing pixmap from the
// moved copies. Both copies are made before anything is drawn, so when storage runs out neither
// place is touched and the two do not come to differ.
void miBSOpFillSpans(DrawableHeader* drawable, GCRecord* gc, int count, const SpanPoint* points, const int* widths,
                     bool sorted)
{
    OpScope scope(gc);
    MovedCopy<SpanPoint> moved(points, count);
    MovedCopy<int> movedWidths(widths, count);
    if (!moved.Ok() || !movedWidths.Ok() || gc->ops->FillSpans == nullptr)
        return;
    gc->ops->FillSpans(drawable, gc, count, points, widths, sorted);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by);
        backing != nullptr && backing->ops->FillSpans) {
        // With the translate bit set the span starts already include the window's position on the
        // screen, so that position has to come off as well. For a window at x 200 and a pixmap
        // origin of 30, bx becomes 230 and a start at x 250 lands at 20 in the pixmap.
        if (StyleField(gc, TranslateShift, 1) != 0) {
            bx += drawable->x;
            by += drawable->y;
        }
        // Mode 0 is absolute coordinates: each span start stands for itself, so all of them are
        // moved.
        MovePoints(moved, count, 0, bx, by);
        backing->ops->FillSpans(&pixmap->drawable, backing, count, moved.Items(), movedWidths.Items(), sorted);
    }
}

// Works as miBSOpFillSpans does, with the same test of the translate bit. The source pixels are
// passed unchanged to both calls, because only the places they go to differ between window and
// pixmap.
void miBSOpSetSpans(DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* source, const SpanPoint* points,
                    const int* widths, int count, bool sorted)
{
    OpScope scope(gc);
    MovedCopy<SpanPoint> moved(points, count);
    MovedCopy<int> movedWidths(widths, count);
    if (!moved.Ok() || !movedWidths.Ok() || gc->ops->SetSpans == nullptr)
        return;
    gc->ops->SetSpans(drawable, gc, source, points, widths, count, sorted);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by); backing != nullptr && backing->ops->SetSpans) {
        if (StyleField(gc, TranslateShift, 1) != 0) {
            bx += drawable->x;
            by += drawable->y;
        }
        MovePoints(moved, count, 0, bx, by);
        backing->ops->SetSpans(&pixmap->drawable, backing, source, moved.Items(), movedWidths.Items(), count, sorted);
    }
}

// No array has to be moved here: the image has one position, which is shifted as it is passed, and
// both calls read the same bits. This wrapper therefore has no storage failure to handle.
void miBSOpPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height,
                    int leftPad, int format, const std::uint8_t* bits)
{
    OpScope scope(gc);
    gc->ops->PutImage(drawable, gc, depth, x, y, width, height, leftPad, format, bits);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by))
        backing->ops->PutImage(&pixmap->drawable, backing, depth, x - bx, y - by, width, height, leftPad, format,
                               bits);
}

// Joins what the two copies reported as exposed. It takes over both regions: the backing one is
// freed once it is merged into the window's, and the survivor belongs to the caller. The result is
// null when both are null.
RegionRecord* Combine(ScreenRecord* screen, RegionRecord* window, RegionRecord* backing)
{
    if (window == nullptr)
        return backing;
    if (backing != nullptr) {
        (void)screen->RgnUnion(window, window, backing);
        screen->RgnDestroy(backing);
    }
    return window;
}

// CopyArea and CopyPlane: into the backing pixmap first (clipped to the backing clip's
// extents), then on the window.
RegionRecord* CopyInto(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sx, int sy, int width,
                       int height, int dx, int dy, std::uint32_t plane, bool planeCopy)
{
    // The scope must be open before miBSCopyBoth is called, because that function draws through
    // gc->ops and expects the device's operations there.
    OpScope scope(gc);
    ScreenRecord* screen = gc->screen;
    // A copy within one drawable may need pixels that are only in the backing pixmap, which
    // miBSCopyBoth handles. When it returns false it has drawn nothing, and the plain route below
    // does the whole job.
    if (source == destination) {
        RegionRecord* out = nullptr;
        if (miBSCopyBoth(reinterpret_cast<WindowNode*>(destination), gc, sx, sy, width, height, dx, dy, plane,
                         planeCopy, &out))
            return out;
    }
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    RegionRecord* backingExposed = nullptr;
    // The backing copy goes first because the source can be the destination itself: after the
    // window's copy, source pixels could already be overwritten when the backing copy came to read
    // them. Without a region as the backing GC's clip, this half is left out.
    if (GCRecord* backing = scope.Backing(destination, &pixmap, &bx, &by);
        backing != nullptr && ClipKindOf(backing) == ClipKindRegion && backing->clientClip != nullptr) {
        const Box extents = static_cast<RegionRecord*>(backing->clientClip)->extents;
        int bsx = sx, bsy = sy, bw = width, bh = height, bdx = dx, bdy = dy;
        // Cutting off the left or top moves source and destination by the same amount, so each
        // pixel keeps its partner. With sx 5, dx 10, width 50 and extents from 30 to 50, the
        // source starts at 25, the destination at 30 and the width falls to 30; the minimum with
        // the right edge below then makes it 20.
        if (extents.x1 > bdx) {
            bsx += extents.x1 - bdx;
            bw -= extents.x1 - bdx;
            bdx = extents.x1;
        }
        if (extents.y1 > bdy) {
            bsy += extents.y1 - bdy;
            bh -= extents.y1 - bdy;
            bdy = extents.y1;
        }
        bw = std::min(bw, extents.x2 - bdx);
        bh = std::min(bh, extents.y2 - bdy);
        // When the destination misses the extents altogether the width or height comes out zero or
        // negative. No copy is made then, and backingExposed stays null.
        if (bw > 0 && bh > 0)
            backingExposed = planeCopy ? backing->ops->CopyPlane(source, &pixmap->drawable, backing, bsx, bsy, bw, bh,
                                                                 bdx - bx, bdy - by, plane)
                                       : backing->ops->CopyArea(source, &pixmap->drawable, backing, bsx, bsy, bw, bh,
                                                                bdx - bx, bdy - by);
    }
    RegionRecord* windowExposed =
        planeCopy ? gc->ops->CopyPlane(source, destination, gc, sx, sy, width, height, dx, dy, plane)
                  : gc->ops->CopyArea(source, destination, gc, sx, sy, width, height, dx, dy);
    return Combine(screen, windowExposed, backingExposed);
}

RegionRecord* miBSOpCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sx, int sy,
                             int width, int height, int dx, int dy)
{
    return CopyInto(source, destination, gc, sx, sy, width, height, dx, dy, 0, false);
}

RegionRecord* miBSOpCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sx, int sy,
                              int width, int height, int dx, int dy, std::uint32_t plane)
{
    return CopyInto(source, destination, gc, sx, sy, width, height, dx, dy, plane, true);
}

// The body shared by PolyPoint and PolyLine. Slot is a member pointer into GCDrawingOps fixed at
// compile time, so the same operation is picked from the window GC's table and from the backing
// GC's.
template <auto Slot>
void PointsOp(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points)
{
    OpScope scope(gc);
    MovedCopy<SpanPoint> moved(points, count);
    if (!moved.Ok())
        return;
    (gc->ops->*Slot)(drawable, gc, mode, count, points);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by)) {
        MovePoints(moved, count, mode, bx, by);
        (backing->ops->*Slot)(&pixmap->drawable, backing, mode, count, moved.Items());
    }
}

void miBSOpPolyPoint(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points)
{
    PointsOp<&GCDrawingOps::PolyPoint>(drawable, gc, mode, count, points);
}

void miBSOpPolyLine(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points)
{
    PointsOp<&GCDrawingOps::PolyLine>(drawable, gc, mode, count, points);
}

void miBSOpPolySegment(DrawableHeader* drawable, GCRecord* gc, int count, const GCSegment* segments)
{
    OpScope scope(gc);
    MovedCopy<GCSegment> moved(segments, count);
    if (!moved.Ok())
        return;
    gc->ops->PolySegment(drawable, gc, count, segments);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by)) {
        // Both ends of a segment are absolute positions, so all four values move; shifting one end
        // only would change its length and slope.
        for (int i = 0; i < count; ++i) {
            moved[i].x1 = Shift(moved[i].x1, bx);
            moved[i].y1 = Shift(moved[i].y1, by);
            moved[i].x2 = Shift(moved[i].x2, bx);
            moved[i].y2 = Shift(moved[i].y2, by);
        }
        backing->ops->PolySegment(&pixmap->drawable, backing, count, moved.Items());
    }
}

// For items with one absolute corner: rectangles and arcs. Only x and y are shifted, while sizes
// and the other members go through as copied, since they do not depend on where the origin lies.
template <auto Slot, typename Item>
void CornersOp(DrawableHeader* drawable, GCRecord* gc, int count, const Item* items)
{
    OpScope scope(gc);
    MovedCopy<Item> moved(items, count);
    if (!moved.Ok())
        return;
    (gc->ops->*Slot)(drawable, gc, count, items);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by)) {
        for (int i = 0; i < count; ++i) {
            moved[i].x = Shift(moved[i].x, bx);
            moved[i].y = Shift(moved[i].y, by);
        }
        (backing->ops->*Slot)(&pixmap->drawable, backing, count, moved.Items());
    }
}

void miBSOpPolyRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    CornersOp<&GCDrawingOps::PolyRectangle>(drawable, gc, count, rectangles);
}

void miBSOpPolyArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs)
{
    CornersOp<&GCDrawingOps::PolyArc>(drawable, gc, count, arcs);
}

void miBSOpPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    CornersOp<&GCDrawingOps::PolyFillRectangle>(drawable, gc, count, rectangles);
}

void miBSOpPolyFillArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs)
{
    CornersOp<&GCDrawingOps::PolyFillArc>(drawable, gc, count, arcs);
}

void miBSOpFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, const SpanPoint* points)
{
    OpScope scope(gc);
    MovedCopy<SpanPoint> moved(points, count);
    if (!moved.Ok())
        return;
    gc->ops->FillPoly(drawable, gc, shape, mode, count, points);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by)) {
        // The mode decides how many points move, as for lines: in previous-point mode just the
        // first, else all of them. The shape hint stays valid because a shift does not alter the
        // polygon's form.
        MovePoints(moved, count, mode, bx, by);
        backing->ops->FillPoly(&pixmap->drawable, backing, shape, mode, count, moved.Items());
    }
}

// The end position returned is the one from the window's drawing, in window coordinates. The
// backing call's result is dropped, because it is counted from the pixmap's origin and would put
// following text in the wrong place.
template <auto Slot, typename Char>
int PolyTextOp(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const Char* characters)
{
    OpScope scope(gc);
    const int end = (gc->ops->*Slot)(drawable, gc, x, y, count, characters);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by))
        (void)(backing->ops->*Slot)(&pixmap->drawable, backing, x - bx, y - by, count, characters);
    return end;
}

int miBSOpPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* chars)
{
    return PolyTextOp<&GCDrawingOps::PolyText8>(drawable, gc, x, y, count, chars);
}

int miBSOpPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* chars)
{
    return PolyTextOp<&GCDrawingOps::PolyText16>(drawable, gc, x, y, count, chars);
}

template <auto Slot, typename Char>
void ImageTextOp(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const Char* characters)
{
    OpScope scope(gc);
    (gc->ops->*Slot)(drawable, gc, x, y, count, characters);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by))
        (backing->ops->*Slot)(&pixmap->drawable, backing, x - bx, y - by, count, characters);
}

void miBSOpImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* chars)
{
    ImageTextOp<&GCDrawingOps::ImageText8>(drawable, gc, x, y, count, chars);
}

void miBSOpImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* chars)
{
    ImageTextOp<&GCDrawingOps::ImageText16>(drawable, gc, x, y, count, chars);
}

// The glyph pointers and the glyph base are handed to both calls as they are; the text origin is
// the only thing that depends on the drawable.
template <auto Slot>
void GlyphsOp(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs, void* glyphBase)
{
    OpScope scope(gc);
    (gc->ops->*Slot)(drawable, gc, x, y, count, glyphs, glyphBase);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by))
        (backing->ops->*Slot)(&pixmap->drawable, backing, x - bx, y - by, count, glyphs, glyphBase);
}

void miBSOpImageGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                       void* glyphBase)
{
    GlyphsOp<&GCDrawingOps::ImageGlyphs>(drawable, gc, x, y, count, glyphs, glyphBase);
}

void miBSOpPolyGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                      void* glyphBase)
{
    GlyphsOp<&GCDrawingOps::PolyGlyphs>(drawable, gc, x, y, count, glyphs, glyphBase);
}

// The bitmap is only the stencil and keeps its own coordinates. What moves is the place in the
// destination, so x and y alone are shifted for the pixmap.
void miBSOpFillThroughBitmap(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height,
                             int x, int y)
{
    OpScope scope(gc);
    gc->ops->FillThroughBitmap(gc, bitmap, drawable, width, height, x, y);
    PixmapRecord* pixmap = nullptr;
    int bx = 0, by = 0;
    if (GCRecord* backing = scope.Backing(drawable, &pixmap, &bx, &by))
        backing->ops->FillThroughBitmap(backing, bitmap, &pixmap->drawable, width, height, x - bx, y - by);
}

// One box of an in-window copy: where it lies (window coordinates of the source) and whether
// its source is on the screen or in the backing pixmap.
struct CopyBox {
    Box box;
    bool backing;
};

std::vector<Box> BoxesOf(const RegionRecord* region)
{
    // A region with data but a count of zero is empty and gives no boxes.
    if (region->data != nullptr && region->data->count == 0)
        return {};
    return std::vector<Box>(RegionBoxArray(region), RegionBoxArray(region) + RegionBoxCount(region));
}

// The boxes of both parts cut at every band edge of the other, so that the merged list is in
// bands of equal height and the copy order below never overwrites a box before it is read.
std::vector<CopyBox> MergedBoxes(const RegionRecord* visible, const RegionRecord* obscured)
{
    const std::vector<Box> screenBoxes = BoxesOf(visible);
    const std::vector<Box> backingBoxes = BoxesOf(obscured);
    std::vector<int> edges;
    for (const auto* list : {&screenBoxes, &backingBoxes}) {
        for (const Box& box : *list) {
            edges.push_back(box.y1);
            edges.push_back(box.y2);
        }
    }
    std::sort(edges.begin(), edges.end());
    // Touching or level boxes give the same edge more than once; with repeated edges the cutting
    // loop would add boxes of zero height.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<CopyBox> merged;
    const auto cut = [&](const std::vector<Box>& boxes, bool backing) {
        for (const Box& box : boxes) {
            // The search starts past the box's own top, so the first piece is never empty. With a
            // screen box from y 0 to 20 and a backing box from 10 to 30 the edges are 0, 10, 20,
            // 30: the first is cut at 10, the second at 20, and both then have a piece from 10 to
            // 20.
            auto at = std::upper_bound(edges.begin(), edges.end(), static_cast<int>(box.y1));
            int top = box.y1;
            for (; at != edges.end() && *at < box.y2; ++at) {
                merged.push_back(
                    CopyBox{Box{box.x1, static_cast<std::int16_t>(top), box.x2, static_cast<std::int16_t>(*at)},
                            backing});
                top = *at;
            }
            merged.push_back(CopyBox{Box{box.x1, static_cast<std::int16_t>(top), box.x2, box.y2}, backing});
        }
    };
    cut(screenBoxes, false);
    cut(backingBoxes, true);
    // Sorts by top, then by left edge, which is the top-to-bottom, left-to-right order that
    // CopyOrder starts from. Boxes with the same top stand next to each other, which
    // reverseWithinBands relies on to find a band.
    std::stable_sort(merged.begin(), merged.end(), [](const CopyBox& a, const CopyBox& b) {
        if (a.box.y1 != b.box.y1)
            return a.box.y1 < b.box.y1;
        if (a.box.x1 != b.box.x1)
            return a.box.x1 < b.box.x1;
        return !a.backing && b.backing;
    });
    return merged;
}

// The order that reads every box before a copy writes over it.
std::vector<CopyBox> CopyOrder(std::vector<CopyBox> boxes, int sx, int sy, int dx, int dy)
{
    // Turns each run of boxes with an equal top round in place, so a band is read right to left
    // while the bands keep their order.
    const auto reverseWithinBands = [&] {
        for (std::size_t start = 0; start < boxes.size();) {
            std::size_t end = start;
            while (end < boxes.size() && boxes[end].box.y1 == boxes[start].box.y1)
                ++end;
            std::reverse(boxes.begin() + static_cast<std::ptrdiff_t>(start),
                         boxes.begin() + static_cast<std::ptrdiff_t>(end));
            start = end;
        }
    };
    // Content moving up, or staying level, is copied from the top band down, and content moving
    // right from the right end of each band. Going from sy 0 to dy 10, the bottom band must come
    // first, or the upper band would land on rows not yet read.
    if (dy <= sy) {
        if (dx > sx)
            reverseWithinBands();
    } else if (dx < sx) {
        // Reversing the whole list turns round the bands and the boxes inside them; the second
        // step puts the boxes back left to right. The result is bottom band first, each band from
        // its left end, as a move down and to the left needs.
        std::reverse(boxes.begin(), boxes.end());
        reverseWithinBands();
    } else {
        std::reverse(boxes.begin(), boxes.end());
    }
    return boxes;
}

}  // namespace

// The entries are matched to the members of GCDrawingOps by position alone. Neighbours such as
// PolyPoint and PolyLine have the same signature, so swapping them would compile and draw the
// wrong thing. OpScope puts this table back into the GC after each wrapped call.
GCDrawingOps BackingStoreGCOps = {miBSOpFillSpans,
                                  miBSOpSetSpans,
                                  miBSOpPutImage,
                                  miBSOpCopyArea,
                                  miBSOpCopyPlane,
                                  miBSOpPolyPoint,
                                  miBSOpPolyLine,
                                  miBSOpPolySegment,
                                  miBSOpPolyRectangle,
                                  miBSOpPolyArc,
                                  miBSOpFillPoly,
                                  miBSOpPolyFillRectangle,
                                  miBSOpPolyFillArc,
                                  miBSOpPolyText8,
                                  miBSOpPolyText16,
                                  miBSOpImageText8,
                                  miBSOpImageText16,
                                  miBSOpImageGlyphs,
                                  miBSOpPolyGlyphs,
                                  miBSOpFillThroughBitmap,
                                  nullptr,
                                  0};

// Copies within one window when part of the source is held only in backing store. False means
// nothing was drawn and *out is null, so the caller must do the copy itself. True means window and
// pixmap are both done, and a region left in *out belongs to the caller. The GC must have the
// device's operations in place, as CopyInto's scope arranges.
bool miBSCopyBoth(WindowNode* window, GCRecord* gc, int sx, int sy, int width, int height, int dx, int dy,
                  std::uint32_t plane, bool planeCopy, RegionRecord** out)
{
    *out = nullptr;
    WindowBackingRecord* record = BackingRecordOf(window);
    auto* priv = static_cast<BackingStoreGCPrivate*>(gc->privates[BackingStoreGCIndex]);
    GCRecord* backing = priv->backingGC;
    if (record == nullptr || record->pixmap == nullptr || backing == nullptr)
        return false;
    ScreenRecord* screen = window->drawable.screen;
    const int wx = window->drawable.x;
    const int wy = window->drawable.y;
    const Box sourceBox = ClampedBoxOfRectangle(sx, sy, width, height);
    // The clip list is in screen coordinates while the source box and savedRegion are in window
    // coordinates, so a moved copy is used and the window's own list stays untouched.
    RegionRecord* visible = TranslatedCopy(screen, &window->clipList, -wx, -wy);
    if (visible == nullptr)
        return false;
    RegionRecord* obscured = screen->RgnCreate(&sourceBox, 1);
    (void)screen->RgnIntersect(visible, visible, obscured);
    (void)screen->RgnSubtract(obscured, obscured, visible);
    (void)screen->RgnIntersect(obscured, obscured, &record->savedRegion);
    // After the three steps above, visible is the source on the screen and obscured is the rest of
    // the source that savedRegion covers. With nothing in the second, an ordinary copy is enough
    // and the caller is told to make it.
    if (!screen->RgnNotEmpty(obscured)) {
        screen->RgnDestroy(visible);
        screen->RgnDestroy(obscured);
        return false;
    }

    const std::vector<CopyBox> order = CopyOrder(MergedBoxes(visible, obscured), sx, sy, dx, dy);
    const bool exposures = GraphicsExposuresOf(gc);
    // Exposures are switched off while the pieces are copied, because each piece would report only
    // for itself. The missing part of the whole source is worked out once at the end, and the old
    // setting, kept above, decides whether it is returned.
    SetStyleField(gc, GraphicsExposuresShift, 0, 1);
    const int ox = dx - sx;
    const int oy = dy - sy;
    const int bx = record->x;
    const int by = record->y;
    PixmapRecord* pixmap = record->pixmap;
    DrawableHeader* self = &window->drawable;
    // Makes one copy with either GC, by area or by plane. A region may still come back and is
    // freed here, since the pieces' reports are not used.
    const auto copy = [&](GCRecord* with, DrawableHeader* from, DrawableHeader* to, int fromX, int fromY, int w, int h,
                          int toX, int toY) {
        RegionRecord* more = planeCopy ? with->ops->CopyPlane(from, to, with, fromX, fromY, w, h, toX, toY, plane)
                                       : with->ops->CopyArea(from, to, with, fromX, fromY, w, h, toX, toY);
        if (more != nullptr)
            screen->RgnDestroy(more);
    };
    for (const CopyBox& entry : order) {
        const Box& b = entry.box;
        const int w = b.x2 - b.x1;
        const int h = b.y2 - b.y1;
        if (entry.backing) {
            // The window is drawn first, while the pixmap still has the source; the move inside
            // the pixmap may overwrite it. With record x 40, a box at x 50 and ox 30, the source
            // is pixmap x 10, and the targets are window x 80 and pixmap x 40, which is the same
            // spot.
            copy(gc, &pixmap->drawable, self, b.x1 - bx, b.y1 - by, w, h, b.x1 + ox, b.y1 + oy);
            copy(backing, &pixmap->drawable, &pixmap->drawable, b.x1 - bx, b.y1 - by, w, h, b.x1 - bx + ox,
                 b.y1 - by + oy);
        } else {
            // Here the source is on the screen, so the pixmap is drawn first: the copy within the
            // window may cover the very pixels the pixmap still needs.
            copy(backing, self, &pixmap->drawable, b.x1, b.y1, w, h, b.x1 - bx + ox, b.y1 - by + oy);
            copy(gc, self, self, b.x1, b.y1, w, h, b.x1 + ox, b.y1 + oy);
        }
    }
    SetStyleField(gc, GraphicsExposuresShift, exposures ? 1 : 0, 1);

    // What the source has neither on the screen nor in backing store.
    RegionRecord* missing = screen->RgnCreate(&sourceBox, 1);
    (void)screen->RgnSubtract(missing, missing, visible);
    (void)screen->RgnSubtract(missing, missing, obscured);
    // Both are needed until here, as the missing part is the source box less these two.
    screen->RgnDestroy(visible);
    screen->RgnDestroy(obscured);
    if (screen->RgnNotEmpty(missing)) {
        // The missing source is moved to where it would have landed, since it is the destination
        // that is left without contents and has to be cleared.
        screen->RgnTranslate(missing, ox, oy);
        // A second copy in screen coordinates, cut to the clip list, serves for painting the
        // background on the window. The region missing itself stays in window coordinates for the
        // clear of the saved contents and for the caller. If the copy cannot be made, only the
        // painting is left out.
        if (RegionRecord* shown = TranslatedCopy(screen, missing, wx, wy)) {
            (void)screen->RgnIntersect(shown, shown, &window->clipList);
            if (screen->RgnNotEmpty(shown) && BackgroundKind(window) != BackgroundNone)
                screen->PaintBackground(window, shown, 0);
            screen->RgnDestroy(shown);
        }
        miBSClearRegion(window, missing);
    }
    // Ownership passes to the caller when the GC asked for exposures, even if the region is empty;
    // otherwise it is freed here.
    if (exposures)
        *out = missing;
    else
        screen->RgnDestroy(missing);
    return true;
}
