#pragma once

// What the desktop shows, for the control channel and tests: every window in Z order, read
// without calling any window procedure.

#include "win32/base/types.h"

#include <string>
#include <vector>

namespace win32 {

struct WindowSnapshot {
    HWND hwnd;
    std::string className;
    std::string text;
    RECT window;  // screen coordinates
    RECT client;  // screen coordinates
    DWORD style;
    DWORD exStyle;
    bool visible;  // it and every ancestor
    bool foreign;
    bool active;
    HWND owner;
    HWND parent;
    HICON bigIcon;  // set with WM_SETICON, null when none
};

// Top-level windows from the top down, each followed by its children (in their Z order).
std::vector<WindowSnapshot> SnapshotWindows();
// The first window of that class (case-insensitive) in the order above; null when none.
HWND FindWindowOfClass(const std::string& className);
// Where a click on the window's close box lands, in screen coordinates.
POINT CloseBoxPosition(HWND hwnd);

}  // namespace win32
