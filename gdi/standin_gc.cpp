/*
 * Gives every GC passed to ntfbCreateGC the same pair of static tables: one whose validation
 * recomputes the composite clip, and one whose drawing operations return without touching the
 * drawable. Later calls go through gc->functions and gc->ops, so a GC must pass through
 * ntfbCreateGC before it is validated or drawn with. The copy operations return null, as they have
 * no region to report.
 */
#include "gdi/standin_gc.h"

#include "render/gc/gc_clip.h"
#include "windowing/gc.h"

namespace {

void ntfbValidateGC(GCRecord* gc, std::uint32_t, DrawableHeader* drawable)
{
    // The change mask is ignored, so the clip is recomputed at every validation.
    miComputeGCClip(gc, drawable);
}

void ntfbChangeGC(GCRecord*, std::uint32_t)
{
}

// Filled by position, so the order must follow the members of GCFunctionTable.
GCFunctionTable ntfbGCFunctions = {ntfbValidateGC, ntfbChangeGC,   miCopyGCNoop,      monoDestroyGC,
                                   miSetGCClip,    miClearGCClip, miDuplicateGCClip, 0};

void ntfbFillSpansNothing(DrawableHeader*, GCRecord*, int, const SpanPoint*, const int*, bool)
{
}

void ntfbSetSpansNothing(DrawableHeader*, GCRecord*, const std::uint8_t*, const SpanPoint*, const int*, int, bool)
{
}

void ntfbFillNothing(DrawableHeader*, GCRecord*, int, const RegionRectangle*)
{
}

void ntfbPutNothing(DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const std::uint8_t*)
{
}

RegionRecord* ntfbCopyNothing(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int)
{
    return nullptr;
}

RegionRecord* ntfbCopyPlaneNothing(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int,
                                   std::uint32_t)
{
    return nullptr;
}

void ntfbPointsNothing(DrawableHeader*, GCRecord*, int, int, const SpanPoint*)
{
}

void ntfbSegmentsNothing(DrawableHeader*, GCRecord*, int, const GCSegment*)
{
}

void ntfbArcsNothing(DrawableHeader*, GCRecord*, int, const GCArc*)
{
}

void ntfbPolygonNothing(DrawableHeader*, GCRecord*, int, int, int, const SpanPoint*)
{
}

GCDrawingOps ntfbGCOps = [] {
    // The braces clear the table first, so an operation left out below is null and cannot be
    // called.
    GCDrawingOps ops{};
    ops.FillSpans = ntfbFillSpansNothing;
    ops.SetSpans = ntfbSetSpansNothing;
    ops.PolyFillRectangle = ntfbFillNothing;
    ops.PolyRectangle = ntfbFillNothing;
    ops.PutImage = ntfbPutNothing;
    ops.CopyArea = ntfbCopyNothing;
    ops.CopyPlane = ntfbCopyPlaneNothing;
    ops.PolyPoint = ntfbPointsNothing;
    ops.PolyLine = ntfbPointsNothing;
    ops.PolySegment = ntfbSegmentsNothing;
    ops.PolyArc = ntfbArcsNothing;
    ops.PolyFillArc = ntfbArcsNothing;
    ops.FillPoly = ntfbPolygonNothing;
    return ops;
}();

}  // namespace

bool ntfbCreateGC(GCRecord* gc)
{
    // Both tables are shared, so a write to one through this GC would change the others.
    gc->functions = &ntfbGCFunctions;
    gc->ops = &ntfbGCOps;
    return true;
}
