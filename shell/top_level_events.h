#pragma once

// The multi-window modes' Windows-side events: a user's moves, sizes, restacks, activations,
// minimising and closing of a top-level's Windows window become X operations of the server's
// own client, made with the record's syncFromWindowsCount raised so that they do not come
// back; notifications while its busyCount is raised are the server's own and are ignored.

#include <cstdint>

#include "win32/base/types.h"

// WM_MOVE and WM_SIZE (restored) in Local WM mode: X follows once the message is done.
void OnTopLevelMoved(win32::HWND hwnd);
// SyncFromHwndMessage: the window rectangle (right and bottom inclusive) becomes the X place.
void ntfbMoveWindow(win32::HWND hwnd, int x, int y, int width, int height);
void MinimizeWindow(win32::HWND hwnd);
void RestoreTopLevel(win32::HWND hwnd);
// RestackMessage: the X order of the top-levels becomes the Windows Z order.
void SetStack();
// The Windows Z order follows the X order (Remote WM mode).
void RestackAllTopLevels();
// AlsoMapMessage and AlsoMinimizeMessage: the dialog boxes owned by the X window come back
// or go with it.
void MapOwnedWindows(std::uint32_t id);
void UnmapOwnedWindows(std::uint32_t id);
void ntfbSetFocus(win32::HWND hwnd);
// PostedFocusMessage.
void OnPostedSetFocus(std::uint32_t id);
// WM_CLOSE of a top-level (Local WM mode): WM_DELETE_WINDOW to a client that takes it, else
// the client goes.
void CloseTopLevel(win32::HWND hwnd);
void ForgetDestroyedHwnd(win32::HWND hwnd);
// From the top-level shown in the Windows window on (from the first when null), every
// top-level's Windows window is validated.
void ValidateRestackedWindows(win32::HWND hwnd);
void BeforeRestackStub();
// The icon WM_HINTS made for the window's X top-level, or null.
win32::HICON TopLevelIcon(win32::HWND hwnd);
// WM_MOUSEACTIVATE of a Remote WM top-level.
win32::LRESULT OnMouseActivate(win32::HWND hwnd);
