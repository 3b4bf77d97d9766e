#include "gdi/viewport.h"

#include "server/drawable.h"
#include "shell/config.h"
#include "shell/display_info.h"

win32::POINT ntfbDrawableViewport(const DrawableHeader* drawable)
{
    if (drawable == nullptr || drawable->kind != DrawableWindow)
        return win32::POINT{0, 0};
    if (ServerConfig.WindowMode == 0)
        return win32::POINT{-DisplayInfo.curOffsetX, -DisplayInfo.curOffsetY};
    // FIXME: the multi-window modes place each top-level in a Windows window of its own,
    // which the shell does not make yet; until then every window draws unmoved.
    return win32::POINT{0, 0};
}
