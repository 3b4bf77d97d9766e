#pragma once

// FIXME: stand-in for the device layer's screen, which is not written yet: one 1280 x 1024
// TrueColor screen of depth 24 that draws nothing and accepts every window, its scratch pixmap
// cache and its statistics reports (all counts 0).

struct ScreenTable;

void ntfbSetUpScreens(ScreenTable* table, int argc, char** argv);
void ntfbScratchPixmapFreeAll();
void ntfbPixmapStatistics();
void ntfbBitmapStatistics();
void ntfbFontStatistics();
