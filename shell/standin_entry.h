#pragma once

// FIXME: stand-in for the process entry and the main window, which are not written yet: the
// entry identifies the process to the trace library, takes "-Hestara NAME", makes the main
// window and calls ServerMain; the window procedure serves only what the wait loop needs.

#include <cstdint>

#include "win32/base/types.h"

// Display facts the core reads.
struct WinDisplayInfo {
    std::int32_t WindowsPlatformId;  // 0 Win32s, 1 Windows 95, 2 Windows NT
    std::int32_t depth;
    std::int32_t sizePalette;
    win32::HWND mainWindow;
};

extern WinDisplayInfo displayInfo;
// The name given with "-Hestara"; null for the default configuration.
extern const char* ConfigurationName;
// Cleared by "-nosession".
extern bool StartSession;

// Registers the class "PernockXserver" and makes the main window; false when either fails.
[[nodiscard]] bool CreateMainWindow();
void DestroyMainWindow();
win32::LRESULT MainWndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);
// Logs "quit:" and asks the dispatch loop to end the server.
void RequestServerExit();
