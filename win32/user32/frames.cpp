/*
 * Holds the fixed sizes of window frames, captions and menus and derives from them client
 * rectangles, window rectangles and system metrics. ClientFromWindowRect goes inwards from a
 * window to its client area, AdjustWindowRectEx outwards, and both take the frame's width from
 * FrameSize, so they must change together. The screen size is read from the display profile at
 * first use and kept, unless SetScreenSize has set it before.
 */
#include "win32/base/errors.h"
#include "win32/desktop/display_profile.h"
#include "win32/user32/window_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace win32 {

namespace {

constexpr int CaptionHeight = 19;
constexpr int SmallCaptionHeight = 15;
constexpr int FrameWidth = 4;
constexpr int DialogFrameWidth = 3;
constexpr int BorderWidth = 1;
constexpr int MenuHeight = 19;
constexpr int ScrollBarWidth = 17;
constexpr int IconSide = 32;
constexpr int MinimizedWidth = 160;
constexpr int MinimizedHeight = 24;

struct ScreenSize {
    bool known = false;
    int width = 1280;
    int height = 1024;
};

// Shared by the metrics and SetScreenSize; while `known` is false the width and height are not yet
// to be relied on.
ScreenSize screenSize;

// The range allowed for either side of a screen set by SetScreenSize.
bool ValidSide(long value)
{
    return value >= 1 && value <= 32767;
}

// The size comes from the display profile, which reads XSERVER_DESKTOP; SetScreenSize may
// override it for the window layer alone.
void ReadScreenSize()
{
    const desktop::DisplayProfile& profile = desktop::CurrentProfile();
    screenSize.known = true;
    screenSize.width = profile.width;
    screenSize.height = profile.height;
}

const ScreenSize& Screen()
{
    if (!screenSize.known)
        ReadScreenSize();
    return screenSize;
}

// WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; testing for a
// nonzero result would take a plain border for a caption.
bool HasCaption(DWORD style)
{
    return (style & WS_CAPTION) == WS_CAPTION;
}

}  // namespace

namespace user {

// Position and size are held to their limits before they are added, so the right and bottom edges
// can reach twice CoordinateLimit. Negative sizes become 0.
RECT RectFromPlacement(int x, int y, int width, int height)
{
    const int left = std::clamp(x, -CoordinateLimit, CoordinateLimit);
    const int top = std::clamp(y, -CoordinateLimit, CoordinateLimit);
    return RECT{left, top, left + std::clamp(width, 0, CoordinateLimit), top + std::clamp(height, 0, CoordinateLimit)};
}

// The widths do not add up: the thickest frame that the styles ask for wins, and it is the same on
// all four sides.
SIZE FrameSize(DWORD style, DWORD exStyle)
{
    int side = 0;
    if (style & WS_THICKFRAME)
        side = FrameWidth;
    else if ((exStyle & WS_EX_DLGMODALFRAME) || (style & WS_DLGFRAME))
        side = DialogFrameWidth;  // a caption without a thick frame brings a dialog frame
    else if (style & WS_BORDER)
        side = BorderWidth;
    return SIZE{side, side};
}

// A window from (10, 20) to (210, 120) with a thick frame, caption and menu has its client area
// from (14, 62) to (206, 116): the top is 20 + 4 + 19 + 19.
RECT ClientFromWindowRect(const RECT& windowRect, DWORD style, DWORD exStyle, bool hasMenu, bool minimized)
{
    // A minimised window has an empty client area at its top left corner.
    if (minimized)
        return RECT{windowRect.left, windowRect.top, windowRect.left, windowRect.top};
    const SIZE frame = FrameSize(style, exStyle);
    RECT client{windowRect.left + frame.cx, windowRect.top + frame.cy, windowRect.right - frame.cx,
                windowRect.bottom - frame.cy};
    if (HasCaption(style))
        client.top += (exStyle & WS_EX_TOOLWINDOW) ? SmallCaptionHeight : CaptionHeight;
    if (hasMenu && !(style & WS_CHILD))
        client.top += MenuHeight;
    // A window smaller than its frame has an empty client area at the frame's inner corner.
    if (client.right < client.left)
        client.right = client.left;
    if (client.bottom < client.top)
        client.bottom = client.top;
    return client;
}

}  // namespace user

// A client area of 100 by 50 at the origin with WS_CAPTION alone becomes (-3, -22) to (103, 53): a
// dialog frame of 3 all round and a caption of 19 on top.
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle)
{
    if (lpRect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SIZE frame = user::FrameSize(dwStyle, dwExStyle);
    lpRect->left -= frame.cx;
    lpRect->right += frame.cx;
    lpRect->top -= frame.cy;
    lpRect->bottom += frame.cy;
    if (HasCaption(dwStyle))
        lpRect->top -= (dwExStyle & WS_EX_TOOLWINDOW) ? SmallCaptionHeight : CaptionHeight;
    if (bMenu)
        lpRect->top -= MenuHeight;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu)
{
    return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

int GetSystemMetrics(int nIndex)
{
    const ScreenSize& screen = Screen();
    switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
        return screen.width;
    case SM_CYSCREEN:
        return screen.height;
    // The height left below a caption, 1005 on a screen 1024 high.
    case SM_CYFULLSCREEN:
        return screen.height - CaptionHeight;
    case SM_CYCAPTION:
        return CaptionHeight;
    case SM_CYSMCAPTION:
        return SmallCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return BorderWidth;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return DialogFrameWidth;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return FrameWidth;
    case SM_CYMENU:
        return MenuHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return ScrollBarWidth;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return IconSide;
    case SM_SWAPBUTTON:
        return 0;
    case SM_CXMINIMIZED:
        return MinimizedWidth;
    case SM_CYMINIMIZED:
        return MinimizedHeight;
    // A maximised window is larger than the screen by a thick frame on each side: 1280 + 2 * 4 =
    // 1288.
    case SM_CXMAXIMIZED:
        return screen.width + 2 * FrameWidth;
    case SM_CYMAXIMIZED:
        return screen.height + 2 * FrameWidth;
    default:
        return 0;
    }
}

bool SetScreenSize(int width, int height)
{
    if (!ValidSide(width) || !ValidSide(height))
        return false;
    // Marks the size as known, so that a later first use does not read the profile over it.
    screenSize.known = true;
    screenSize.width = width;
    screenSize.height = height;
    return true;
}

}  // namespace win32
