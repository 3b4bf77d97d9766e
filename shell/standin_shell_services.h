#pragma once

// Stand-ins for shell and device services that the process entry and the main window
// procedure call: FIXME(#44) the menu commands (only the display number query, the
// configuration check, the clipboard's Edit commands and Exit are answered); FIXME(#45) the multi-window modes' Windows-side events.
// Each does nothing unless said so.

#include "win32/base/types.h"

// The display number for 1480; Exit (30015) posts SC_CLOSE to the main window; anything else
// goes to DefWindowProc.
win32::LRESULT OnCommandMessage(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);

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
