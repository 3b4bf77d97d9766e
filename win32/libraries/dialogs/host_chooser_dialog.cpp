/*
 * Runs a dialog that lists hosts and reports the user's choice through a callback.
 * CreateHostChooser builds the window and hands out a word that stands for the dialog;
 * AddChooserHost uses that word to append lines. Button clicks, double clicks and closing all end
 * in Answer, which calls back once and then destroys the window. The dialog record is freed when
 * the window's last message arrives, and a shared set of live records lets late words and messages
 * be recognised before anything is read through them.
 */
#include "win32/libraries/dialogs/host_chooser_dialog.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "win32/user32/dialogs.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

constexpr int SocketAddressSize = 16;
constexpr int DialogWidth = 420;
constexpr int DialogHeight = 260;
constexpr int ButtonWidth = 90;
constexpr int ButtonHeight = 26;
constexpr int Margin = 10;

// Both fields are copies, so the caller's buffers need not outlive AddChooserHost.
struct ChooserHost {
    std::vector<win32::BYTE> address;
    std::vector<win32::BYTE> authenticationName;
};

struct ChooserDialog {
    win32::HWND window = nullptr;
    ChooserResultCallback callback = nullptr;
    std::vector<ChooserHost> hosts;
    // Once set, further clicks and added hosts are ignored, even while the callback is still
    // running.
    bool answered = false;
};

// The live dialogs: a word handed back after its dialog is gone names none of them.
std::set<ChooserDialog*>& LiveDialogs()
{
    static std::set<ChooserDialog*> dialogs;
    return dialogs;
}

ChooserDialog* DialogOf(win32::HWND window)
{
    // The stored word is only compared with the set, not followed, so a window without a record
    // gives null.
    auto* dialog = reinterpret_cast<ChooserDialog*>(win32::GetWindowLongPtr(window, win32::DWLP_USER));
    return LiveDialogs().count(dialog) != 0 ? dialog : nullptr;
}

// Reports one result and closes the dialog. The record may be gone once the callback or
// DestroyWindow has run, so nothing may use the dialog after this call.
void Answer(ChooserDialog* dialog, int result, const ChooserHost* host)
{
    if (dialog->answered)
        return;
    // Set before the callback, so that a callback which causes another answer does not get a
    // second report.
    dialog->answered = true;
    // The host's copy outlives the dialog's records, which destruction frees.
    ChooserHost chosen = host != nullptr ? *host : ChooserHost{};
    // Points into the local copy: the callback must copy the name and address if it wants to keep
    // them.
    const ChooserArray8 name{static_cast<win32::WORD>(chosen.authenticationName.size()),
                             chosen.authenticationName.data()};
    // Read now because the callback may destroy the window and thereby free the record; the check
    // below then finds no window to destroy.
    const win32::HWND window = dialog->window;
    if (dialog->callback != nullptr) {
        if (host != nullptr)
            dialog->callback(result, chosen.address.data(), static_cast<int>(chosen.address.size()), &name);
        else
            dialog->callback(result, nullptr, 0, nullptr);
    }
    if (win32::IsWindow(window))
        win32::DestroyWindow(window);
}

const ChooserHost* SelectedHost(ChooserDialog* dialog)
{
    const win32::LRESULT index = win32::SendDlgItemMessage(dialog->window, HostListControl, win32::LB_GETCURSEL, 0, 0);
    if (index < 0)
        return nullptr;
    // A line's position need not be its host's position, so the index into hosts is stored with
    // the line as item data.
    const win32::LRESULT host = win32::SendDlgItemMessage(dialog->window, HostListControl, win32::LB_GETITEMDATA,
                                                          static_cast<win32::WPARAM>(index), 0);
    if (host < 0 || static_cast<std::size_t>(host) >= dialog->hosts.size())
        return nullptr;
    // The pointer holds only until hosts grows or the record is freed.
    return &dialog->hosts[static_cast<std::size_t>(host)];
}

void Connect(ChooserDialog* dialog)
{
    // Connect without a chosen line does nothing: the user has not chosen yet.
    if (const ChooserHost* host = SelectedHost(dialog); host != nullptr)
        Answer(dialog, ChooserChosen, host);
}

win32::INT_PTR ChooserProcedure(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM)
{
    ChooserDialog* dialog = DialogOf(window);
    if (dialog == nullptr)
        return win32::FALSE;
    switch (message) {
    // The low word of wParam names the control and the high word what happened to it; a list
    // selection change, for example, matches no branch and is merely marked as handled.
    case win32::WM_COMMAND: {
        const int id = win32::LOWORD(wParam);
        const int code = win32::HIWORD(wParam);
        if (id == HostListControl && code == win32::LBN_DBLCLK)
            Connect(dialog);
        else if (id == ConnectButton && code == win32::BN_CLICKED)
            Connect(dialog);
        else if (id == CancelButton && code == win32::BN_CLICKED)
            Answer(dialog, ChooserCancelled, nullptr);
        else if (id == QuitButton && code == win32::BN_CLICKED)
            Answer(dialog, ChooserQuit, nullptr);
        return win32::TRUE;
    }
    // Closing the window has a result of its own, so the callback can tell it from the Cancel
    // button.
    case win32::WM_CLOSE:
        Answer(dialog, ChooserClosed, nullptr);
        return win32::TRUE;
    // This is the last message a window gets. The record leaves the set before it is deleted, so
    // the set never holds a freed pointer.
    case win32::WM_NCDESTROY:
        LiveDialogs().erase(dialog);
        delete dialog;
        return win32::FALSE;
    default:
        return win32::FALSE;
    }
}

// For a child window the menu parameter carries the control's id, which WM_COMMAND and GetDlgItem
// use later.
void MakeControl(win32::HWND dialog, const char* className, const char* text, win32::DWORD style, int x, int y,
                 int width, int height, int id)
{
    win32::CreateWindowEx(0, className, text, win32::WS_CHILD | win32::WS_VISIBLE | win32::WS_TABSTOP | style, x, y,
                          width, height, dialog, reinterpret_cast<win32::HMENU>(static_cast<win32::ULONG_PTR>(id)),
                          nullptr, nullptr);
}

}  // namespace

win32::HWND CreateHostChooser(win32::HWND parent, ChooserResultCallback callback, HostChooserState* state)
{
    const int x = (win32::GetSystemMetrics(win32::SM_CXSCREEN) - DialogWidth) / 2;
    const int y = (win32::GetSystemMetrics(win32::SM_CYSCREEN) - DialogHeight) / 2;
    win32::HWND window =
        win32::CreateWindowEx(win32::WS_EX_DLGMODALFRAME, win32::WC_DIALOG, HostChooserTitle,
                              win32::WS_POPUP | win32::WS_CAPTION | win32::WS_SYSMENU | win32::WS_DLGFRAME, x, y,
                              DialogWidth, DialogHeight, parent, nullptr, nullptr, nullptr);
    if (window == nullptr)
        return nullptr;
    auto* dialog = new ChooserDialog;
    dialog->window = window;
    dialog->callback = callback;
    // The record is entered in the set and stored in the window before the procedure is installed,
    // so the procedure finds it from its first message on.
    LiveDialogs().insert(dialog);
    win32::SetWindowLongPtr(window, win32::DWLP_USER, reinterpret_cast<win32::LONG_PTR>(dialog));
    win32::SetWindowLongPtr(window, win32::DWLP_DLGPROC, reinterpret_cast<win32::LONG_PTR>(ChooserProcedure));

    win32::RECT client{};
    win32::GetClientRect(window, &client);
    // The layout is measured from the bottom up: with a client height of 230 the buttons start at
    // 194 and the list is 174 high. The buttons stand at 10, 110 and 210 from the left.
    const int buttonsTop = client.bottom - Margin - ButtonHeight;
    // Without LBS_NOTIFY the list would send no double-click message to the dialog.
    MakeControl(window, "LISTBOX", "", win32::LBS_NOTIFY | win32::WS_BORDER | win32::WS_VSCROLL, Margin, Margin,
                client.right - 2 * Margin, buttonsTop - 2 * Margin, HostListControl);
    const struct {
        const char* text;
        int id;
        win32::DWORD style;
    } buttons[] = {{"Connect", ConnectButton, win32::BS_DEFPUSHBUTTON},
                   {"Cancel", CancelButton, win32::BS_PUSHBUTTON},
                   {"Quit", QuitButton, win32::BS_PUSHBUTTON}};
    int left = Margin;
    for (const auto& button : buttons) {
        MakeControl(window, "BUTTON", button.text, button.style, left, buttonsTop, ButtonWidth, ButtonHeight,
                    button.id);
        left += ButtonWidth + Margin;
    }
    if (win32::SendMessage(window, win32::WM_INITDIALOG, 0, 0) != 0)
        win32::SetFocus(win32::GetDlgItem(window, HostListControl));
    win32::ShowWindow(window, win32::SW_SHOW);
    // This word is what AddChooserHost expects; a caller without a state cannot add hosts.
    if (state != nullptr)
        state->libraryWord = reinterpret_cast<win32::ULONG_PTR>(dialog);
    return window;
}

int AddChooserHost(const void* address, int addressLength, const ChooserArray8* authenticationName,
                   const char* hostName, const char* status, const char* addressText, win32::ULONG_PTR libraryWord)
{
    auto* dialog = reinterpret_cast<ChooserDialog*>(libraryWord);
    // The word is looked up before it is followed, so one whose dialog is gone answers 0.
    if (LiveDialogs().count(dialog) == 0 || dialog->answered)
        return 0;
    ChooserHost host;
    // A negative length becomes 0 and leaves the address empty; a length of 20 is cut to 16.
    const int kept = std::clamp(addressLength, 0, SocketAddressSize);
    if (address != nullptr && kept > 0) {
        const auto* bytes = static_cast<const win32::BYTE*>(address);
        host.address.assign(bytes, bytes + kept);
    }
    if (authenticationName != nullptr && authenticationName->data != nullptr)
        host.authenticationName.assign(authenticationName->data,
                                       authenticationName->data + authenticationName->length);
    std::string line = hostName != nullptr ? hostName : "";
    line += "   ";
    line += status != nullptr ? status : "";
    line += "   ";
    line += addressText != nullptr ? addressText : "";
    const win32::LRESULT index = win32::SendDlgItemMessage(dialog->window, HostListControl, win32::LB_ADDSTRING, 0,
                                                           reinterpret_cast<win32::LPARAM>(line.c_str()));
    // When the list refuses the line, the host is not recorded either, so the two stay in step.
    if (index < 0)
        return 0;
    // The size before the append is the index the new host is about to get: 0 for the first one.
    win32::SendDlgItemMessage(dialog->window, HostListControl, win32::LB_SETITEMDATA,
                              static_cast<win32::WPARAM>(index), static_cast<win32::LPARAM>(dialog->hosts.size()));
    dialog->hosts.push_back(std::move(host));
    return 1;
}
