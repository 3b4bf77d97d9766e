/*
 * Checks menus as data and as part of a window. The first kind builds or loads menus and reads
 * back their items, states and ownership; the second attaches them to the fixture's window and
 * opens them by command, key or mouse. An opened menu is recognised by the messages that the
 * window procedure records in a global list, so a test clears that list before the step it looks
 * at and must dispatch injected input before reading it.
 */
#include "win32/user32/menus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "win32/kernel32/modules.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/input.h"
#include "win32/kernel32/process.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

// A copy of one recorded message. The handles in wParam are only compared afterwards, so it does
// not matter whether the menu still exists.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> seen;

// Notes the messages and passes them on regardless, since DefWindowProc does the work under test:
// it opens the menus.
LRESULT RecordMenuMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITMENU || message == WM_INITMENUPOPUP || message == WM_SIZE)
        seen.push_back({message, wParam, lParam});
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = RecordMenuMessages;
        windowClass.lpszClassName = "MenuTest";
        ASSERT_NE(RegisterClass(&windowClass), 0);
        hwnd = CreateWindowEx(0, "MenuTest", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        // Creating a visible window may already have recorded a WM_SIZE, so the list starts empty
        // only from here.
        seen.clear();
    }
    void TearDown() override
    {
        // The window goes before its class, because a class with windows left cannot be
        // unregistered.
        DestroyWindow(hwnd);
        UnregisterClass("MenuTest", nullptr);
    }

    // The buffer starts empty, so an item without text, such as a separator, gives an empty
    // string.
    std::string Text(HMENU menu, UINT item, UINT flags) const
    {
        char text[101] = "";
        GetMenuString(menu, item, text, sizeof text, flags);
        return text;
    }

    HWND hwnd = nullptr;
};

TEST_F(MenuWindow, SystemMenuIsWindowsDefaultUntilReverted)
{
    const HMENU system = GetSystemMenu(hwnd, FALSE);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GetSystemMenu(hwnd, FALSE), system);
    // The expected items by position; the entry with id 0 and no text is the separator at index 5.
    const struct {
        UINT id;
        const char* text;
    } defaults[] = {{SC_RESTORE, "&Restore"},    {SC_MOVE, "&Move"},         {SC_SIZE, "&Size"},
                    {SC_MINIMIZE, "Mi&nimize"},  {SC_MAXIMIZE, "Ma&ximize"}, {0, ""},
                    {SC_CLOSE, "&Close\tAlt+F4"}};
    ASSERT_EQ(GetMenuItemCount(system), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(GetMenuItemID(system, i), defaults[i].id) << i;
        EXPECT_EQ(Text(system, static_cast<UINT>(i), MF_BYPOSITION), defaults[i].text) << i;
    }
    EXPECT_EQ(GetMenuState(system, 5, MF_BYPOSITION), MF_SEPARATOR);

    EXPECT_TRUE(AppendMenu(system, MF_STRING, 42, "Extra"));
    // Reverting destroys the window's changed copy and returns null. The old handle is dead from
    // then on, and the next call makes a new menu without the extra item.
    EXPECT_EQ(GetSystemMenu(hwnd, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(system));
    const HMENU again = GetSystemMenu(hwnd, FALSE);
    EXPECT_EQ(GetMenuItemCount(again), 7);

    // A child has none.
    const HWND child =
        CreateWindowEx(0, "MenuTest", "", WS_CHILD | WS_SYSMENU, 0, 0, 5, 5, hwnd, nullptr, nullptr, nullptr);
    // The child is refused a system menu although it has WS_SYSMENU.
    EXPECT_EQ(GetSystemMenu(child, FALSE), nullptr);
}

// Builds a bar holding "&File" and a separator, with "Open" and the popup "More" in the file menu
// and "Deep" inside that, so a search from the bar for id 7 has to go down two levels.
TEST_F(MenuWindow, ByCommandSearchesThePopups)
{
    const HMENU bar = CreateMenu();
    const HMENU file = CreatePopupMenu();
    const HMENU inner = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(inner, MF_STRING, 7, "Deep"));
    ASSERT_TRUE(AppendMenu(file, MF_STRING, 5, "Open"));
    ASSERT_TRUE(AppendMenu(file, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), "More"));
    ASSERT_TRUE(AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File"));
    ASSERT_TRUE(AppendMenu(bar, MF_SEPARATOR, 0, nullptr));
    // A menu cannot be put into itself; the search by command would otherwise never end.
    EXPECT_FALSE(AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(bar), "Self"));

    // The return value is the state before the change: enabled first, grayed when it is switched
    // back below. An id that is not found gives -1.
    EXPECT_EQ(EnableMenuItem(bar, 7, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(bar, 7, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 7, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 99, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(bar, 99, MF_BYCOMMAND), static_cast<UINT>(-1));
    // A popup's state carries its item count in the high byte.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), (2u << 8) | MF_POPUP);
    EXPECT_EQ(Text(bar, 7, MF_BYCOMMAND), "Deep");
    // Without a buffer the length of the text is returned, 4 for "Open".
    EXPECT_EQ(GetMenuString(bar, 5, nullptr, 0, MF_BYCOMMAND), 4);
    // An item that opens a popup has no command id, which is reported as -1.
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetSubMenu(bar, 0), file);
    EXPECT_EQ(GetSubMenu(bar, 1), nullptr);

    // RemoveMenu leaves the popup alive, DeleteMenu destroys it.
    EXPECT_TRUE(RemoveMenu(bar, 7, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(inner), 0);
    // Item 1 of the file menu is "More". Detaching it first is what keeps the inner menu alive
    // when the file menu is destroyed just below, so it must then be destroyed on its own.
    EXPECT_TRUE(RemoveMenu(file, 1, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(inner));
    EXPECT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(file));
    EXPECT_FALSE(DeleteMenu(bar, 5, MF_BYPOSITION));
    EXPECT_TRUE(DestroyMenu(inner));
    EXPECT_TRUE(DestroyMenu(bar));
    // The handle became invalid with the first call, so a second one fails.
    EXPECT_FALSE(DestroyMenu(bar));
}

TEST_F(MenuWindow, BarTakesTheMenuHeightOffTheClientArea)
{
    RECT before{};
    GetClientRect(hwnd, &before);
    const HMENU menu = LoadMenu(nullptr, "GenericMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(SetMenu(hwnd, menu));
    EXPECT_EQ(GetMenu(hwnd), menu);
    RECT after{};
    GetClientRect(hwnd, &after);
    EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYMENU));
    ASSERT_FALSE(seen.empty());
    // The window keeps its outer size, but its client area has shrunk, and WM_SIZE tells it so.
    EXPECT_EQ(seen.back().message, static_cast<UINT>(WM_SIZE));

    ASSERT_TRUE(SetMenu(hwnd, nullptr));
    GetClientRect(hwnd, &after);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_TRUE(IsMenu(menu));  // a bar taken away is not destroyed
    ASSERT_TRUE(SetMenu(hwnd, menu));
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsMenu(menu));  // but goes with its window
    // Keeps TearDown from destroying the same window handle a second time.
    hwnd = nullptr;
}

TEST(Menus, ProgramsMenuHoldsTheServersCommands)
{
    // The name is given in lower case here and as "GenericMenu" elsewhere: the lookup ignores
    // case.
    const HMENU menu = LoadMenu(nullptr, "genericmenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 4);
    char text[101];
    const char* popups[] = {"&Server", "&Edit", "&Tools", "&Help"};
    for (int i = 0; i < 4; ++i) {
        GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, popups[i]);
    }
    const HMENU server = GetSubMenu(menu, 0);
    ASSERT_EQ(GetMenuItemCount(server), 5);
    EXPECT_EQ(GetMenuItemID(server, 0), 30001u);
    EXPECT_EQ(GetMenuState(server, 3, MF_BYPOSITION), MF_SEPARATOR);
    // Found from the bar by command id, without naming the popup that holds it.
    GetMenuString(menu, 30015, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "E&xit");
    GetMenuString(menu, 100, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "&About Ovela X...");
    GetMenuString(menu, 30014, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "Clear &Windows Clipboard");
    DestroyMenu(menu);
    const HMENU tools = LoadMenu(nullptr, "TOOLS");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(tools, 0)), 2);
    DestroyMenu(tools);
    EXPECT_EQ(LoadMenu(nullptr, "Missing"), nullptr);
    // Menus are known by name only; a number passed as the name finds nothing.
    EXPECT_EQ(LoadMenu(nullptr, reinterpret_cast<LPCSTR>(1)), nullptr);
}

TEST(Menus, ResourceModuleGivesItsOwnMenu)
{
    TemporaryDirectory beside;
    beside.Write("ntfb.dlr", "menu GenericMenu\npopup \"&Only\"\nitem \"One\" 1\nend\nend\n");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);
    const HMODULE module = LoadLibrary("ntfb.dlr");
    ASSERT_NE(module, nullptr);
    const HMENU menu = LoadMenu(module, "GenericMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 0), 0), 1u);
    // The program has a menu of this name but the module does not, and a module's lookup does not
    // fall back to the program.
    EXPECT_EQ(LoadMenu(module, "TOOLS"), nullptr);
    DestroyMenu(menu);
    EXPECT_TRUE(FreeLibrary(module));
    ::unsetenv("XSERVER_PROGRAM_DIR");
}

TEST_F(MenuWindow, OpeningAMenuSendsItsTwoMessages)
{
    const HMENU system = GetSystemMenu(hwnd, FALSE);
    // SC_KEYMENU with a space as its character is what Alt+Space produces, and it asks for the
    // system menu.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_INITMENU));
    EXPECT_EQ(seen[0].wParam, reinterpret_cast<WPARAM>(system));
    EXPECT_EQ(seen[1].message, WM_INITMENUPOPUP);
    // The high word of lParam tells the system menu, 1, from an ordinary popup, 0 in the second
    // half.
    EXPECT_EQ(HIWORD(static_cast<DWORD_PTR>(seen[1].lParam)), 1);  // the system menu

    const HMENU bar = LoadMenu(nullptr, "GenericMenu");
    ASSERT_TRUE(SetMenu(hwnd, bar));
    seen.clear();
    // With a bar set, the same two messages name the bar and then its first popup.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(20, 20));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].wParam, reinterpret_cast<WPARAM>(bar));
    EXPECT_EQ(seen[1].wParam, reinterpret_cast<WPARAM>(GetSubMenu(bar, 0)));
    EXPECT_EQ(HIWORD(static_cast<DWORD_PTR>(seen[1].lParam)), 0);
}

TEST_F(MenuWindow, APressOnTheMenuBarOpensTheBar)
{
    const HMENU bar = LoadMenu(nullptr, "GenericMenu");
    ASSERT_TRUE(SetMenu(hwnd, bar));
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT corner{0, 0};
    // Turns the client origin into screen coordinates, because injected mouse positions are
    // relative to the screen.
    ClientToScreen(hwnd, &corner);
    seen.clear();
    // Just above the client area: the bar.
    InjectMouseMove(corner.x + 30, corner.y - 5);
    InjectMouseButton(MouseButton::Left, true);
    InjectMouseButton(MouseButton::Left, false);
    MSG message{};
    // Injected input only waits in the queue; the menu opens when the press is dispatched here.
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&message);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_INITMENU));
    EXPECT_EQ(seen[0].wParam, reinterpret_cast<WPARAM>(bar));
    // In the caption above it: no menu.
    seen.clear();
    // One menu height further up, the point has left the bar and lies in the caption.
    InjectMouseMove(corner.x + 30, corner.y - GetSystemMetrics(SM_CYMENU) - 5);
    InjectMouseButton(MouseButton::Left, true);
    InjectMouseButton(MouseButton::Left, false);
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&message);
    EXPECT_TRUE(seen.empty());
}

TEST_F(MenuWindow, KeysAndTheSystemMenuBoxOpenTheMenus)
{
    constexpr LPARAM altDown = LPARAM{1} << 29;
    const HMENU system = GetSystemMenu(hwnd, FALSE);
    // Gives the menu named by the first WM_INITMENU, or 0 if none was opened, and clears the list
    // so that each check sees only the step before it.
    const auto opened = [&]() {
        const bool any = !seen.empty() && seen[0].message == WM_INITMENU;
        const WPARAM menu = any ? seen[0].wParam : 0;
        seen.clear();
        return menu;
    };
    SendMessage(hwnd, WM_SYSKEYDOWN, VK_SPACE, altDown);
    EXPECT_EQ(opened(), reinterpret_cast<WPARAM>(system));
    SendMessage(hwnd, WM_SYSKEYDOWN, VK_F10, 0);
    EXPECT_EQ(opened(), reinterpret_cast<WPARAM>(system));  // no bar: the system menu
    // Alt alone, on its release; not when another key came between.
    SendMessage(hwnd, WM_SYSKEYDOWN, VK_MENU, altDown);
    // The press alone must open nothing, since at that point it may still be the start of a
    // combination.
    EXPECT_EQ(opened(), 0u);
    SendMessage(hwnd, WM_SYSKEYUP, VK_MENU, altDown);
    EXPECT_EQ(opened(), reinterpret_cast<WPARAM>(system));
    SendMessage(hwnd, WM_SYSKEYDOWN, VK_MENU, altDown);
    // Another key while Alt is down turns the press into a combination, so the release that
    // follows opens nothing.
    SendMessage(hwnd, WM_SYSKEYDOWN, 'X', altDown);
    SendMessage(hwnd, WM_SYSKEYUP, VK_MENU, altDown);
    EXPECT_EQ(opened(), 0u);

    // A press on the caption's box at its left.
    POINT corner{0, 0};
    ClientToScreen(hwnd, &corner);
    // No bar is set in this test, so 5 pixels above the client area is the caption, and 5 from the
    // left is within its system menu box.
    InjectMouseMove(corner.x + 5, corner.y - 5);
    InjectMouseButton(MouseButton::Left, true);
    InjectMouseButton(MouseButton::Left, false);
    MSG message{};
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&message);
    EXPECT_EQ(opened(), reinterpret_cast<WPARAM>(system));
}

}  // namespace
