#pragma once

// Painting on the desktop: window device contexts, update regions and WM_PAINT, scrolling a
// client area, and the system colours, with Win32's names, structures and values.
//
// The desktop is a classic framebuffer: a window DC draws straight into it, clipped to what
// is visible of the window's client area now. What a change of the windows uncovers joins the
// window's update region (to be erased), and WM_PAINT comes while that region is not empty.

#include "win32/base/types.h"

namespace win32 {

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// ScrollWindowEx flags.
constexpr UINT SW_SCROLLCHILDREN = 0x0001;
constexpr UINT SW_INVALIDATE = 0x0002;
constexpr UINT SW_ERASE = 0x0004;

// System colour indices.
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_DESKTOP = COLOR_BACKGROUND;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;

// Window device contexts. GetDC gives a DC in its default state each time, origin at the
// client corner, clipped to the client area's visible region (kept current while held);
// GetDC(NULL) is the whole desktop. A window that is gone, foreign or unknown gives NULL.
HDC GetDC(HWND hWnd);
// 1 when the DC was the window's and is now released, 0 otherwise.
int ReleaseDC(HWND hWnd, HDC hDC);

// Update regions, in client coordinates and held to the client area. A null window stands
// for every window of the program (and the bare desktop repaints itself).
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL ValidateRgn(HWND hWnd, HRGN hRgn);
// FALSE and an empty rectangle when nothing is invalid. bErase: erase now when flagged.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// The region's type, ERROR for a bad window or region.
int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);

// WM_ERASEBKGND first when erasing was asked for (fErase TRUE when it answered 0); the DC is
// clipped to the visible part of the update region, which is then valid.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// Moves the pixels of the client area's visible region (children stay) by (dx, dy): only
// where the source and destination are both visible; what received nothing is reported in
// hrgnUpdate and prcUpdate (client coordinates) and, with SW_INVALIDATE, made invalid. The
// update region moves along. Answers the type of what received nothing, ERROR for a bad
// window. Scroll and clip rectangles are not supported (the call fails with one).
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN hrgnUpdate,
                   LPRECT prcUpdate, UINT flags);

// System colours 0 to 24, the classic defaults at start.
DWORD GetSysColor(int nIndex);
// Every index must be 0 to 24 (repeats are fine, the last wins), else nothing changes and
// the answer is FALSE. A change sends WM_SYSCOLORCHANGE to every top-level window of the
// program and repaints the bare desktop.
BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues);

}  // namespace win32
