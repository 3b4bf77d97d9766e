// Dialogs made from code: the dialog class with its procedure, the dialog keyboard of
// IsDialogMessage, and the LISTBOX and BUTTON controls with their notifications.
#include "win32/user32/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

constexpr int ListId = 100;
constexpr int OtherButton = 7;

// Every WM_COMMAND the dialog gets, in order. The low word is the control's id, the high word its
// notification code.
std::vector<WPARAM> commands;

// TRUE tells the dialog class that the message is dealt with; FALSE leaves it to the class's
// default handling, on which the tests of the keyboard and of closing rely.
INT_PTR RecordingProcedure(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND) {
        commands.push_back(wParam);
        return TRUE;
    }
    return FALSE;
}

// Builds a new dialog with a list box and three buttons for each test. The creation order list,
// OK, Other, Cancel matters: it is the Tab order that the keyboard test expects.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        commands.clear();
        dialog = CreateWindowEx(0, WC_DIALOG, "Test", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        // A window made directly from the dialog class has no procedure of its own yet, so it is
        // stored in the window's DWLP_DLGPROC slot, as creating a dialog from a template would do.
        SetWindowLongPtr(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(RecordingProcedure));
        list = Control("LISTBOX", "", LBS_NOTIFY, 10, 10, 200, 100, ListId);
        ok = Control("BUTTON", "OK", BS_DEFPUSHBUTTON, 10, 120, 60, 24, IDOK);
        other = Control("BUTTON", "Other", BS_PUSHBUTTON, 80, 120, 60, 24, OtherButton);
        cancel = Control("BUTTON", "Cancel", BS_PUSHBUTTON, 150, 120, 60, 24, IDCANCEL);
    }
    void TearDown() override
    {
        DestroyWindow(dialog);
        // Empties the queue so that messages left by one test are not retrieved in the next.
        MSG message{};
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }
    // For a child window the menu argument of CreateWindowEx holds the control id, hence the cast.
    // WS_TABSTOP is given to every control, so all four take part in the Tab order.
    HWND Control(const char* className, const char* text, DWORD style, int x, int y, int width, int height, int id)
    {
        return CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, width, height,
                              dialog, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    }
    // Passes a key press straight to IsDialogMessage, without the queue. The result is TRUE when
    // the dialog has used the message, and a message loop must then not dispatch it again.
    BOOL Key(HWND to, WPARAM key)
    {
        MSG message{};
        message.hwnd = to;
        message.message = WM_KEYDOWN;
        message.wParam = key;
        return IsDialogMessage(dialog, &message);
    }
    static WPARAM Command(int id, WORD code) { return MAKEWPARAM(static_cast<WORD>(id), code); }

    HWND dialog = nullptr, list = nullptr, ok = nullptr, other = nullptr, cancel = nullptr;
};

TEST_F(Dialogs, ItemsAreFoundByTheirIds)
{
    EXPECT_EQ(GetDlgItem(dialog, ListId), list);
    EXPECT_EQ(GetDlgItem(dialog, IDCANCEL), cancel);
    EXPECT_EQ(GetDlgItem(dialog, 55), nullptr);
    EXPECT_EQ(GetDlgCtrlID(other), OtherButton);
    EXPECT_TRUE(IsChild(dialog, list));
    EXPECT_FALSE(IsChild(list, dialog));
    EXPECT_EQ(SendDlgItemMessage(dialog, ListId, LB_GETCOUNT, 0, 0), 0);
    // The low word is the id of the default button, here the one made with BS_DEFPUSHBUTTON; the
    // high word says that there is one.
    EXPECT_EQ(SendMessage(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
}

TEST_F(Dialogs, TheKeyboardOfTheDialog)
{
    // Enter: the default button; Escape: Cancel; from the dialog or any of its controls.
    EXPECT_TRUE(Key(list, VK_RETURN));
    EXPECT_TRUE(Key(dialog, VK_ESCAPE));
    EXPECT_EQ(commands, (std::vector<WPARAM>{Command(IDOK, BN_CLICKED), Command(IDCANCEL, BN_CLICKED)}));
    // Tab goes round the controls with WS_TABSTOP in creation order, Shift+Tab back.
    SetFocus(list);
    EXPECT_TRUE(Key(list, VK_TAB));
    EXPECT_EQ(GetFocus(), ok);
    // Three more presses go from OK to Other, to Cancel and round to the list: four in all for
    // four controls.
    EXPECT_TRUE(Key(ok, VK_TAB));
    EXPECT_TRUE(Key(other, VK_TAB));
    EXPECT_TRUE(Key(cancel, VK_TAB));
    EXPECT_EQ(GetFocus(), list);
    // Going back from the first control gives the last.
    EXPECT_EQ(GetNextDlgTabItem(dialog, list, TRUE), cancel);

    // Messages of other windows are left to the caller.
    HWND outside =
        CreateWindowEx(0, "BUTTON", "x", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG message{};
    message.hwnd = outside;
    message.message = WM_KEYDOWN;
    message.wParam = VK_RETURN;
    EXPECT_FALSE(IsDialogMessage(dialog, &message));
    // The dialog handle itself names no window here, and the call returns FALSE.
    EXPECT_FALSE(IsDialogMessage(reinterpret_cast<HWND>(0x7777), &message));
    DestroyWindow(outside);
}

TEST_F(Dialogs, ListBoxKeepsTextsDataAndSelection)
{
    EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first")), 0);
    EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second")), 1);
    EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("third")), 2);
    // The value belongs to the item "second", not to the index: after the deletion below it is
    // found at index 0.
    EXPECT_EQ(SendMessage(list, LB_SETITEMDATA, 1, 42), 0);
    EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 1, 0), 42);
    EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 5, 0), LB_ERR);
    // Adding items selects none, and LB_ERR says so.
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 2, 0), 5);
    char text[16] = {};
    // The length returned leaves out the terminating null, so the buffer needs one byte more than
    // the 5 reported.
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_EQ(std::string(text), "third");
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), LB_ERR);
    // Deleting before the selection moves it along; deleting it clears it.
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 0, 0), 42);
    // Deletes "third", the selected item, so one item is left and none is selected.
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 1, 0), 1);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 9, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_RESETCONTENT, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(commands.empty());  // changes made by messages notify nobody
}

TEST_F(Dialogs, ClicksNotifyTheDialog)
{
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
    const LRESULT height = SendMessage(list, LB_GETITEMHEIGHT, 0, 0);
    // The row is worked out from the list's own item height: a point 2 pixels below the end of row
    // 0 lies in row 1, whatever the font.
    const LPARAM onSecond = MAKELPARAM(3, static_cast<WORD>(height + 2));
    SendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, onSecond);
    SendMessage(list, WM_LBUTTONUP, 0, onSecond);
    // A press on the line already chosen sends no LBN_SELCHANGE; the double click that follows
    // still sends LBN_DBLCLK.
    SendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, onSecond);  // the same line: no change
    SendMessage(list, WM_LBUTTONDBLCLK, MK_LBUTTON, onSecond);
    // Below the last line nothing is chosen.
    SendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, static_cast<WORD>(height * 4)));
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
    // A button clicks when released over it; released outside, it does not.
    SendMessage(other, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessage(other, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    SendMessage(other, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // x = 500 is far outside the button's width of 60, so the press is abandoned.
    SendMessage(other, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
    // BM_CLICK stands for a whole press and release, and notifies like one.
    SendMessage(cancel, BM_CLICK, 0, 0);
    EXPECT_EQ(commands, (std::vector<WPARAM>{Command(ListId, LBN_SELCHANGE), Command(ListId, LBN_DBLCLK),
                                             Command(OtherButton, BN_CLICKED), Command(IDCANCEL, BN_CLICKED)}));
}

// The close request is turned into the Cancel command. The recording procedure takes that command
// without destroying anything, so the window must still exist.
TEST_F(Dialogs, ClosingTheDialogIsItsCancel)
{
    SendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(commands, (std::vector<WPARAM>{Command(IDCANCEL, BN_CLICKED)}));
    EXPECT_TRUE(IsWindow(dialog));
}

}  // namespace
