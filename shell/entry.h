#pragma once

// The process entry: the shell's own options, the start-up before the first server
// generation, the window classes and the main window, and the clean-up after the last.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/apply_config.h"
#include "shell/display_info.h"
#include "shell/main_window.h"
#include "win32/base/types.h"

constexpr const char* MainWindowClass = "PernockXserver";
constexpr const char* ResizeWindowClass = "PernockXserverResize";

// The private command a starting server sends to find the display a running one serves.
constexpr win32::WPARAM QueryDisplayNumberCommand = 1480;
// The program's accelerator table.
constexpr win32::UINT AcceleratorTableId = 358;

// The shell's globals.
extern bool ShowSplash;  // cleared by "-nosplash"
extern bool StartSession;  // cleared by "-nosession"
extern bool DisplayInUse;  // FindRunningServer met a server of our display
// Bit 0 "Hestara.exe", 1 "Lunomi.exe", 2 "Tarvik.exe", 3 "Zolmer.exe" beside the program.
extern std::uint32_t SideToolMask;
extern char* HelpFilePath;
extern bool ResourceLibraryLoaded;
extern win32::HICON ServerIcon;
extern win32::UINT TraceCommandMessage;
extern win32::HGDIOBJ StockWhiteBrush;
extern win32::HGDIOBJ StockBlackBrush;
extern win32::HGDIOBJ StockWhitePen;
extern win32::HGDIOBJ StockBlackPen;

// The program's WinMain: -1 when start-up fails, else what ServerMain answers.
int WinMain(win32::HINSTANCE instance, win32::HINSTANCE previousInstance, win32::LPSTR commandLine, int showCommand);

// Cuts "-Hestara <name>", "-nosplash" and "-nosession" (whole words only) out of the line in
// place; answers the configuration name (allocated, freed by the caller with xfree) or null.
[[nodiscard]] char* ParseShellOptions(char* commandLine);

// The argument vector ServerMain gets: the program's path, then the line (as
// ParseShellOptions left it) split by the run-time library's rules.
[[nodiscard]] std::vector<std::string> ServerArgumentVector(const char* commandLine);

// EnumWindows callback: a window of the main class (the whole name, in any case) is asked for
// its display number; ours sets DisplayInUse and ends the walk.
win32::BOOL FindRunningServer(win32::HWND window, win32::LPARAM value);

[[nodiscard]] bool RegisterWindowClasses(win32::HINSTANCE instance);
[[nodiscard]] bool InitInstance(win32::HINSTANCE instance, int showCommand);
// For a process that starts the shell piecewise and more than once (tests): the classes
// registered and the main window made with the program's instance, and both undone.
[[nodiscard]] bool CreateMainWindow();
void DestroyMainWindow();

[[nodiscard]] std::uint32_t FindSideTools();
// "x.hlp" beside the program, allocated; null when the path cannot be had.
[[nodiscard]] char* FindHelpFile();

// The optional 3D-controls library.
void LoadCtl3d();
void UnloadCtl3d();
void NotifyCtl3dColorChange();
void NotifyCtl3dSettingChange();
