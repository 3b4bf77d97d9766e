#pragma once

// Single-window mode's view of a root larger than the main window: the two scroll bars and
// the resize box, children of the main window made once and kept across generations, the
// view's size and the scroll offsets in DisplayInfo. The menus are built here too, once per
// generation.

#include "win32/base/types.h"

constexpr int HorizontalScrollBarId = 101;
constexpr int VerticalScrollBarId = 102;
constexpr int ResizeBoxId = 103;

// HScrollAlign and VScrollAlign: 2 puts the horizontal bar at the top and the vertical one at
// the left, 4 at the bottom and the right.
constexpr int ScrollAlignTopOrLeft = 2;

// The system menu from Windows' default, "GenericMenu" on it or as the menu bar (ShowMenu),
// the bars when missing, and MoveScrollbars. Called by the screen set-up every generation.
void CreateMenusAndScrollbars();
// Room for the bars that the root needs in a client area of that size; places them, sets
// their ranges (0 to the root's size less the view) and positions, and the view.
void MoveScrollbars(int width, int height);
// WM_HSCROLL and WM_VSCROLL: the low word of the request is the bar's code, the high word the
// thumb's position. The view moves within the root, the client area scrolls along.
void ScrollHorizontally(win32::WPARAM request, win32::LPARAM lParam);
void ScrollVertically(win32::WPARAM request, win32::LPARAM lParam);
// Called after the view moved, was sized or activated: nothing to do here.
void ViewChangedStub();

// The offset a scroll code asks for, limited to the root: `current` the offset now, `thumb`
// the thumb's position, `root` and `view` the sizes along the axis. Answers false for the
// codes that move nothing (thumb tracking, the end of a scroll).
[[nodiscard]] bool ScrollTarget(int code, int current, int thumb, int root, int view, int* target);
