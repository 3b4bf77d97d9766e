#pragma once

// A user's drag of a window's caption or sizing corner, made in one step: the control channel
// says where the hand lets go, and DefWindowProc's SC_MOVE or SC_SIZE (the system command the
// press on the caption or the corner starts) takes the window there. One hand: a new plan
// replaces the one not yet carried out. A window procedure that keeps the command from
// DefWindowProc keeps the window where it is.

#include "win32/base/types.h"

namespace win32 {

// `command` SC_MOVE or SC_SIZE; `target` the window rectangle in screen coordinates.
void PlanUserDrag(HWND hwnd, WPARAM command, const RECT& target);

// Where the cursor presses to start the drag or the click, in screen coordinates: the caption
// left of its buttons, the bottom-right sizing corner, a caption button counted from the right
// (0 close, 1 maximise or restore, 2 minimise).
POINT CaptionGripPosition(HWND hwnd);
POINT SizingCornerPosition(HWND hwnd);
POINT CaptionButtonPosition(HWND hwnd, int fromRight);

}  // namespace win32
