#pragma once

// Stand-ins for device procedures: FIXME(#37) the save areas (nothing is ever saved);
// FIXME(#41) the font export (every font accepted) and the font statistics; FIXME(#40) the
// pointer, with a sprite that shows nothing.

struct DrawableHeader;
struct FontRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

// SaveObscuredAreas to GuaranteeDrawing, in place of the backing-store layer's.
void ntfbFillBackingStoreSlots(ScreenRecord* screen);
bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
bool ntfbInitPointer(ScreenRecord* screen);
