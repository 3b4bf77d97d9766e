/*
 * Creates and destroys windows and answers questions about them by handle. Records are found
 * through one handle table, and their Z order is kept in each parent's child list or in the one
 * top-level list. CreateWindowEx enters a new record in both places before it sends the creation
 * messages; DestroyWindow sends its messages through the tree and frees the records from the
 * leaves up. Messages go through CallWindow, which can run code that destroys the window, so a
 * record pointer must be looked up again after it.
 */
#include "win32/base/errors.h"
#include "win32/user32/desktop_state.h"
#include "win32/user32/menus.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace win32 {

namespace user {

namespace {

// Deep enough for the server's own re-entrant chains, shallow enough that a window procedure
// that sends to itself without end fails instead of overflowing the stack.
constexpr int MaximumSendDepth = 200;
int sendDepth = 0;

// Where CW_USEDEFAULT puts the next overlapped window: a cascade from the top-left corner.
int cascadeIndex = 0;

std::vector<HWND> topLevelOrder;

// The sibling list is found through the record, so the window leaves it first. The handle is freed
// before the record is deleted, so a lookup cannot return the deleted record. The caller's pointer
// is dead afterwards.
void FreeWindowRecord(Window* window)
{
    std::vector<HWND>& siblings = SiblingList(window);
    std::erase(siblings, window->handle);
    if (window->windowClass != nullptr)
        --window->windowClass->windowCount;
    ForgetWindowMenus(window->handle);
    ForgetWindowMessages(window->handle);
    ForgetWindowDesktop(window->handle);
    Windows().Free(window->handle);
    delete window;
}

// Sends WM_DESTROY to a window before its children. Each one is marked first, so a DestroyWindow
// call from its handler returns at once. The child list is copied because handlers may change it.
void SendDestroyDownwards(HWND hwnd)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return;
    window->destroying = true;
    CallWindow(hwnd, WM_DESTROY, 0, 0);
    window = LookupWindow(hwnd);
    if (window == nullptr)
        return;
    const std::vector<HWND> children = window->children;
    for (HWND child : children)
        SendDestroyDownwards(child);
}

// Sends WM_NCDESTROY to the children before the window itself and frees each record after its
// message. A parent's record therefore still exists when its children are taken out of its list.
void SendNcDestroyUpwards(HWND hwnd)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return;
    const std::vector<HWND> children = window->children;
    for (HWND child : children)
        SendNcDestroyUpwards(child);
    CallWindow(hwnd, WM_NCDESTROY, 0, 0);
    window = LookupWindow(hwnd);
    if (window != nullptr)
        FreeWindowRecord(window);
}

// Climbs from a child to the window without a parent; CreateWindowEx uses it because an owner has
// to be a top-level window.
HWND TopLevelOf(HWND hwnd)
{
    Window* window = LookupWindow(hwnd);
    while (window != nullptr && window->parent != nullptr)
        window = LookupWindow(window->parent);
    return window != nullptr ? window->handle : nullptr;
}

}  // namespace

MINMAXINFO DefaultMinMaxInfo(const Window* window)
{
    const SIZE frame = FrameSize(window->style, window->exStyle);
    int areaWidth = GetSystemMetrics(SM_CXSCREEN);
    int areaHeight = GetSystemMetrics(SM_CYSCREEN);
    if (window->parent != nullptr) {
        if (const Window* parent = LookupWindow(window->parent)) {
            areaWidth = parent->clientRect.right - parent->clientRect.left;
            areaHeight = parent->clientRect.bottom - parent->clientRect.top;
        }
    }
    MINMAXINFO info{};
    // On a 1024 by 768 screen with a frame of 4, this gives a size of 1032 by 776 at (-4, -4),
    // which leaves the client side of the frame filling the screen.
    info.ptMaxSize = POINT{areaWidth + 2 * frame.cx, areaHeight + 2 * frame.cy};
    info.ptMaxPosition = POINT{-frame.cx, -frame.cy};
    info.ptMinTrackSize = POINT{0, 0};
    // CreateWindowEx limits the first size of a window to this value, unless the window's
    // WM_GETMINMAXINFO handler changes it.
    info.ptMaxTrackSize = info.ptMaxSize;
    return info;
}

WindowTable& Windows()
{
    // Never destroyed: windows still open when the program ends stay reachable through it
    // instead of turning into leaks at exit.
    static WindowTable* table = new WindowTable(HandleSpace::Window);
    return *table;
}

Window* LookupWindow(HWND hwnd)
{
    return Windows().Lookup(hwnd);
}

Window* DesktopWindow()
{
    static HWND desktop = nullptr;
    if (Window* existing = LookupWindow(desktop))
        return existing;
    auto made = std::make_unique<Window>();
    made->className = "#32769";
    made->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    made->procedure = DefWindowProc;
    made->desktop = true;
    made->created = true;
    made->windowRect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    made->clientRect = made->windowRect;
    // Ownership stays with the smart pointer until the release below, so a failed allocation frees
    // the record.
    desktop = Windows().Allocate(made.get());
    if (desktop == nullptr)
        return nullptr;
    made->handle = desktop;
    return made.release();
}

std::vector<HWND>& TopLevelOrder()
{
    return topLevelOrder;
}

std::vector<HWND>& SiblingList(Window* window)
{
    if (window->parent != nullptr) {
        // A parent handle that no longer names a window falls through to the top-level list.
        if (Window* parent = LookupWindow(window->parent))
            return parent->children;
    }
    return topLevelOrder;
}

// Adds up the client origins of all ancestors, each relative to the next one up. With the parent's
// client area at (4, 24) and the grandparent's at (100, 50), the answer is (104, 74). A top-level
// window gets (0, 0).
POINT ParentClientOrigin(const Window* window)
{
    POINT origin{0, 0};
    const Window* parent = window->parent != nullptr ? LookupWindow(window->parent) : nullptr;
    while (parent != nullptr) {
        origin.x += parent->clientRect.left;
        origin.y += parent->clientRect.top;
        parent = parent->parent != nullptr ? LookupWindow(parent->parent) : nullptr;
    }
    return origin;
}

LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return 0;
    if (window->foreign) {
        if (window->clipboardViewer && (message == WM_DRAWCLIPBOARD || message == WM_CHANGECBCHAIN))
            return ForeignViewerMessage(window, message, wParam, lParam);
        // The first matching answer wins, so the order of the list matters when one entry accepts
        // any wParam.
        for (const ForeignWindowAnswer& answer : window->answers) {
            if (answer.message == message && (answer.anyWParam || answer.wParam == wParam))
                return answer.result;
        }
        return 0;
    }
    // At the depth limit the procedure is not run and the sender gets 0, the same as for a window
    // that is gone.
    if (window->procedure == nullptr || sendDepth >= MaximumSendDepth)
        return 0;
    ++sendDepth;
    const LRESULT result = window->procedure(hwnd, message, wParam, lParam);
    --sendDepth;
    return result;
}

}  // namespace user

using user::CallWindow;
using user::LookupWindow;
using user::Window;

HWND CreateWindowEx(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                    int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    user::WindowClass* windowClass = user::FindClass(lpClassName);
    if (windowClass == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const Window* desktop = user::DesktopWindow();
    // Naming the desktop as the parent means the same as naming none.
    const bool parentIsDesktop = hWndParent == nullptr || (desktop != nullptr && hWndParent == desktop->handle);
    Window* parentWindow = parentIsDesktop ? nullptr : LookupWindow(hWndParent);
    if (!parentIsDesktop && (parentWindow == nullptr || parentWindow->foreign || parentWindow->destroying)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Without WS_CHILD, the given window becomes the owner and not the parent.
    const bool child = (dwStyle & WS_CHILD) != 0 && !parentIsDesktop;
    if ((dwStyle & WS_CHILD) && parentIsDesktop) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }

    auto made = std::make_unique<Window>();
    made->windowClass = windowClass;
    // The visible, minimised and maximised bits are held back; ShowWindow at the end applies them
    // once WM_CREATE has succeeded.
    made->style = dwStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    // Topmost is given back below to top-level windows, since it has no meaning among children
    // here.
    made->exStyle = dwExStyle & ~WS_EX_TOPMOST;
    made->instance = hInstance;
    made->procedure = windowClass->procedure;
    if (child) {
        made->parent = hWndParent;
        // For a child, the menu argument carries its id.
        made->id = reinterpret_cast<UINT_PTR>(hMenu);
    } else {
        made->owner = parentWindow != nullptr ? user::TopLevelOf(hWndParent) : nullptr;
        made->menu = hMenu;
        if (dwExStyle & WS_EX_TOPMOST)
            made->exStyle |= WS_EX_TOPMOST;
    }

    // Only overlapped top-level windows get a default place and size; for the others the
    // default is 0, as on Windows.
    const bool overlapped = !child && !(dwStyle & WS_POPUP);
    if (X == CW_USEDEFAULT) {
        if (overlapped) {
            // The offset starts again after ten windows: the counter runs 0 to 9 for offsets 0 to
            // 234, and at 11 it gives 26 * 1 = 26.
            const int step = 26 * (user::cascadeIndex++ % 10);
            X = step;
            Y = step;
        } else {
            X = 0;
            Y = 0;
        }
    }
    // A default Y beside an explicit X does not take part in the cascade.
    if (Y == CW_USEDEFAULT)
        Y = 0;
    if (nWidth == CW_USEDEFAULT) {
        if (overlapped) {
            // A default width sets the height as well, whatever height was passed: on a 1024 by
            // 768 screen the result is 768 by 576.
            nWidth = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
            nHeight = GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
        } else {
            nWidth = 0;
            nHeight = 0;
        }
    }
    if (nHeight == CW_USEDEFAULT)
        nHeight = 0;

    HWND hwnd = user::Windows().Allocate(made.get());
    if (hwnd == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // From here the record is released through FreeWindowRecord, which also undoes the class count
    // and the list entry made below.
    Window* window = made.release();
    window->handle = hwnd;
    ++windowClass->windowCount;
    std::vector<HWND>& siblings = user::SiblingList(window);
    // A new window starts at the front of its list; for a top-level one the normalising then moves
    // it below the topmost windows if it is not topmost.
    siblings.insert(siblings.begin(), hwnd);
    if (!child)
        user::NormaliseTopLevelOrder();

    MINMAXINFO minMax = user::DefaultMinMaxInfo(window);
    CallWindow(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&minMax));
    if ((window = LookupWindow(hwnd)) == nullptr)
        return nullptr;
    // A handler may put in a negative maximum; raising it to 0 keeps the upper bound from falling
    // under the lower one, as std::clamp requires. A width of 2000 with a maximum of 1032 becomes
    // 1032.
    nWidth = std::clamp(nWidth, 0, std::max<int>(0, minMax.ptMaxTrackSize.x));
    nHeight = std::clamp(nHeight, 0, std::max<int>(0, minMax.ptMaxTrackSize.y));
    window->windowRect = user::RectFromPlacement(X, Y, nWidth, nHeight);
    window->normalRect = window->windowRect;
    // Until WM_NCCALCSIZE is answered, the client area is the whole window.
    window->clientRect = window->windowRect;

    // CREATESTRUCT takes height before width and y before x. The style is the caller's own, with
    // the bits that the record holds back.
    CREATESTRUCT create{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    const LRESULT allowed = CallWindow(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
    if ((window = LookupWindow(hwnd)) == nullptr)
        return nullptr;
    // A refused WM_NCCREATE is followed by WM_NCDESTROY alone, without WM_DESTROY, as the window
    // was not yet created.
    if (!allowed) {
        window->destroying = true;
        CallWindow(hwnd, WM_NCDESTROY, 0, 0);
        if ((window = LookupWindow(hwnd)) != nullptr)
            user::FreeWindowRecord(window);
        return nullptr;
    }

    RECT client = window->windowRect;
    // With FALSE the message carries a single rectangle, which goes in as the window rectangle and
    // comes back as the client rectangle.
    CallWindow(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    if ((window = LookupWindow(hwnd)) == nullptr)
        return nullptr;
    window->clientRect = client;

    // Unlike a refused WM_NCCREATE, this goes through the full destruction with both of its
    // messages.
    if (CallWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The WM_CREATE handler may have destroyed the window, or its destruction may be under way
    // further up the stack.
    if ((window = LookupWindow(hwnd)) == nullptr || window->destroying)
        return nullptr;
    window->created = true;

    if (dwStyle & WS_VISIBLE) {
        // Minimised wins when the caller asks for both states.
        const int show = (dwStyle & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                         : (dwStyle & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                   : SW_SHOW;
        ShowWindow(hwnd, show);
    }
    // Showing the window sends messages too, so the handle is checked once more before it is
    // handed out.
    return LookupWindow(hwnd) != nullptr ? hwnd : nullptr;
}

// Destroys the owned windows, hides the window, passes the activation on, and then sends the
// destruction messages through its tree. The steps before the messages still work on a complete
// window with its children.
BOOL DestroyWindow(HWND hWnd)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->desktop || window->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->destroying)
        return TRUE;  // already on its way; the first call finishes it
    // Set before anything is sent, so a nested call for the same window from a handler stops
    // above.
    window->destroying = true;

    // Owned windows go first, each completely.
    if (window->parent == nullptr) {
        // The list is copied because each destroyed window takes itself out of the original.
        const std::vector<HWND> order = user::TopLevelOrder();
        for (HWND other : order) {
            const Window* candidate = LookupWindow(other);
            if (candidate != nullptr && candidate->owner == hWnd && !candidate->destroying)
                DestroyWindow(other);
        }
    }
    if ((window = LookupWindow(hWnd)) == nullptr)
        return TRUE;
    if (window->style & WS_VISIBLE) {
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Hiding an active window has already passed the activation on; this catches one still active
    // here, such as a window that was activated without being shown.
    if (GetActiveWindow() == hWnd)
        user::ActivateNextAfter(hWnd);
    // All WM_DESTROY messages go out before the first WM_NCDESTROY, so no record in the tree is
    // freed by this walk while a handler may still want its children.
    user::SendDestroyDownwards(hWnd);
    user::SendNcDestroyUpwards(hWnd);
    return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr || lpRect == nullptr) {
        SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stored rectangle is relative to the parent's client area, so the parent's origin makes
    // it a screen rectangle.
    const POINT origin = user::ParentClientOrigin(window);
    *lpRect = window->windowRect;
    lpRect->left += origin.x;
    lpRect->right += origin.x;
    lpRect->top += origin.y;
    lpRect->bottom += origin.y;
    return TRUE;
}

// The result starts at (0, 0) and carries the size: a stored (104, 74, 504, 374) gives (0, 0, 400,
// 300).
BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr || lpRect == nullptr) {
        SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = RECT{0, 0, window->clientRect.right - window->clientRect.left,
                   window->clientRect.bottom - window->clientRect.top};
    return TRUE;
}

namespace {

// Adds the window's own client corner to its parent's origin. ClientToScreen adds the result to a
// point and ScreenToClient subtracts it: with an origin of (104, 74), client point (10, 10) is
// screen point (114, 84).
bool ClientOriginOnScreen(HWND hWnd, POINT* origin)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const POINT parentOrigin = user::ParentClientOrigin(window);
    *origin = POINT{parentOrigin.x + window->clientRect.left, parentOrigin.y + window->clientRect.top};
    return true;
}

}  // namespace

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    POINT origin;
    if (lpPoint == nullptr || !ClientOriginOnScreen(hWnd, &origin))
        return FALSE;
    lpPoint->x += origin.x;
    lpPoint->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    POINT origin;
    if (lpPoint == nullptr || !ClientOriginOnScreen(hWnd, &origin))
        return FALSE;
    lpPoint->x -= origin.x;
    lpPoint->y -= origin.y;
    return TRUE;
}

HWND GetDesktopWindow()
{
    const Window* desktop = user::DesktopWindow();
    return desktop != nullptr ? desktop->handle : nullptr;
}

// An owner is answered for WS_POPUP windows alone; an owned overlapped window gets null.
HWND GetParent(HWND hWnd)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->parent != nullptr)
        return window->parent;
    return (window->style & WS_POPUP) ? window->owner : nullptr;
}

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (uCmd == GW_OWNER)
        return window->owner;
    if (uCmd == GW_CHILD)
        return window->children.empty() ? nullptr : window->children.front();
    // DesktopWindow does not enter the desktop in this list, so for the desktop first and last
    // give the ends of the top-level order, while next and previous give null.
    const std::vector<HWND>& siblings = window->desktop ? user::TopLevelOrder() : user::SiblingList(window);
    const auto at = std::find(siblings.begin(), siblings.end(), hWnd);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST:
        return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT:
        // The list runs from the top down, so the next window is the one below.
        return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV:
        return at == siblings.end() || at == siblings.begin() ? nullptr : *(at - 1);
    default:
        SetLastError(ERROR_INVALID_GW_COMMAND);
        return nullptr;
    }
}

BOOL IsWindow(HWND hWnd)
{
    return LookupWindow(hWnd) != nullptr ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr)
        return FALSE;
    // Follows parents and not owners, so a hidden owner does not make the windows it owns count as
    // hidden.
    for (; window != nullptr; window = window->parent != nullptr ? LookupWindow(window->parent) : nullptr) {
        if (!(window->style & WS_VISIBLE))
            return FALSE;
    }
    return TRUE;
}

BOOL IsIconic(HWND hWnd)
{
    const Window* window = LookupWindow(hWnd);
    return window != nullptr && (window->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd)
{
    const Window* window = LookupWindow(hWnd);
    return window != nullptr && (window->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

LONG GetWindowLong(HWND hWnd, int nIndex)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWL_STYLE:
        return static_cast<LONG>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(window->exStyle);
    case GWL_ID:
        return static_cast<LONG>(window->id);
    default:
        // The 0 returned with this error can also be a real value, so a caller has to look at the
        // last error to tell them apart.
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG SetWindowLong(HWND hWnd, int nIndex, LONG dwNewLong)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const DWORD value = static_cast<DWORD>(dwNewLong);
    LONG previous = 0;
    switch (nIndex) {
    case GWL_STYLE:
        // As on Windows, the frame is not recomputed until SetWindowPos with SWP_FRAMECHANGED.
        previous = static_cast<LONG>(window->style);
        // Just the stored bits change here; no message goes out.
        window->style = value;
        break;
    case GWL_EXSTYLE:
        // Topmost is a place in the Z order, changed only through SetWindowPos.
        previous = static_cast<LONG>(window->exStyle);
        window->exStyle = (value & ~WS_EX_TOPMOST) | (window->exStyle & WS_EX_TOPMOST);
        break;
    case GWL_ID:
        previous = static_cast<LONG>(window->id);
        window->id = static_cast<UINT_PTR>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

BOOL SetWindowText(HWND hWnd, LPCSTR lpString)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->foreign) {
        window->text = lpString != nullptr ? lpString : "";
        return TRUE;
    }
    // The window procedure decides what is stored, so the result is its answer to WM_SETTEXT. A
    // foreign window has no procedure to ask and is handled above.
    return CallWindow(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Also keeps the promise CopyText needs, a capacity above 0.
    if (lpString == nullptr || nMaxCount <= 0)
        return 0;
    if (window->foreign || window->desktop) {
        return user::CopyText(window->text, lpString, static_cast<std::size_t>(nMaxCount));
    }
    // Terminated beforehand, so the caller reads an empty string if the procedure does not fill
    // the buffer.
    lpString[0] = '\0';
    return static_cast<int>(
        CallWindow(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLength(HWND hWnd)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->foreign || window->desktop)
        return static_cast<int>(window->text.size());
    // The length comes from the window procedure, which may keep its text somewhere other than the
    // record.
    return static_cast<int>(CallWindow(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (lpEnumFunc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A snapshot: the callback may create or destroy windows.
    const std::vector<HWND> order = user::TopLevelOrder();
    for (HWND hwnd : order) {
        // Windows destroyed since the copy are skipped, and those created since are not visited. A
        // callback that answers FALSE ends the walk and makes the whole call answer FALSE.
        if (LookupWindow(hwnd) != nullptr && !lpEnumFunc(hwnd, lParam))
            return FALSE;
    }
    return TRUE;
}

}  // namespace win32
