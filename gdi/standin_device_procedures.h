#pragma once

// FIXME: stand-ins for device procedures that later work writes: image reading (zeros) and
// spans (nothing), the save areas (nothing is ever saved), the font export (every font accepted), the font statistics, and the pointer
// with a sprite that shows nothing.

#include <cstdint>

struct DrawableHeader;
struct FontRecord;
struct RegionRecord;
struct ScreenRecord;
struct SpanPoint;
struct WindowNode;

void ntfbGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
                  std::uint8_t* destination);
void ntfbGetSpans(DrawableHeader* drawable, int maxWidth, const SpanPoint* points, const int* widths, int count,
                  std::uint8_t* destination);
// SaveObscuredAreas to GuaranteeDrawing, until the backing-store layer fills them.
void ntfbFillBackingStoreSlots(ScreenRecord* screen);
bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
bool ntfbInitPointer(ScreenRecord* screen);
