/*
 * Fills one drawable-relative box with PatBlt after adding the drawable's origin, the low four
 * bits of the GC function choosing the raster operation.
 */
#include "gdi/standin_fills.h"

#include "gdi/raster_ops.h"
#include "render/region/region.h"
#include "server/drawable.h"
#include "windowing/gc.h"

void ntfbFillPolyBox(win32::HDC dc, DrawableHeader* drawable, GCRecord* gc, const RegionRectangle& box)
{
    (void)win32::PatBlt(dc, box.x + drawable->x, box.y + drawable->y, box.width, box.height,
                        PatRopByFunction[gc->function & 15]);
}
