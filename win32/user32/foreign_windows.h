#pragma once

// Windows of other applications: they have a place in the Z order, a class, a text and a
// rectangle, and answer chosen messages with fixed results, so that a test can play another
// program on the desktop (another running server, a window covering the server's).

#include "win32/base/types.h"

#include <string>
#include <vector>

namespace win32 {

struct ForeignWindowAnswer {
    UINT message;
    bool anyWParam;  // otherwise only for this wParam
    WPARAM wParam;
    LRESULT result;
};

struct ForeignWindowDescription {
    std::string className;
    std::string text;
    RECT rect{};
    bool topmost = false;
    COLORREF color = 0x00A0A0A0;  // what the window paints itself with
    std::vector<ForeignWindowAnswer> answers;  // every other message answers 0
};

// A visible top-level window at the top of its band; null when the class name is empty or
// the window table is full.
HWND AddForeignWindow(const ForeignWindowDescription& description);
bool RemoveForeignWindow(HWND hwnd);
bool IsForeignWindow(HWND hwnd);

}  // namespace win32
