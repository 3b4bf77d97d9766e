#pragma once

// Focus, capture, the keyboard state, the pointer and cursors, with Win32's names, structures
// and values.

#include "win32/base/types.h"

namespace win32 {

// Messages of this part of the desktop (the others are in messages.h).
constexpr UINT WM_CAPTURECHANGED = 0x0215;

// Mouse key flags of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Hit-test codes (WM_SETCURSOR, WM_MOUSEACTIVATE).
constexpr int HTERROR = -2;
constexpr int HTTRANSPARENT = -1;
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;
constexpr int HTSYSMENU = 3;
constexpr int HTMENU = 5;

// Virtual keys.
constexpr BYTE VK_LBUTTON = 0x01;
constexpr BYTE VK_RBUTTON = 0x02;
constexpr BYTE VK_CANCEL = 0x03;
constexpr BYTE VK_MBUTTON = 0x04;
constexpr BYTE VK_BACK = 0x08;
constexpr BYTE VK_TAB = 0x09;
constexpr BYTE VK_RETURN = 0x0D;
constexpr BYTE VK_SHIFT = 0x10;
constexpr BYTE VK_CONTROL = 0x11;
constexpr BYTE VK_MENU = 0x12;
constexpr BYTE VK_PAUSE = 0x13;
constexpr BYTE VK_CAPITAL = 0x14;
constexpr BYTE VK_ESCAPE = 0x1B;
constexpr BYTE VK_SPACE = 0x20;
constexpr BYTE VK_PRIOR = 0x21;
constexpr BYTE VK_NEXT = 0x22;
constexpr BYTE VK_END = 0x23;
constexpr BYTE VK_HOME = 0x24;
constexpr BYTE VK_LEFT = 0x25;
constexpr BYTE VK_UP = 0x26;
constexpr BYTE VK_RIGHT = 0x27;
constexpr BYTE VK_DOWN = 0x28;
constexpr BYTE VK_SNAPSHOT = 0x2C;
constexpr BYTE VK_INSERT = 0x2D;
constexpr BYTE VK_DELETE = 0x2E;
constexpr BYTE VK_LWIN = 0x5B;
constexpr BYTE VK_RWIN = 0x5C;
constexpr BYTE VK_APPS = 0x5D;
constexpr BYTE VK_NUMPAD0 = 0x60;
constexpr BYTE VK_MULTIPLY = 0x6A;
constexpr BYTE VK_ADD = 0x6B;
constexpr BYTE VK_SUBTRACT = 0x6D;
constexpr BYTE VK_DECIMAL = 0x6E;
constexpr BYTE VK_DIVIDE = 0x6F;
constexpr BYTE VK_F1 = 0x70;
constexpr BYTE VK_F4 = 0x73;
constexpr BYTE VK_F10 = 0x79;
constexpr BYTE VK_F11 = 0x7A;
constexpr BYTE VK_F12 = 0x7B;
constexpr BYTE VK_NUMLOCK = 0x90;
constexpr BYTE VK_SCROLL = 0x91;
constexpr BYTE VK_LSHIFT = 0xA0;
constexpr BYTE VK_RSHIFT = 0xA1;
constexpr BYTE VK_LCONTROL = 0xA2;
constexpr BYTE VK_RCONTROL = 0xA3;
constexpr BYTE VK_LMENU = 0xA4;
constexpr BYTE VK_RMENU = 0xA5;
constexpr BYTE VK_OEM_1 = 0xBA;
constexpr BYTE VK_OEM_PLUS = 0xBB;
constexpr BYTE VK_OEM_COMMA = 0xBC;
constexpr BYTE VK_OEM_MINUS = 0xBD;
constexpr BYTE VK_OEM_PERIOD = 0xBE;
constexpr BYTE VK_OEM_2 = 0xBF;
constexpr BYTE VK_OEM_3 = 0xC0;
constexpr BYTE VK_OEM_4 = 0xDB;
constexpr BYTE VK_OEM_5 = 0xDC;
constexpr BYTE VK_OEM_6 = 0xDD;
constexpr BYTE VK_OEM_7 = 0xDE;

// keybd_event flags.
constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;

// Focus: WM_KILLFOCUS to the window losing it, then WM_SETFOCUS to the one getting it. A
// window of an inactive top-level activates that top-level first; a foreign or unknown one
// fails (NULL, nothing changed).
HWND SetFocus(HWND hWnd);
HWND GetFocus();

// Capture: the window that gets every mouse message, in its client coordinates. The window
// losing it gets WM_CAPTURECHANGED (lParam: the new one or 0).
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The keyboard state as of the last input message retrieved: bit 7 down, bit 0 toggled at
// each down transition; VK_SHIFT, VK_CONTROL and VK_MENU stand for either side.
BOOL GetKeyboardState(BYTE* lpKeyState);
BOOL SetKeyboardState(const BYTE* lpKeyState);
SHORT GetKeyState(int nVirtKey);
// Queues a key as if typed, with the scan code given (0 included).
void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo);

// The pointer, in desktop coordinates. SetCursorPos clamps to the desktop and makes a
// WM_MOUSEMOVE only when the position changes.
BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);

// ---- Cursors and icons -----------------------------------------------------------------

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

inline LPCSTR MAKEINTRESOURCE(WORD id)
{
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);

// The predefined arrow for IDC_ARROW, whatever the module: programs hand in their own module
// and expect the system's arrow. Other names give NULL.
HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName);
// Monochrome planes of nWidth x nHeight, rows WORD-aligned, most significant bit leftmost:
// screen = (screen AND and) XOR xor.
HCURSOR CreateCursor(HINSTANCE hInst, int xHotSpot, int yHotSpot, int nWidth, int nHeight, const void* pvANDPlane,
                     const void* pvXORPlane);
// Copies the bitmaps (the caller keeps its own). Without a colour bitmap the mask is twice as
// tall: the AND plane above the XOR plane.
HICON CreateIconIndirect(const ICONINFO* piconinfo);
// New copies of the bitmaps, which the caller deletes.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
BOOL DestroyCursor(HCURSOR hCursor);
BOOL DestroyIcon(HICON hIcon);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
// The cursor shown at the pointer; answers the previous one.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
// The display count: the cursor shows while it is 0 or more. Answers the new count.
int ShowCursor(BOOL bShow);

}  // namespace win32
