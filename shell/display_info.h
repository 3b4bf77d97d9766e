#pragma once

// Display facts of the Windows side, read by the device layer and the shell.

#include "win32/base/types.h"

struct WinDisplayInfo {
    int WindowsPlatformId = 0;  // 0 Win32s, 1 Windows 95, 2 Windows NT
    int oldShell = 0;  // the desktop runs the old Program Manager shell
    int maxWidth = 0;  // size of the X root window
    int maxHeight = 0;
    int menuHeight = 0;
    int captionHeight = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    int dlgFrameWidth = 0;
    int dlgFrameHeight = 0;
    int swapButton = 0;
    int scrollWidth = 0;  // width of a vertical scrollbar
    int scrollHeight = 0;  // height of a horizontal scrollbar
    int viewWidth = 0;  // visible part of the root in the main window
    int viewHeight = 0;
    int curOffsetX = 0;  // root coordinates at the main window's client origin
    int curOffsetY = 0;
    int widthInMM = 0;
    int heightInMM = 0;
    int ppiX = 0;
    int ppiY = 0;
    int depth = 0;  // depth offered to X
    int bitsPerPixel = 0;
    int planes = 0;
    int numColors = 0;
    int numSysColors = 0;
    int sizePalette = 0;  // 0 unless the depth is 8
    int iconWidth = 0;
    int iconHeight = 0;
    int maxCursorWidth = 0;
    int maxCursorHeight = 0;
    int serverActive = 0;
    win32::HWND mainWindow = nullptr;
    win32::HMODULE ResourceModule = nullptr;
    win32::HWND hScrollWin = nullptr;
    win32::HWND vScrollWin = nullptr;
    win32::HWND resizeWin = nullptr;
    win32::HINSTANCE programInstance = nullptr;
};

extern WinDisplayInfo DisplayInfo;

// Fills the record from the platform (the main window's device context once it exists, else
// the screen's); with `dump`, displayInfo.
void FillDisplayInfo(WinDisplayInfo* info, bool dump);
// Logs the record under TraceStatistics, only when that category is wanted.
void displayInfo(const WinDisplayInfo* info);
