/*
 * Checks the offset that carries drawable coordinates to the surface they are drawn on, for a
 * top-level window, its child and a pixmap. With WindowMode 0 windows move by the negated pan
 * offsets; with WindowMode 1 they follow their top-level. ServerConfig and DisplayInfo are global,
 * so the test saves what it changes first and restores it last.
 */
#include <gtest/gtest.h>

#include "gdi/viewport.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/window_hwnd.h"
#include "windowing/window.h"

namespace {

TEST(DrawableViewport, PanOffsetsOrTheTopLevelsWindow)
{
    const int savedMode = ServerConfig.WindowMode;
    const WinDisplayInfo savedInfo = DisplayInfo;
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;

    WindowNode topLevel{};
    topLevel.drawable.kind = DrawableWindow;
    topLevel.drawable.x = 105;  // inside corner, root coordinates
    topLevel.drawable.y = 57;
    topLevel.borderWidth = 5;
    WindowHwndRecord record{};
    record.topLevel = &topLevel;
    WindowNode child{};
    child.drawable.kind = DrawableWindow;
    child.drawable.x = 140;
    child.drawable.y = 90;
    child.hwndRecord = &record;
    topLevel.hwndRecord = &record;
    DrawableHeader pixmap{};
    pixmap.kind = DrawablePixmap;

    ServerConfig.WindowMode = 0;
    EXPECT_EQ(ntfbDrawableViewport(&child.drawable).x, -30);
    EXPECT_EQ(ntfbDrawableViewport(&child.drawable).y, -20);
    EXPECT_EQ(ntfbDrawableViewport(&pixmap).x, 0);

    // The top-level's Windows window starts at the outer corner of its border.
    ServerConfig.WindowMode = 1;
    // Both give 5 - 105 = -100 and 5 - 57 = -52: the shared record leads to the top-level, so the
    // child's 140, 90 plays no part.
    for (const WindowNode* window : {&topLevel, &child}) {
        const win32::POINT viewport = ntfbDrawableViewport(&window->drawable);
        EXPECT_EQ(viewport.x, -100);
        EXPECT_EQ(viewport.y, -52);
    }
    EXPECT_EQ(ntfbDrawableViewport(&pixmap).y, 0);

    ServerConfig.WindowMode = savedMode;
    DisplayInfo = savedInfo;
}

}  // namespace
