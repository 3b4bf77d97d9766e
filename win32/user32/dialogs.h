#pragma once

// Dialog boxes: the dialog class "#32770" with DefDlgProc, which hands each message to the
// dialog procedure stored in the window (DWLP_DLGPROC) first; the dialog keyboard of
// IsDialogMessage (Enter: the default push button, Escape: IDCANCEL, Tab and Shift+Tab: the
// next and previous control with WS_TABSTOP); and the controls LISTBOX and BUTTON (push
// buttons), which take the layer's mouse and keys, notify their parent with WM_COMMAND and
// paint their texts. Dialogs are made from code, not from templates: the creator makes the
// "#32770" window, stores its procedure, makes the controls and sends WM_INITDIALOG.

#include "win32/base/types.h"
#include "win32/user32/messages.h"

namespace win32 {

using DLGPROC = INT_PTR (*)(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

constexpr const char* WC_DIALOG = "#32770";

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

// Window words of dialogs, and the one of every window.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
constexpr int GWLP_USERDATA = -21;
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

LRESULT DefDlgProc(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// IsDialogMessage is in messages.h, beside the other calls of the message loop.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
// The next (or previous) control with WS_TABSTOP after `hCtl` among the dialog's visible,
// enabled controls, wrapping around; the first one for a null `hCtl`.
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Whether `hWnd` is a child, or a child of a child, of `hWndParent`.
BOOL IsChild(HWND hWndParent, HWND hWnd);

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_CLICK = 0x00F5;

// List boxes.
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr LRESULT LB_ERR = -1;
constexpr LRESULT LB_ERRSPACE = -2;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;

}  // namespace win32
