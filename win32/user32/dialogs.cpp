/*
 * Gives a dialog's stored procedure the first look at each message, supplies default handling for
 * what it declines, and turns Enter, Escape and Tab into commands and focus moves. IsDialogMessage
 * works from the message loop and finds its targets through GetNextDlgTabItem and DefaultButton;
 * the latter asks the dialog with DM_GETDEFID, so a dialog procedure can answer before DefDlgProc
 * searches the buttons. Searches among the controls go over a copy of the children list in
 * creation order. A dialog procedure passes results back through the window's DWLP_MSGRESULT word,
 * not through its own return value.
 */
#include "win32/user32/dialogs.h"

#include "win32/base/errors.h"
#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/window_state.h"

namespace win32 {

namespace {

// Only the control's own style bits count, not those of its ancestors; a handle whose window is
// gone is no tab stop.
bool IsTabStop(HWND hwnd)
{
    const user::Window* window = user::LookupWindow(hwnd);
    return window != nullptr && (window->style & WS_TABSTOP) && (window->style & WS_VISIBLE) &&
           !(window->style & WS_DISABLED);
}

// The controls of the dialog in creation order (the children list holds them top first).
std::vector<HWND> Controls(HWND hDlg)
{
    const user::Window* dialog = user::LookupWindow(hDlg);
    if (dialog == nullptr)
        return {};
    // A copy of the handles, not of the records, so callers look each one up again before reading
    // it.
    return std::vector<HWND>(dialog->children.rbegin(), dialog->children.rend());
}

// Null when the dialog has no control with the id found, including the IDOK fallback.
HWND DefaultButton(HWND hDlg)
{
    const LRESULT answer = SendMessage(hDlg, DM_GETDEFID, 0, 0);
    // The high word tells whether the low word is an id: MAKELONG(7, DC_HASDEFID) gives 7, while
    // an answer of 0 has no such mark and falls back to IDOK.
    const int id = HIWORD(static_cast<DWORD>(answer)) == DC_HASDEFID ? LOWORD(static_cast<DWORD>(answer)) : IDOK;
    return GetDlgItem(hDlg, id);
}

// Sent, not posted: the dialog may be destroyed by the time this returns. `control` may be null,
// as for Escape in a dialog without a Cancel button.
void Command(HWND hDlg, int id, HWND control)
{
    SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

}  // namespace

LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex)
{
    const user::Window* window = user::LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // User data and the three dialog words live in fields of the window record; other indexes fall
    // through to GetWindowLong.
    switch (nIndex) {
    case GWLP_USERDATA:
        return window->userData;
    case DWLP_MSGRESULT:
        return window->dialogResult;
    case DWLP_DLGPROC:
        return window->dialogProcedure;
    case DWLP_USER:
        return window->dialogUser;
    default:
        return GetWindowLong(hWnd, nIndex);
    }
}

LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    user::Window* window = user::LookupWindow(hWnd);
    if (window == nullptr || window->desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Points at the chosen field, so that the exchange of old and new value below is written once
    // for the four words.
    LONG_PTR* word = nullptr;
    switch (nIndex) {
    case GWLP_USERDATA:
        word = &window->userData;
        break;
    case DWLP_MSGRESULT:
        word = &window->dialogResult;
        break;
    case DWLP_DLGPROC:
        word = &window->dialogProcedure;
        break;
    case DWLP_USER:
        word = &window->dialogUser;
        break;
    default:
        return SetWindowLong(hWnd, nIndex, static_cast<LONG>(dwNewLong));
    }
    // A previous value of 0 looks like a failure, and success does not clear the last error, so a
    // caller that must tell them apart has to clear it first.
    const LONG_PTR previous = *word;
    *word = dwNewLong;
    return previous;
}

// A nonzero return of the dialog procedure means that it handled the message; zero leads on to the
// defaults below.
LRESULT DefDlgProc(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const user::Window* window = user::LookupWindow(hDlg);
    if (window == nullptr)
        return 0;
    if (const auto procedure = reinterpret_cast<DLGPROC>(window->dialogProcedure); procedure != nullptr) {
        if (procedure(hDlg, Msg, wParam, lParam) != 0) {
            // Looked up again, because the procedure may have destroyed the dialog. Apart from
            // WM_INITDIALOG, the answer is what the procedure stored under DWLP_MSGRESULT before
            // it returned.
            const user::Window* still = user::LookupWindow(hDlg);
            return Msg == WM_INITDIALOG || still == nullptr ? TRUE : still->dialogResult;
        }
    }
    switch (Msg) {
    case WM_INITDIALOG:
        return TRUE;
    case DM_GETDEFID:
        // The first default push button in creation order wins. The low four style bits hold the
        // button type, so the comparison masks out the other flags.
        for (HWND control : Controls(hDlg)) {
            const user::Window* child = user::LookupWindow(control);
            if (child != nullptr && child->windowClass != nullptr &&
                user::EqualsIgnoringCase(child->windowClass->name, "BUTTON") &&
                (child->style & 0x0F) == BS_DEFPUSHBUTTON)
                return MAKELONG(static_cast<WORD>(child->id), DC_HASDEFID);
        }
        return 0;
    case WM_NEXTDLGCTL: {
        // With a nonzero lParam, wParam is the handle of the control to focus; otherwise wParam
        // only gives the direction, nonzero meaning the previous tab stop.
        HWND next = lParam != 0 ? reinterpret_cast<HWND>(wParam)
                                : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (next != nullptr)
            SetFocus(next);
        return 0;
    }
    case WM_CLOSE:
        // A dialog closes through its Cancel command, as Escape would.
        Command(hDlg, IDCANCEL, GetDlgItem(hDlg, IDCANCEL));
        return 0;
    default:
        return DefWindowProc(hDlg, Msg, wParam, lParam);
    }
}

// TRUE means that the message is used up and the caller must not dispatch it again, for ordinary
// messages are translated and dispatched in here.
BOOL IsDialogMessage(HWND hDlg, LPMSG lpMsg)
{
    if (lpMsg == nullptr || user::LookupWindow(hDlg) == nullptr ||
        (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)))
        return FALSE;
    if (lpMsg->message == WM_KEYDOWN) {
        switch (lpMsg->wParam) {
        case VK_RETURN:
            // Enter is used up even when there is no visible default button to press.
            if (HWND button = DefaultButton(hDlg); button != nullptr && IsWindowVisible(button))
                Command(hDlg, GetDlgCtrlID(button), button);
            return TRUE;
        case VK_ESCAPE:
            Command(hDlg, IDCANCEL, GetDlgItem(hDlg, IDCANCEL));
            return TRUE;
        case VK_TAB: {
            const BOOL previous = (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? TRUE : FALSE;
            if (HWND next = GetNextDlgTabItem(hDlg, GetFocus(), previous); next != nullptr)
                SetFocus(next);
            return TRUE;
        }
        default:
            break;
        }
    }
    // The characters of Enter, Tab and Escape are swallowed, since their key presses were already
    // dealt with as dialog keys.
    if (lpMsg->message == WM_CHAR && (lpMsg->wParam == '\r' || lpMsg->wParam == '\t' || lpMsg->wParam == 0x1B))
        return TRUE;
    TranslateMessage(lpMsg);
    DispatchMessage(lpMsg);
    return TRUE;
}

// When several controls share an id, the one created first is found. The last error tells a bad
// dialog handle from a missing control.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    for (HWND control : Controls(hDlg)) {
        const user::Window* child = user::LookupWindow(control);
        if (child != nullptr && static_cast<int>(child->id) == nIDDlgItem)
            return control;
    }
    if (user::LookupWindow(hDlg) == nullptr)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    else
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd)
{
    const user::Window* window = user::LookupWindow(hWnd);
    if (window == nullptr || window->parent == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(window->id);
}

LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control != nullptr ? SendMessage(control, Msg, wParam, lParam) : 0;
}

// For controls A, B, C and `hCtl` B, start is 2 and the order tried is C, A, B; for C, start is 3
// and wraps to A. `hCtl` itself comes last, so a lone tab stop returns itself.
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    std::vector<HWND> controls = Controls(hDlg);
    // Searching backwards is searching forwards through the reversed list, so a null `hCtl` then
    // starts from the last control.
    if (bPrevious)
        controls.assign(controls.rbegin(), controls.rend());
    std::size_t start = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i] == hCtl)
            start = i + 1;
    }
    for (std::size_t step = 0; step < controls.size(); ++step) {
        HWND candidate = controls[(start + step) % controls.size()];
        if (IsTabStop(candidate))
            return candidate;
    }
    return nullptr;
}

// Climbs the parent links. A window is not its own child, and a null `hWndParent` never matches
// because the climb ends at a window without a parent.
BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    for (const user::Window* window = user::LookupWindow(hWnd); window != nullptr && window->parent != nullptr;
         window = user::LookupWindow(window->parent)) {
        if (window->parent == hWndParent)
            return TRUE;
    }
    return FALSE;
}

}  // namespace win32
