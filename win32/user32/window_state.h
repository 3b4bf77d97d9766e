#pragma once

// The records behind window and class handles, shared by the files of this folder only.

#include "win32/base/handle_table.h"
#include "win32/gdi32/region_set.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32::user {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    int windowCount = 0;
    bool builtIn = false;
};

struct Window {
    HWND handle = nullptr;
    WindowClass* windowClass = nullptr;  // null for foreign windows
    std::string className;  // foreign windows keep only the name
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // null for top-level windows
    HWND owner = nullptr;
    UINT_PTR id = 0;  // child windows
    HMENU menu = nullptr;  // top-level windows
    HINSTANCE instance = nullptr;
    WNDPROC procedure = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    // In the parent's client coordinates (the screen for top-level windows).
    RECT windowRect{};
    RECT clientRect{};
    // Where a minimised or maximised window goes back to.
    RECT normalRect{};
    // Children, from the top of their Z order down.
    std::vector<HWND> children;
    // The client size and origin last reported through WM_SIZE and WM_MOVE.
    bool clientReported = false;
    bool destroying = false;
    bool created = false;  // WM_CREATE succeeded
    bool desktop = false;
    bool foreign = false;
    std::vector<ForeignWindowAnswer> answers;
    COLORREF foreignColor = 0;  // what a foreign window paints itself with
    // A foreign window in the clipboard viewer chain: where it passes the chain's messages on.
    bool clipboardViewer = false;
    HWND nextViewer = nullptr;
    int drawClipboardCount = 0;
    int changeChainCount = 0;
    // GWLP_USERDATA, and the words of a dialog (DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER).
    LONG_PTR userData = 0;
    LONG_PTR dialogResult = 0;
    LONG_PTR dialogProcedure = 0;
    LONG_PTR dialogUser = 0;

    // What the desktop last showed of the window, in screen coordinates: the visible part of
    // its client area and of its frame, where its client area and window were.
    gdi::RegionSet clientVisible;
    gdi::RegionSet frameVisible;
    POINT shownClientOrigin{0, 0};
    RECT shownWindowRect{};
    bool shown = false;
    // The update region in client coordinates, and whether it wants erasing.
    gdi::RegionSet update;
    bool eraseUpdate = false;
};

using WindowTable = HandleTable<Window, HWND>;

WindowTable& Windows();
Window* LookupWindow(HWND hwnd);
// The desktop window, made on first use.
Window* DesktopWindow();
// Top-level windows from the top of the Z order down (foreign ones included).
std::vector<HWND>& TopLevelOrder();
// The Z-order list a window belongs to: its parent's children or the top-level list.
std::vector<HWND>& SiblingList(Window* window);
WindowClass* FindClass(LPCSTR name);

// Screen position of a window's parent's client origin.
POINT ParentClientOrigin(const Window* window);
// The client rectangle for a window rectangle, by the frame rules of the styles.
RECT ClientFromWindowRect(const RECT& windowRect, DWORD style, DWORD exStyle, bool hasMenu, bool minimized);
// Frame widths of a style: the border each side (x, y).
SIZE FrameSize(DWORD style, DWORD exStyle);

// What WM_GETMINMAXINFO starts from: maximised over the screen (a child: its parent's client
// area) with the frame just outside it.
MINMAXINFO DefaultMinMaxInfo(const Window* window);

// Calls the window procedure (a fixed answer for foreign windows); 0 for a window that is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What a foreign viewer does with WM_DRAWCLIPBOARD and WM_CHANGECBCHAIN.
LRESULT ForeignViewerMessage(Window* window, UINT message, WPARAM wParam, LPARAM lParam);

// Drops the window's posted messages and timers (at destruction).
void ForgetWindowMessages(HWND hwnd);
// Fixes the Z order after a change: topmost windows first, owned windows above their owners.
void NormaliseTopLevelOrder();
// Makes another visible top-level active when `leaving` stops being a candidate.
void ActivateNextAfter(HWND leaving);
// Activation with its messages; a null window deactivates the program.
void ActivateWindow(HWND hwnd, WORD how = WA_ACTIVE);
// Creates the wake-up descriptor and hooks the clock, once.
void EnsureQueueReady();

// Whether a message of `hwnd` passes a PeekMessage window filter.
bool MatchesWindowFilter(HWND filter, HWND hwnd);
// Timers: the earliest due one passing the filters becomes a WM_TIMER (and, when removed,
// counts its next period from now); the next due time of any timer passing the window
// filter; whether a timer with that procedure exists; forgetting a window's timers.
bool TakeDueTimer(HWND filter, UINT minimum, UINT maximum, bool remove, MSG* message);
std::int64_t NextTimerDue(HWND filter);
bool TimerHasProcedure(HWND hwnd, UINT_PTR id, TIMERPROC procedure);
void ForgetWindowTimers(HWND hwnd);
bool InMessageRange(UINT message, UINT minimum, UINT maximum);

// Window rectangles are kept where frames, captions and parent origins can be added to them
// without overflow: corners within +-2^28, sizes up to 2^28.
constexpr int CoordinateLimit = 1 << 28;
RECT RectFromPlacement(int x, int y, int width, int height);

bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// Copies as much of the text as fits with its terminator (capacity above 0); answers the
// characters copied.
int CopyText(const std::string& text, LPSTR buffer, std::size_t capacity);

}  // namespace win32::user
