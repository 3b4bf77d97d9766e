/*
 * Checks how window and client rectangles are worked out from styles, screen size, show state and
 * parent, using windows created through a message recorder. The expected numbers rest on a thick
 * frame of 4, a dialog frame of 3, a border of 1, and a caption of 19, or 15 for tool windows. The
 * screen size is shared between tests, so the ones that depend on it set it first. The operators
 * at the top let gtest compare rectangles and print them on failure.
 */
#include "tests/win32/window_recorder.h"

#include <gtest/gtest.h>

// Found by argument-dependent look-up, so beside the type.
namespace win32 {

inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const RECT& r)
{
    return out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

}  // namespace win32

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

// GetClientRect always starts at (0, 0), so its right and bottom are the width and height. Adding
// them to the client corner mapped to the screen gives the rectangle in screen coordinates.
RECT ClientOnScreen(HWND hwnd)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT corner{0, 0};
    ClientToScreen(hwnd, &corner);
    return RECT{corner.x, corner.y, corner.x + client.right, corner.y + client.bottom};
}

TEST(WindowGeometry, ClientRectanglesFollowTheFrameRules)
{
    struct Case {
        const char* name;
        DWORD style;
        DWORD exStyle;
        RECT client;  // of a 100 by 100 window at (10, 20)
    };
    // For the first case the left edge is 10 + 4 = 14, the top 20 + 4 + 19 = 43, the right 110 - 4
    // = 106 and the bottom 120 - 4 = 116. The tool window's top is 20 + 3 + 15 = 38.
    const Case cases[] = {
        {"overlapped window: thick frame and caption", WS_OVERLAPPEDWINDOW, 0, {14, 43, 106, 116}},
        {"plain popup", WS_POPUP, 0, {10, 20, 110, 120}},
        {"popup with a dialog frame", WS_POPUP | WS_DLGFRAME, 0, {13, 23, 107, 117}},
        {"tool window with caption", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, {13, 38, 107, 117}},
        {"thick frame without caption", WS_POPUP | WS_THICKFRAME, 0, {14, 24, 106, 116}},
        {"thin border", WS_POPUP | WS_BORDER, 0, {11, 21, 109, 119}},
        {"modal dialog frame", WS_POPUP, WS_EX_DLGMODALFRAME, {13, 23, 107, 117}},
    };
    MessageRecorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND hwnd = recorder.Create("Frame", c.style, c.exStyle, nullptr, 10, 20, 100, 100);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(ClientOnScreen(hwnd), c.client);
        RECT window{};
        GetWindowRect(hwnd, &window);
        EXPECT_EQ(window, (RECT{10, 20, 110, 120}));
        // AdjustWindowRectEx is the inverse of the frame rules.
        RECT adjusted = c.client;
        ASSERT_TRUE(AdjustWindowRectEx(&adjusted, c.style, FALSE, c.exStyle));
        EXPECT_EQ(adjusted, window);
        // The rules hold after a resize too.
        MoveWindow(hwnd, 0, 0, 200, 50, TRUE);
        RECT moved = ClientOnScreen(hwnd);
        AdjustWindowRectEx(&moved, c.style, FALSE, c.exStyle);
        EXPECT_EQ(moved, (RECT{0, 0, 200, 50}));
        DestroyWindow(hwnd);
    }
    RECT withMenu{0, 0, 100, 100};
    AdjustWindowRect(&withMenu, WS_OVERLAPPEDWINDOW, TRUE);
    // The top is moved up by frame, caption and menu: 4 + 19 + 19 = 42.
    EXPECT_EQ(withMenu, (RECT{-4, -42, 104, 104}));
}

TEST(WindowGeometry, MinimisedWindowsSitFarAwayAndMaximisedOnesFillTheScreen)
{
    ASSERT_TRUE(SetScreenSize(800, 600));
    MessageRecorder recorder;
    HWND hwnd = recorder.Create("Placed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, 30, 40, 300, 200);
    RECT rect{};
    ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(IsIconic(hwnd));
    GetWindowRect(hwnd, &rect);
    // A minimised window keeps its place on paper but is parked at -32000 in both directions, with
    // an empty client area.
    EXPECT_EQ(rect.left, -32000);
    EXPECT_EQ(rect.top, -32000);
    GetClientRect(hwnd, &rect);
    EXPECT_EQ(rect, (RECT{0, 0, 0, 0}));

    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));
    // A maximised window hangs its 4-wide frame over every screen edge, so the client area starts
    // at x = 0 and, below the caption, at y = -4 + 4 + 19 = 19.
    EXPECT_EQ(ClientOnScreen(hwnd), (RECT{0, 19, 800, 600}));
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect, (RECT{-4, -4, 804, 604}));

    // A window procedure may limit the maximised size.
    recorder.Override(WM_GETMINMAXINFO, [](const auto& record) {
        // The message carries a pointer to a structure that the handler edits in place. Only the
        // size is changed, so the position stays at (-4, -4) and the window ends at 400 - 4 = 396
        // and 300 - 4 = 296.
        auto* info = reinterpret_cast<MINMAXINFO*>(record.lParam);
        info->ptMaxSize = POINT{400, 300};
        return LRESULT{0};
    });
    ShowWindow(hwnd, SW_RESTORE);
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect, (RECT{30, 40, 330, 240}));  // back where it was
    ShowWindow(hwnd, SW_MAXIMIZE);
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect, (RECT{-4, -4, 396, 296}));

    // A window that refuses WM_QUERYOPEN stays minimised.
    ShowWindow(hwnd, SW_MINIMIZE);
    recorder.Override(WM_QUERYOPEN, [](const auto&) { return LRESULT{0}; });
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_TRUE(IsIconic(hwnd));
    // The size outlives this test, so it is put back to the one the metrics test expects.
    SetScreenSize(1280, 1024);
}

TEST(WindowGeometry, ChildCoordinatesAreRelativeToTheParentsClientArea)
{
    MessageRecorder recorder;
    HWND parent = recorder.Create("Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, 10, 20, 300, 200);
    HWND child = recorder.Create("Child", WS_CHILD | WS_BORDER | WS_VISIBLE, 0, parent, 5, 6, 50, 40, 102);
    RECT rect{};
    GetWindowRect(child, &rect);
    // The parent's client corner is at (10 + 4, 20 + 4 + 19) = (14, 43), and the child's (5, 6) is
    // added to it. The child's own border of 1 then puts its client corner at (20, 50).
    EXPECT_EQ(rect, (RECT{19, 49, 69, 89}));
    POINT point{0, 0};
    ClientToScreen(child, &point);
    EXPECT_EQ(point.x, 20);
    EXPECT_EQ(point.y, 50);
    ScreenToClient(parent, &point);
    // Seen from the parent, the child's client corner is its position plus its border: 5 + 1 and 6
    // + 1.
    EXPECT_EQ(point.x, 6);
    EXPECT_EQ(point.y, 7);
    // Moving the parent moves the child on the screen, not in the parent.
    MoveWindow(parent, 100, 100, 300, 200, TRUE);
    GetWindowRect(child, &rect);
    EXPECT_EQ(rect, (RECT{109, 129, 159, 169}));
    ShowWindow(parent, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child));  // visible only with every ancestor
    // Hiding the parent leaves the child's own style bit set, so the child shows again together
    // with the parent.
    EXPECT_TRUE(GetWindowLong(child, GWL_STYLE) & WS_VISIBLE);
}

TEST(WindowGeometry, SystemMetricsAndDefaultPlacement)
{
    struct Case {
        int index;
        int value;
    };
    const Case cases[] = {
        {SM_CXSCREEN, 1280}, {SM_CYSCREEN, 1024}, {SM_CYCAPTION, 19}, {SM_CYSMCAPTION, 15},
        {SM_CXFRAME, 4},     {SM_CYFRAME, 4},     {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3},
        {SM_CXBORDER, 1},    {SM_CYBORDER, 1},    {SM_CYMENU, 19},    {SM_CYFULLSCREEN, 1024 - 19},
    };
    ASSERT_TRUE(SetScreenSize(1280, 1024));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetSystemMetrics(c.index), c.value);
    }
    // A refused size must leave the old one in force; the placement checks below still count on
    // 1280 by 1024.
    EXPECT_FALSE(SetScreenSize(0, 100));
    EXPECT_FALSE(SetScreenSize(100, 40000));

    MessageRecorder recorder;
    HWND placed = CreateWindow("Recorder", "Default", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    // This window is made without the recorder's Create, so its handle is added to the recorder's
    // list by hand.
    recorder.created.push_back(placed);
    RECT rect{};
    GetWindowRect(placed, &rect);
    EXPECT_GT(rect.right - rect.left, 0);
    EXPECT_LE(rect.right, 1280);
    HWND popup = CreateWindow("Recorder", "Popup", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    recorder.created.push_back(popup);
    GetWindowRect(popup, &rect);
    // Default placement is for overlapped windows; a popup gets zeros for position and size
    // instead.
    EXPECT_EQ(rect, (RECT{0, 0, 0, 0}));
    // Sizes beyond the largest track size are cut at creation.
    HWND huge = recorder.Create("Huge", WS_OVERLAPPEDWINDOW, 0, nullptr, 0, 0, 100000, 100000);
    GetWindowRect(huge, &rect);
    // The largest track size is the screen plus a frame of 4 on each side: 1280 + 8 and 1024 + 8.
    EXPECT_EQ(rect, (RECT{0, 0, 1288, 1032}));
}

}  // namespace
