#include "shell/standin_side_tools_scrolling_chooser.h"

#include "server/os/log.h"
#include "shell/display_info.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND)
{
    TraceLogF(TraceGeneral, "%s %s\n", tool, arguments);
}

void EndPan()
{
}

void MoveScrollbars(int width, int height)
{
    DisplayInfo.viewWidth = width;
    DisplayInfo.viewHeight = height;
    DisplayInfo.curOffsetX = 0;
    DisplayInfo.curOffsetY = 0;
}

void ntfbResetFontStatistics()
{
}
