// The control channel's view of what the program offers its user: the menus and their
// choice, the scroll bars and their parts, the processes it started and its help calls.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "win32/desktop/control_internal.h"
#include "win32/kernel32/process.h"
#include "win32/user32/help.h"
#include "win32/user32/input.h"
#include "win32/user32/menus.h"
#include "win32/user32/messages.h"
#include "win32/user32/scrollbars.h"
#include "win32/user32/windows.h"

namespace win32::desktop {

namespace {

std::string HexText(std::uint64_t value)
{
    // "0x", at most 16 hex digits and the terminator make 19 characters, so the text always fits.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, and "010" is octal and
// gives 8. After a failure *value may already have been written, so callers test the result before
// they use it.
bool ParseInteger(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise make a
    // good number fail.
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 0);
    // The whole text must be consumed: "12x" stops at the x and is refused.
    return errno == 0 && end != nullptr && *end == '\0';
}

// Packs x into the low word and y into the high word, as mouse messages carry them. Going through
// int16_t keeps negative coordinates in two's complement: (-1, 5) becomes 0x0005FFFF.
LPARAM PointParameter(POINT point)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(point.x)),
                      static_cast<WORD>(static_cast<std::int16_t>(point.y)));
}

// The bar and the system menu, each as the window gets it to open: after WM_INITMENU.
struct OpenedMenu {
    HMENU menu;
    // Decides which message a choice becomes, and whether the menu can stand as its own popup.
    bool system;
    const char* name;
};

// The bar comes first, so an id present in both menus is picked from the bar. A menu the window
// lacks is left out; with neither, the list is empty, a listing has no lines and a pick finds no
// item. FALSE asks for the window's own system menu instead of resetting it.
std::vector<OpenedMenu> WindowMenus(HWND hwnd)
{
    std::vector<OpenedMenu> menus;
    if (const HMENU bar = GetMenu(hwnd); bar != nullptr)
        menus.push_back({bar, false, "bar"});
    if (const HMENU system = GetSystemMenu(hwnd, FALSE); system != nullptr)
        menus.push_back({system, true, "system"});
    return menus;
}

std::string ListMenus(HWND hwnd)
{
    std::vector<std::string> lines;
    for (const OpenedMenu& opened : WindowMenus(hwnd)) {
        // Sent, not posted: the window procedure has finished any greying or renaming it does on
        // opening before the entries are read below.
        SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(opened.menu), 0);
        // The handler may have destroyed the window, and its menus with it.
        if (!IsWindow(hwnd))
            return Error("the window went away");
        std::vector<user::MenuListing> entries;
        user::ListMenu(opened.menu, opened.name, &entries);
        for (const user::MenuListing& entry : entries) {
            const char* kind = entry.separator ? "separator" : entry.popup ? "popup" : "item";
            // Separators and popups show "-" for the id, since neither can be given to pick.
            lines.push_back("path=" + entry.path + " kind=" + kind +
                            " id=" + (entry.separator || entry.popup ? std::string("-") : std::to_string(entry.id)) +
                            " text=" + QuoteText(entry.text) + " greyed=" + (entry.greyed ? "1" : "0"));
        }
    }
    return Ok(lines);
}

// A choice as the user makes it: the menu opens (WM_INITMENU, WM_INITMENUPOPUP), and the item,
// unless greyed, is posted as WM_SYSCOMMAND (from the system menu, with the cursor's position
// or 0 from the keyboard) or WM_COMMAND (from the bar).
std::string PickMenuItem(HWND hwnd, const std::vector<std::string>& words, bool* wait)
{
    long long id = 0;
    const bool keyed = words.size() == 5 && words[4] == "key";
    // The id must fit 16 bits because WM_COMMAND carries it in the low word of wParam; a larger
    // one would spill into the notification code above it.
    if ((words.size() != 4 && !keyed) || !ParseInteger(words[3], &id) || id < 0 || id > 0xFFFF)
        return Error("usage: menu <window> pick <id> [key]");
    // The first menu that holds the id settles the matter: every path after the search succeeds
    // returns.
    for (const OpenedMenu& opened : WindowMenus(hwnd)) {
        HMENU holder = nullptr;
        int position = -1;
        UINT state = 0;
        if (!user::FindMenuCommand(opened.menu, static_cast<UINT>(id), &holder, &position, &state))
            continue;
        // A position of 0 or more means the holder is the popup that opens. Otherwise the item
        // lies at the top level: the system menu then serves as its own popup, while the bar opens
        // none.
        const HMENU popup = position >= 0 ? holder : (opened.system ? opened.menu : nullptr);
        user::SendMenuOpening(hwnd, opened.menu, opened.system, popup, position);
        if (!IsWindow(hwnd))
            return Error("the window went away");
        // The state is asked for again because the handlers of the opening messages often grey or
        // enable items, which makes the earlier answer stale. An item they removed gives -1, which
        // has these bits set, and is refused too.
        if (GetMenuState(opened.menu, static_cast<UINT>(id), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED))
            return Error("the item is greyed");
        BOOL posted = FALSE;
        if (opened.system) {
            POINT cursor{0, 0};
            if (!keyed)
                GetCursorPos(&cursor);
            // Posted, so the program handles the choice from its own message loop, after this
            // function has returned.
            posted = PostMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(id), keyed ? 0 : PointParameter(cursor));
        } else {
            posted = PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
        }
        // The wait flag is raised only once the message is in the queue; every error leaves it as
        // the caller set it.
        if (!posted)
            return Error("the queue refused the message");
        *wait = true;
        return Ok();
    }
    return Error("no such item");
}

std::string MenuCommand(const std::vector<std::string>& words, bool* wait)
{
    HWND hwnd = nullptr;
    // The size is tested first, so words[1] is read only when it exists; the same test then picks
    // the error text.
    if (words.size() < 2 || !ParseWindow(words[1], &hwnd))
        return Error(words.size() < 2 ? "usage: menu <window> [pick <id> [key]]" : "no such window");
    if (words.size() == 2)
        return ListMenus(hwnd);
    if (words[2] == "pick")
        return PickMenuItem(hwnd, words, wait);
    return Error("usage: menu <window> [pick <id> [key]]");
}

// Also the answer to a click or a drag, so the caller sees the position the program settled on,
// which need not be the one asked for. SB_CTL addresses the bar as a control of its own, not a
// window's built-in bars.
std::string ScrollBarState(HWND bar)
{
    int minimum = 0, maximum = 0;
    if (!GetScrollRange(bar, SB_CTL, &minimum, &maximum))
        return Error("not a scroll bar");
    return Ok({"range=" + std::to_string(minimum) + ".." + std::to_string(maximum) + " position=" +
               std::to_string(GetScrollPos(bar, SB_CTL)) + " visible=" + (IsWindowVisible(bar) ? "1" : "0")});
}

// A press and its release, as the mouse gives them to the control.
std::string ScrollBarClick(HWND bar, const std::string& part)
{
    const struct {
        const char* name;
        user::ScrollBarPart part;
    } parts[] = {{"line-up", user::ScrollBarPart::LineUp},
                 {"line-down", user::ScrollBarPart::LineDown},
                 {"page-up", user::ScrollBarPart::PageUp},
                 {"page-down", user::ScrollBarPart::PageDown}};
    for (const auto& entry : parts) {
        if (part != entry.name)
            continue;
        POINT point{};
        // The point is worked out once, before the press, and used for the release too, so both
        // land on the same spot even if the thumb moves between them.
        if (!user::ScrollBarPartPoint(bar, entry.part, &point))
            return Error("the bar has no such part now");
        // Both messages are sent, so the control has handled them before the state is read. That
        // is why scroll commands need no wait flag, unlike a menu pick.
        SendMessage(bar, WM_LBUTTONDOWN, MK_LBUTTON, PointParameter(point));
        SendMessage(bar, WM_LBUTTONUP, 0, PointParameter(point));
        return ScrollBarState(bar);
    }
    return Error("usage: scrollbar <bar> click line-up|line-down|page-up|page-down");
}

std::string ScrollBarDrag(HWND bar, const std::string& text)
{
    long long position = 0;
    // Positions are kept to a signed 16-bit range, the width in which scroll messages carry a
    // thumb position: 32767 is accepted, 32768 is not.
    if (!ParseInteger(text, &position) || position < -0x8000 || position > 0x7FFF)
        return Error("usage: scrollbar <bar> drag <position>");
    POINT from{}, to{};
    // Both ends of the drag are computed while the bar is at rest, before the press can change
    // anything.
    if (!user::ScrollBarPartPoint(bar, user::ScrollBarPart::Thumb, &from) ||
        !user::ScrollBarThumbPointFor(bar, static_cast<int>(position), &to))
        return Error("the bar shows no thumb");
    SendMessage(bar, WM_LBUTTONDOWN, MK_LBUTTON, PointParameter(from));
    // MK_LBUTTON marks the button as still held, which makes the move a drag; the release follows
    // at the same point.
    SendMessage(bar, WM_MOUSEMOVE, MK_LBUTTON, PointParameter(to));
    SendMessage(bar, WM_LBUTTONUP, 0, PointParameter(to));
    return ScrollBarState(bar);
}

std::string ScrollBarCommand(const std::vector<std::string>& words)
{
    HWND bar = nullptr;
    if (words.size() < 2 || !ParseWindow(words[1], &bar))
        return Error(words.size() < 2 ? "usage: scrollbar <bar> [click <part> | drag <position>]" : "no such window");
    if (words.size() == 2)
        return ScrollBarState(bar);
    if (words.size() == 4 && words[2] == "click")
        return ScrollBarClick(bar, words[3]);
    if (words.size() == 4 && words[2] == "drag")
        return ScrollBarDrag(bar, words[3]);
    return Error("usage: scrollbar <bar> [click <part> | drag <position>]");
}

std::string Processes()
{
    std::vector<std::string> lines;
    for (const kernel::ProcessRecord& record : kernel::RecordedProcesses()) {
        std::string line = "application=" + QuoteText(record.applicationName) +
                           " command=" + QuoteText(record.commandLine) + " program=" + QuoteText(record.program) +
                           " pid=" + std::to_string(record.pid) + " error=" + std::to_string(record.error);
        // Each argument gets a field of its own, so the split the program received stays visible
        // beside the raw command line.
        for (const std::string& argument : record.arguments)
            line += " arg=" + QuoteText(argument);
        lines.push_back(line);
    }
    return Ok(lines);
}

std::string HelpCalls()
{
    std::vector<std::string> lines;
    for (const user::HelpCall& call : user::RecordedHelpCalls())
        lines.push_back("window=" + HexText(reinterpret_cast<std::uintptr_t>(call.window)) +
                        " file=" + QuoteText(call.file) + " command=" + HexText(call.command) +
                        " key=" + QuoteText(call.key) + " data=" + std::to_string(call.data));
    return Ok(lines);
}

}  // namespace

// The result tells whether the command was recognised, not whether it worked: a failed menu
// command still returns true, with the error in *answer. On false neither output is touched. Extra
// words after "processes" or "winhelp" make them unrecognised, while menu and scrollbar answer
// with their usage.
bool ExecuteProgramCommand(const std::vector<std::string>& words, std::string* answer, bool* waitForIdle)
{
    if (words.empty())
        return false;
    const std::string& command = words[0];
    if (command == "menu")
        *answer = MenuCommand(words, waitForIdle);
    else if (command == "scrollbar")
        *answer = ScrollBarCommand(words);
    else if (command == "processes" && words.size() == 1)
        *answer = Processes();
    else if (command == "winhelp" && words.size() == 1)
        *answer = HelpCalls();
    else
        return false;
    return true;
}

}  // namespace win32::desktop
