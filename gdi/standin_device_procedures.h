#pragma once

// FIXME: stand-ins for device procedures that later work writes: the save areas (nothing is
// ever saved), the font export (every font accepted), the font statistics, and the pointer
// with a sprite that shows nothing.

struct DrawableHeader;
struct FontRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

// SaveObscuredAreas to GuaranteeDrawing, until the backing-store layer fills them.
void ntfbFillBackingStoreSlots(ScreenRecord* screen);
bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
bool ntfbInitPointer(ScreenRecord* screen);
