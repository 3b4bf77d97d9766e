#pragma once

// The dialog library "Panterel.dll", as an in-process stand-in: the host chooser (ordinals 2
// and 3, host_chooser_dialog.h) and the splash screen (ordinal 4). The headless desktop shows
// no splash screen: the call is recorded in the trace under the general category as
//   "Panterel.dll: splash screen, <bits> bits per pixel"

#include "win32/base/types.h"

constexpr const char* DialogLibraryName = "Panterel.dll";
constexpr win32::WORD SplashScreenOrdinal = 4;

// Ordinal 4: the splash screen, owned by the parent window (or none), for a display of that
// many bits per pixel.
void ShowSplashScreen(win32::HWND parent, int bitsPerPixel);

// Makes every library stand-in of the platform known to LoadLibrary; the program's start-up
// calls it once, before WinMain.
void RegisterLibraryStandIns();
