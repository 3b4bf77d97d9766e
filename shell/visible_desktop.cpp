#include "shell/visible_desktop.h"

#include <algorithm>

#include "render/region/region.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

using namespace win32;

namespace {

constexpr int MinimizedState = 2;

struct ExcludeWalk {
    ScreenRecord* screen;
    RegionRecord* result;
    POINT clientOrigin;  // the main window's client corner on the desktop
};

std::int16_t Clamp16(LONG value)
{
    return static_cast<std::int16_t>(std::clamp<LONG>(value, -32768, 32767));
}

// Windows above the main window, from the top: each visible one is taken out of the result.
BOOL ExcludeAlwaysOnTopRgn(HWND hwnd, LPARAM data)
{
    auto* walk = reinterpret_cast<ExcludeWalk*>(data);
    if (hwnd == DisplayInfo.mainWindow)
        return FALSE;
    if (!IsWindowVisible(hwnd))
        return TRUE;
    RECT rect{};
    if (!GetWindowRect(hwnd, &rect))
        return TRUE;
    const int dx = DisplayInfo.curOffsetX - walk->clientOrigin.x;
    const int dy = DisplayInfo.curOffsetY - walk->clientOrigin.y;
    const Box box{Clamp16(rect.left + dx), Clamp16(rect.top + dy), Clamp16(rect.right + dx),
                  Clamp16(rect.bottom + dy)};
    const Box& visible = walk->result->extents;
    TraceLogF(TraceWindowsEvents, "ExcludeAlwaysOnTopRgn: %s (ltrb)%d,%d,%d,%d (%dx%d)   visible=%d,%d,%d,%d\n",
              "hwnd", box.x1, box.y1, box.x2, box.y2, box.x2 - box.x1, box.y2 - box.y1, visible.x1, visible.y1,
              visible.x2, visible.y2);
    if (box.x1 >= box.x2 || box.y1 >= box.y2)
        return TRUE;
    RegionRecord* hidden = walk->screen->RgnCreate(&box, 1);
    if (hidden != nullptr) {
        static_cast<void>(walk->screen->RgnSubtract(walk->result, walk->result, hidden));
        walk->screen->RgnDestroy(hidden);
    }
    return TRUE;
}

}  // namespace

bool IsDrawableMinimized(const DrawableHeader* drawable)
{
    if (drawable == nullptr || drawable->kind == DrawablePixmap)
        return false;
    // FIXME(#45): the multi-window modes keep the state per top-level.
    return ServerConfig.WindowMode == 0 && ServerConfig.WindowState == MinimizedState;
}

RegionRecord* ClipToVisibleDesktop(WindowNode* window, RegionRecord* clip, RegionRecord* result, bool)
{
    if (window == nullptr || result == nullptr)
        return result;
    ScreenRecord* screen = window->drawable.screen;
    RECT client{};
    POINT origin{0, 0};
    HWND main = DisplayInfo.mainWindow;
    if (main == nullptr || !GetClientRect(main, &client) || !ClientToScreen(main, &origin)) {
        screen->RgnEmpty(result);
        return result;
    }
    // The client area on the desktop, held to the desktop.
    const LONG left = std::max<LONG>(origin.x + client.left, 0);
    const LONG top = std::max<LONG>(origin.y + client.top, 0);
    const LONG right = std::min<LONG>(origin.x + client.right, GetSystemMetrics(SM_CXSCREEN));
    const LONG bottom = std::min<LONG>(origin.y + client.bottom, GetSystemMetrics(SM_CYSCREEN));
    if (left >= right || top >= bottom) {
        screen->RgnEmpty(result);
        return result;
    }
    const int dx = DisplayInfo.curOffsetX - origin.x;
    const int dy = DisplayInfo.curOffsetY - origin.y;
    const Box box{Clamp16(left + dx), Clamp16(top + dy), Clamp16(right + dx), Clamp16(bottom + dy)};
    screen->RgnReset(result, &box);
    if (clip != nullptr && screen->RgnNotEmpty(clip))
        static_cast<void>(screen->RgnIntersect(result, result, clip));
    ExcludeWalk walk{screen, result, origin};
    EnumWindows(ExcludeAlwaysOnTopRgn, reinterpret_cast<LPARAM>(&walk));
    return result;
}
