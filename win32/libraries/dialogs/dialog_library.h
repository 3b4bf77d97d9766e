#pragma once

// The dialog library "Panterel.dll", as an in-process stand-in: of its exports only the splash
// screen (ordinal 4) is here. The headless desktop shows nothing: the call is recorded in the
// trace under the general category as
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
