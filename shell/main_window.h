#pragma once

// The window procedure of the class "PernockXserver": the main window and, in the
// multi-window modes, every Windows window of an X top-level.

#include "win32/base/types.h"
#include "win32/user32/windows.h"

// A region to expose: wParam non-zero when the region is in client coordinates, lParam the
// GDI region, which the procedure deletes.
constexpr win32::UINT ExposeRegionMessage = 1495;
// Private messages: the end of a host chooser's name look-up; the multi-window modes'
// deferred focus, restacking, and mapping and minimizing of dialog boxes with their owner
// (lParam the X window).
constexpr win32::UINT HostLookupDoneMessage = 1483;
constexpr win32::UINT PostedFocusMessage = 1487;
constexpr win32::UINT RestackMessage = 1488;
constexpr win32::UINT AlsoMapMessage = 1489;
constexpr win32::UINT AlsoMinimizeMessage = 1490;

// The procedure's state.
extern bool ForegroundRealizeChanged;  // the last WM_QUERYNEWPALETTE realised colours or failed
extern bool EraseNextBackground;
extern bool processSys;  // a pass key is down: Windows may have the system keys
extern bool AcceleratorUsedWithPassKey;

// What the procedure hands on what it does not handle itself; tests may look in between.
extern win32::WNDPROC MainWindowDefault;

win32::LRESULT MainWndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);

void PaintIconicWindow(win32::HWND window);
win32::HICON IconForHwnd(win32::HWND window);
// "Root Window" for the main window, else the window's text or "hWnd <hex>". One static
// buffer: copy a result before asking again.
const char* HwndNameForLog(win32::HWND window);
// Yes to "This will exit the server.\nExit now?".
[[nodiscard]] bool ConfirmExit();
// Logs "quit:" and asks the dispatch loop to end the server.
void RequestServerExit();
