#pragma once

// What the files of this folder share about the desktop: the visible regions and exposures
// that follow every change of the windows, WM_PAINT and input in the queue, focus, capture
// and cursors.

#include "win32/user32/window_state.h"

namespace win32::user {

// A window moved, sized, shown, hidden or restacked by the program; null for changes made
// by others (foreign windows, destruction).
struct WindowChange {
    HWND hwnd;
    bool copyBits;  // what was visible at the old place and is at the new one is copied
    bool redraw;  // SWP_NOREDRAW not given
    bool redrawAll;  // the client area is invalid as a whole (a size change of a *REDRAW class)
};

// Recomputes every visible region and deals out what a change uncovered: copies, update
// regions, and the desktop and foreign windows painting themselves.
void DesktopChanged(const WindowChange* change);
// The screen rectangles of a window and of its client area.
RECT ScreenWindowRect(const Window* window);
RECT ScreenClientRect(const Window* window);
// A window of the program that is on the screen (it and its ancestors visible, not minimised).
bool ShownOnScreen(const Window* window);
// Fills a region (screen coordinates) of the framebuffer with a colour.
void FillScreenRegion(const gdi::RegionSet& region, COLORREF color);
// Copies on the framebuffer: each destination region (screen coordinates) receives what lay
// at delta less; every source is read before anything is written.
struct ScreenCopy {
    gdi::RegionSet destination;
    POINT delta;
};
void CopyScreenRegions(const std::vector<ScreenCopy>& copies);
// Paints the bare desktop anew in its colour.
void RepaintDesktop();
// Every shown frame of the server's own windows in COLOR_BTNFACE, as a system colour change
// repaints them.
void RepaintFrames();
// Adds a region in client coordinates to the window's update region, held to the client area.
void AddToUpdate(Window* window, const gdi::RegionSet& region, bool erase);

// WM_PAINT for the first window with something to paint (Z order, parents first).
bool TakePaintMessage(HWND filter, UINT minimum, UINT maximum, MSG* message);

// Input: queued hardware messages, retrieved after posted ones; removing one updates the
// keyboard state.
bool TakeInputMessage(HWND filter, UINT minimum, UINT maximum, bool remove, MSG* message);
bool InputRetrievable(HWND filter, UINT minimum, UINT maximum);

// A window record about to be freed: focus, capture and DCs let go of it.
void ForgetWindowDesktop(HWND hwnd);
// The program's application lost the activation: focus and capture go.
void ApplicationDeactivated();
// The program's application got the activation: its key state becomes the keyboard's
// physical state, so that locks toggled while another application was active are seen.
void ApplicationActivated();
// Window DCs held on the window follow its visible region.
void RefreshWindowDCs();
void ForgetWindowDCs(HWND hwnd);

HCURSOR ArrowCursor();
// Fills everything a DC may touch with one colour, without the DC's mix or objects.
void FillDC(HDC hdc, COLORREF color);
// A class background: a brush, or a system colour index plus one.
bool ClassBackgroundColor(HBRUSH background, COLORREF* color);

}  // namespace win32::user
