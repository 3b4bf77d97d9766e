#pragma once

// The server's commands: the items of the menu "GenericMenu", the pan accelerators, and the
// private commands other programs send (a starting server asks for the display number, the
// side tools ask whether a configuration is the one in use or for a reset).

#include "win32/base/types.h"

constexpr win32::WPARAM AboutCommand = 100;
constexpr win32::WPARAM ResetServerCommand = 1481;
constexpr win32::WPARAM CheckConfigurationCommand = 1482;
constexpr win32::WPARAM DeleteFileCommand = 1485;
constexpr win32::WPARAM ResetCommand = 30001;
constexpr win32::WPARAM RefreshCommand = 30002;
constexpr win32::WPARAM ConfigurationCommand = 30003;
constexpr win32::WPARAM ApplicationManagerCommand = 30004;
constexpr win32::WPARAM ToClipboardCommand = 30007;
constexpr win32::WPARAM FromClipboardCommand = 30009;
constexpr win32::WPARAM ClearXSelectionCommand = 30013;
constexpr win32::WPARAM ClearWindowsClipboardCommand = 30014;
constexpr win32::WPARAM ExitCommand = 30015;
constexpr win32::WPARAM CaptureDisplayCommand = 30018;
constexpr win32::WPARAM HelpContentsCommand = 30020;
constexpr win32::WPARAM HelpOnHelpCommand = 30021;
constexpr win32::WPARAM HelpSearchCommand = 30022;
constexpr win32::WPARAM SaveGeometryCommand = 30023;
constexpr win32::WPARAM KeymapEditorCommand = 30024;
constexpr win32::WPARAM PanRightCommandId = 30025;
constexpr win32::WPARAM PanLeftCommandId = 30026;
constexpr win32::WPARAM PanDownCommandId = 30027;
constexpr win32::WPARAM PanUpCommandId = 30028;
constexpr win32::WPARAM PanHomeCommandId = 30029;
constexpr win32::WPARAM TraceToolCommand = 30030;

// By the low word of wParam; anything it does not know goes to DefWindowProc.
win32::LRESULT OnCommandMessage(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);
// Invalidates, with erase, the main window in single-window mode, every window of the
// server's class in the multi-window modes.
void RepaintAll();
// WM_INITMENU: the items that cannot be used now are greyed, the others enabled.
void UpdateMenuState(win32::HWND window, win32::HMENU menu);
