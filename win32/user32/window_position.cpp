/*
 * Moves, sizes, shows, stacks and activates windows. SetWindowPos, MoveWindow and ShowWindow work
 * through PositionWindow, which updates the record and sends the position messages around the
 * change; for the minimised, maximised and normal states ShowWindow first goes through
 * ShowInPlacement. Z-order changes are made in the sibling list and then normalised for top-level
 * windows. One variable holds the active window, and ActivateWindow sets it and sends the
 * messages. A window procedure can destroy its window during a message, so a record is looked up
 * again before it is used after one.
 */
#include "win32/base/errors.h"
#include "win32/user32/desktop_state.h"

#include <algorithm>

namespace win32 {

namespace user {

namespace {

constexpr LONG MinimizedPosition = -32000;

// May still hold the handle of a window that is gone, so GetActiveWindow looks it up before
// answering.
HWND activeWindow = nullptr;

// IfChanged lets WM_WINDOWPOSCHANGED say that the client size or origin stayed the same; Always
// leaves those flags out.
enum class ClientNotice { IfChanged, Always };

bool IsSpecialInsertAfter(HWND after)
{
    return after == HWND_TOP || after == HWND_BOTTOM || after == HWND_TOPMOST || after == HWND_NOTOPMOST;
}

LPARAM HandleParameter(HWND hwnd)
{
    return static_cast<LPARAM>(HandleValue(hwnd));
}

// Counts the topmost windows at the front of the list and relies on the order being normalised:
// for topmost, topmost, normal it answers 2.
std::size_t FirstNonTopmostIndex(const std::vector<HWND>& order)
{
    std::size_t index = 0;
    while (index < order.size()) {
        const Window* window = LookupWindow(order[index]);
        if (window == nullptr || !(window->exStyle & WS_EX_TOPMOST))
            break;
        ++index;
    }
    return index;
}

// The window is taken out before the index is worked out, so the index fits the shortened list.
// Moving A after B in A, B, C leaves B, C; B is at 0, the index is 1 and the result is B, A, C.
void PlaceInZOrder(Window* window, HWND after)
{
    std::vector<HWND>& siblings = SiblingList(window);
    std::erase(siblings, window->handle);
    const bool topLevel = window->parent == nullptr;
    std::size_t index = 0;
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        if (topLevel && after == HWND_TOPMOST)
            window->exStyle |= WS_EX_TOPMOST;
        if (topLevel && after == HWND_NOTOPMOST)
            window->exStyle &= ~WS_EX_TOPMOST;
        // A top-level window that is not topmost goes to the top of its own band, just below the
        // topmost ones. Children and topmost windows go to the very front.
        index = topLevel && !(window->exStyle & WS_EX_TOPMOST) ? FirstNonTopmostIndex(siblings) : 0;
    } else if (after == HWND_BOTTOM) {
        window->exStyle &= ~WS_EX_TOPMOST;  // a topmost window sent to the bottom stops being one
        index = siblings.size();
    } else {
        const auto at = std::find(siblings.begin(), siblings.end(), after);
        // A WM_WINDOWPOSCHANGING handler can put in a handle that is not a sibling; the window
        // then goes to the front, and for a top-level one the normalising below restores the
        // bands.
        index = at == siblings.end() ? 0 : static_cast<std::size_t>(at - siblings.begin()) + 1;
        if (topLevel && at != siblings.end()) {
            // Placed below a window of the other band, the window joins that band.
            const Window* reference = LookupWindow(after);
            // This direction alone needs a style change. A normal window placed below a topmost
            // one keeps its style, and the normalising moves it out of the topmost band.
            if (reference != nullptr && !(reference->exStyle & WS_EX_TOPMOST))
                window->exStyle &= ~WS_EX_TOPMOST;
        }
    }
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(std::min(index, siblings.size())), window->handle);
    if (topLevel)
        NormaliseTopLevelOrder();
}

bool SameSize(const RECT& a, const RECT& b)
{
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

bool SameOrigin(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top;
}

// SetWindowPos with the system's own knowledge: whether the client area must be reported
// even when its size did not change (a change of the minimised or maximised state).
BOOL PositionWindow(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, ClientNotice notice)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr || window->desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Each parent has its own Z order, so the reference must have the same parent. A window placed
    // after itself keeps its place.
    if (!(flags & SWP_NOZORDER) && !IsSpecialInsertAfter(after)) {
        const Window* reference = LookupWindow(after);
        if (after == hwnd)
            flags |= SWP_NOZORDER;
        else if (reference == nullptr || reference->parent != window->parent) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    const bool visible = (window->style & WS_VISIBLE) != 0;
    // Showing wins when both are asked for. The flag that would change nothing is then dropped, so
    // a show or hide flag still set here stands for a real change of visibility.
    if ((flags & SWP_SHOWWINDOW) && (flags & SWP_HIDEWINDOW))
        flags &= ~SWP_HIDEWINDOW;
    if (visible)
        flags &= ~SWP_SHOWWINDOW;
    else
        flags &= ~SWP_HIDEWINDOW;
    if (window->parent != nullptr)
        flags |= SWP_NOACTIVATE;  // children are never activated

    WINDOWPOS position{hwnd, after, x, y, cx, cy, flags};
    // Unused arguments are replaced by the current values, so the rectangle below is built from a
    // complete placement. With SWP_NOSIZE, a window at (10, 20, 110, 70) sent to (50, 60) goes in
    // as 50, 60 with size 100 by 50.
    if (flags & SWP_NOMOVE) {
        position.x = window->windowRect.left;
        position.y = window->windowRect.top;
    }
    if (flags & SWP_NOSIZE) {
        position.cx = window->windowRect.right - window->windowRect.left;
        position.cy = window->windowRect.bottom - window->windowRect.top;
    }

    if (window->foreign) {
        // Another application's window moves without telling us anything.
        window->windowRect = RectFromPlacement(position.x, position.y, position.cx, position.cy);
        window->clientRect = window->windowRect;
        if (!(flags & SWP_NOZORDER))
            PlaceInZOrder(window, after);
        if (flags & SWP_SHOWWINDOW)
            window->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW)
            window->style &= ~WS_VISIBLE;
        DesktopChanged(nullptr);
        return TRUE;
    }

    if (!(flags & SWP_NOSENDCHANGING)) {
        CallWindow(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
        if ((window = LookupWindow(hwnd)) == nullptr)
            return FALSE;
    }
    // The handler can edit the structure through its pointer, so from here on its fields count and
    // not the arguments.
    flags = position.flags;
    const RECT oldWindow = window->windowRect;
    const RECT oldClient = window->clientRect;
    RECT newWindow = oldWindow;
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
        newWindow = RectFromPlacement(position.x, position.y, position.cx, position.cy);
    }
    // Stored before WM_NCCALCSIZE goes out, so a procedure that asks for its window rectangle
    // meanwhile gets the new one.
    window->windowRect = newWindow;
    // The first rectangle goes in as the new window rectangle and comes back as the new client
    // rectangle; the others carry the old window and client. A pure move does not ask and shifts
    // the client area instead.
    if (!SameSize(oldWindow, newWindow) || (flags & SWP_FRAMECHANGED)) {
        NCCALCSIZE_PARAMS calculation{{newWindow, oldWindow, oldClient}, &position};
        CallWindow(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calculation));
        if ((window = LookupWindow(hwnd)) == nullptr)
            return FALSE;
        window->clientRect = calculation.rgrc[0];
    } else {
        // A window moved from left 10 to left 50 gives dx 40, so a client area starting at 14 then
        // starts at 54.
        const LONG dx = newWindow.left - oldWindow.left;
        const LONG dy = newWindow.top - oldWindow.top;
        window->clientRect =
            RECT{oldClient.left + dx, oldClient.top + dy, oldClient.right + dx, oldClient.bottom + dy};
    }
    if (!(flags & SWP_NOZORDER))
        PlaceInZOrder(window, position.hwndInsertAfter);
    if (flags & SWP_SHOWWINDOW)
        window->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW)
        window->style &= ~WS_VISIBLE;
    {
        const UINT classStyle = window->windowClass != nullptr ? window->windowClass->style : 0;
        const bool widthChanged = oldClient.right - oldClient.left !=
                                  window->clientRect.right - window->clientRect.left;
        const bool heightChanged = oldClient.bottom - oldClient.top !=
                                   window->clientRect.bottom - window->clientRect.top;
        // The last value is set when a client width changed under CS_HREDRAW or a height under
        // CS_VREDRAW. Sizes are compared, not edges, so a move alone does not set it.
        const WindowChange change{hwnd, !(flags & SWP_NOCOPYBITS), !(flags & SWP_NOREDRAW),
                                  (widthChanged && (classStyle & CS_HREDRAW)) ||
                                      (heightChanged && (classStyle & CS_VREDRAW))};
        DesktopChanged(&change);
    }

    // WS_VISIBLE is read after the show and hide flags took effect, so a window shown by this call
    // can be activated and one hidden by it cannot.
    const bool activate = !(flags & SWP_NOACTIVATE) && (window->style & WS_VISIBLE) && activeWindow != hwnd;
    if (activate) {
        ActivateWindow(hwnd);
        if ((window = LookupWindow(hwnd)) == nullptr)
            return FALSE;
    }

    // Reported from the record and not from the request, because handlers run by the activation
    // may have moved the window again.
    WINDOWPOS changed = position;
    changed.x = window->windowRect.left;
    changed.y = window->windowRect.top;
    changed.cx = window->windowRect.right - window->windowRect.left;
    changed.cy = window->windowRect.bottom - window->windowRect.top;
    const bool report = !window->clientReported || notice == ClientNotice::Always;
    if (!report && SameSize(oldClient, window->clientRect))
        changed.flags |= SWP_NOCLIENTSIZE;
    if (!report && SameOrigin(oldClient, window->clientRect))
        changed.flags |= SWP_NOCLIENTMOVE;
    // Set before the call, so a SetWindowPos made inside the handler is no longer treated as the
    // first report.
    window->clientReported = true;
    CallWindow(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));

    // The handler above may have destroyed the window, so from here the code works with the handle
    // and not the record.
    if ((flags & SWP_HIDEWINDOW) && activeWindow == hwnd)
        ActivateNextAfter(hwnd);
    return TRUE;
}

enum class Placement { Normal, Minimized, Maximized };

// The minimised bit wins when a style carries both.
Placement PlacementOf(const Window* window)
{
    if (window->style & WS_MINIMIZE)
        return Placement::Minimized;
    if (window->style & WS_MAXIMIZE)
        return Placement::Maximized;
    return Placement::Normal;
}

enum class Activation { Activate, Keep };

// Moves the window into a placement, shows it, and activates it when asked.
void ShowInPlacement(HWND hwnd, Placement target, Activation activation)
{
    // The handle must name a window; ShowWindow checks that before coming here.
    Window* window = LookupWindow(hwnd);
    const Placement current = PlacementOf(window);
    const bool visible = (window->style & WS_VISIBLE) != 0;
    const bool wasActive = activeWindow == hwnd;
    if (current == target && visible) {
        if (activation == Activation::Activate && window->parent == nullptr && !wasActive)
            ActivateWindow(hwnd);
        return;
    }
    if (current == Placement::Minimized && target != Placement::Minimized) {
        if (!CallWindow(hwnd, WM_QUERYOPEN, 0, 0))
            return;  // the window prefers to stay an icon
        if ((window = LookupWindow(hwnd)) == nullptr)
            return;
    }
    if (!visible) {
        CallWindow(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if ((window = LookupWindow(hwnd)) == nullptr)
            return;
    }
    // A normal window's place is where it is now, wherever SetWindowPos last put it.
    if (current == Placement::Normal)
        window->normalRect = window->windowRect;

    // Corner and size, not a rectangle: a maximised size of the window procedure's choosing
    // is clamped on the way in rather than added to its corner here.
    POINT corner{window->normalRect.left, window->normalRect.top};
    SIZE size{window->normalRect.right - window->normalRect.left, window->normalRect.bottom - window->normalRect.top};
    if (target == Placement::Minimized) {
        corner = POINT{MinimizedPosition, MinimizedPosition};
        size = SIZE{GetSystemMetrics(SM_CXMINIMIZED), GetSystemMetrics(SM_CYMINIMIZED)};
    } else if (target == Placement::Maximized) {
        // The style is switched first because DefaultMinMaxInfo takes the frame size from it. The
        // handler can then change the proposed corner and size.
        window->style = (window->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
        MINMAXINFO minMax = DefaultMinMaxInfo(window);
        CallWindow(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&minMax));
        if ((window = LookupWindow(hwnd)) == nullptr)
            return;
        corner = minMax.ptMaxPosition;
        size = SIZE{minMax.ptMaxSize.x, minMax.ptMaxSize.y};
    }
    // Both bits are cleared and at most one is set again, before PositionWindow runs, so its
    // WM_NCCALCSIZE already finds the final style.
    window->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    if (target == Placement::Minimized)
        window->style |= WS_MINIMIZE;
    if (target == Placement::Maximized)
        window->style |= WS_MAXIMIZE;

    // SWP_FRAMECHANGED gets the client area recalculated even if the size happens to stay the
    // same. HWND_TOP below would also raise the window, so Keep turns off both the raising and the
    // activation.
    UINT flags = (current != target ? SWP_FRAMECHANGED : 0) | (visible ? 0 : SWP_SHOWWINDOW);
    if (activation == Activation::Keep)
        flags |= SWP_NOACTIVATE | SWP_NOZORDER;
    PositionWindow(hwnd, HWND_TOP, corner.x, corner.y, size.cx, size.cy, flags,
                   current != target ? ClientNotice::Always : ClientNotice::IfChanged);
}

// Tells whether ActivateNextAfter may choose this window. Null is refused, so a lookup's result
// can be passed straight in.
bool CanBecomeActive(const Window* window, HWND leaving)
{
    return window != nullptr && window->handle != leaving && !window->foreign && !window->destroying &&
           window->parent == nullptr && (window->style & WS_VISIBLE) && !(window->style & WS_MINIMIZE) &&
           !(window->style & WS_DISABLED);
}

}  // namespace

void NormaliseTopLevelOrder()
{
    std::vector<HWND>& order = TopLevelOrder();
    // A stable partition keeps the windows' order within each band.
    std::stable_partition(order.begin(), order.end(), [](HWND hwnd) {
        const Window* window = LookupWindow(hwnd);
        return window != nullptr && (window->exStyle & WS_EX_TOPMOST);
    });
    // Owned windows stay above their owners: one found below its owner moves to just above it.
    // Owners are made before what they own, so this settles within a pass per level of owning.
    for (std::size_t pass = 0; pass <= order.size(); ++pass) {
        bool moved = false;
        for (std::size_t index = 0; index < order.size(); ++index) {
            const Window* window = LookupWindow(order[index]);
            if (window == nullptr || window->owner == nullptr)
                continue;
            const auto owner =
                std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(index), window->owner);
            if (owner == order.begin() + static_cast<std::ptrdiff_t>(index))
                continue;  // the owner is below, as it should be (or gone)
            const HWND hwnd = order[index];
            const auto ownerIndex = owner - order.begin();
            // The owner's index is lower than the window's, so erasing the window does not shift
            // it. With W owned by O, the order O, X, W becomes W, O, X.
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
            order.insert(order.begin() + ownerIndex, hwnd);
            moved = true;
        }
        if (!moved)
            break;
    }
}

// Tells the previous window first, then the program's windows if the program was not active, then
// the new window.
void ActivateWindow(HWND hwnd, WORD how)
{
    const HWND previous = activeWindow;
    if (hwnd == previous)
        return;
    // Set before the messages, so handlers already see the new active window, and a different
    // value further down shows that one of them activated something else.
    activeWindow = hwnd;
    if (Window* old = LookupWindow(previous)) {
        const bool minimized = (old->style & WS_MINIMIZE) != 0;
        CallWindow(previous, WM_NCACTIVATE, FALSE, 0);
        CallWindow(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, minimized ? 1 : 0), HandleParameter(hwnd));
    }
    const bool programWasActive = LookupWindow(previous) != nullptr;
    // A copy, because handlers may create, destroy or reorder windows during the loops.
    const std::vector<HWND> everyone = TopLevelOrder();
    if (hwnd == nullptr) {
        for (HWND other : everyone)
            CallWindow(other, WM_ACTIVATEAPP, FALSE, 0);
        ApplicationDeactivated();
        return;
    }
    if (!programWasActive) {
        ApplicationActivated();
        for (HWND other : everyone)
            CallWindow(other, WM_ACTIVATEAPP, TRUE, 0);
    }
    if (activeWindow != hwnd)
        return;  // a handler activated another window meanwhile
    Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return;
    const bool minimized = (window->style & WS_MINIMIZE) != 0;
    CallWindow(hwnd, WM_NCACTIVATE, TRUE, 0);
    CallWindow(hwnd, WM_ACTIVATE, MAKEWPARAM(how, minimized ? 1 : 0), HandleParameter(previous));
}

// Tries the owner first, then the highest candidate in the Z order, and deactivates the program
// when there is none. SetActiveWindow also raises the window it activates.
void ActivateNextAfter(HWND leaving)
{
    const Window* window = LookupWindow(leaving);
    if (window != nullptr && window->owner != nullptr) {
        const Window* owner = LookupWindow(window->owner);
        if (CanBecomeActive(owner, leaving)) {
            SetActiveWindow(window->owner);
            return;
        }
    }
    for (HWND candidate : std::vector<HWND>(TopLevelOrder())) {
        if (CanBecomeActive(LookupWindow(candidate), leaving)) {
            SetActiveWindow(candidate);
            return;
        }
    }
    ActivateWindow(nullptr);
}

}  // namespace user

using user::LookupWindow;
using user::Window;

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    return user::PositionWindow(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags, user::ClientNotice::IfChanged);
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// The result tells whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->desktop || window->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = (window->style & WS_VISIBLE) ? TRUE : FALSE;
    const bool wasActive = GetActiveWindow() == hWnd;
    using user::Activation;
    using user::Placement;
    switch (nCmdShow) {
    case SW_HIDE:
        if (!wasVisible)
            return FALSE;
        user::CallWindow(hWnd, WM_SHOWWINDOW, FALSE, 0);
        // If this was the active window, PositionWindow passes the activation on after the hiding,
        // despite SWP_NOACTIVATE.
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    case SW_SHOWMINIMIZED:
        user::ShowInPlacement(hWnd, Placement::Minimized, Activation::Activate);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        user::ShowInPlacement(hWnd, Placement::Minimized, Activation::Keep);
        // A minimised window gives up the activation only when it is told to minimise.
        if (nCmdShow != SW_SHOWMINNOACTIVE && wasActive)
            user::ActivateNextAfter(hWnd);
        break;
    case SW_SHOWMAXIMIZED:
        user::ShowInPlacement(hWnd, Placement::Maximized, Activation::Activate);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        user::ShowInPlacement(hWnd, Placement::Normal, Activation::Activate);
        break;
    case SW_SHOWNOACTIVATE:
        user::ShowInPlacement(hWnd, Placement::Normal, Activation::Keep);
        break;
    case SW_SHOW:
    case SW_SHOWNA:
        // The current state is the target, so a hidden minimised or maximised window appears in
        // that state and is not restored.
        user::ShowInPlacement(hWnd, user::PlacementOf(window),
                              nCmdShow == SW_SHOW ? Activation::Activate : Activation::Keep);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return wasVisible;
}

HWND GetActiveWindow()
{
    return LookupWindow(user::activeWindow) != nullptr ? user::activeWindow : nullptr;
}

// Answers the window that was active before; null stands for none as well as for a refused handle.
HWND SetActiveWindow(HWND hWnd)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->foreign || window->desktop || window->parent != nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const HWND previous = GetActiveWindow();
    if (previous != hWnd) {
        // The window is raised first with activation switched off, so the activation messages come
        // from the call below.
        SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        user::ActivateWindow(hWnd);
    }
    return previous;
}

BOOL SetForegroundWindow(HWND hWnd)
{
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->foreign || window->desktop)
        return FALSE;
    while (window->parent != nullptr)
        window = LookupWindow(window->parent);
    SetActiveWindow(window->handle);
    return TRUE;
}

}  // namespace win32
