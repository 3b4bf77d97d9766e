#pragma once

// The procedures of the built-in control classes, for the class registry.

#include "win32/base/types.h"

namespace win32::user {

LRESULT ListBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32::user
