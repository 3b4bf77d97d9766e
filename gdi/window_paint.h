#pragma once

// Window backgrounds and borders, the contents of a moving window, the device half of backing
// store, and the turning of a Windows paint request or a posted exposure into X exposures.

#include <cstdint>

#include "render/backing/backing_store.h"
#include "win32/base/types.h"

struct PixmapRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

// The screen's PaintBackground (what 0) and PaintBorder (what 1).
void ntfbPaintWindow(WindowNode* window, RegionRecord* region, int what);
void ntfbPaintRegionSolid(WindowNode* window, RegionRecord* region, std::uint32_t pixel);
void ntfbTilePaintRegion(WindowNode* window, RegionRecord* region, PixmapRecord* tile, int originX, int originY);

// The screen's CopyWindowBits: the window's old contents follow it to its new place; what was
// not visible at the old place is exposed at the new one through ExposeRegionMessage.
void ntfbCopyWindow(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion);

// Exposes the X windows under the rectangle (root coordinates), right and bottom exclusive.
void ntfbExposeRectangle(win32::HWND hwnd, int x1, int y1, int x2, int y2);
// Marks every viewable child (only `topLevel` when given) whose border box meets the region,
// with its exposed and border-exposed parts, and goes down into it; the region loses what the
// marked windows cover. True when anything was marked.
bool ntfbExposeWindowsInRegion(ScreenRecord* screen, WindowNode* window, RegionRecord* region, WindowNode* topLevel);

// Backing store's device procedures: the window's pixels under the region into the backing
// pixmap (region in pixmap coordinates, the window's at the origin offsets), and back (region
// in root coordinates).
void ntfbSaveAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window);
void ntfbRestoreAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window);

extern const DeviceBackingStoreTable DeviceBackingStoreProcedures;
