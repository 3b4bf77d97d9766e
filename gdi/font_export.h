#pragma once

// The screen procedures FontLoaded and FontUnloaded: every single-byte bitmap font a client
// opens is written as a Windows font file, registered, and opened as the Windows font its text
// is drawn with. Files go to the font cache directory, which later runs reuse while a file's
// key matches its source, or to temporary files that go when the font does.

#include "gdi/device_caches.h"

struct FontRecord;
struct ScreenRecord;

// TRUE always: a font that cannot be exported is drawn glyph by glyph.
bool ntfbExportFont(ScreenRecord* screen, FontRecord* font);
bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font);

// The fonts the export took on in this generation.
extern DeviceCounts FontCounts;
void ntfbFontStatistics();
void ntfbResetFontStatistics();

// Font files whose deletion failed, deleted when the process ends.
void ntfbTempFontListInit();
void ntfbTempFontListAdd(const char* path);
void ntfbTempFontListDelete();
int ntfbTempFontListCount();
