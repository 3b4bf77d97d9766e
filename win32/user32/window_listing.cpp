/*
 * Builds flat snapshots of the window tree and works out the screen points where parts of a
 * window's frame can be clicked. SnapshotWindows starts from the top-level Z order and recurses
 * through each window's child list, turning the stored parent-relative rectangles into screen
 * coordinates on the way. The position functions look the window up on each call and answer (0, 0)
 * for a handle without a window.
 */
#include "win32/user32/window_listing.h"

#include "win32/user32/user_drag.h"
#include "win32/user32/window_state.h"

namespace win32 {

namespace {

using user::LookupWindow;
using user::Window;

RECT OnScreen(const Window* window, const RECT& rect)
{
    const POINT origin = user::ParentClientOrigin(window);
    return RECT{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
}

// Adds the window before its children, so a parent precedes its descendants in the result. A
// handle without a window is skipped together with everything below it.
void Collect(HWND hwnd, std::vector<WindowSnapshot>& out)
{
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return;
    WindowSnapshot snapshot{};
    snapshot.hwnd = hwnd;
    snapshot.className = window->windowClass != nullptr ? window->windowClass->name : window->className;
    snapshot.text = window->text;
    snapshot.window = OnScreen(window, window->windowRect);
    snapshot.client = OnScreen(window, window->clientRect);
    snapshot.style = window->style;
    snapshot.exStyle = window->exStyle;
    snapshot.visible = IsWindowVisible(hwnd) != FALSE;
    snapshot.foreign = window->foreign;
    snapshot.active = GetActiveWindow() == hwnd;
    snapshot.owner = window->owner;
    snapshot.parent = window->parent;
    snapshot.bigIcon = window->bigIcon;
    out.push_back(snapshot);
    for (HWND child : window->children)
        Collect(child, out);
}

}  // namespace

std::vector<WindowSnapshot> SnapshotWindows()
{
    std::vector<WindowSnapshot> snapshots;
    for (HWND hwnd : user::TopLevelOrder())
        Collect(hwnd, snapshots);
    return snapshots;
}

HWND FindWindowOfClass(const std::string& className)
{
    for (const WindowSnapshot& snapshot : SnapshotWindows()) {
        if (user::EqualsIgnoringCase(snapshot.className, className))
            return snapshot.hwnd;
    }
    return nullptr;
}

namespace {

// The window's rectangle on the screen, its frame and its caption's height.
struct CaptionGeometry {
    RECT rect;
    SIZE frame;
    int caption;
};

bool CaptionOf(HWND hwnd, CaptionGeometry* geometry)
{
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return false;
    // Tool windows have a lower caption, which changes both the button size and the vertical
    // centre.
    const bool tool = (window->exStyle & WS_EX_TOOLWINDOW) != 0;
    *geometry = CaptionGeometry{OnScreen(window, window->windowRect), user::FrameSize(window->style, window->exStyle),
                                GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION)};
    return true;
}

}  // namespace

// fromRight counts buttons from 0 at the right edge. With right 500, a frame of 4 and a caption of
// 20, button 1 is centred at 500 - 4 - 20 - 10 - 1 = 465.
POINT CaptionButtonPosition(HWND hwnd, int fromRight)
{
    CaptionGeometry g{};
    if (!CaptionOf(hwnd, &g))
        return POINT{0, 0};
    // The buttons are squares as high as the caption, from the right.
    return POINT{g.rect.right - g.frame.cx - g.caption * fromRight - g.caption / 2 - 1,
                 g.rect.top + g.frame.cy + g.caption / 2};
}

POINT CloseBoxPosition(HWND hwnd)
{
    return CaptionButtonPosition(hwnd, 0);
}

POINT CaptionGripPosition(HWND hwnd)
{
    CaptionGeometry g{};
    if (!CaptionOf(hwnd, &g))
        return POINT{0, 0};
    // Just right of the system menu's icon, clear of the buttons.
    return POINT{g.rect.left + g.frame.cx + g.caption + 2, g.rect.top + g.frame.cy + g.caption / 2};
}

POINT SizingCornerPosition(HWND hwnd)
{
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return POINT{0, 0};
    const RECT rect = OnScreen(window, window->windowRect);
    // The right and bottom edges are exclusive: with right 300 the last column is 299, and this
    // picks 298.
    return POINT{rect.right - 2, rect.bottom - 2};
}

}  // namespace win32
