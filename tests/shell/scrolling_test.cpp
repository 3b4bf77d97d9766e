// The view of a root larger than the main window: the bars' room and places, each scroll
// code, the pan zones, and the menus' state as they open.

#include "shell/scrolling.h"

#include <gtest/gtest.h>

#include <string>

#include "server/os/fatal_error.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/menu_commands.h"
#include "shell/panning.h"
#include "win32/user32/menus.h"
#include "win32/user32/messages.h"
#include "win32/user32/scrollbars.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

// Gives each test a main window over a root of 1280 by 1024. The shell keeps its state in the
// globals ServerConfig and DisplayInfo, so SetUp gives known values to the fields that the tests
// start from, and TearDown clears the handles and offsets again.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetConfigDefaults(&ServerConfig);
        ServerConfig.StartMaximized = 0;
        DisplayInfo.WindowsPlatformId = 2;
        dispatchFlags = 0;
        ASSERT_TRUE(CreateMainWindow());
        main = DisplayInfo.mainWindow;
        // A bar 17 thick takes only 16 from the view, because its outer edge lies one pixel beyond
        // the client area: 640 - 16 = 624, and a bar at 624 ends at 641.
        DisplayInfo.scrollWidth = DisplayInfo.scrollHeight = 17;
        DisplayInfo.maxWidth = 1280;
        DisplayInfo.maxHeight = 1024;
        DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
    }
    void TearDown() override
    {
        // A pan still running is ended while its window exists.
        EndPan();
        DestroyMainWindow();
        // The bars are gone with their parent window. Without the nulls, Build in the next test
        // would call DestroyWindow on stale handles.
        DisplayInfo.hScrollWin = DisplayInfo.vScrollWin = DisplayInfo.resizeWin = nullptr;
        DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
        MSG message{};
        // Empties the queue, so that no message left by this window reaches the next test.
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        FreeConfigStrings(&ServerConfig);
    }

    // The bars made anew with these alignments, for a client area of that size.
    void Build(int hAlign, int vAlign, int width, int height)
    {
        // In both alignments 4 is the far side (bottom or right) and 2 the near side (top or
        // left), as the places in the first test show.
        ServerConfig.HScrollAlign = hAlign;
        ServerConfig.VScrollAlign = vAlign;
        for (HWND* bar : {&DisplayInfo.hScrollWin, &DisplayInfo.vScrollWin, &DisplayInfo.resizeWin}) {
            if (*bar != nullptr)
                DestroyWindow(*bar);
            *bar = nullptr;
        }
        // The size goes in whole, before any room is taken for bars. With both bars needed, 640 by
        // 480 becomes 624 by 464 by the time Build returns.
        DisplayInfo.viewWidth = width;
        DisplayInfo.viewHeight = height;
        CreateMenusAndScrollbars();
        // The main window's client area of that size too, for what reads it.
        RECT window{}, client{};
        // MoveWindow wants the outer size, so the frame's share, window size less client size, is
        // added to the wanted client size.
        GetWindowRect(main, &window);
        GetClientRect(main, &client);
        MoveWindow(main, window.left, window.top, width + (window.right - window.left) - client.right,
                   height + (window.bottom - window.top) - client.bottom, TRUE);
        ASSERT_NE(DisplayInfo.hScrollWin, nullptr);
        ASSERT_NE(DisplayInfo.vScrollWin, nullptr);
        ASSERT_NE(DisplayInfo.resizeWin, nullptr);
    }

    // A child's rectangle in the main window's client coordinates.
    RECT Placed(HWND child) const
    {
        // GetWindowRect answers in screen coordinates, so the client area's origin on the screen
        // is subtracted. A bar that overlaps the near edge by a pixel comes out at -1.
        RECT rect{};
        GetWindowRect(child, &rect);
        POINT origin{0, 0};
        ClientToScreen(main, &origin);
        return RECT{rect.left - origin.x, rect.top - origin.y, rect.right - origin.x, rect.bottom - origin.y};
    }

    // Makes "left,top widthxheight", so that one string comparison checks a whole rectangle and a
    // failure shows both places.
    static std::string Text(const RECT& rect)
    {
        return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
               std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
    }

    HWND main = nullptr;
};

TEST_F(ViewTest, BarsTakeTheirRoomByTheAlignments)
{
    // Each bar is two pixels longer than the view it serves, one over each end: 624 + 2 = 626 and
    // 464 + 2 = 466. A bar on the near side pushes the view 16 inwards, which is why the offset of
    // that axis starts at -16 and the other bar starts at 15.
    const struct {
        int hAlign, vAlign;
        const char* horizontal;
        const char* vertical;
        const char* resize;
        int offsetX, offsetY;
    } cases[] = {
        {4, 4, "-1,464 626x17", "624,-1 17x466", "624,464 16x16", 0, 0},
        {2, 4, "-1,-1 626x17", "624,15 17x466", "624,0 16x16", 0, -16},
        {4, 2, "15,464 626x17", "-1,-1 17x466", "0,464 16x16", -16, 0},
        {2, 2, "15,-1 626x17", "-1,15 17x466", "0,0 16x16", -16, -16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hAlign) + "/" + std::to_string(c.vAlign));
        // Where a generation starts the view: the root's corner at the view's.
        DisplayInfo.curOffsetX = c.offsetX;
        DisplayInfo.curOffsetY = c.offsetY;
        Build(c.hAlign, c.vAlign, 640, 480);
        EXPECT_EQ(DisplayInfo.viewWidth, 624);
        EXPECT_EQ(DisplayInfo.viewHeight, 464);
        EXPECT_EQ(Text(Placed(DisplayInfo.hScrollWin)), c.horizontal);
        EXPECT_EQ(Text(Placed(DisplayInfo.vScrollWin)), c.vertical);
        EXPECT_EQ(Text(Placed(DisplayInfo.resizeWin)), c.resize);
        // The range ends at root less view: 1280 - 624 = 656 across and 1024 - 464 = 560 down.
        int low = -1, high = -1;
        ASSERT_TRUE(GetScrollRange(DisplayInfo.hScrollWin, SB_CTL, &low, &high));
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 656);
        ASSERT_TRUE(GetScrollRange(DisplayInfo.vScrollWin, SB_CTL, &low, &high));
        EXPECT_EQ(high, 560);
        EXPECT_EQ(DisplayInfo.curOffsetX, c.offsetX);
        EXPECT_EQ(DisplayInfo.curOffsetY, c.offsetY);
        // The thumb counts from the root's corner, not from the raw offset: an offset of -16
        // beside a near-side bar is also position 0.
        EXPECT_EQ(GetScrollPos(DisplayInfo.hScrollWin, SB_CTL), 0);
        // A scrolled view stays where it is when the bars are placed again (a WM_SIZE).
        SendMessage(main, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 100), 0);
        SendMessage(main, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
        // Placed twice, because an error in converting between offset and thumb would add up. With
        // a bar at the left, thumb 100 must stay offset 84 and not drift by 16 with each call.
        MoveScrollbars(640, 480);
        MoveScrollbars(640, 480);
        EXPECT_EQ(DisplayInfo.curOffsetX, 100 + c.offsetX);
        EXPECT_EQ(DisplayInfo.curOffsetY, 50 + c.offsetY);
        EXPECT_EQ(GetScrollPos(DisplayInfo.hScrollWin, SB_CTL), 100);
        EXPECT_EQ(GetScrollPos(DisplayInfo.vScrollWin, SB_CTL), 50);
        EXPECT_TRUE(IsWindowVisible(DisplayInfo.hScrollWin));
        EXPECT_TRUE(IsWindowVisible(DisplayInfo.vScrollWin));
        EXPECT_TRUE(IsWindowVisible(DisplayInfo.resizeWin));
    }
}

TEST_F(ViewTest, ARootThatFitsHidesEverythingAtOffsetZero)
{
    Build(4, 4, 640, 480);
    // A view scrolled while the root was larger must return to 0 once the root fits, or it would
    // show a place outside the root.
    DisplayInfo.curOffsetX = 300;
    DisplayInfo.curOffsetY = 200;
    DisplayInfo.maxWidth = 640;
    DisplayInfo.maxHeight = 480;
    MoveScrollbars(640, 480);
    EXPECT_EQ(DisplayInfo.viewWidth, 640);
    EXPECT_EQ(DisplayInfo.viewHeight, 480);
    EXPECT_EQ(DisplayInfo.curOffsetX, 0);
    EXPECT_EQ(DisplayInfo.curOffsetY, 0);
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.hScrollWin));
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.vScrollWin));
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.resizeWin));
    // Only one axis too large: one bar, which takes its room from the other axis.
    DisplayInfo.maxWidth = 1000;
    // 1000 is wider than 640, so the horizontal bar appears and leaves 480 - 16 = 464 in height. A
    // root 400 high still fits in that.
    DisplayInfo.maxHeight = 400;
    MoveScrollbars(640, 480);
    EXPECT_EQ(DisplayInfo.viewWidth, 640);
    EXPECT_EQ(DisplayInfo.viewHeight, 464);
    EXPECT_TRUE(IsWindowVisible(DisplayInfo.hScrollWin));
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.vScrollWin));
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.resizeWin));
    // That bar's room makes the other axis too small as well: both bars.
    DisplayInfo.maxHeight = 480;
    // 480 would fit the full height but not the 464 left beside the horizontal bar. The vertical
    // bar therefore appears too and cuts the width to 640 - 16 = 624.
    MoveScrollbars(640, 480);
    EXPECT_EQ(DisplayInfo.viewWidth, 624);
    EXPECT_TRUE(IsWindowVisible(DisplayInfo.vScrollWin));
    // ShowScrollbars 0: the room is taken, nothing is shown.
    ServerConfig.ShowScrollbars = 0;
    MoveScrollbars(640, 480);
    EXPECT_EQ(DisplayInfo.viewHeight, 464);
    EXPECT_FALSE(IsWindowVisible(DisplayInfo.hScrollWin));
}

// Needs no window, since ScrollTarget gets the code, offset, thumb, root and view as arguments and
// hands back the target.
TEST(ScrollCodes, EachCodeAsksForItsOffsetWithinTheRoot)
{
    // A line is 128 here and a page is the view's size, with the result held between 0 and root
    // less view: 300 - 128 = 172, 700 - 624 = 76, and 600 + 128 = 728 is cut to 656. For a root of
    // 600 in a view of 640 the upper limit would be -40, so it counts as 0.
    const struct {
        int code, current, thumb, root, view;
        bool moves;
        int target;
    } cases[] = {
        {SB_LINEUP, 300, 0, 1280, 624, true, 172},
        {SB_LINEUP, 100, 0, 1280, 624, true, 0},
        {SB_LINEDOWN, 300, 0, 1280, 624, true, 428},
        {SB_LINEDOWN, 600, 0, 1280, 624, true, 656},
        {SB_PAGEUP, 700, 0, 1280, 624, true, 76},
        {SB_PAGEDOWN, 100, 0, 1280, 624, true, 656},
        {SB_THUMBPOSITION, 0, 321, 1280, 624, true, 321},
        {SB_THUMBPOSITION, 0, 900, 1280, 624, true, 656},
        {SB_TOP, 500, 0, 1280, 624, true, 0},
        {SB_BOTTOM, 0, 0, 1280, 624, true, 656},  // the root's last column comes into view
        {SB_THUMBTRACK, 10, 500, 1280, 624, false, 0},
        {SB_ENDSCROLL, 10, 0, 1280, 624, false, 0},
        {SB_LEFT, 0, 0, 640, 640, true, 0},  // a root that fits stays at 0
        {SB_BOTTOM, 0, 0, 600, 640, true, 0},
        {SB_LINEDOWN, 0, 0, 600, 640, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " from " + std::to_string(c.current));
        // A value that no case expects, so a code that reports a move without setting the target
        // fails. For codes that do not move, only the return value is checked.
        int target = -99;
        EXPECT_EQ(ScrollTarget(c.code, c.current, c.thumb, c.root, c.view, &target), c.moves);
        if (c.moves) {
            EXPECT_EQ(target, c.target);
        }
    }
}

TEST_F(ViewTest, ScrollMessagesMoveTheOffsetAndTheThumb)
{
    Build(4, 2, 640, 480);  // vertical bar at the left
    // SB_BOTTOM has the same value as SB_RIGHT, so it also means the far end for a horizontal bar.
    SendMessage(main, WM_HSCROLL, SB_BOTTOM, reinterpret_cast<LPARAM>(DisplayInfo.hScrollWin));
    EXPECT_EQ(GetScrollPos(DisplayInfo.hScrollWin, SB_CTL), 656);
    // The bar at the left takes 16, so the offset is always the thumb position less 16: 656 gives
    // 640, and one line back gives 528 and 512.
    EXPECT_EQ(DisplayInfo.curOffsetX, 656 - 16);
    SendMessage(main, WM_HSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(DisplayInfo.curOffsetX, 656 - 128 - 16);
    // Dragging alone moves nothing; the view follows when the thumb is let go, which is the
    // SB_THUMBPOSITION below. The position travels in the high word of wParam.
    SendMessage(main, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 100), 0);
    EXPECT_EQ(DisplayInfo.curOffsetY, 0);
    SendMessage(main, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 100), 0);
    EXPECT_EQ(DisplayInfo.curOffsetY, 100);
    EXPECT_EQ(GetScrollPos(DisplayInfo.vScrollWin, SB_CTL), 100);
    SendMessage(main, WM_VSCROLL, SB_PAGEDOWN, 0);
    // One page down from 100 would be 100 + 464 = 564, but the range ends at 560.
    EXPECT_EQ(DisplayInfo.curOffsetY, 564 - 4);
}

TEST_F(ViewTest, PanZonesLieAlongTheViewInsideTheBars)
{
    Build(4, 4, 640, 480);  // bars at the bottom and the right: the area is 624 by 464 wide
    // A zone takes in coordinates up to 17 on the near side and from size less 17 on the far side.
    // With bars shown that is 624 - 17 = 607 and 464 - 17 = 447; with bars hidden it is 640 - 17 =
    // 623 and 480 - 17 = 463. Window mode 2 has no zones, not even in the corner.
    const struct {
        int mode;
        bool barsShown;
        POINT at;
        int kind;
    } cases[] = {
        {0, true, {17, 200}, PanLeft},   {0, true, {18, 200}, PanNone},
        {0, true, {607, 200}, PanRight}, {0, true, {606, 200}, PanNone},
        {0, true, {300, 17}, PanUp},     {0, true, {300, 447}, PanDown},
        {0, true, {300, 446}, PanNone},  {0, false, {639 - 16, 200}, PanRight},
        {0, false, {621, 200}, PanNone}, {0, false, {300, 463}, PanDown},
        {2, true, {0, 0}, PanNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y) + " mode " + std::to_string(c.mode));
        ServerConfig.WindowMode = c.mode;
        // The bars' visibility is changed directly, without MoveScrollbars, so viewWidth and
        // viewHeight are not worked out again between the cases.
        ShowWindow(DisplayInfo.hScrollWin, c.barsShown ? SW_SHOWNOACTIVATE : SW_HIDE);
        ShowWindow(DisplayInfo.vScrollWin, c.barsShown ? SW_SHOWNOACTIVATE : SW_HIDE);
        RECT client{};
        GetClientRect(main, &client);
        // The client area is 640 by 480 here; a hidden bar gives its room back to the area.
        ASSERT_EQ(client.right, 640);
        // The return value tells whether the point lies in a zone, and PanKind holds which one.
        // Both are checked, since a point outside must also set PanKind back to PanNone after a
        // case that found a zone.
        EXPECT_EQ(PanZoneFromCursor(main, c.at), c.kind != PanNone);
        EXPECT_EQ(PanKind, c.kind);
    }
    ServerConfig.WindowMode = 0;
}

TEST_F(ViewTest, PanCommandsStepOnceAndNeverInRemoteMode)
{
    Build(4, 4, 640, 480);
    // The steps match a tenth of the root: 1280 / 10 = 128 across, and 1024 / 10 = 102 down,
    // rounded down.
    SendMessage(main, WM_COMMAND, 30025, 0);
    EXPECT_EQ(DisplayInfo.curOffsetX, 128);
    SendMessage(main, WM_COMMAND, 30027, 0);
    EXPECT_EQ(DisplayInfo.curOffsetY, 102);
    // This command brings both axes back to 0 at once, which also gives the mode 2 check below a
    // known start.
    SendMessage(main, WM_COMMAND, 30029, 0);
    EXPECT_EQ(DisplayInfo.curOffsetX, 0);
    EXPECT_EQ(DisplayInfo.curOffsetY, 0);
    // A step leaves a running pan as it was.
    EXPECT_EQ(PanTimerId, 0u);
    ServerConfig.WindowMode = 2;
    // The same command moved the view by 128 above; in mode 2 the offset must stay 0.
    SendMessage(main, WM_COMMAND, 30025, 0);
    EXPECT_EQ(DisplayInfo.curOffsetX, 0);
    EXPECT_FALSE(PanZoneFromCursor(main, POINT{0, 0}));
    ServerConfig.WindowMode = 0;
}

TEST_F(ViewTest, OpeningAMenuGreysWhatCannotBeUsed)
{
    // This menu is loaded apart from the window and belongs to the test, which has to destroy it.
    // WM_INITMENU is sent by hand with its handle, as if it were being opened.
    const HMENU menu = LoadMenu(nullptr, "GenericMenu");
    ASSERT_NE(menu, nullptr);
    // SetUp does not reset this mask, so the test puts the old value back at its end for those
    // that follow.
    const std::uint32_t savedMask = SideToolMask;
    const auto greyed = [&](UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
    SideToolMask = 0x5;  // the configuration editor and the keymap editor only
    ServerConfig.EnableServerReset = 0;
    ServerConfig.ShowMenu = 0;
    SendMessage(main, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    EXPECT_TRUE(greyed(30001));
    EXPECT_TRUE(greyed(30015));
    EXPECT_FALSE(greyed(30023));
    EXPECT_FALSE(greyed(30003));
    EXPECT_TRUE(greyed(30004));
    EXPECT_FALSE(greyed(30024));
    EXPECT_TRUE(greyed(30030));
    EXPECT_FALSE(greyed(30002));
    // The state follows the configuration each time the menu opens.
    ServerConfig.EnableServerReset = 1;
    ServerConfig.ShowMenu = 1;
    ServerConfig.SaveGeomAtExit = 1;
    // The same menu is opened again after three keys have changed, so items greyed the first time
    // must become usable again, and 30023 must go the other way.
    SendMessage(main, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    EXPECT_FALSE(greyed(30001));
    EXPECT_FALSE(greyed(30015));
    EXPECT_TRUE(greyed(30023));
    DestroyMenu(menu);

    // In a multi-window mode the main window cannot be restored or maximised.
    const HMENU system = GetSystemMenu(main, FALSE);
    // GetSystemMenu with FALSE returns the window's own copy, which goes with the window and is
    // not destroyed here.
    ServerConfig.SaveGeomAtExit = 0;
    ServerConfig.WindowMode = 1;
    SendMessage(main, WM_INITMENU, reinterpret_cast<WPARAM>(system), 0);
    EXPECT_TRUE(GetMenuState(system, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(system, SC_MAXIMIZE, MF_BYCOMMAND) & MF_GRAYED);
    // Minimising stays possible, so the mode must not grey the system menu as a whole.
    EXPECT_FALSE(GetMenuState(system, SC_MINIMIZE, MF_BYCOMMAND) & MF_GRAYED);
    ServerConfig.WindowMode = 0;
    SideToolMask = savedMask;
}

TEST_F(ViewTest, TheMenuGoesOnTheSystemMenuOrBecomesTheBar)
{
    ServerConfig.ShowMenu = 0;
    Build(4, 4, 640, 480);
    const HMENU system = GetSystemMenu(main, FALSE);
    // 7 default items, 1 separator and 4 popups make 12. Positions count from 0, so the separator
    // is at 7 and the last popup at 11.
    ASSERT_EQ(GetMenuItemCount(system), 12);  // the defaults, a separator and the four popups
    EXPECT_EQ(GetMenuState(system, 7, MF_BYPOSITION), MF_SEPARATOR);
    char text[101] = "";
    GetMenuString(system, 11, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&Help");
    EXPECT_EQ(GetMenu(main), nullptr);
    // Again for the next generation: the system menu starts from the default.
    CreateMenusAndScrollbars();
    // Adding to the menu without starting afresh would give 12 + 5 = 17. The handle is fetched
    // again, because going back to the default menu can replace the old one.
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(main, FALSE)), 12);

    RECT before{};
    GetClientRect(main, &before);
    ServerConfig.ShowMenu = 1;
    CreateMenusAndScrollbars();
    ASSERT_NE(GetMenu(main), nullptr);
    EXPECT_EQ(GetMenuItemCount(GetMenu(main)), 4);
    // With the popups on the bar, the system menu is back to its 7 default items, so the popups
    // are not offered twice.
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(main, FALSE)), 7);
    RECT after{};
    GetClientRect(main, &after);
    // The menu bar takes its 19 pixels from the client area. A client rectangle starts at 0, so
    // its bottom is its height.
    EXPECT_EQ(after.bottom, before.bottom - 19);
}

}  // namespace
