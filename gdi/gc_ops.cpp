// The device layer's drawing-operation table, in slot order.

#include "gdi/figures.h"
#include "gdi/gc_validate.h"
#include "gdi/standin_gc_ops.h"
#include "windowing/gc.h"

GCDrawingOps ntfbGCOps = [] {
    GCDrawingOps ops{};
    ops.FillSpans = ntfbFillSpans;
    ops.SetSpans = ntfbSetSpans;
    ops.PutImage = ntfbPutImage;
    ops.CopyArea = ntfbCopyArea;
    ops.CopyPlane = ntfbCopyPlane;
    ops.PolyPoint = ntfbPolyPoint;
    ops.PolyLine = ntfbPolyLine;
    ops.PolySegment = ntfbPolySegment;
    ops.PolyRectangle = ntfbPolyRectangle;
    ops.PolyArc = ntfbPolyArc;
    ops.FillPoly = ntfbFillPoly;
    ops.PolyFillRectangle = ntfbPolyFillRectangle;
    ops.PolyFillArc = ntfbPolyFillArc;
    return ops;
}();
