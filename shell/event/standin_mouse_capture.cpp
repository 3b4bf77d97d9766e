/*
 * Traces the start and end of X grabs, with a level count and a grab flag that serve the pointer
 * traces alone; no Windows capture is taken here.
 */
#include "shell/event/standin_mouse_capture.h"

#include "server/os/log.h"
#include "shell/standin_window_stack.h"

namespace {

// Capture levels taken and whether an X grab holds the capture.
int captureCount = 0;
int xGrab = 0;

const char* NameOf(const WindowNode* window)
{
    return window != nullptr ? WindowNameForLog(window) : "None";
}

}  // namespace

void GrabPointer(WindowNode* grabWindow)
{
    // Grabs add up while the flag stays 1: two grabs and one release trace count 1, xgrab 0.
    ++captureCount;
    xGrab = 1;
    TraceLogF(TraceWindowManager, "GrabPointer:  %s,  count %d  xgrab %d\n", NameOf(grabWindow), captureCount,
              xGrab);
}

void ReleasePointer(WindowNode* grabWindow)
{
    // A release without a grab leaves the count at zero.
    if (captureCount > 0)
        --captureCount;
    xGrab = 0;
    TraceLogF(TraceWindowManager, "ReleasePointer:  %s  count %d xgrab %d\n", NameOf(grabWindow), captureCount,
              xGrab);
}

void GrabKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "GrabKeyboard:  %s\n", NameOf(grabWindow));
}

void ReleaseKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "ReleaseKeyboard:  %s\n", NameOf(grabWindow));
}
