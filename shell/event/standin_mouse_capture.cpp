#include "shell/event/standin_mouse_capture.h"

#include "server/os/log.h"
#include "windowing/window.h"

namespace {

// Capture levels taken and whether an X grab holds the capture.
int captureCount = 0;
int xGrab = 0;

unsigned WindowId(const WindowNode* window)
{
    return window != nullptr ? window->drawable.id : 0;
}

}  // namespace

void GrabPointer(WindowNode* grabWindow)
{
    ++captureCount;
    xGrab = 1;
    TraceLogF(TraceWindowManager, "GrabPointer:  0x%x,  count %d  xgrab %d\n", WindowId(grabWindow), captureCount,
              xGrab);
}

void ReleasePointer(WindowNode* grabWindow)
{
    if (captureCount > 0)
        --captureCount;
    xGrab = 0;
    TraceLogF(TraceWindowManager, "ReleasePointer:  0x%x  count %d xgrab %d\n", WindowId(grabWindow), captureCount,
              xGrab);
}

void GrabKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "GrabKeyboard:  0x%x\n", WindowId(grabWindow));
}

void ReleaseKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "ReleaseKeyboard:  0x%x\n", WindowId(grabWindow));
}
