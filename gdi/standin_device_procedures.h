#pragma once

// FIXME: stand-ins for device procedures that later work writes: window painting and copying
// (nothing is drawn), the save areas (nothing is ever saved), the font export (every font
// accepted), the font statistics, and the pointer with a sprite that shows nothing.

struct DrawableHeader;
struct FontRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

void ntfbPaintWindow(WindowNode* window, RegionRecord* region, int what);
void ntfbCopyWindow(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion);
// SaveObscuredAreas to GuaranteeDrawing, until the backing-store layer fills them.
void ntfbFillBackingStoreSlots(ScreenRecord* screen);
bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
bool ntfbInitPointer(ScreenRecord* screen);
