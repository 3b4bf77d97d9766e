/*
 * Sends mouse messages straight to scroll bar controls and checks which scroll notifications reach
 * their parent. The parent's window procedure appends each WM_HSCROLL and WM_VSCROLL to one
 * file-wide list, which the fixture empties after creating the windows and the gesture tests empty
 * again before each gesture. Click and drag points are mostly asked of the control itself, so the
 * tests need little knowledge of its layout. A last, separate test covers the list of recorded
 * WinHelp calls.
 */
#include "win32/user32/scrollbars.h"

#include <gtest/gtest.h>

#include <vector>

#include "win32/user32/help.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

struct Notification {
    UINT message;
    WORD code;
    int position;
    HWND bar;
};
// A window procedure is a plain function with no access to the fixture, so what it hears is kept
// at file level.
std::vector<Notification> notifications;

// The low word of wParam carries the scroll code and the high word the position, which goes
// through a signed 16-bit type so that a negative value would keep its sign. lParam holds the
// handle of the bar that sent the message.
LRESULT RecordScrolls(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HSCROLL || message == WM_VSCROLL)
        notifications.push_back({message, LOWORD(static_cast<DWORD_PTR>(wParam)),
                                 static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(wParam))),
                                 reinterpret_cast<HWND>(lParam)});
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class ScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = RecordScrolls;
        windowClass.lpszClassName = "ScrollParent";
        ASSERT_NE(RegisterClass(&windowClass), 0);
        parent = CreateWindowEx(0, "ScrollParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        vertical = CreateWindowEx(0, "scrollbar", "v", WS_CHILD | WS_VISIBLE | SBS_VERT, 380, 0, 17, 217, parent,
                                  nullptr, nullptr, nullptr);
        // No direction style is given, since a scroll bar without SBS_VERT is horizontal. The two
        // spellings of the class name must both find the same class.
        horizontal = CreateWindowEx(0, "SCROLLBAR", "h", WS_CHILD | WS_VISIBLE, 0, 280, 217, 17, parent, nullptr,
                                    nullptr, nullptr);
        ASSERT_NE(vertical, nullptr);
        ASSERT_NE(horizontal, nullptr);
        // Drops anything recorded while the windows were being created, so that the tests count
        // from zero.
        notifications.clear();
    }
    void TearDown() override
    {
        // Destroying the parent takes both bars with it. It has to come before the class is
        // unregistered, because a class with a living window cannot be removed.
        DestroyWindow(parent);
        UnregisterClass("ScrollParent", nullptr);
    }

    static LPARAM At(POINT point) { return MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y)); }

    // Presses and releases at one point inside the part. A failed ASSERT_TRUE returns from this
    // helper only, so the calling test runs on and sees no new notifications.
    void Click(HWND bar, user::ScrollBarPart part)
    {
        POINT point{};
        ASSERT_TRUE(user::ScrollBarPartPoint(bar, part, &point));
        SendMessage(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(point));
        SendMessage(bar, WM_LBUTTONUP, 0, At(point));
    }

    HWND parent = nullptr;
    HWND vertical = nullptr;
    HWND horizontal = nullptr;
};

TEST_F(ScrollBarTest, RangeAndPositionAreHeldToEachOther)
{
    // The bounds are given the wrong way round and come back sorted as 10 to 50.
    EXPECT_TRUE(SetScrollRange(vertical, SB_CTL, 50, 10, FALSE));
    int low = 0, high = 0;
    ASSERT_TRUE(GetScrollRange(vertical, SB_CTL, &low, &high));
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 50);
    // SetScrollPos returns the previous position, here 10, because the new range had already
    // lifted the position to its lower end. The requested 99 is then cut to 50, and narrowing the
    // range to 0 to 20 below pulls it down to 20.
    EXPECT_EQ(SetScrollPos(vertical, SB_CTL, 99, TRUE), 10);
    EXPECT_EQ(GetScrollPos(vertical, SB_CTL), 50);
    EXPECT_TRUE(SetScrollRange(vertical, SB_CTL, 0, 20, FALSE));
    EXPECT_EQ(GetScrollPos(vertical, SB_CTL), 20);
    // 40000 is above 32767, the largest position a notification's signed 16-bit word can carry.
    EXPECT_FALSE(SetScrollRange(vertical, SB_CTL, 0, 40000, FALSE));
    // Only controls have bars here: a window's own bars and other windows are refused.
    EXPECT_FALSE(SetScrollRange(parent, SB_CTL, 0, 10, FALSE));
    EXPECT_FALSE(SetScrollRange(vertical, SB_VERT, 0, 10, FALSE));
    EXPECT_FALSE(GetScrollRange(parent, SB_CTL, &low, &high));
}

TEST_F(ScrollBarTest, EachPartSendsItsCodeAndEveryReleaseEnds)
{
    ASSERT_TRUE(SetScrollRange(vertical, SB_CTL, 0, 100, FALSE));
    // Halfway along the range there is a page area on both sides of the thumb, so all four parts
    // can be clicked.
    SetScrollPos(vertical, SB_CTL, 50, FALSE);
    const struct {
        user::ScrollBarPart part;
        WORD code;
    } cases[] = {{user::ScrollBarPart::LineUp, SB_LINEUP},
                 {user::ScrollBarPart::LineDown, SB_LINEDOWN},
                 {user::ScrollBarPart::PageUp, SB_PAGEUP},
                 {user::ScrollBarPart::PageDown, SB_PAGEDOWN}};
    for (const auto& c : cases) {
        notifications.clear();
        Click(vertical, c.part);
        ASSERT_EQ(notifications.size(), 2u);
        EXPECT_EQ(notifications[0].message, static_cast<UINT>(WM_VSCROLL));
        EXPECT_EQ(notifications[0].code, c.code);
        EXPECT_EQ(notifications[0].bar, vertical);
        EXPECT_EQ(notifications[1].code, SB_ENDSCROLL);
    }
    // The control moves nothing itself: its parent sets the position.
    EXPECT_EQ(GetScrollPos(vertical, SB_CTL), 50);
    // At the low end the thumb leaves no room above it, so there is no page-up area to find a
    // point in.
    SetScrollPos(vertical, SB_CTL, 0, FALSE);
    POINT point{};
    EXPECT_FALSE(user::ScrollBarPartPoint(vertical, user::ScrollBarPart::PageUp, &point));
}

TEST_F(ScrollBarTest, DraggingTheThumbTracksAndEndsAtThePosition)
{
    ASSERT_TRUE(SetScrollRange(horizontal, SB_CTL, 0, 656, FALSE));
    POINT from{}, to{};
    ASSERT_TRUE(user::ScrollBarPartPoint(horizontal, user::ScrollBarPart::Thumb, &from));
    // The first drag goes to the far end and the second comes back, each starting where the thumb
    // was left.
    for (const int wanted : {656, 0}) {
        notifications.clear();
        ASSERT_TRUE(user::ScrollBarThumbPointFor(horizontal, wanted, &to));
        SendMessage(horizontal, WM_LBUTTONDOWN, MK_LBUTTON, At(from));
        EXPECT_EQ(GetCapture(), horizontal);
        SendMessage(horizontal, WM_MOUSEMOVE, MK_LBUTTON, At(POINT{(from.x + to.x) / 2, to.y}));
        SendMessage(horizontal, WM_MOUSEMOVE, MK_LBUTTON, At(to));
        SendMessage(horizontal, WM_LBUTTONUP, 0, At(to));
        // The press sends nothing, the two moves send one SB_THUMBTRACK each, and the release
        // sends SB_THUMBPOSITION followed by SB_ENDSCROLL. For the halfway move only the code and
        // message are checked, not the position.
        ASSERT_EQ(notifications.size(), 4u);
        EXPECT_EQ(notifications[0].code, SB_THUMBTRACK);
        EXPECT_EQ(notifications[1].code, SB_THUMBTRACK);
        EXPECT_EQ(notifications[1].position, wanted);
        EXPECT_EQ(notifications[2].code, SB_THUMBPOSITION);
        EXPECT_EQ(notifications[2].position, wanted);
        EXPECT_EQ(notifications[3].code, SB_ENDSCROLL);
        EXPECT_EQ(notifications[0].message, static_cast<UINT>(WM_HSCROLL));
        EXPECT_EQ(GetCapture(), nullptr);
        // The test plays the parent's role and sets the position; only then does the thumb's
        // point, read again for the next drag, match the place it was dragged to.
        SetScrollPos(horizontal, SB_CTL, wanted, TRUE);
        ASSERT_TRUE(user::ScrollBarPartPoint(horizontal, user::ScrollBarPart::Thumb, &from));
    }
}

TEST_F(ScrollBarTest, AnEmptyRangeShowsNoThumb)
{
    ASSERT_TRUE(SetScrollRange(vertical, SB_CTL, 0, 0, FALSE));
    POINT point{};
    EXPECT_FALSE(user::ScrollBarPartPoint(vertical, user::ScrollBarPart::Thumb, &point));
    EXPECT_FALSE(user::ScrollBarThumbPointFor(vertical, 0, &point));
    notifications.clear();
    // The point is given by hand because no part lookup works here; (8, 100) lies well inside the
    // 17 by 217 bar. The press finds nothing to scroll, but the release still reports its end.
    SendMessage(vertical, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 100));
    SendMessage(vertical, WM_LBUTTONUP, 0, MAKELPARAM(8, 100));
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].code, SB_ENDSCROLL);
}

TEST(WinHelp, CallsAreRecorded)
{
    // The record outlives a single test, so it is emptied before calls are counted. A null file
    // name is recorded as an empty string.
    user::ClearRecordedHelpCalls();
    EXPECT_TRUE(WinHelp(nullptr, "c:\\x.hlp", HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>("")));
    EXPECT_TRUE(WinHelp(nullptr, nullptr, HELP_FINDER, 0));
    const std::vector<user::HelpCall>& calls = user::RecordedHelpCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, "c:\\x.hlp");
    EXPECT_EQ(calls[0].command, HELP_PARTIALKEY);
    EXPECT_EQ(calls[0].key, "");
    EXPECT_EQ(calls[1].file, "");
    EXPECT_EQ(calls[1].command, HELP_FINDER);
}

}  // namespace
