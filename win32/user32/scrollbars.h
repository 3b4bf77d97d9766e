#pragma once

// The scroll bar control, class "SCROLLBAR" (SBS_VERT for a vertical one), with Win32's names
// and values. It is painted in the system colours: arrow boxes at both ends, the shaft and a
// square thumb. A press on an arrow sends its parent SB_LINEUP or SB_LINEDOWN, on the shaft
// SB_PAGEUP or SB_PAGEDOWN, and dragging the thumb SB_THUMBTRACK at every move and
// SB_THUMBPOSITION at the release; every release ends with SB_ENDSCROLL. They come as
// WM_HSCROLL or WM_VSCROLL, the code in the low word of wParam, the thumb's position in the
// high word, and the bar in lParam.

#include "win32/base/types.h"

namespace win32 {

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD SBS_VERT = 0x0001;
constexpr DWORD SBS_TOPALIGN = 0x0002;
constexpr DWORD SBS_LEFTALIGN = 0x0002;
constexpr DWORD SBS_BOTTOMALIGN = 0x0004;
constexpr DWORD SBS_RIGHTALIGN = 0x0004;

constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINELEFT = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_LINERIGHT = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGELEFT = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_PAGERIGHT = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_LEFT = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_RIGHT = 7;
constexpr WORD SB_ENDSCROLL = 8;

// Of a scroll bar control (SB_CTL) only: the bars of a window's own frame are not there. A
// range takes minimum and maximum in either order, at most 32767 apart; the position is held
// to the range. SetScrollPos answers the previous position, 0 on failure.
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
BOOL GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos);

// The control's window procedure, which the built-in class "SCROLLBAR" has.
LRESULT ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace user {

// Layer additions for the control channel: the client point of a bar's part (an arrow, the
// shaft before or after the thumb, the thumb), and the client point the thumb's middle is at
// for a position; false for a window that is no scroll bar or a part it lacks.
enum class ScrollBarPart { LineUp, LineDown, PageUp, PageDown, Thumb };
bool ScrollBarPartPoint(HWND bar, ScrollBarPart part, POINT* point);
bool ScrollBarThumbPointFor(HWND bar, int position, POINT* point);

}  // namespace user

}  // namespace win32
