/*
 * Points the screen's region slots straight at the rendering layer's procedures, with RgnInit as
 * the one exception because it must clear gdiRegion first. Since nothing here builds a GDI region,
 * these slots need no step that drops a cached handle. ntfbBitmapToRegion and ntfbRegionStatistics
 * give fixed answers.
 */
#include "gdi/standin_regions.h"

#include "render/region/mi_region.h"
#include "server/os/log.h"
#include "server/screen.h"

namespace {

// A record that lives inside another starts without a cached handle.
void ntfbRgnInit(RegionRecord* region, const Box* box, int sizeHint)
{
    region->gdiRegion = nullptr;
    miRgnInit(region, box, sizeHint);
}

}  // namespace

// RgnFromBitmap is not among them; the screen's set-up has to fill it.
void ntfbFillRegionSlots(ScreenRecord* screen)
{
    screen->RgnCreate = miRgnCreate;
    screen->RgnInit = ntfbRgnInit;
    screen->RgnCopy = miRgnCopy;
    screen->RgnDestroy = miRgnDestroy;
    screen->RgnUninit = miRgnUninit;
    screen->RgnIntersect = miRgnIntersect;
    screen->RgnUnion = miRgnUnion;
    screen->RgnSubtract = miRgnSubtract;
    screen->RgnInverse = miRgnInverse;
    screen->RgnReset = miRgnReset;
    screen->RgnTranslate = miRgnTranslate;
    screen->RgnRectIn = miRgnRectIn;
    screen->RgnPointIn = miRgnPointIn;
    screen->RgnNotEmpty = miRgnNotEmpty;
    screen->RgnEmpty = miRgnEmpty;
    screen->RgnExtents = miRgnExtents;
    screen->RgnAppend = miRgnAppend;
    screen->RgnValidate = miRgnValidate;
    screen->RgnFromRects = miRgnFromRects;
}

RegionRecord* ntfbBitmapToRegion(PixmapRecord*)
{
    // Null for any bitmap, so a caller must be ready to get no region.
    return nullptr;
}

void ntfbRegionStatistics()
{
    TraceLogF(TraceStatistics, "Region Statistics\nTotal Regions Used:  %d\nMax Regions Used:    %d\nRegions Still Used:  %d\n",
              0, 0, 0);
}
