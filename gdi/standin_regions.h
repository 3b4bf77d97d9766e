#pragma once

// FIXME: stand-in for the device layer's region wrappers with their cached GDI region, which
// are not written yet: the region slots hold the rendering layer's procedures, no bitmap is
// turned into a region, and the region statistics report nothing.

struct PixmapRecord;
struct RegionRecord;
struct ScreenRecord;

// The 18 region slots and RgnFromRects.
void ntfbFillRegionSlots(ScreenRecord* screen);
RegionRecord* ntfbBitmapToRegion(PixmapRecord* bitmap);
void ntfbRegionStatistics();
