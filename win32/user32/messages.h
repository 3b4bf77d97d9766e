#pragma once

// Window messages, the message queue, timers and the default window procedure.
//
// One thread: SendMessage calls the window procedure directly and re-entrantly; PostMessage
// queues. Retrieval order is posted messages in order, then input (keys and the mouse),
// WM_QUIT once nothing posted is left, WM_PAINT while a window has something to paint, then
// WM_TIMER of due timers (made when retrieved, one pending per timer, earliest first).

#include "win32/base/types.h"
#include "win32/user32/windows.h"

namespace win32 {

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_QUERYOPEN = 0x0013;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_WININICHANGE = 0x001A;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_FONTCHANGE = 0x001D;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_PAINTICON = 0x0026;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYLAST = 0x0108;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSELAST = 0x0209;
constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
constexpr UINT WM_CHANGECBCHAIN = 0x030D;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SYSCOMMAND codes; the low four bits of wParam are the system's own.
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_NEXTWINDOW = 0xF040;
constexpr WPARAM SC_PREVWINDOW = 0xF050;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_VSCROLL = 0xF070;
constexpr WPARAM SC_HSCROLL = 0xF080;
constexpr WPARAM SC_MOUSEMENU = 0xF090;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_ARRANGE = 0xF110;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_TASKLIST = 0xF130;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_HOTKEY = 0xF150;

// WM_SIZE kinds, WM_ACTIVATE states, WM_SHOWWINDOW reasons, icon kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
constexpr WPARAM ICON_SMALL2 = 2;
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_NOACTIVATE = 3;

// PeekMessage options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

using TIMERPROC = void (*)(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

// Posting and sending. A null window posts a thread message; HWND_BROADCAST reaches every
// top-level window.
BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Retrieval. A window filter takes that window's messages and its children's; (HWND)-1
// takes thread messages only. A range of 0, 0 takes every message.
BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// FALSE for WM_QUIT, -1 for an invalid window filter.
BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Returns once something is retrievable, or a wait source, the clock or WakeMessageWait woke it.
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessage(const MSG* lpMsg);
// The posting time of the message last retrieved with PM_REMOVE (or GetMessage).
LONG GetMessageTime();
// The keyboard of a dialog (dialogs.h) for a message of the dialog or of one of its
// controls: TRUE when the message was taken (the dialog's keys are handled, other messages
// are dispatched here); FALSE for messages of other windows, which the caller dispatches.
BOOL IsDialogMessage(HWND hDlg, LPMSG lpMsg);
// A key-down message that an entry of the table matches (its virtual key, with exactly its
// Alt, Control and Shift state) is sent to the window as WM_COMMAND, the entry's command in the
// low word and 1 in the high word; answers 1 then, else 0 (accelerators.h).
int TranslateAccelerator(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);
// A Win32s call; the queue needs no size.
BOOL SetMessageQueue(int cMessagesMax);

// Timers on the platform clock. With a window, the id given is returned and the same pair
// replaces the old timer; periods below USER_TIMER_MINIMUM count as that.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// One id from 0xC000 up per name, case-insensitive; 0 for a null or empty name.
UINT RegisterWindowMessage(LPCSTR lpString);

// Ends a WaitMessage in progress (or the next one). Safe in signal handlers.
void WakeMessageWait();

// Descriptors the wait polls beside its own (the control channel, later the sockets). The
// ready function runs on the server's thread, inside WaitMessage or PeekMessage; it may add
// or remove sources. The idle function, when given, runs before the wait blocks.
using WaitReadyFunction = void (*)(int descriptor, short readyEvents, void* data);
using WaitIdleFunction = void (*)(void* data);
bool AddWaitSource(int descriptor, short events, WaitReadyFunction ready, WaitIdleFunction idle, void* data);
// A source whose descriptor may already be ready (a socket just armed): the next look at the
// queue (PeekMessage, GetMessage, HasPostedMessages, IsMessagePosted, or a PostMessage)
// first polls it, together with every other fresh source, and WaitMessage's own poll covers
// it, so that what it posts is there as if it had been posted when the source was added.
bool AddFreshWaitSource(int descriptor, short events, WaitReadyFunction ready, void* data);
bool RemoveWaitSource(int descriptor);
// True while the descriptor is a source that no look at the queue has polled yet.
bool IsFreshWaitSource(int descriptor);
// Polls the fresh sources now (nothing when there are none, or inside a ready function).
void LookAtFreshWaitSources();

// True while a posted message (WM_QUIT included) or injected input waits in the queue.
bool HasPostedMessages();

// True while a posted message with exactly these fields waits in the queue (Winsock posts a
// socket's notice only once until it is retrieved).
bool IsMessagePosted(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

}  // namespace win32
