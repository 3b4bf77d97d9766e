#pragma once

// X cursors as Windows cursors of the system cursor size: in colour through a colour bitmap
// and an AND mask, or monochrome planes where the display cannot show colour cursors. Windows
// draws and moves the cursor itself; the shown one is the main window's class cursor.

#include <cstdint>

struct CursorRecord;
struct ScreenRecord;

// The sprite and pointer-screen tables for the pointer layer, waiting for updates.
bool ntfbInitPointer(ScreenRecord* screen);

bool ntfbCursorCreated(ScreenRecord* screen, CursorRecord* cursor);
bool ntfbCursorFreed(ScreenRecord* screen, CursorRecord* cursor);
bool ntfbShowCursorShape(ScreenRecord* screen, CursorRecord* cursor, int x, int y);
void ntfbWarpPointer(ScreenRecord* screen, int x, int y);

// Traces (category cursors) the bits of a shape of width x height, rows of bytesPerRow: the
// first image, the second beside it, and the background rows when given.
void ntfbCursorBitsDump(int width, int height, int bytesPerRow, const std::uint8_t* first, const std::uint8_t* second,
                        const std::uint8_t* background);

// Windows cursors made and not yet freed.
int RealizedCursorCount();
