// The device layer's drawing-operation table, in slot order.

#include "gdi/copies.h"
#include "gdi/figures.h"
#include "gdi/fills.h"
#include "gdi/gc_validate.h"
#include "gdi/images.h"
#include "gdi/text_output.h"
#include "render/text/mi_glyph_text.h"
#include "windowing/gc.h"

// Builds one operation table, whose address ntfbCreateGC gives to each GC it sets up, so a changed
// slot is seen by all of them at once. Drawing, image, copy and text slots lead to this layer's
// own procedures, the two glyph slots to the mi ones. The table starts zeroed, so a slot not named
// here stays null.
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
    ops.PolyText8 = ntfbPolyText8;
    ops.PolyText16 = ntfbPolyText16;
    ops.ImageText8 = ntfbImageText8;
    ops.ImageText16 = ntfbImageText16;
    ops.ImageGlyphs = miImageGlyphs;
    ops.PolyGlyphs = miPolyGlyphs;
    ops.FillThroughBitmap = ntfbFillThroughBitmap;
    return ops;
}();
