// The dialog commands of the control channel: a dialog's controls and list items, and clicks
// on them as a user's mouse makes them (posted, so the program takes them in its own message
// loop); and holding finished host look-ups back.
#include <cstdio>
#include <string>
#include <vector>

#include "win32/desktop/control_internal.h"
#include "win32/user32/dialogs.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "win32/winsock/winsock.h"

namespace win32::desktop {

namespace {

std::string ClassOf(HWND hwnd)
{
    char name[256] = {};
    GetClassName(hwnd, name, sizeof name);
    return name;
}

std::string TextOf(HWND hwnd)
{
    char text[1024] = {};
    GetWindowText(hwnd, text, sizeof text);
    return text;
}

bool IsListBox(HWND hwnd)
{
    const std::string name = ClassOf(hwnd);
    return name == "LISTBOX" || name == "ListBox" || name == "listbox";
}

std::vector<std::string> ListControls(HWND dialog)
{
    std::vector<std::string> lines;
    std::vector<HWND> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        controls.insert(controls.begin(), child);
    for (HWND control : controls) {
        char line[96];
        std::snprintf(line, sizeof line, "control %d %s %s ", GetDlgCtrlID(control), ClassOf(control).c_str(),
                      IsWindowVisible(control) ? "visible" : "hidden");
        lines.push_back(line + QuoteText(TextOf(control)));
        if (!IsListBox(control))
            continue;
        const LRESULT count = SendMessage(control, LB_GETCOUNT, 0, 0);
        const LRESULT selection = SendMessage(control, LB_GETCURSEL, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = SendMessage(control, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
            std::vector<char> buffer(text.size() + 1);
            SendMessage(control, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
            std::snprintf(line, sizeof line, "item %d %d ", GetDlgCtrlID(control), static_cast<int>(i));
            lines.push_back(line + QuoteText(buffer.data()) + (i == selection ? " selected" : ""));
        }
    }
    return lines;
}

// Down and up at a point of the control, as the mouse gives them.
void Click(HWND control, int x, int y, bool twice)
{
    const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
    PostMessage(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessage(control, WM_LBUTTONUP, 0, at);
    if (twice) {
        PostMessage(control, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessage(control, WM_LBUTTONUP, 0, at);
    }
}

std::string Dialog(const std::vector<std::string>& words)
{
    HWND dialog = nullptr;
    if (words.size() < 2 || !ParseWindow(words[1], &dialog))
        return Error("no such window");
    if (words.size() == 2)
        return Ok(ListControls(dialog));
    const std::string& action = words[2];
    int id = 0;
    if (words.size() < 4 || std::sscanf(words[3].c_str(), "%d", &id) != 1)
        return Error("usage: dialog <window> [select|double <id> <index> | press <id>]");
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return Error("no control " + words[3]);
    if (action == "press" && words.size() == 4) {
        Click(control, 2, 2, false);
        return Ok();
    }
    int index = -1;
    if ((action == "select" || action == "double") && words.size() == 5 &&
        std::sscanf(words[4].c_str(), "%d", &index) == 1) {
        if (!IsListBox(control))
            return Error("not a list box");
        const LRESULT count = SendMessage(control, LB_GETCOUNT, 0, 0);
        if (index < 0 || index >= count)
            return Error("no item " + words[4]);
        const LRESULT height = SendMessage(control, LB_GETITEMHEIGHT, 0, 0);
        Click(control, 2, static_cast<int>(index * height + height / 2), action == "double");
        return Ok();
    }
    return Error("usage: dialog <window> [select|double <id> <index> | press <id>]");
}

std::string Lookups(const std::vector<std::string>& words)
{
    if (words.size() == 2 && (words[1] == "hold" || words[1] == "release")) {
        winsock::HoldLookups(words[1] == "hold");
        return Ok();
    }
    return Error("usage: lookups hold|release");
}

}  // namespace

bool ExecuteDialogCommand(const std::vector<std::string>& words, std::string* answer)
{
    if (words.empty())
        return false;
    if (words[0] == "dialog") {
        *answer = Dialog(words);
        return true;
    }
    if (words[0] == "lookups") {
        *answer = Lookups(words);
        return true;
    }
    return false;
}

}  // namespace win32::desktop
