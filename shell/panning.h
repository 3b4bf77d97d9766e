#pragma once

// Panning: while the mouse rests in a zone at an edge of the view, a timer moves the view
// (single-window mode) or the top-level window under the mouse (Local WM mode) a tenth of the
// root at a time. The pan commands do one such step at once. Remote WM mode never pans.

#include "win32/base/types.h"

constexpr win32::UINT_PTR PanTimer = 1486;

enum PanKindValue : int { PanNone = 0, PanLeft = 1, PanRight = 2, PanUp = 3, PanDown = 4, PanHome = 5 };

// The pan state.
extern int PanKind;
extern win32::UINT_PTR PanTimerId;  // 0 when no timer runs
extern win32::HWND PanHwnd;  // the window that owns the timer and is panned

// The rectangle the pan zones lie along: the root in the multi-window modes, else the
// window's client area less the bars shown. False when there is none.
bool GetPanArea(win32::HWND window, win32::RECT* area);
// True when the client position lies in a zone; PanKind takes the zone.
bool PanZoneFromCursor(win32::HWND window, win32::POINT position);
void StartPan(win32::HWND window);
void EndPan();
// WM_TIMER (the wait's own timer comes too and is ignored); 0 for a single step.
void PanWindow(win32::UINT_PTR timerId);
void PanOnce(win32::HWND window, int kind);

// The commands, Alt with the arrow keys and Home (30025 to 30029).
void PanLeftCommand(win32::HWND window);
void PanRightCommand(win32::HWND window);
void PanUpCommand(win32::HWND window);
void PanDownCommand(win32::HWND window);
void PanHomeCommand(win32::HWND window);
