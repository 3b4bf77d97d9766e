// Region objects and the clip region of device contexts.

#include "win32/gdi32/regions.h"

#include "win32/gdi32/draw_target.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/region_set.h"
#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scratch_memory.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>
#include <new>

namespace win32::gdi {

// CombineRgn and ExtSelectClipRgn pass modes straight to RegionSet::Combine and return its types
// unconverted, so both sets of constants must agree.
static_assert(RGN_AND == kCombineAnd && RGN_OR == kCombineOr && RGN_XOR == kCombineXor && RGN_DIFF == kCombineDiff &&
              RGN_COPY == kCombineCopy);
static_assert(NULLREGION == kRegionNull && SIMPLEREGION == kRegionSimple && COMPLEXREGION == kRegionComplex &&
              ERROR == kRegionError);
static_assert(ALTERNATE == kFillAlternate && WINDING == kFillWinding);

// The kind is checked before the cast, so a handle to another kind of object gives null instead of
// being read as a region.
RegionObject* LookupRegion(HRGN hrgn)
{
    GdiObject* object = LookupObject(hrgn);
    if (object == nullptr || object->kind != ObjectKind::Region)
        return nullptr;
    return static_cast<RegionObject*>(object);
}

RegionObject* NewRegion()
{
    auto* region = new (std::nothrow) RegionObject;
    if (region == nullptr || !RegisterObject(region))
        return nullptr;
    return region;
}

// False means that the DC has no clip, with out left empty. An active clip without rectangles
// answers true with an empty region, so callers must test the answer and not out.
bool ClipAsRegion(const DeviceContext& dc, RegionSet* out)
{
    out->Clear();
    if (!dc.clip.active)
        return false;
    // The clip's rectangles are a region's boxes in y-x order, which adds them cheaply.
    RegionSet box;
    for (const RECT& r : dc.clip.rects) {
        if (!box.SetRect(r.left, r.top, r.right, r.bottom) || !out->Combine(*out, box, kCombineOr))
            break;
    }
    return true;
}

namespace {

// Makes the region the DC's clip.
bool InstallClip(DeviceContext& dc, const RegionSet* region)
{
    if (region == nullptr) {
        dc.clip.active = false;
        dc.clip.rects.clear();
        return true;
    }
    // The DC's own rectangles are refilled: a drawing operation selects its clip each time.
    dc.clip.rects.clear();
    dc.clip.rects.reserve(region->Boxes().size());
    // Keeps the region's y-x order, which lets ClipAsRegion rebuild it through Combine's
    // shortcuts.
    for (const RegionBox& b : region->Boxes())
        dc.clip.rects.push_back(RECT{b.x1, b.y1, b.x2, b.y2});
    // Set for an empty region too: an active clip with no rectangles differs from having no clip,
    // which the null branch above records.
    dc.clip.active = true;
    return true;
}

// A new region object holding set; null when no handle can be had.
HRGN HandOut(RegionSet&& set)
{
    RegionObject* region = NewRegion();
    if (region == nullptr)
        return nullptr;
    // Moved only once the object exists; until then the caller's set still owns the boxes and
    // frees them.
    region->set = std::move(set);
    return static_cast<HRGN>(region->handle);
}

}  // namespace

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

HRGN CreateRectRgn(int x1, int y1, int x2, int y2)
{
    OVX_GDI_CALL("CreateRectRgn");
    RegionSet set;
    // A rectangle without width or height still yields a handle: (5,5,5,9) makes an empty region.
    // Null means a coordinate outside the limit, or no memory or handle.
    if (!set.SetRect(x1, y1, x2, y2))
        return nullptr;
    return HandOut(std::move(set));
}

HRGN CreateRectRgnIndirect(const RECT* lprect)
{
    OVX_GDI_CALL("CreateRectRgnIndirect");
    if (lprect == nullptr)
        return nullptr;
    return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode)
{
    OVX_GDI_CALL("CreatePolygonRgn");
    // A null array is accepted when cPoint is 0. Such a call, like one with 1 or 2 points, skips
    // the scan and hands out an empty region.
    if ((pptl == nullptr && cPoint > 0) || cPoint < 0 || (iMode != ALTERNATE && iMode != WINDING))
        return nullptr;
    RegionSet set;
    if (cPoint >= 3) {
        // Multiplied in 64 bits, as cPoint times the point size can exceed an int.
        auto* points = static_cast<ScanPoint*>(ScratchAlloc(std::int64_t{cPoint} * std::int64_t{sizeof(ScanPoint)}));
        if (points == nullptr)
            return nullptr;
        for (int k = 0; k < cPoint; ++k)
            points[k] = ScanPoint{pptl[k].x, pptl[k].y};
        const ScanBox limit{static_cast<std::int32_t>(-kRegionCoordinateLimit),
                            static_cast<std::int32_t>(-kRegionCoordinateLimit),
                            static_cast<std::int32_t>(kRegionCoordinateLimit),
                            static_cast<std::int32_t>(kRegionCoordinateLimit)};
        RegionBuilder builder(set);
        const bool scanned = ScanPolygon(points, cPoint, iMode, limit, builder.Sink());
        ScratchFree(points);
        // The points are already freed, so both outcomes release them. Finish stands first so that
        // it runs even when the scan failed.
        if (!builder.Finish() || !scanned)
            return nullptr;
    }
    return HandOut(std::move(set));
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode)
{
    OVX_GDI_CALL("CombineRgn");
    RegionObject* destination = LookupRegion(hrgnDst);
    RegionObject* a = LookupRegion(hrgnSrc1);
    // Copy uses a twice, so hrgnSrc2 is not looked up and may be null or stale.
    RegionObject* b = iMode == RGN_COPY ? a : LookupRegion(hrgnSrc2);
    if (destination == nullptr || a == nullptr || b == nullptr || !destination->set.Combine(a->set, b->set, iMode))
        return ERROR;
    return destination->set.Type();
}

int OffsetRgn(HRGN hrgn, int x, int y)
{
    OVX_GDI_CALL("OffsetRgn");
    RegionObject* region = LookupRegion(hrgn);
    if (region == nullptr || !region->set.Offset(x, y))
        return ERROR;
    return region->set.Type();
}

int GetRgnBox(HRGN hrgn, LPRECT lprc)
{
    OVX_GDI_CALL("GetRgnBox");
    RegionObject* region = LookupRegion(hrgn);
    if (region == nullptr || lprc == nullptr)
        return ERROR;
    const RegionBox box = region->set.Bounds();
    *lprc = RECT{box.x1, box.y1, box.x2, box.y2};
    return region->set.Type();
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2)
{
    OVX_GDI_CALL("EqualRgn");
    RegionObject* a = LookupRegion(hrgn1);
    RegionObject* b = LookupRegion(hrgn2);
    // ERROR is 0 like FALSE, so a bad handle reads as unequal.
    if (a == nullptr || b == nullptr)
        return ERROR;
    return a->set.Equals(b->set) ? TRUE : FALSE;
}

BOOL PtInRegion(HRGN hrgn, int x, int y)
{
    OVX_GDI_CALL("PtInRegion");
    RegionObject* region = LookupRegion(hrgn);
    return region != nullptr && region->set.ContainsPoint(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN hrgn, const RECT* lprect)
{
    OVX_GDI_CALL("RectInRegion");
    RegionObject* region = LookupRegion(hrgn);
    if (region == nullptr || lprect == nullptr)
        return FALSE;
    return region->set.IntersectsRect(lprect->left, lprect->top, lprect->right, lprect->bottom) ? TRUE : FALSE;
}

int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode)
{
    OVX_GDI_CALL("ExtSelectClipRgn");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr || mode < RGN_AND || mode > RGN_COPY)
        return ERROR;
    if (hrgn == nullptr) {
        // Null stands for no clip, which RGN_COPY can install; the other modes need a region to
        // combine with.
        if (mode != RGN_COPY)
            return ERROR;
        InstallClip(*dc, nullptr);
        return SIMPLEREGION;
    }
    RegionObject* region = LookupRegion(hrgn);
    if (region == nullptr)
        return ERROR;
    if (mode == RGN_COPY) {
        InstallClip(*dc, &region->set);
        return region->set.Type();
    }
    RegionSet current;
    const bool hadClip = ClipAsRegion(*dc, &current);
    // Built apart from the DC, so an ERROR return leaves the old clip in force.
    RegionSet result;
    // Intersecting with an unlimited clip gives the region itself, including any part outside the
    // surface.
    if (!hadClip && mode == RGN_AND) {
        if (!result.CopyFrom(region->set))
            return ERROR;
    } else if (!hadClip) {
        // Without a clip the whole surface is the clip.
        const std::int64_t w = dc->surface != nullptr ? dc->surface->Width() : 0;
        const std::int64_t h = dc->surface != nullptr ? dc->surface->Height() : 0;
        // Subtracting the origin puts the surface rectangle into the clip's coordinates: a 100 by
        // 50 surface with origin (10,5) becomes [-10,90) x [-5,45). Diff with a region [0,90) x
        // [-5,45) then leaves [-10,0) x [-5,45). Without a surface the rectangle is empty, so or
        // and xor give the region and diff gives nothing.
        if (!current.SetRect(-dc->origin.x, -dc->origin.y, w - dc->origin.x, h - dc->origin.y) ||
            !result.Combine(current, region->set, mode))
            return ERROR;
    } else if (!result.Combine(current, region->set, mode)) {
        return ERROR;
    }
    InstallClip(*dc, &result);
    return result.Type();
}

int SelectClipRgn(HDC hdc, HRGN hrgn)
{
    OVX_GDI_CALL("SelectClipRgn");
    return ExtSelectClipRgn(hdc, hrgn, RGN_COPY);
}

int GetClipRgn(HDC hdc, HRGN hrgn)
{
    OVX_GDI_CALL("GetClipRgn");
    DeviceContext* dc = LookupDC(hdc);
    RegionObject* region = LookupRegion(hrgn);
    if (dc == nullptr || region == nullptr)
        return -1;
    RegionSet clip;
    // Without a clip the answer is 0 and hrgn keeps its old content, since the clip is gathered in
    // a local set first.
    if (!ClipAsRegion(*dc, &clip))
        return 0;
    region->set = std::move(clip);
    return 1;
}

namespace {

BOOL PaintRegionWith(HDC hdc, HRGN hrgn, const BrushObject* brush)
{
    DrawTarget target;
    RegionObject* region = LookupRegion(hrgn);
    if (region == nullptr || !PrepareDrawTarget(hdc, &target))
        return FALSE;
    std::uint32_t value = 0;
    // A brush that yields no pixel value leaves nothing to paint, and that counts as success.
    if (!BrushPixel(*target.dc, brush, &value))
        return TRUE;
    // Moves a copy, since the region object must keep its logical coordinates. With a viewport
    // offset of (10,20) the box (0,0,5,5) is painted at (10,20,15,25); a move past the coordinate
    // limit fails the call.
    RegionSet moved;
    if (!moved.CopyFrom(region->set) || !moved.Offset(target.viewportX, target.viewportY))
        return FALSE;
    PaintRegionSet(target, moved, value, target.dc->rop2);
    return TRUE;
}

}  // namespace

BOOL PaintRgn(HDC hdc, HRGN hrgn)
{
    OVX_GDI_CALL("PaintRgn");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return FALSE;
    // The DC was looked up here for its brush alone; PaintRegionWith takes hdc again to prepare
    // the target.
    return PaintRegionWith(hdc, hrgn, dc->brush);
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr)
{
    OVX_GDI_CALL("FillRgn");
    BrushObject* brush = LookupBrush(hbr);
    if (brush == nullptr)
        return FALSE;
    return PaintRegionWith(hdc, hrgn, brush);
}

}  // namespace win32
