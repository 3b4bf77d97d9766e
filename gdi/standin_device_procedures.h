#pragma once

// Stand-ins for device procedures: FIXME(#41) the font export (every font accepted) and the
// font statistics.

struct FontRecord;
struct ScreenRecord;

bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);
void ntfbFontStatistics();
