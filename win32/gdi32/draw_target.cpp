/*
 * Resolves a DC handle into its context, viewport offset and one clip box in device coordinates,
 * then turns pens, brushes and regions into painted pixels against that result. PrepareDrawTarget
 * has to succeed first, because the pixel helpers read the context's surface without testing it.
 * The box holds bounds only; the exact clip shape is left to the clip stage behind PaintSpan and
 * PaintBox.
 */
#include "win32/gdi32/draw_target.h"

#include <algorithm>

namespace win32::gdi {

namespace {

void Narrow(ScanBox* box, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    *box = ClipScanBox(left, top, right, bottom, *box);
}

// Starts from inverted extremes so the first non-empty rectangle sets all four sides. With none
// left the result is 0, 0, 0, 0, so an active but empty list leaves nothing to paint.
void BoundsOf(const ClipList& list, std::int64_t* left, std::int64_t* top, std::int64_t* right, std::int64_t* bottom)
{
    *left = *top = INT64_MAX;
    *right = *bottom = INT64_MIN;
    for (const RECT& r : list.rects) {
        if (r.left >= r.right || r.top >= r.bottom)
            continue;
        *left = std::min<std::int64_t>(*left, r.left);
        *top = std::min<std::int64_t>(*top, r.top);
        *right = std::max<std::int64_t>(*right, r.right);
        *bottom = std::max<std::int64_t>(*bottom, r.bottom);
    }
    if (*left > *right) {
        *left = *top = *right = *bottom = 0;
    }
}

}  // namespace

bool PrepareDrawTarget(HDC hdc, DrawTarget* target)
{
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr || dc->type == DcType::Information || dc->surface == nullptr || dc->surface->Empty())
        return false;
    target->dc = dc;
    target->viewportX = dc->viewport.x;
    target->viewportY = dc->viewport.y;
    // Device coordinates of the surface, then the bounds of the DC clip (device coordinates)
    // and of the visible region (surface coordinates): the scan converters visit only this.
    const std::int64_t ox = dc->origin.x, oy = dc->origin.y;
    ScanBox box{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    // The surface begins at -origin in device coordinates: origin 10 and width 100 give x from -10
    // up to, not including, 90.
    Narrow(&box, -ox, -oy, dc->surface->Width() - ox, dc->surface->Height() - oy);
    std::int64_t l, t, r, b;
    if (dc->clip.active) {
        BoundsOf(dc->clip, &l, &t, &r, &b);
        Narrow(&box, l, t, r, b);
    }
    if (dc->visible.active) {
        BoundsOf(dc->visible, &l, &t, &r, &b);
        // Unlike the DC clip, these bounds are in surface coordinates, so the origin comes off
        // before they meet the box.
        Narrow(&box, l - ox, t - oy, r - ox, b - oy);
    }
    target->clip = box;
    return true;
}

// The sink keeps a pointer to this PaintSink, which must outlive every use of it.
SpanSink PaintSink::Sink()
{
    return SpanSink{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                        auto* paint = static_cast<PaintSink*>(context);
                        PaintSpan(*paint->dc, y, x1, x2, paint->value, paint->rop2);
                    },
                    this};
}

bool PenPixel(const DeviceContext& dc, std::uint32_t* value, std::int64_t* width)
{
    if (dc.pen == nullptr || dc.pen->style == PS_NULL)
        return false;
    *value = ResolveColor(dc, dc.surface->Format(), dc.pen->color);
    *width = std::max(1, dc.pen->width);
    return true;
}

bool BrushPixel(const DeviceContext& dc, const BrushObject* brush, std::uint32_t* value)
{
    if (brush == nullptr || brush->style == BS_NULL)
        return false;
    *value = ResolveColor(dc, dc.surface->Format(), brush->color);
    return true;
}

void PaintRegionSet(const DrawTarget& target, const RegionSet& region, std::uint32_t value, int rop2)
{
    const ScanBox& clip = target.clip;
    for (const RegionBox& b : region.Boxes()) {
        const ScanBox part = ClipScanBox(b.x1, b.y1, b.x2, b.y2, clip);
        if (part.IsEmpty())
            continue;
        // A solid value paints a box the same as its rows one by one, with one clip walk.
        PaintBox(*target.dc, part.left, part.top, part.right, part.bottom, value, rop2);
    }
}

}  // namespace win32::gdi
