#pragma once

// FIXME: stand-ins for device procedures that later work writes: the font export (every font
// accepted), the font statistics, and the pointer with a sprite that shows nothing.

struct FontRecord;
struct ScreenRecord;

bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
bool ntfbInitPointer(ScreenRecord* screen);
