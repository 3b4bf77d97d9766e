#pragma once

// The about-box library "Sofrin.dll", as an in-process stand-in. Its one export, ordinal 2,
// shows the about box: an information message box owned by the given window, with the product
// name and version.

#include "win32/base/types.h"

constexpr const char* AboutLibraryName = "Sofrin.dll";
constexpr win32::WORD AboutBoxOrdinal = 2;
constexpr const char* AboutBoxCaption = "About Ovela X";
constexpr const char* AboutBoxText = "Ovela X\nVersion 3.0\nX Window System display server, release 6";

// Ordinal 2: the about box of the program whose resources are in `resourceModule`, owned by
// `owner`. The box is the whole of what the library shows; the module is not read.
void ShowAboutBox(win32::HMODULE resourceModule, win32::HWND owner);

// Makes the library known to LoadLibrary.
void RegisterAboutLibrary();
