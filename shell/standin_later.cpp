/*
 * A request for a side tool becomes one trace line; the other calls do nothing.
 */
#include "shell/standin_later.h"

#include "server/os/log.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND)
{
    TraceLogF(TraceGeneral, "%s %s\n", tool, arguments);
}

void EndPan()
{
}

void HideHostChooser(int)
{
}

void ShowHostChooser(int)
{
}
