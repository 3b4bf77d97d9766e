/*
 * Gives the default response to window messages. DefWindowProc finds the window's record and
 * switches on the message: some cases answer from the record, while others send a further message
 * to the same window, so Alt+F4 travels through WM_SYSCOMMAND and WM_CLOSE before DestroyWindow is
 * reached. Two file-level variables carry state between calls. One remembers an Alt press until
 * its release, and the other holds a drag that PlanUserDrag must store before the matching SC_MOVE
 * or SC_SIZE command arrives.
 */
#include "win32/user32/desktop_state.h"
#include "win32/user32/input.h"
#include "win32/user32/menus.h"
#include "win32/user32/painting.h"
#include "win32/user32/user_drag.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace win32 {

namespace {

using user::LookupWindow;
using user::Window;

// The point (-5, 10) packs to 0x000AFFFB, and a receiver gets -5 back by reading the low word as
// signed.
LPARAM PackClientPoint(LONG x, LONG y)
{
    // WM_MOVE carries each coordinate as a signed 16-bit value.
    return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(x)),
                      static_cast<WORD>(static_cast<std::int16_t>(y)));
}

void ReportMoveAndSize(HWND hwnd, const WINDOWPOS* position)
{
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr || position == nullptr)
        return;
    // Copied before anything is sent, because a WM_SIZE handler may move or destroy the window;
    // the record is not read again after the first send.
    const RECT client = window->clientRect;
    const bool minimized = (window->style & WS_MINIMIZE) != 0;
    const bool maximized = (window->style & WS_MAXIMIZE) != 0;
    if (!(position->flags & SWP_NOCLIENTSIZE)) {
        // Minimized wins if both style bits are set, and its size is reported as 0 by 0 whatever
        // the client rectangle holds.
        const WPARAM kind = minimized ? SIZE_MINIMIZED : maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        const LONG width = minimized ? 0 : client.right - client.left;
        const LONG height = minimized ? 0 : client.bottom - client.top;
        SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    }
    if (!(position->flags & SWP_NOCLIENTMOVE))
        SendMessage(hwnd, WM_MOVE, 0, PackClientPoint(client.left, client.top));
}

// Alt went down and nothing else since: its release opens the menu.
bool altAlone = false;

// A single slot for the next drag; a null hwnd means that none is planned.
struct PlannedDrag {
    HWND hwnd = nullptr;
    WPARAM command = 0;
    RECT target{};
};
PlannedDrag plannedDrag;

// The drag the press started, to where the hand lets go: the window is activated as a press on
// its frame does, then placed with the usual notifications.
void CarryOutDrag(HWND hwnd, WPARAM command)
{
    // A command for another window or of the other kind leaves the plan in place.
    if (plannedDrag.hwnd != hwnd || plannedDrag.command != command)
        return;
    // The plan is taken and cleared first, since activating and placing the window send messages
    // that could lead back here. It is thus used once, even when the checks below reject the
    // window.
    const RECT target = plannedDrag.target;
    plannedDrag = PlannedDrag{};
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr || (window->style & (WS_MINIMIZE | WS_MAXIMIZE)))
        return;
    if (window->parent == nullptr && GetActiveWindow() != hwnd)
        SetActiveWindow(hwnd);
    const UINT keep = command == SC_MOVE ? SWP_NOSIZE : SWP_NOMOVE;
    SetWindowPos(hwnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | keep);
}

LRESULT SystemCommand(HWND hwnd, WPARAM command, LPARAM lParam)
{
    // The low four bits are the system's own (how the command was chosen).
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        SendMessage(hwnd, WM_CLOSE, 0, 0);
        break;
    case SC_MINIMIZE:
        ShowWindow(hwnd, SW_MINIMIZE);
        break;
    case SC_MAXIMIZE:
        ShowWindow(hwnd, SW_MAXIMIZE);
        break;
    case SC_RESTORE:
        ShowWindow(hwnd, SW_RESTORE);
        break;
    case SC_MOVE:
    case SC_SIZE:
        // The masked command is passed so that it can equal the stored one: 0xF012 becomes 0xF010,
        // which is SC_MOVE.
        CarryOutDrag(hwnd, command & 0xFFF0);
        break;
    case SC_KEYMENU:
    case SC_MOUSEMENU:
        user::TrackWindowMenu(hwnd, command, lParam);
        break;
    default:
        break;  // the other commands do nothing on this desktop
    }
    return 0;
}

}  // namespace

void PlanUserDrag(HWND hwnd, WPARAM command, const RECT& target)
{
    // A later plan replaces an earlier one that was not carried out.
    plannedDrag = PlannedDrag{hwnd, command & 0xFFF0, target};
}

LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr)
        return 0;
    switch (Msg) {
    case WM_NCCREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        if (create != nullptr && create->lpszName != nullptr)
            window->text = create->lpszName;
        // A zero result here would make window creation fail.
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        const bool hasMenu = window->menu != nullptr;
        const bool minimized = (window->style & WS_MINIMIZE) != 0;
        // With wParam set, rgrc[0] holds the proposed window rectangle; otherwise lParam points to
        // that rectangle directly. Either way it is overwritten in place with the client
        // rectangle.
        if (wParam) {
            auto* calculation = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
            if (calculation != nullptr)
                calculation->rgrc[0] = user::ClientFromWindowRect(calculation->rgrc[0], window->style, window->exStyle,
                                                                  hasMenu, minimized);
        } else if (auto* rect = reinterpret_cast<RECT*>(lParam)) {
            *rect = user::ClientFromWindowRect(*rect, window->style, window->exStyle, hasMenu, minimized);
        }
        return 0;
    }
    case WM_SETTEXT:
        window->text = lParam != 0 ? reinterpret_cast<LPCSTR>(lParam) : "";
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPSTR>(lParam);
        // wParam is the buffer's size in characters, so zero leaves no room even for the
        // terminator.
        if (buffer == nullptr || wParam == 0)
            return 0;
        return user::CopyText(window->text, buffer, wParam);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(window->text.size());
    case WM_SETICON: {
        HICON icon = reinterpret_cast<HICON>(lParam);
        // The previous icon is handed back and not destroyed here, so the caller decides what
        // becomes of it.
        if (wParam == ICON_BIG)
            return reinterpret_cast<LRESULT>(std::exchange(window->bigIcon, icon));
        if (wParam == ICON_SMALL)
            return reinterpret_cast<LRESULT>(std::exchange(window->smallIcon, icon));
        return 0;
    }
    case WM_GETICON:
        if (wParam == ICON_BIG)
            return reinterpret_cast<LRESULT>(window->bigIcon);
        if (wParam == ICON_SMALL || wParam == ICON_SMALL2)
            return reinterpret_cast<LRESULT>(window->smallIcon);
        return 0;
    case WM_SYSCOMMAND:
        return SystemCommand(hWnd, wParam, lParam);
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_WINDOWPOSCHANGED:
        // WM_SIZE and WM_MOVE are derived here, so a window procedure that keeps
        // WM_WINDOWPOSCHANGED to itself does not get them from this path.
        ReportMoveAndSize(hWnd, reinterpret_cast<const WINDOWPOS*>(lParam));
        return 0;
    case WM_QUERYOPEN:
    case WM_NCACTIVATE:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The pair validates the update region; without it WM_PAINT would keep being generated.
        if (BeginPaint(hWnd, &paint) != nullptr)
            EndPaint(hWnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND: {
        COLORREF color = 0;
        // Zero tells the sender that the background is still unerased.
        if (window->windowClass == nullptr || !user::ClassBackgroundColor(window->windowClass->background, &color))
            return 0;
        user::FillDC(reinterpret_cast<HDC>(wParam), color);
        return 1;
    }
    case WM_ACTIVATE:
        // A nonzero high word means the window is minimized, and then it is not given the focus.
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0)
            SetFocus(hWnd);
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_SETCURSOR:
        // The low word of lParam is the hit-test code. In the client area a class without a cursor
        // leaves the current one alone, while elsewhere the arrow is set.
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) == HTCLIENT && window->windowClass != nullptr &&
            window->windowClass->cursor != nullptr) {
            SetCursor(window->windowClass->cursor);
            return TRUE;
        }
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) != HTCLIENT)
            SetCursor(user::ArrowCursor());
        return FALSE;
    case WM_CANCELMODE:
        if (GetCapture() == hWnd)
            ReleaseCapture();
        return 0;
    case WM_SYSKEYDOWN: {
        // Alt+F4 closes, Alt+Space opens the system menu, F10 the menu; the context bit says Alt
        // was down. Alt pressed and released alone opens the menu too.
        const bool alt = (static_cast<DWORD_PTR>(lParam) & (1u << 29)) != 0;
        // Bit 30 says the key was already down. A first Alt press sets the flag, auto-repeat only
        // preserves it, and any other system key clears it, so Alt, F4, Alt-repeat does not count
        // as Alt alone.
        altAlone = wParam == VK_MENU && (altAlone || !(static_cast<DWORD_PTR>(lParam) & (1u << 30)));
        if (wParam == VK_F4 && alt)
            SendMessage(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == VK_SPACE && alt)
            SendMessage(hWnd, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        else if (wParam == VK_F10)
            SendMessage(hWnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    }
    case WM_SYSKEYUP:
        // The flag is cleared before sending, so messages handled while the menu is open start
        // without it.
        if (wParam == VK_MENU && std::exchange(altAlone, false))
            SendMessage(hWnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        // Reached with the flag possibly still set when another key was released, which also ends
        // the Alt-alone sequence.
        altAlone = false;
        return 0;
    case WM_KEYDOWN:
        altAlone = false;
        return 0;
    default:
        return 0;
    }
}

}  // namespace win32
