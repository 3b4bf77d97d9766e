#pragma once

// FIXME: stand-in for the process entry and the main window, which are not written yet: the
// entry identifies the process to the trace library, takes "-Hestara NAME", makes the main
// window and calls ServerMain; the window procedure serves only what the wait loop needs.

#include "shell/apply_config.h"
#include "shell/display_info.h"
#include "win32/base/types.h"

// Cleared by "-nosession".
extern bool StartSession;

// The program's whole run: the shell's own options cut out of argv (which must have room for
// its terminating null), the configuration read, the main window made, Winsock started, then
// ServerMain; the process exit code.
int RunServerProgram(int argc, char** argv);

// Registers the class "PernockXserver" and makes the main window; false when either fails.
[[nodiscard]] bool CreateMainWindow();
void DestroyMainWindow();
win32::LRESULT MainWndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);
// Logs "quit:" and asks the dispatch loop to end the server.
void RequestServerExit();
