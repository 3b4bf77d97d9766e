/*
 * Works out the viewport origin that puts root coordinates at the right place in a drawable's
 * device context, from the pan offsets or the top-level's position.
 */
#include "gdi/viewport.h"

#include "server/drawable.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/window_hwnd.h"
#include "windowing/window.h"

win32::POINT ntfbDrawableViewport(const DrawableHeader* drawable)
{
    if (drawable == nullptr || drawable->kind != DrawableWindow)
        return win32::POINT{0, 0};
    if (ServerConfig.WindowMode == 0)
        return win32::POINT{-DisplayInfo.curOffsetX, -DisplayInfo.curOffsetY};
    const auto* window = reinterpret_cast<const WindowNode*>(drawable);
    const auto* record = static_cast<const WindowHwndRecord*>(window->hwndRecord);
    if (record == nullptr || record->topLevel == nullptr)
        return win32::POINT{0, 0};
    const WindowNode* topLevel = record->topLevel;
    const int border = topLevel->borderWidth;
    // A top-level at x 100 with border 2 gives -98, so its outer edge at root x 98 lands on device
    // x 0.
    return win32::POINT{border - topLevel->drawable.x, border - topLevel->drawable.y};
}
