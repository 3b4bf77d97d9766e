/*
 * Works out which part of an X window can be seen on the desktop. ClipToVisibleDesktop starts from
 * a box, either the main window's view or, in the multi-window modes, the top-level's own, and
 * cuts it to the screen and the caller's clip. EnumWindows then subtracts the visible windows
 * lying above. The caller's result region is changed in place and returned. IsDrawableMinimized
 * answers separately whether a drawable's window is an icon.
 */
#include "shell/visible_desktop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "render/region/region.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/panning.h"
#include "shell/hwnd_records.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

using namespace win32;

namespace {

constexpr int MinimizedState = 2;

// EnumWindows passes on a single LPARAM, so all that the callback needs travels in here. It can
// live on the caller's stack because the enumeration is over when EnumWindows returns.
struct ExcludeWalk {
    ScreenRecord* screen;
    RegionRecord* result;
    HWND own;  // where the walk ends: the window's own Windows window
    int dx, dy;  // from the desktop to the result's coordinates
    bool skipOwnWindows;
};

// Region boxes hold 16-bit coordinates. An edge at 40000 becomes 32767 here, where a plain cast
// would wrap it to -25536.
std::int16_t Clamp16(LONG value)
{
    return static_cast<std::int16_t>(std::clamp<LONG>(value, -32768, 32767));
}

// Windows above the window's own, from the top: each visible one is taken out of the result.
BOOL ExcludeAlwaysOnTopRgn(HWND hwnd, LPARAM data)
{
    auto* walk = reinterpret_cast<ExcludeWalk*>(data);
    // The enumeration runs from the top down, so the windows after this one lie beneath it and
    // hide nothing.
    if (hwnd == walk->own)
        return FALSE;
    if (!IsWindowVisible(hwnd) || (walk->skipOwnWindows && IsServerHwnd(hwnd)))
        return TRUE;
    RECT rect{};
    if (!GetWindowRect(hwnd, &rect))
        return TRUE;
    const Box box{Clamp16(rect.left + walk->dx), Clamp16(rect.top + walk->dy), Clamp16(rect.right + walk->dx),
                  Clamp16(rect.bottom + walk->dy)};
    const Box& visible = walk->result->extents;
    char name[32];
    std::snprintf(name, sizeof name, "hwnd %lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
    TraceLogF(TraceWindowsEvents, "ExcludeAlwaysOnTopRgn: %s (ltrb)%d,%d,%d,%d (%dx%d)   visible=%d,%d,%d,%d\n", name,
              box.x1, box.y1, box.x2, box.y2, box.x2 - box.x1, box.y2 - box.y1, visible.x1, visible.y1, visible.x2,
              visible.y2);
    // A window without area, or one the clamp has flattened against an edge, covers nothing.
    if (box.x1 >= box.x2 || box.y1 >= box.y2)
        return TRUE;
    RegionRecord* hidden = walk->screen->RgnCreate(&box, 1);
    // If the region cannot be made, this window is not subtracted and the walk goes on.
    if (hidden != nullptr) {
        static_cast<void>(walk->screen->RgnSubtract(walk->result, walk->result, hidden));
        walk->screen->RgnDestroy(hidden);
    }
    return TRUE;
}

// Multi-window modes: the window's box on the desktop (the root is the desktop), or the result's
// extents when it has some, within the desktop and the clip.
RegionRecord* ClipTopLevelToDesktop(WindowNode* window, RegionRecord* clip, RegionRecord* result, bool skipOwnWindows)
{
    ScreenRecord* screen = window->drawable.screen;
    const WindowHwndRecord* record = HwndRecordOf(window);
    Box box = result->extents;
    if (!screen->RgnNotEmpty(result)) {
        // The drawable's origin lies inside the border: x 100, width 200 and border 2 give a box
        // from 98 to 302.
        const int border = window->borderWidth;
        box = Box{Clamp16(window->drawable.x - border), Clamp16(window->drawable.y - border),
                  Clamp16(window->drawable.x + window->drawable.width + border),
                  Clamp16(window->drawable.y + window->drawable.height + border)};
    }
    box.x1 = std::max<std::int16_t>(box.x1, 0);
    box.y1 = std::max<std::int16_t>(box.y1, 0);
    box.x2 = std::min<std::int16_t>(box.x2, Clamp16(GetSystemMetrics(SM_CXSCREEN)));
    box.y2 = std::min<std::int16_t>(box.y2, Clamp16(GetSystemMetrics(SM_CYSCREEN)));
    // Without a Windows window there is nothing to be seen, so the result is emptied just as for a
    // box off the screen.
    if (box.x1 >= box.x2 || box.y1 >= box.y2 || record == nullptr || record->hwnd == nullptr) {
        screen->RgnEmpty(result);
        return result;
    }
    screen->RgnReset(result, &box);
    // A null or empty clip means no clipping, not an empty result.
    if (clip != nullptr && screen->RgnNotEmpty(clip))
        static_cast<void>(screen->RgnIntersect(result, result, clip));
    // The root is the desktop here, so the offsets are 0. The server's own windows are skipped
    // only in Remote WM mode, even if the caller asks for it in another.
    ExcludeWalk walk{screen, result, record->hwnd, 0, 0, skipOwnWindows && RemoteWindowManager()};
    EnumWindows(ExcludeAlwaysOnTopRgn, reinterpret_cast<LPARAM>(&walk));
    return result;
}

}  // namespace

bool IsDrawableMinimized(const DrawableHeader* drawable)
{
    if (drawable == nullptr || drawable->kind == DrawablePixmap)
        return false;
    // In this mode all X windows share the main window, so one state answers for every one of
    // them.
    if (ServerConfig.WindowMode == SingleWindowMode)
        return ServerConfig.WindowState == MinimizedState;
    if (!LocalWindowManager())
        return false;
    const WindowHwndRecord* record = HwndRecordOf(reinterpret_cast<const WindowNode*>(drawable));
    // The state belongs to the top-level, so a child window is answered through its record's
    // topLevel. Without a record the answer is false.
    const WindowHwndRecord* topLevel = record != nullptr ? HwndRecordOf(record->topLevel) : nullptr;
    return topLevel != nullptr && topLevel->state == MinimizedState;
}

RegionRecord* ClipToVisibleDesktop(WindowNode* window, RegionRecord* clip, RegionRecord* result, bool skipOwnWindows)
{
    if (window == nullptr || result == nullptr)
        return result;
    if (MultiWindowMode())
        return ClipTopLevelToDesktop(window, clip, result, skipOwnWindows);
    ScreenRecord* screen = window->drawable.screen;
    RECT client{};
    POINT origin{0, 0};
    HWND main = DisplayInfo.mainWindow;
    // The view: the client area less the scroll bars shown.
    if (main == nullptr || !GetPanArea(main, &client) || !ClientToScreen(main, &origin)) {
        screen->RgnEmpty(result);
        return result;
    }
    // The view on the desktop, held to the desktop.
    const LONG left = std::max<LONG>(origin.x + client.left, 0);
    const LONG top = std::max<LONG>(origin.y + client.top, 0);
    const LONG right = std::min<LONG>(origin.x + client.right, GetSystemMetrics(SM_CXSCREEN));
    const LONG bottom = std::min<LONG>(origin.y + client.bottom, GetSystemMetrics(SM_CYSCREEN));
    if (left >= right || top >= bottom) {
        screen->RgnEmpty(result);
        return result;
    }
    // These lead from desktop to root coordinates. With the client area at desktop x 300 and a pan
    // offset of 50, dx is -250, so desktop x 300 becomes root x 50.
    const int dx = DisplayInfo.curOffsetX - origin.x;
    const int dy = DisplayInfo.curOffsetY - origin.y;
    const Box box{Clamp16(left + dx), Clamp16(top + dy), Clamp16(right + dx), Clamp16(bottom + dy)};
    screen->RgnReset(result, &box);
    if (clip != nullptr && screen->RgnNotEmpty(clip))
        static_cast<void>(screen->RgnIntersect(result, result, clip));
    // The result is in root coordinates, so the walk shifts each window's rectangle by dx and dy.
    // The caller's skipOwnWindows plays no part in this mode.
    ExcludeWalk walk{screen, result, main, dx, dy, false};
    EnumWindows(ExcludeAlwaysOnTopRgn, reinterpret_cast<LPARAM>(&walk));
    return result;
}
