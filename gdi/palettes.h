#pragma once

// X colormaps as Windows colours: on a display with a hardware palette every colormap owns a
// logical palette whose entries follow its cells and the installed one is the screen palette
// that all drawing selects; elsewhere pixels become RGB through the visual's masks or the
// colormap's cells. Also the colour of any pixel, the RGB values a visual can show, and the
// pixel layout of 16- and 24-bit displays.

#include <cstdint>

#include "server/drawable.h"
#include "win32/base/types.h"
#include "win32/gdi32/gdi32.h"

struct ColormapRecord;
struct ColorItem;
struct PendingDepth;
struct ScreenRecord;
struct VisualRecord;

// The device private of a colormap on a palette display.
struct ntfbColormapPalette {
    win32::HPALETTE palette;
    win32::LOGPALETTE* logPalette;  // version 0x300, one entry per cell, kept in step
};

// Per screen, the installed colormap or null.
extern ColormapRecord* InstalledColormaps[MaxScreens];
// The installed colormap's palette (null on displays without one) and its private.
extern win32::HPALETTE ActiveWindowsPalette;
extern ntfbColormapPalette* ActiveColormapPalette;

// Static palette entries kept at each end of the Windows palette: 10 each with
// PreserveSystemColors on, 1 each with it off. Set once at process start.
extern int LowReservedEntries;
extern int HighReservedEntries;
void ntfbSetReservedEntries(bool preserveSystemColors);

constexpr int DesktopElementCount = 26;
constexpr int SavedStaticEntries = 19;  // 0 to 9 and n - 10 to n - 2

struct SystemColorsState {
    win32::COLORREF desktopColors[DesktopElementCount];
    bool desktopSaved;
    win32::PALETTEENTRY staticEntries[SavedStaticEntries];
    bool staticSaved;
    bool StaticColorsWanted;  // a client asked to write a static entry
    bool StaticColorsTaken;  // static colour writing is enabled
    bool ServerInForeground;  // kept by the main window procedure
    bool suppressRealizeMessage;  // the next WM_REALIZE_PALETTE is not sent; initially set
};
extern SystemColorsState SystemColors;

// Private message to the main window: realise the screen palette.
constexpr win32::UINT WM_REALIZE_PALETTE = 1492;

// Screen procedures.
bool ntfbInitializeColormap(ColormapRecord* colormap);
void ntfbUninitializeColormap(ColormapRecord* colormap);
void ntfbInstallColormap(ColormapRecord* colormap);
void ntfbUninstallColormap(ColormapRecord* colormap);
int ntfbListInstalledColormaps(ScreenRecord* screen, std::uint32_t* ids);
void ntfbStoreColors(ColormapRecord* colormap, int count, ColorItem* items);
void ntfbResolveRGB(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual);

// The cells of a static-class colormap (StaticGray, StaticColor, TrueColor) from its visual's
// layout; other classes are left alone.
void ntfbFillStaticCells(ColormapRecord* colormap);

// The Windows colour a pixel of the drawable is drawn with.
win32::COLORREF ntfbGetColor(DrawableHeader* drawable, std::uint32_t pixel);
// Masks of the installed colormap's visual (0 when none is installed).
void ntfbColormapMasks(ScreenRecord* screen, std::uint32_t* red, std::uint32_t* green, std::uint32_t* blue);
// Selects the palette into every cached device context, or with null gives each back the
// palette it had before.
void ntfbChangePalette(win32::HPALETTE palette);

// Before drawing into a context: the screen palette as foreground palette (nothing without
// one, or for a pixmap drawn through a cached context, whose palette went in with its
// bitmap); answers the previous palette, or null. The drawable may be null.
win32::HPALETTE ntfbSetPalette(win32::HDC context, DrawableHeader* drawable);
void ntfbRestorePalette(win32::HDC context, win32::HPALETTE previous);

// The uniqueness walk a colour goes through before it enters a palette: moved step by step
// until it equals no entry of `entries` but the one at `skip` (nor any of `extra`). It stops
// after UniqueColorSteps steps with the last candidate, so that a palette whose candidates are
// all taken cannot hold the server.
constexpr int UniqueColorSteps = 768;
void MakeColorUnique(const win32::PALETTEENTRY* entries, int count, int skip, const win32::PALETTEENTRY* extra,
                     int extraCount, win32::BYTE* red, win32::BYTE* green, win32::BYTE* blue);
