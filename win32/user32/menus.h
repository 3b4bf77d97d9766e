#pragma once

// Menus: menu bars, popups and the system menu, with Win32's names and values. Menus load from
// the program's resources or a resource module (win32/libraries/resources); a window's menu
// bar takes SM_CYMENU off its client area. The desktop draws no menus: tracking one (SC_KEYMENU,
// SC_MOUSEMENU, a click on the menu bar) sends WM_INITMENU and WM_INITMENUPOPUP and ends, and
// the control channel chooses items.

#include <string>
#include <vector>

#include "win32/base/types.h"

namespace win32 {

constexpr UINT MF_INSERT = 0x0000;
constexpr UINT MF_CHANGE = 0x0080;
constexpr UINT MF_APPEND = 0x0100;
constexpr UINT MF_DELETE = 0x0200;
constexpr UINT MF_REMOVE = 0x1000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_HILITE = 0x0080;

constexpr UINT WM_INITMENUPOPUP = 0x0117;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every popup it holds.
BOOL DestroyMenu(HMENU hMenu);
BOOL IsMenu(HMENU hMenu);
// The menu resource of that name (a number, MAKEINTRESOURCE, names none); the module is null
// or the program's instance for the program's own resources, else a resource module.
HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName);

// The window's copy of the system menu, made from Windows' default on first use. With bRevert
// the copy is destroyed, the default comes back, and the answer is null. Null for a window
// without WS_SYSMENU, a child or a window of another program.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// The menu bar of a top-level window; the window's client area follows (WM_NCCALCSIZE, and
// WM_SIZE when it changed). A menu bar replaced or removed is not destroyed.
BOOL SetMenu(HWND hWnd, HMENU hMenu);
HMENU GetMenu(HWND hWnd);
BOOL DrawMenuBar(HWND hWnd);

int GetMenuItemCount(HMENU hMenu);
// The command of the item at the position; -1 (as a UINT) for a popup or a position that is
// not there, 0 for a separator.
UINT GetMenuItemID(HMENU hMenu, int nPos);
HMENU GetSubMenu(HMENU hMenu, int nPos);
// The item's text (MF_BYCOMMAND searches the popups), cut to nMaxCount - 1 characters; with a
// null buffer the text's length. 0 for an item that is not there.
int GetMenuString(HMENU hIDItem, UINT uIDItem, LPSTR lpString, int nMaxCount, UINT uFlag);
// MF_STRING, MF_SEPARATOR or MF_POPUP (uIDNewItem then the popup), with MF_GRAYED,
// MF_DISABLED and MF_CHECKED.
BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// MF_BYCOMMAND (popups searched) or MF_BYPOSITION with MF_ENABLED, MF_GRAYED or MF_DISABLED;
// the previous state (MF_GRAYED, MF_DISABLED bits), -1 (as a UINT) for an item not there.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// The item's flags; for a popup its item count in the high byte. -1 (as a UINT) when not there.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
// RemoveMenu takes an item out (a popup stays, for its owner to destroy); DeleteMenu also
// destroys its popup.
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);

namespace user {

// Layer additions for the control channel.
struct MenuListing {
    std::string path;  // "bar" or "system" and the positions, "system.6.4"
    bool separator;
    bool popup;
    UINT id;
    std::string text;
    bool greyed;
};
// Every entry of the menu, popups before their items, depth first.
void ListMenu(HMENU menu, const std::string& prefix, std::vector<MenuListing>* out);
// Where the command is: the popup holding it (the menu itself for a top entry) and the
// popup's position in `menu` (-1 for a top entry); false when it is not there.
bool FindMenuCommand(HMENU menu, UINT id, HMENU* holder, int* position, UINT* state);
// The tracking that opening a menu starts: WM_INITMENU with the menu, then WM_INITMENUPOPUP
// for the popup at `position` (the menu itself for a system menu).
void SendMenuOpening(HWND hwnd, HMENU menu, bool systemMenu, HMENU popup, int position);
// What SC_KEYMENU and SC_MOUSEMENU open: the system menu for the system-menu box or
// Alt+Space, else the menu bar when there is one.
void TrackWindowMenu(HWND hwnd, WPARAM command, LPARAM lParam);
// The window is being freed: its menu bar and its system menu go with it.
void ForgetWindowMenus(HWND hwnd);

}  // namespace user

}  // namespace win32
