// FIXME: stand-in for the device layer's drawing operations, which are not written yet: every
// operation the requests reach draws nothing, a copy exposes nothing.

#include "gdi/gc_validate.h"
#include "windowing/gc.h"

namespace {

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

}  // namespace

GCDrawingOps ntfbGCOps = [] {
    GCDrawingOps ops{};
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
