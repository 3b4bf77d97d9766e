#pragma once

// The Windows side of a palette display with PreserveSystemColors off: while the server has
// the focus and a client writes a static entry, it takes the static palette entries and paints
// the desktop in black and white; it gives both back when it loses the focus, at the main
// window's end and at a fatal error.

#include "win32/base/types.h"
#include "win32/gdi32/gdi32.h"

// The desktop element colours, read once per process.
void SaveMSSystemColors();
// The desktop in black and white.
void SetBWSystemColors();
// The saved desktop colours back.
void RestoreMSSystemColors();
// The Windows colours of the static entries 0 to 9 and n - 10 to n - 2, saved once per
// process from the system palette of n entries.
void SaveStaticEntries(const win32::PALETTEENTRY* system, int n);
// The installed map's colours into the static entries of the screen palette.
void SetXSysPalColors();
// The saved Windows colours back into the static entries of the screen palette.
void UnsetXSysPalColors();
// The static entries and the system palette use given back when the server leaves the
// foreground or its main window goes.
void ReleaseColors(win32::HWND window);
// The screen palette realised in the foreground on the context and the earlier one in the
// background, traced under the caller's name; answers the foreground count, -1 on error.
int RealizeScreenPalette(win32::HDC context, const char* name);
