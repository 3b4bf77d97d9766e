#pragma once

// Stand-ins for shell and device services that the process entry and the main window
// procedure call: FIXME(#45) the multi-window modes' Windows-side events; FIXME(#41) the
// temporary Windows font files. Each does nothing unless said so.

#include "win32/base/types.h"

// The multi-window modes.
void OnTopLevelMoved(win32::HWND window);
void MinimizeWindow(win32::HWND window);
void RestoreTopLevel(win32::HWND window);
void RestackAllTopLevels();
void ForgetDestroyedHwnd(win32::HWND window);
void CloseTopLevel(win32::HWND window);
void ntfbSetFocus(win32::HWND window);
void ntfbMoveWindow(win32::HWND window, int x, int y, int width, int height);
// In Local WM mode the icon of the window's X top-level; null here.
win32::HICON TopLevelIcon(win32::HWND window);

// The temporary Windows font files.
void ntfbTempFontListInit();
void ntfbTempFontListDelete();
