/*
 * Keeps menus as item lists behind handles and answers the Win32 menu calls from them, from
 * building and loading to searching, changing, destroying and listing. All menus live in one table
 * reached through Store(), and a popup is an ordinary menu whose handle sits in an item of
 * another. Public calls turn a handle into a Menu with Lookup, or into an item with FindItem, and
 * Append is the way items are added. Windows hold a bar handle of their own, while system menus
 * are made on first request and remembered per window until ForgetWindowMenus drops both.
 */
#include "win32/user32/menus.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"
#include "win32/user32/input.h"
#include "win32/user32/window_state.h"

namespace win32 {

namespace {

struct MenuItem {
    UINT flags = 0;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED
    UINT id = 0;
    std::string text;
    // A handle rather than a pointer, so the searches look the popup up again and skip it when it
    // no longer exists.
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
};

constexpr UINT StateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;
// 0xFFFFFFFF cannot be mistaken for a command, since Append keeps ids to 16 bits.
constexpr UINT NotThere = static_cast<UINT>(-1);
constexpr int SearchDepthLimit = 16;  // popups nest this deep at most; a cycle stops here

struct MenuStore {
    HandleTable<Menu, HMENU> handles{HandleSpace::Menu};
    // At most one entry per window: GetSystemMenu replaces a dead handle in place instead of
    // adding a second pair.
    std::vector<std::pair<HWND, HMENU>> systemMenus;
};

// Never destroyed: menus still alive at exit stay reachable rather than dangle.
MenuStore& Store()
{
    static auto* store = new MenuStore;
    return *store;
}

Menu* Lookup(HMENU menu)
{
    return Store().handles.Lookup(menu);
}

// Sets the last error itself on failure, so callers just pass the null handle on.
HMENU Make()
{
    auto* menu = new Menu;
    const HMENU handle = Store().handles.Allocate(menu);
    if (handle == nullptr) {
        delete menu;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

// Destroys the menu and the popups it holds. The handle is freed before the items are walked, so a
// popup that leads back to this menu finds nothing to free and the recursion ends instead of
// deleting twice.
void Destroy(HMENU handle, int depth)
{
    Menu* menu = Store().handles.Free(handle);
    if (menu == nullptr)
        return;
    if (depth < SearchDepthLimit) {
        for (const MenuItem& item : menu->items)
            if (item.popup != nullptr)
                Destroy(item.popup, depth + 1);
    }
    delete menu;
}

// The item given by command (popups searched, the first match) or by position, with the
// menu that holds it.
MenuItem* FindItem(HMENU handle, UINT which, UINT flags, Menu** holder, int depth = 0)
{
    // The pointer answered points into the holder's vector and is good only until that vector
    // grows or shrinks. holder is written only on success.
    Menu* menu = Lookup(handle);
    if (menu == nullptr || depth > SearchDepthLimit)
        return nullptr;
    // A position counts in the given menu alone and popups are not entered. It is unsigned, so one
    // comparison covers the range.
    if (flags & MF_BYPOSITION) {
        if (which >= menu->items.size())
            return nullptr;
        *holder = menu;
        return &menu->items[which];
    }
    for (MenuItem& item : menu->items) {
        // Popups and separators keep id 0, so without this test a search for command 0 would stop
        // at one of them.
        if (!(item.flags & (MF_POPUP | MF_SEPARATOR)) && item.id == which) {
            *holder = menu;
            return &item;
        }
        if (item.flags & MF_POPUP) {
            if (MenuItem* found = FindItem(item.popup, which, flags, holder, depth + 1))
                return found;
        }
    }
    return nullptr;
}

// Adds one item at the end. For MF_POPUP the id argument carries the popup's handle, otherwise the
// command. The text is copied, so the caller's buffer may go away afterwards.
bool Append(HMENU handle, UINT flags, UINT_PTR id, LPCSTR text)
{
    Menu* menu = Lookup(handle);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    MenuItem item;
    item.flags = flags & (StateBits | MF_SEPARATOR | MF_POPUP);
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(id);
        // Refuses a dead popup and a menu placed directly in itself. Longer loops (A holds B, B
        // holds A) pass here, which is why the recursive walks carry a depth limit.
        if (Lookup(item.popup) == nullptr || item.popup == handle) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
    } else if (!(flags & MF_SEPARATOR)) {
        // Only the low word is kept: 0x12345 is stored as 0x2345, and a later search must use the
        // stored value.
        item.id = static_cast<UINT>(id & 0xFFFF);
    }
    if (!(flags & MF_SEPARATOR) && text != nullptr)
        item.text = text;
    menu->items.push_back(std::move(item));
    return true;
}

struct DefaultItem {
    const char* text;
    WPARAM command;
};

// A null text marks the separator.
constexpr DefaultItem DefaultSystemMenu[] = {
    {"&Restore", SC_RESTORE},   {"&Move", SC_MOVE}, {"&Size", SC_SIZE},           {"Mi&nimize", SC_MINIMIZE},
    {"Ma&ximize", SC_MAXIMIZE}, {nullptr, 0},       {"&Close\tAlt+F4", SC_CLOSE},
};

HMENU MakeDefaultSystemMenu()
{
    const HMENU menu = Make();
    for (const DefaultItem& item : DefaultSystemMenu) {
        if (menu == nullptr)
            break;
        if (item.text == nullptr)
            Append(menu, MF_SEPARATOR, 0, nullptr);
        else
            Append(menu, MF_STRING, item.command, item.text);
    }
    return menu;
}

// Appends the entries from `at` up to the End that closes them; answers where it stopped.
template <typename Entry>
std::size_t BuildFrom(HMENU menu, const Entry* entries, std::size_t count, std::size_t at, int depth)
{
    // Compiled entries hold a plain pointer and resource file entries a string object; this lets
    // one template read both. The pointer stays valid because the entry is taken by reference.
    auto text = [](const Entry& entry) -> const char* {
        if constexpr (std::is_same_v<Entry, ResourceMenuEntry>)
            return entry.text.c_str();
        else
            return entry.text;
    };
    while (at < count) {
        const Entry& entry = entries[at++];
        switch (entry.kind) {
        case MenuEntryKind::End:
            return at;
        case MenuEntryKind::Separator:
            Append(menu, MF_SEPARATOR, 0, nullptr);
            break;
        case MenuEntryKind::Item:
            Append(menu, MF_STRING, entry.id, text(entry));
            break;
        case MenuEntryKind::Popup: {
            const HMENU popup = Make();
            if (popup == nullptr)
                return count;
            // The nested call consumes the popup's entries and its End, and answers the index
            // after it. For Popup, Item, End, Item the call starts at 1 and returns 3, where this
            // loop goes on with the last Item. A failed allocation answers count, which ends the
            // loops of the outer levels too.
            at = BuildFrom(popup, entries, count, at, depth + 1);
            Append(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text(entry));
            break;
        }
        }
    }
    return at;
}

bool IsProgramWindow(const user::Window* window)
{
    return window != nullptr && !window->foreign && !window->desktop;
}

}  // namespace

HMENU CreateMenu()
{
    return Make();
}

HMENU CreatePopupMenu()
{
    return Make();
}

BOOL DestroyMenu(HMENU hMenu)
{
    if (Lookup(hMenu) == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    Destroy(hMenu, 0);
    return TRUE;
}

BOOL IsMenu(HMENU hMenu)
{
    return Lookup(hMenu) != nullptr ? TRUE : FALSE;
}

HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName)
{
    // Values below 0x10000 are integer ids made by MAKEINTRESOURCE, not string addresses, and must
    // not be read as text. Menus are found by name only.
    if (lpMenuName == nullptr || reinterpret_cast<std::uintptr_t>(lpMenuName) < 0x10000) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A null instance and the program's own module both mean the compiled-in menus; other modules
    // go through their resource file.
    const bool program = hInstance == nullptr || hInstance == GetModuleHandle(nullptr);
    if (program) {
        const ProgramResources* resources = GetProgramResources(nullptr);
        const CompiledMenu* found = resources != nullptr && resources->menus != nullptr
                                        ? FindCompiledMenu(*resources->menus, lpMenuName)
                                        : nullptr;
        if (found == nullptr) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        const HMENU menu = Make();
        if (menu != nullptr)
            BuildFrom(menu, found->entries, found->count, 0, 0);
        return menu;
    }
    const ResourceFile* file = GetResourceModuleFile(hInstance);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ResourceMenu* found = FindResourceMenu(*file, lpMenuName);
    if (found == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const HMENU menu = Make();
    if (menu != nullptr)
        BuildFrom(menu, found->entries.data(), found->entries.size(), 0, 0);
    return menu;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    const user::Window* window = user::LookupWindow(hWnd);
    if (!IsProgramWindow(window) || window->parent != nullptr || !(window->style & WS_SYSMENU)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto& menus = Store().systemMenus;
    const auto at = std::find_if(menus.begin(), menus.end(), [&](const auto& entry) { return entry.first == hWnd; });
    // Reverting discards the window's copy and answers null, as in Win32. The next call without
    // bRevert builds a fresh default menu.
    if (bRevert) {
        if (at != menus.end()) {
            Destroy(at->second, 0);
            menus.erase(at);
        }
        return nullptr;
    }
    // The program may have destroyed the menu through its handle, so a remembered entry counts
    // only while the handle still resolves.
    if (at != menus.end() && Lookup(at->second) != nullptr)
        return at->second;
    const HMENU made = MakeDefaultSystemMenu();
    if (made == nullptr)
        return nullptr;
    if (at != menus.end())
        at->second = made;
    else
        menus.emplace_back(hWnd, made);
    return made;
}

BOOL SetMenu(HWND hWnd, HMENU hMenu)
{
    user::Window* window = user::LookupWindow(hWnd);
    if (!IsProgramWindow(window) || window->parent != nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (hMenu != nullptr && Lookup(hMenu) == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The frame changes only when a bar appears or disappears, so swapping one bar for another
    // skips the SetWindowPos. The previous menu is not destroyed and remains the caller's to free.
    const bool hadBar = window->menu != nullptr;
    window->menu = hMenu;
    if (hadBar != (hMenu != nullptr))
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND hWnd)
{
    const user::Window* window = user::LookupWindow(hWnd);
    return IsProgramWindow(window) && window->parent == nullptr ? window->menu : nullptr;
}

BOOL DrawMenuBar(HWND hWnd)
{
    // The frame is drawn without the bar's texts: nothing to redraw.
    return GetMenu(hWnd) != nullptr ? TRUE : FALSE;
}

int GetMenuItemCount(HMENU hMenu)
{
    const Menu* menu = Lookup(hMenu);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU hMenu, int nPos)
{
    const Menu* menu = Lookup(hMenu);
    if (menu == nullptr || nPos < 0 || static_cast<std::size_t>(nPos) >= menu->items.size())
        return NotThere;
    const MenuItem& item = menu->items[static_cast<std::size_t>(nPos)];
    // A popup has no command and answers NotThere; a separator answers its stored 0.
    return (item.flags & MF_POPUP) ? NotThere : item.id;
}

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    const Menu* menu = Lookup(hMenu);
    if (menu == nullptr || nPos < 0 || static_cast<std::size_t>(nPos) >= menu->items.size())
        return nullptr;
    return menu->items[static_cast<std::size_t>(nPos)].popup;
}

int GetMenuString(HMENU hIDItem, UINT uIDItem, LPSTR lpString, int nMaxCount, UINT uFlag)
{
    Menu* holder = nullptr;
    const MenuItem* item = FindItem(hIDItem, uIDItem, uFlag, &holder);
    if (item == nullptr)
        return 0;
    // A null buffer asks for the length, without the terminator.
    if (lpString == nullptr)
        return static_cast<int>(item->text.size());
    // Must precede the cast below, which would turn a negative size into a huge one.
    if (nMaxCount <= 0)
        return 0;
    return user::CopyText(item->text, lpString, static_cast<std::size_t>(nMaxCount));
}

BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    return Append(hMenu, uFlags, uIDNewItem, lpNewItem) ? TRUE : FALSE;
}

// uEnable serves twice: its MF_BYPOSITION bit steers the search and its state bits become the new
// state. On a grayed and checked item (0x9), MF_ENABLED leaves 0x8 and answers the former 0x1.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    Menu* holder = nullptr;
    MenuItem* item = FindItem(hMenu, uIDEnableItem, uEnable, &holder);
    if (item == nullptr)
        return NotThere;
    const UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags)
{
    Menu* holder = nullptr;
    const MenuItem* item = FindItem(hMenu, uId, uFlags, &holder);
    if (item == nullptr)
        return NotThere;
    if (item->flags & MF_POPUP) {
        const Menu* popup = Lookup(item->popup);
        const UINT count = popup != nullptr ? static_cast<UINT>(std::min<std::size_t>(popup->items.size(), 0xFF)) : 0;
        // A popup reports its item count in the second byte, capped at 255 to fit. A grayed popup
        // (0x11) with 3 items gives 0x311.
        return (count << 8) | (item->flags & 0xFF);
    }
    return item->flags;
}

namespace {

// Shared by RemoveMenu, which leaves a detached popup alive for the caller, and DeleteMenu, which
// destroys it. Popups are reached by position only, as a command search never matches them.
bool Take(HMENU hMenu, UINT uPosition, UINT uFlags, bool destroy)
{
    Menu* holder = nullptr;
    MenuItem* item = FindItem(hMenu, uPosition, uFlags, &holder);
    if (item == nullptr) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return false;
    }
    // Saved first because the erase makes item invalid. The erase works on holder, which may be a
    // popup nested below hMenu.
    const HMENU popup = item->popup;
    holder->items.erase(holder->items.begin() + (item - holder->items.data()));
    if (destroy && popup != nullptr)
        Destroy(popup, 0);
    return true;
}

}  // namespace

BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    return Take(hMenu, uPosition, uFlags, false) ? TRUE : FALSE;
}

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    return Take(hMenu, uPosition, uFlags, true) ? TRUE : FALSE;
}

namespace user {

// Lists depth first, a popup's own line before its contents. With prefix "m", the third item is
// "m.2" and the first item inside it "m.2.0". The dots in the prefix serve as the depth count that
// stops a loop.
void ListMenu(HMENU handle, const std::string& prefix, std::vector<MenuListing>* out)
{
    const Menu* menu = Lookup(handle);
    if (menu == nullptr || std::count(prefix.begin(), prefix.end(), '.') > SearchDepthLimit)
        return;
    for (std::size_t index = 0; index < menu->items.size(); ++index) {
        // Copied: listing a popup may not keep a reference into a vector it does not own.
        const MenuItem item = menu->items[index];
        const std::string path = prefix + "." + std::to_string(index);
        out->push_back(MenuListing{path, (item.flags & MF_SEPARATOR) != 0, (item.flags & MF_POPUP) != 0, item.id,
                                   item.text, (item.flags & MF_GRAYED) != 0});
        if (item.flags & MF_POPUP)
            ListMenu(item.popup, path, out);
    }
}

// Finds a command and tells which menu would be opened to reach it. An item directly in the menu
// gives that menu and position -1; one inside a popup gives the popup at this level and its index,
// even when the item lies deeper. Outputs are untouched on failure.
bool FindMenuCommand(HMENU handle, UINT id, HMENU* holder, int* position, UINT* state)
{
    const Menu* menu = Lookup(handle);
    if (menu == nullptr)
        return false;
    for (std::size_t index = 0; index < menu->items.size(); ++index) {
        const MenuItem& item = menu->items[index];
        if (!(item.flags & (MF_POPUP | MF_SEPARATOR)) && item.id == id) {
            *holder = handle;
            *position = -1;
            *state = item.flags;
            return true;
        }
        Menu* inner = nullptr;
        if ((item.flags & MF_POPUP) && FindItem(item.popup, id, MF_BYCOMMAND, &inner) != nullptr) {
            *holder = item.popup;
            *position = static_cast<int>(index);
            *state = GetMenuState(handle, id, MF_BYCOMMAND);
            return true;
        }
    }
    return false;
}

void SendMenuOpening(HWND hwnd, HMENU menu, bool systemMenu, HMENU popup, int position)
{
    SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    // The WM_INITMENU handler may have destroyed the window, so it is checked again before the
    // second message. A position of -1 is sent as 0.
    if (popup != nullptr && IsWindow(hwnd))
        SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                    MAKELPARAM(static_cast<WORD>(std::max(position, 0)), systemMenu ? 1 : 0));
}

void TrackWindowMenu(HWND hwnd, WPARAM command, LPARAM lParam)
{
    // The low four bits of the command carry a hit-test code, so they are masked off before
    // comparing: 0xF093 is SC_MOUSEMENU with HTSYSMENU (3).
    const bool keyed = (command & 0xFFF0) == SC_KEYMENU;
    const HMENU bar = GetMenu(hwnd);
    // The system menu is meant when there is no bar, when its box was hit, or when the key was
    // space, as with Alt+Space.
    const bool system = bar == nullptr || (command & 0x000F) == HTSYSMENU || (keyed && lParam == ' ');
    if (system) {
        const HMENU menu = GetSystemMenu(hwnd, FALSE);
        if (menu != nullptr)
            SendMenuOpening(hwnd, menu, true, menu, 0);
        return;
    }
    // GetSubMenu answers null when the bar's first entry is not a popup, and then only WM_INITMENU
    // is sent.
    SendMenuOpening(hwnd, bar, false, GetSubMenu(bar, 0), 0);
}

void ForgetWindowMenus(HWND hwnd)
{
    // Only a window without a parent has its menu field treated as a bar to destroy, matching
    // SetMenu, which refuses child windows.
    if (Window* window = LookupWindow(hwnd);
        window != nullptr && window->parent == nullptr && window->menu != nullptr) {
        Destroy(window->menu, 0);
        window->menu = nullptr;
    }
    auto& menus = Store().systemMenus;
    for (auto at = menus.begin(); at != menus.end(); ++at) {
        if (at->first == hwnd) {
            Destroy(at->second, 0);
            menus.erase(at);
            // The erase invalidates the iterator, so the loop must not continue.
            return;
        }
    }
}

}  // namespace user

}  // namespace win32
